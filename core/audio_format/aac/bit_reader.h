// BitReader: most-significant-bit-first reads over bytes in memory, as AAC's configuration
// structures are written. A read past the end returns nullopt and marks the reader overrun; the
// callers check once at the end of a structure instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orrisong::audio_format::aac {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Reads `count` bits (at most 32); 0 and an overrun mark past the end.
    uint32_t read(unsigned count) {
        if (count > bits_left()) {
            overrun_ = true;
            position_ = bytes_.size() * 8;
            return 0;
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++position_)
            value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        return value;
    }
    bool read_flag() { return read(1) != 0; }
    void skip(size_t count) {
        if (count > bits_left()) {
            overrun_ = true;
            position_ = bytes_.size() * 8;
            return;
        }
        position_ += count;
    }
    // Moves to the next byte boundary, counted from the first byte of the buffer.
    void align() { skip((8 - position_ % 8) % 8); }

    size_t position() const { return position_; }
    size_t bits_left() const { return bytes_.size() * 8 - position_; }
    bool overrun() const { return overrun_; }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool overrun_ = false;
};

}  // namespace orrisong::audio_format::aac
