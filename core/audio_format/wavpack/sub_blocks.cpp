/*
 * Splits the part of a block after its header into sub-blocks and decodes two kinds of them. The
 * walker checks each declared size against the block before handing out a view of the data, which
 * the parse functions then interpret by its length.
 */
#include "audio_format/wavpack/sub_blocks.h"

namespace orrisong::audio_format::wavpack {

MediaResult<std::optional<SubBlock>> SubBlockWalker::next() {
    // The first test keeps the subtraction from wrapping when the block is shorter than the
    // 32-byte header.
    if (pos_ > block_.size() || block_.size() - pos_ < 2) return std::optional<SubBlock>();
    const size_t id_pos = pos_;
    const uint8_t id = block_[id_pos];
    size_t words = block_[id_pos + 1];
    size_t header_len = 2;
    if (id & sub_block::kLarge) {
        if (block_.size() - id_pos < 4) return fail(MediaError::decode("wavpack: truncated sub-block header"));
        // Size bytes 01 02 00 make 513 words, so 1026 data bytes.
        words |= size_t(block_[id_pos + 2]) << 8 | size_t(block_[id_pos + 3]) << 16;
        header_len = 4;
    }
    const size_t data_pos = id_pos + header_len;
    const size_t data_len = words * 2;  // at most 2^25: no overflow
    if (data_len > block_.size() - data_pos) return fail(MediaError::decode("wavpack: sub-block overruns its block"));
    size_t useful = data_len;
    if (id & sub_block::kOddSize) {
        if (data_len == 0) return fail(MediaError::decode("wavpack: odd-sized sub-block with no body"));
        useful -= 1;
    }
    // Advances by the full length, padding included. The error returns above leave pos_ alone, so
    // calling again reports the same error.
    pos_ = data_pos + data_len;
    return std::optional<SubBlock>(
        SubBlock{id_pos, static_cast<uint8_t>(id & sub_block::kFunctionMask), block_.subspan(data_pos, useful)});
}

std::optional<ChannelInfo> parse_channel_info(std::span<const uint8_t> data) {
    auto mask_from = [&](size_t first) {
        uint32_t mask = 0;
        for (size_t i = first; i < data.size(); ++i) mask |= uint32_t(data[i]) << (8 * (i - first));
        return mask;
    };
    if (data.size() == 6 || data.size() == 7) {
        // Stored as count minus one: data[0] = 7 with a zero low nibble in data[2] means 8
        // channels.
        uint32_t count = (uint32_t(data[0]) | uint32_t(data[2] & 0x0F) << 8) + 1;
        return ChannelInfo{count, mask_from(3)};
    }
    if (data.size() >= 1 && data.size() <= 5) return ChannelInfo{data[0], mask_from(1)};
    return std::nullopt;
}

std::optional<uint32_t> parse_sample_rate(std::span<const uint8_t> data) {
    if (data.size() < 3) return std::nullopt;
    // Little-endian: 44 AC 00 gives 44100.
    uint32_t rate = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
    if (rate == 0) return std::nullopt;
    return rate;
}

}  // namespace orrisong::audio_format::wavpack
