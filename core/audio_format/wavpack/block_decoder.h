// The WavPack block decoder under WavPackDecoder: libwavpack's raw-block decoder, run on one block
// at a time. libwavpack takes a block as a whole group of its own, so the block it is given must be
// marked as both the first and the last block of a group and carry no channel information (the
// stream's layout is WavPackDecoder's business); WavPackDecoder prepares such a copy when needed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace orrisong::audio_format::wavpack {

struct DecodedBlock {
    uint32_t channels = 0;
    uint32_t frames = 0;  // 0 when the block was not decoded because it has too many channels
};

// Decodes `block` (its whole bytes, header included) into `words`: channels * block samples 32-bit
// words, interleaved by channel; integers as signed values, floats as their IEEE bits. A block that
// would give more than `max_channels` channels is not decoded (frames 0), which bounds `words`.
// Errors carry libwavpack's reason: the block cannot be opened, decodes short, or its decoded
// samples do not match the block's check value.
Result<DecodedBlock> decode_block(std::span<const uint8_t> block, uint32_t block_samples, uint16_t version,
                                  uint32_t max_channels, std::vector<int32_t>& words);

}  // namespace orrisong::audio_format::wavpack
