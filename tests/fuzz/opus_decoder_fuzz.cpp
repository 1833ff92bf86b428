// Fuzzes the Opus decoder: an OpusHead, then packets with their trims, and a reset half-way.
// Input: header length (1 byte), the header, then records of packet length, trim at start and trim
// at end (16-bit little-endian each) followed by the packet.
#include <cstddef>
#include <cstdint>

#include "audio_format/registry.h"

using namespace orrisong::audio_format;

namespace {
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 < data[0]) return 0;
    AudioParams params;
    params.codec = codec::kOpus;
    params.extra_data = std::vector<uint8_t>(data + 1, data + 1 + data[0]);
    auto decoder = make_opus_decoder(params, DecoderSettings{});
    if (!decoder) return 0;
    size_t pos = 1 + size_t(data[0]);
    MediaPacket packet;
    for (int i = 0; i < 64 && pos + 6 <= size; ++i) {
        size_t length = u16(data + pos);
        packet.trim_start = u16(data + pos + 2);
        packet.trim_end = u16(data + pos + 4);
        pos += 6;
        if (length > size - pos) length = size - pos;
        packet.data.assign(data + pos, data + pos + length);
        pos += length;
        auto audio = (*decoder)->decode_packet(packet);
        if (audio && (*audio)->frames() > (*audio)->capacity()) __builtin_trap();
        if (i == 2) (*decoder)->reset();
    }
    return 0;
}
