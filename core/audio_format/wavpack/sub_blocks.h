// The sub-blocks that follow a WavPack block's 32-byte header, up to the end of the block: an id
// byte (low six bits the function number, 0x40 odd size, 0x80 large), a size in 16-bit words (one
// byte, or three little-endian bytes when large) and size * 2 data bytes, the last of which is
// padding when the odd-size bit is set. Shared by the reader (stream facts) and the decoder (which
// must find the channel information before handing a block to the block decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "audio_format/media_error.h"

namespace orrisong::audio_format::wavpack {

namespace sub_block {
inline constexpr uint8_t kFunctionMask = 0x3F;  // 0x20 (optional data) is part of the number
inline constexpr uint8_t kOddSize = 0x40;
inline constexpr uint8_t kLarge = 0x80;
inline constexpr uint8_t kChannelInfo = 0x0D;
inline constexpr uint8_t kSampleRate = 0x27;
}  // namespace sub_block

struct SubBlock {
    size_t id_pos = 0;  // offset of the id byte inside the block
    uint8_t function = 0;
    std::span<const uint8_t> data;  // the useful bytes (odd-size padding dropped)
};

// Walks the sub-blocks of one whole block (header included) from offset 32.
class SubBlockWalker {
public:
    explicit SubBlockWalker(std::span<const uint8_t> block) : block_(block) {}

    // The next sub-block; none once fewer than 2 bytes remain (a last single byte is ignored).
    // Decode errors: "wavpack: truncated sub-block header", "wavpack: sub-block overruns its
    // block", "wavpack: odd-sized sub-block with no body".
    MediaResult<std::optional<SubBlock>> next();

private:
    std::span<const uint8_t> block_;
    size_t pos_ = 32;
};

// The stream facts a channel-information sub-block declares.
struct ChannelInfo {
    uint32_t count = 0;
    uint32_t mask = 0;
};

// Channel information by its useful length: 6 or 7 bytes carry a 12-bit count (minus one) and a
// 24- or 32-bit mask, 1 to 5 bytes a count byte and up to 32 mask bits. Any other length is none:
// such a sub-block makes the reader forget what it saw before.
std::optional<ChannelInfo> parse_channel_info(std::span<const uint8_t> data);

// A sample-rate sub-block: the low three bytes (further bytes ignored). None when shorter, and
// none for a rate of 0, which counts as no declaration at all.
std::optional<uint32_t> parse_sample_rate(std::span<const uint8_t> data);

}  // namespace orrisong::audio_format::wavpack
