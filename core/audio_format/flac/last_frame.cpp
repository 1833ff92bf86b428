#include "audio_format/flac/last_frame.h"

#include <algorithm>
#include <array>
#include <vector>

namespace orrisong::audio_format {

namespace {

constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) : (crc << 1);
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) : (crc << 1);
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr auto kCrc8 = make_crc8_table();
constexpr auto kCrc16 = make_crc16_table();

uint8_t crc8(std::span<const uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) crc = kCrc8[crc ^ b];
    return crc;
}

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ b]);
    return crc;
}

struct FrameHeader {
    size_t offset = 0;       // in the tail
    bool variable = false;   // the coded number is a sample number, not a frame number
    uint64_t number = 0;
    uint32_t block_size = 0;
};

constexpr uint32_t kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
constexpr uint32_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};

// The frame header at `at`, when the bytes there are one (sync code, no reserved values, a coded
// number of its own form, a matching CRC-8) and agree with the stream's shape.
std::optional<FrameHeader> header_at(std::span<const uint8_t> b, size_t at, const FlacStreamShape& shape) {
    if (b.size() - at < 6 || b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xF8) return std::nullopt;
    FrameHeader h;
    h.offset = at;
    h.variable = (b[at + 1] & 1) != 0;
    const unsigned size_code = b[at + 2] >> 4, rate_code = b[at + 2] & 0x0F;
    const unsigned channel_code = b[at + 3] >> 4, bits_code = (b[at + 3] >> 1) & 7;
    if (size_code == 0 || rate_code == 15 || channel_code > 10 || bits_code == 3 || (b[at + 3] & 1) != 0)
        return std::nullopt;
    const uint32_t channels = channel_code < 8 ? channel_code + 1 : 2;
    if (shape.channels != 0 && channels != shape.channels) return std::nullopt;
    if (shape.bits_per_sample != 0 && bits_code != 0 && kBits[bits_code] != shape.bits_per_sample) return std::nullopt;

    // The coded number: UTF-8's form stretched to 7 bytes (36 bits).
    size_t p = at + 4;
    const uint8_t lead = b[p++];
    size_t more = 0;
    uint64_t value = 0;
    if (lead < 0x80) {
        value = lead;
    } else {
        unsigned ones = 0;
        while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
        if (ones < 2 || ones > 7 || (ones == 7 && !h.variable)) return std::nullopt;
        more = ones - 1;
        value = ones == 7 ? 0 : (lead & (0x7Fu >> ones));
    }
    if (b.size() - p < more) return std::nullopt;
    for (size_t i = 0; i < more; ++i, ++p) {
        if ((b[p] & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (b[p] & 0x3F);
    }
    h.number = value;

    const size_t extra = (size_code == 6 ? 1 : size_code == 7 ? 2 : 0) + (rate_code == 12 ? 1 : rate_code >= 13 ? 2 : 0);
    if (b.size() - p < extra + 1) return std::nullopt;
    if (size_code == 1) h.block_size = 192;
    else if (size_code <= 5) h.block_size = 576u << (size_code - 2);
    else if (size_code == 6) h.block_size = b[p++] + 1u;
    else if (size_code == 7) h.block_size = ((b[p] << 8) | b[p + 1]) + 1u, p += 2;
    else h.block_size = 256u << (size_code - 8);
    uint32_t rate = rate_code < 12 ? kRates[rate_code] : 0;
    if (rate_code == 12) rate = b[p++] * 1000u;
    else if (rate_code == 13) rate = (b[p] << 8) | b[p + 1], p += 2;
    else if (rate_code == 14) rate = ((b[p] << 8) | b[p + 1]) * 10u, p += 2;
    if (shape.sample_rate != 0 && rate_code != 0 && rate != shape.sample_rate) return std::nullopt;
    if (crc8(b.subspan(at, p - at)) != b[p]) return std::nullopt;
    return h;
}

// `earlier` is a whole frame that ends where `later` starts, and `later` follows it in the stream.
bool frames_in_a_row(std::span<const uint8_t> b, const FrameHeader& earlier, const FrameHeader& later) {
    if (earlier.variable != later.variable) return false;
    if (later.offset - earlier.offset < 8) return false;  // header, a subframe and the CRC-16 at least
    const size_t end = later.offset;
    const uint16_t stored = static_cast<uint16_t>((b[end - 2] << 8) | b[end - 1]);
    if (crc16(b.subspan(earlier.offset, end - 2 - earlier.offset)) != stored) return false;
    return later.variable ? later.number == earlier.number + earlier.block_size : later.number == earlier.number + 1;
}

}  // namespace

std::optional<uint64_t> flac_sample_count_from_tail(std::span<const uint8_t> tail, const FlacStreamShape& shape) {
    // The headers nearest the end, in file order; a real tail holds a few hundred frames at most,
    // a hostile one may be all headers.
    constexpr size_t kMaxHeaders = 4096;
    std::vector<FrameHeader> headers;
    for (size_t at = tail.size(); at-- > 0 && headers.size() < kMaxHeaders;)
        if (auto h = header_at(tail, at, shape)) headers.push_back(*h);
    std::reverse(headers.begin(), headers.end());
    // The last header that a whole frame before it leads to. A false header inside a frame's data
    // rarely passes the CRC-8; one that does fails the CRC-16 of every pair it would close, and the
    // search looks past it to the frame header before. The checksums run over at most a few times
    // the tail, whatever stray headers a hostile file holds.
    constexpr size_t kEarlierTries = 4;
    uint64_t budget = uint64_t{4} * tail.size();
    for (size_t later = headers.size(); later-- > 1;) {
        const size_t lowest = later > kEarlierTries ? later - kEarlierTries : 0;
        for (size_t earlier = later; earlier-- > lowest;) {
            const uint64_t span = headers[later].offset - headers[earlier].offset;
            if (span > budget) return std::nullopt;
            budget -= span;
            if (!frames_in_a_row(tail, headers[earlier], headers[later])) continue;
            const FrameHeader& last = headers[later];
            // A stream of fixed blocks numbers its frames; all but the last hold the earlier's size.
            const unsigned __int128 first =
                last.variable ? last.number : static_cast<unsigned __int128>(last.number) * headers[earlier].block_size;
            const unsigned __int128 count = first + last.block_size;
            if (count > UINT64_MAX) return std::nullopt;
            return static_cast<uint64_t>(count);
        }
    }
    return std::nullopt;
}

}  // namespace orrisong::audio_format
