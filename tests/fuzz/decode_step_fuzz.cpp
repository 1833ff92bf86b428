// Fuzzes the playback stream over arbitrary bytes: the open through the probe and the decoder
// registry, then decode steps to the end (mix to stereo, resample to 48 kHz), a seek back and a few
// more steps. Whatever the bytes, every step must return, and the stream must end or fail.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_steps.h"

using namespace orrisong;
using namespace orrisong::playback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto source = std::make_unique<audio_format::MemorySource>(std::vector<uint8_t>(data, data + size));
    auto stream = PlaybackStream::open_container(std::move(source), std::nullopt);
    if (stream) run_stream_steps(*stream);
    return 0;
}
