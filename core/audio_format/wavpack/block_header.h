// The 32-byte WavPack block header and the header check that decides whether a block is one the
// engine can read. Shared by the probe score, the reader and the decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio_format/media_error.h"

namespace orrisong::audio_format::wavpack {

inline constexpr size_t kHeaderLen = 32;
inline constexpr uint32_t kMaxBlockSize = 0xFFFF8;
inline constexpr uint32_t kMinBlockSize = 24;
inline constexpr uint16_t kMinVersion = 0x402;
inline constexpr uint16_t kMaxVersion = 0x410;
inline constexpr uint32_t kMaxBlockSamples = 0x20000;

namespace flag {
inline constexpr uint32_t kBytesPerSampleMask = 0x3;
inline constexpr uint32_t kMono = 0x4;
inline constexpr uint32_t kHybrid = 0x8;
inline constexpr uint32_t kHybridShape = 0x40;
inline constexpr uint32_t kFloat = 0x80;
inline constexpr uint32_t kHybridBitrate = 0x200;
inline constexpr uint32_t kHybridBalance = 0x400;
inline constexpr uint32_t kInitialBlock = 0x800;
inline constexpr uint32_t kFinalBlock = 0x1000;
inline constexpr uint32_t kShiftShift = 13;
inline constexpr uint32_t kShiftMask = 0x1F << kShiftShift;
inline constexpr uint32_t kSrateShift = 23;
inline constexpr uint32_t kSrateMask = 0xF << kSrateShift;
inline constexpr uint32_t kHybridNoiseShaping = 0x20000000;
inline constexpr uint32_t kFalseStereo = 0x40000000;
inline constexpr uint32_t kDsd = 0x80000000;
// Any of these marks hybrid (lossy) coding or its noise shaping.
inline constexpr uint32_t kAnyHybrid = 0x20000648;
}  // namespace flag

struct BlockHeader {
    uint32_t block_size = 0;    // bytes after this field; the whole block is block_size + 8
    uint16_t version = 0;
    uint64_t block_index = 0;   // 40 bits
    std::optional<uint64_t> total_samples;  // 40 bits; none when unknown
    uint32_t block_samples = 0;
    uint32_t flags = 0;
    uint32_t crc = 0;
};

// Field values only; no checks.
BlockHeader parse_block_header(std::span<const uint8_t, kHeaderLen> bytes);

enum class HeaderCheck : uint8_t { Ok, BadVersion, Dsd, Hybrid, Other };

// Tests in this order: magic "wvpk"; block size 24 to 0xFFFF8; version 0x402 to 0x410; block
// samples at most 0x20000; the DSD flag clear and no hybrid flag set. Reports the first failure.
HeaderCheck check_block_header(std::span<const uint8_t, kHeaderLen> bytes);

// The refusal as a MediaError ("wavpack: invalid block header" for Other).
MediaError header_check_error(HeaderCheck check);

}  // namespace orrisong::audio_format::wavpack
