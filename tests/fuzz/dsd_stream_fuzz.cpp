// Fuzzes the DSD road of the playback stream over arbitrary bytes, read as a DSF and as a DFF: the
// open, decode steps to the end (mixed to stereo, resampled to 48 kHz), a seek back and a few more
// steps. Whatever the header declares, every step must return and the stream must end or fail.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "playback/stream/decode.h"
#include "playback/stream/dsd_stream.h"

using namespace orrisong;
using namespace orrisong::playback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SpeakerLayout stereo = layout_for_channel_count(2);
    for (DsdContainer container : {DsdContainer::Dsf, DsdContainer::Dff}) {
        auto file = std::make_unique<audio_format::MemorySource>(std::vector<uint8_t>(data, data + size));
        auto stream = open_dsd_source(std::move(file), container, 256, false);
        if (!stream) continue;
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
    }
    return 0;
}
