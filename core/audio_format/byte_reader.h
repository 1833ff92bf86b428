// ByteReader: bounds-checked little/big-endian reads over bytes already in memory (a header, a
// packet, the probe's window). A read past the end fails with an unexpected-end-of-data I/O error
// whose text is "out of bounds" and leaves the position unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "audio_format/media_error.h"

namespace orrisong::audio_format {

// Moves a cursor over a span of bytes that it views but does not own, so the memory must outlive
// the reader and the spans it returns. Each advance or seek is checked first, which keeps the
// cursor between zero and the span's size, and the other methods rely on that. The integer reads
// share one template that assembles the value byte by byte. The free load functions at the end do
// the same work from a bare pointer, with no cursor and no check.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t pos() const { return pos_; }
    size_t remaining() const { return bytes_.size() - pos_; }
    std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }
    std::span<const uint8_t> all() const { return bytes_; }

    MediaResult<std::span<const uint8_t>> read_bytes(size_t n) {
        // Compared with what is left rather than by adding to the position, so a huge count cannot
        // overflow the sum.
        if (n > remaining()) return fail(out_of_bounds());
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    MediaResult<void> read_into(std::span<uint8_t> out) {
        TRY(auto s, read_bytes(out.size()));
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
        return {};
    }
    MediaResult<void> skip(size_t n) {
        if (n > remaining()) return fail(out_of_bounds());
        pos_ += n;
        return {};
    }
    MediaResult<void> seek(size_t position) {
        // A position equal to the size is accepted and leaves nothing remaining.
        if (position > bytes_.size()) return fail(out_of_bounds());
        pos_ = position;
        return {};
    }

    MediaResult<uint8_t> read_u8() { return read_int<uint8_t, 1, false>(); }
    MediaResult<uint16_t> read_u16le() { return read_int<uint16_t, 2, false>(); }
    MediaResult<uint16_t> read_u16be() { return read_int<uint16_t, 2, true>(); }
    MediaResult<uint32_t> read_u24le() { return read_int<uint32_t, 3, false>(); }
    MediaResult<uint32_t> read_u24be() { return read_int<uint32_t, 3, true>(); }
    MediaResult<uint32_t> read_u32le() { return read_int<uint32_t, 4, false>(); }
    MediaResult<uint32_t> read_u32be() { return read_int<uint32_t, 4, true>(); }
    MediaResult<uint64_t> read_u64le() { return read_int<uint64_t, 8, false>(); }
    MediaResult<uint64_t> read_u64be() { return read_int<uint64_t, 8, true>(); }

    static MediaError out_of_bounds() { return MediaError::unexpected_eof("out of bounds"); }

private:
    // The byte count is separate from the type so that 24-bit values can be read into 32 bits.
    template <class T, size_t N, bool BigEndian>
    MediaResult<T> read_int() {
        if (N > remaining()) return fail(out_of_bounds());
        T v = 0;
        for (size_t i = 0; i < N; ++i) {
            // Widened to the result type first, so that shifts of up to 56 bits stay valid for
            // 64-bit values. The bytes 01 02 03 give 0x010203 big-endian and 0x030201
            // little-endian.
            T byte = bytes_[pos_ + i];
            if constexpr (BigEndian) v = static_cast<T>(v << 8 | byte);
            else v = static_cast<T>(v | byte << (8 * i));
        }
        pos_ += N;
        return v;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Plain little/big-endian loads from memory the caller has checked.
inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t load_u16be(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }
// Loading byte by byte needs no alignment of the pointer and gives the same value on any host byte
// order.
inline uint32_t load_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_u32be(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
// The caller must have eight readable bytes here; the second load starts four bytes in.
inline uint64_t load_u64le(const uint8_t* p) { return uint64_t(load_u32le(p)) | uint64_t(load_u32le(p + 4)) << 32; }
inline uint64_t load_u64be(const uint8_t* p) { return uint64_t(load_u32be(p)) << 32 | uint64_t(load_u32be(p + 4)); }

}  // namespace orrisong::audio_format
