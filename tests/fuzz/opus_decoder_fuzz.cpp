// Fuzzes the Opus decoder: an OpusHead, then packets with their trims, and a reset after the second.
// Input: header length (1 byte), the header, then records of packet length, trim at start and trim
// at end (16-bit little-endian each) followed by the packet.
#include <cstddef>
#include <cstdint>

#include "audio_format/registry.h"
#include "packet_records.h"

using namespace orrisong::audio_format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 < data[0]) return 0;
    AudioParams params;
    params.codec = codec::kOpus;
    params.extra_data = std::vector<uint8_t>(data + 1, data + 1 + data[0]);
    auto decoder = make_opus_decoder(params, DecoderSettings{});
    if (!decoder) return 0;
    fuzz_support::decode_packet_records(**decoder, data, size, 1 + size_t(data[0]));
    return 0;
}
