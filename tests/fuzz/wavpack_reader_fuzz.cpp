// Fuzzes the WavPack reader over arbitrary bytes, with the decoder on every packet it gives and a
// seek between two runs of packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_format/wavpack/wavpack_decoder.h"
#include "audio_format/wavpack/wavpack_reader.h"

using namespace orrisong::audio_format;
using namespace orrisong::audio_format::wavpack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto reader = open_wavpack_reader(BufferedSource::from_bytes(std::vector<uint8_t>(data, data + size)), {}, true);
    if (!reader) return 0;
    auto decoder = WavPackDecoder::create((*reader)->tracks().front().params);
    MediaPacket packet;
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < 64; ++i) {
            auto more = (*reader)->next_packet(packet);
            if (!more || !*more) break;
            if (decoder) (void)(*decoder)->decode_packet(packet);
        }
        // A target taken from the input: sometimes inside the stream, sometimes beyond it.
        const uint64_t target = size > 0 ? uint64_t(data[size / 2]) * 61 + data[size - 1] : 0;
        (void)(*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, target, 0));
    }
    return 0;
}
