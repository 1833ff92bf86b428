// Fuzzes the playback stream over arbitrary bytes: the open through the probe and the decoder
// registry, then decode steps to the end (mix to stereo, resample to 48 kHz), a seek back and a few
// more steps. Whatever the bytes, every step must return, and the stream must end or fail.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "playback/stream/decode.h"

using namespace orrisong;
using namespace orrisong::playback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto source = std::make_unique<audio_format::MemorySource>(std::vector<uint8_t>(data, data + size));
    auto stream = PlaybackStream::open_container(std::move(source), std::nullopt);
    if (!stream) return 0;
    const SpeakerLayout stereo = layout_for_channel_count(2);
    std::vector<float> out, scratch;
    for (int step = 0; step < 4000; ++step) {
        out.clear();
        auto ended = decode_next(*stream, out, scratch, 48000, stereo);
        if (!ended || *ended) break;
    }
    stream->seek(10);
    stream->reset();
    for (int step = 0; step < 8; ++step) {
        auto ended = decode_next(*stream, out, scratch, 44100, stereo);
        if (!ended || *ended) break;
    }
    return 0;
}
