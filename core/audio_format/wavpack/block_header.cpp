/*
 * Turns the fixed 32-byte block header into fields, judges whether the block is readable, and
 * words the refusal. The check parses the header itself, so callers can pass raw bytes; parsing
 * alone accepts anything, even a wrong magic.
 */
#include "audio_format/wavpack/block_header.h"

#include <cstring>

#include "audio_format/byte_reader.h"

namespace orrisong::audio_format::wavpack {

BlockHeader parse_block_header(std::span<const uint8_t, kHeaderLen> b) {
    BlockHeader h;
    h.block_size = load_u32le(&b[4]);
    h.version = load_u16le(&b[8]);
    // Byte 10 holds bits 32 to 39: a 1 there with a low word of 5 gives 4294967301.
    h.block_index = uint64_t(b[10]) << 32 | load_u32le(&b[16]);
    uint32_t total_low = load_u32le(&b[12]);
    // A low word of all ones means the length is unknown, whatever byte 11 holds; total_samples
    // then stays empty.
    if (total_low != 0xFFFFFFFFu) h.total_samples = uint64_t(b[11]) << 32 | total_low;
    h.block_samples = load_u32le(&b[20]);
    h.flags = load_u32le(&b[24]);
    h.crc = load_u32le(&b[28]);
    return h;
}

HeaderCheck check_block_header(std::span<const uint8_t, kHeaderLen> b) {
    if (std::memcmp(b.data(), "wvpk", 4) != 0) return HeaderCheck::Other;
    BlockHeader h = parse_block_header(b);
    // The size leaves out the first 8 bytes, so the minimum of 24 is a block with a header and
    // nothing else.
    if (h.block_size < kMinBlockSize || h.block_size > kMaxBlockSize) return HeaderCheck::Other;
    if (h.version < kMinVersion || h.version > kMaxVersion) return HeaderCheck::BadVersion;
    if (h.block_samples > kMaxBlockSamples) return HeaderCheck::Other;
    if (h.flags & flag::kDsd) return HeaderCheck::Dsd;
    if (h.flags & flag::kAnyHybrid) return HeaderCheck::Hybrid;
    return HeaderCheck::Ok;
}

MediaError header_check_error(HeaderCheck check) {
    switch (check) {
        case HeaderCheck::BadVersion: return MediaError::unsupported("wavpack: stream version is not supported");
        case HeaderCheck::Dsd: return MediaError::unsupported("wavpack: DSD streams are not supported");
        case HeaderCheck::Hybrid: return MediaError::unsupported("wavpack: hybrid (lossy) streams are not supported");
        // Ok is no refusal; passing it still yields the invalid-header error.
        case HeaderCheck::Ok:
        case HeaderCheck::Other: break;
    }
    return MediaError::decode("wavpack: invalid block header");
}

}  // namespace orrisong::audio_format::wavpack
