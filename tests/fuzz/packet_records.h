// Shared by the decoder fuzz targets: packets read from the fuzz input as records of packet
// length, trim at start and trim at end (16-bit little-endian each) followed by the packet; a
// length past the end of the input takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_format/interfaces.h"

namespace fuzz_support {

// Decodes at most 64 packets from `data` (starting at `pos`) with `decoder`, resets it after the
// second, and traps when a decoder reports more frames than its buffer holds.
inline void decode_packet_records(orrisong::audio_format::PacketDecoder& decoder, const uint8_t* data, size_t size,
                                  size_t pos) {
    auto u16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    orrisong::audio_format::MediaPacket packet;
    for (int i = 0; i < 64 && pos + 6 <= size; ++i) {
        size_t length = u16(data + pos);
        packet.trim_start = u16(data + pos + 2);
        packet.trim_end = u16(data + pos + 4);
        pos += 6;
        if (length > size - pos) length = size - pos;
        packet.data.assign(data + pos, data + pos + length);
        pos += length;
        auto audio = decoder.decode_packet(packet);
        if (audio && (*audio)->frames() > (*audio)->capacity()) __builtin_trap();
        if (i == 1) decoder.reset();
    }
}

}  // namespace fuzz_support
