// Small parsers for the in-band headers the built-in readers and their probe scores look at:
// MPEG audio and ADTS frame headers, and the codec headers that start a chain of a chained Ogg
// stream. Every parser takes bytes the caller has and checks every length itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio_format/media.h"

namespace orrisong::audio_format::framework {

// The configuration an ADTS frame header states.
struct AdtsConfig {
    uint8_t profile = 0;            // audio object type - 1
    uint8_t sample_rate_index = 0;  // 0 to 12
    uint8_t channel_config = 0;     // 0 (a program config element in the stream) to 7
    friend bool operator==(const AdtsConfig&, const AdtsConfig&) = default;
};

struct AdtsFrame {
    AdtsConfig config;
    uint32_t frame_length = 0;  // header included
};

std::optional<AdtsFrame> parse_adts_frame(const uint8_t* data, size_t size);
inline std::optional<AdtsConfig> parse_adts_header(const uint8_t* data, size_t size) {
    auto frame = parse_adts_frame(data, size);
    return frame ? std::optional<AdtsConfig>(frame->config) : std::nullopt;
}
uint32_t adts_sample_rate(const AdtsConfig& config);
int adts_channel_count(const AdtsConfig& config);
// The two-byte AudioSpecificConfig of an ADTS configuration.
std::vector<uint8_t> adts_audio_specific_config(const AdtsConfig& config);

struct MpegAudioFrame {
    uint8_t version = 0;  // 0: MPEG-1, 1: MPEG-2, 2: MPEG-2.5
    uint8_t layer = 0;    // 1 to 3
    uint8_t sample_rate_index = 0;
    uint32_t sample_rate = 0;
    uint32_t frame_length = 0;  // header included
};

// A valid MPEG audio frame header (free-format bit rates are not taken).
std::optional<MpegAudioFrame> parse_mpeg_audio_frame(const uint8_t* data, size_t size);

enum class OggHeader : uint8_t { None, VorbisId, VorbisComment, VorbisSetup, OpusHead, OpusTags };
OggHeader ogg_header_kind(const uint8_t* data, size_t size);

// What a new chain's headers describe: FFmpeg's extra data for its decoder, rate, channels, and the
// Opus pre-skip (0 for Vorbis).
struct ChainParams {
    std::vector<uint8_t> extradata;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t preskip = 0;
};
std::optional<ChainParams> vorbis_chain_params(const std::vector<uint8_t>& id, const std::vector<uint8_t>& comment,
                                               const std::vector<uint8_t>& setup);
std::optional<ChainParams> opus_chain_params(const std::vector<uint8_t>& head);

// The tags of a Vorbis comment header or an OpusTags packet.
MetadataRevision revision_from_comment_header(const std::vector<uint8_t>& header);

}  // namespace orrisong::audio_format::framework
