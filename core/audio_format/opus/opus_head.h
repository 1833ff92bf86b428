// OpusHead: the identification header of an Ogg Opus stream, handed to the decoder as the track's
// codec extra data (little-endian):
//
//   0  8  magic "OpusHead"            16  2  output gain (signed, Q7.8 dB)
//   8  1  version (0 to 15)           18  1  channel mapping family (0, 1 or 255)
//   9  1  output channel count C      19  1  stream count S        } families 1 and 255
//  10  2  pre-skip (48 kHz frames)    20  1  coupled stream count M }
//  12  4  input sample rate (unused)  21  C  channel mapping table  }
//
// read_opus_head checks the header and turns it into what the libopus multistream decoder needs
// (S, M and a mapping table in our output channel order) plus the channel description of the
// decoded audio. Pure: no libopus call, so every refusal can be checked from bytes alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_format/media.h"

namespace orrisong::audio_format::opus {

inline constexpr uint32_t kSampleRate = 48000;
// The longest Opus packet: 120 ms at 48 kHz.
inline constexpr uint32_t kMaxFramesPerPacket = 5760;

struct OpusStreamLayout {
    uint8_t version = 0;
    uint32_t channel_count = 0;
    uint16_t pre_skip = 0;
    int16_t output_gain = 0;  // Q7.8 dB, as the header states it
    uint8_t mapping_family = 0;
    int stream_count = 0;
    int coupled_count = 0;
    // For output channel i, the decoded stream channel libopus takes it from.
    std::vector<uint8_t> mapping;
    // What the decoded planes hold, in plane order.
    Channels channels;
};

// Refusals (the first failing check decides): no extra data, Decode "opus: missing OpusHead";
// shorter than 19 bytes or a wrong magic, Decode "opus: extra data is not an OpusHead"; version
// above 15, Unsupported "opus: unsupported OpusHead version"; no channels, Decode "opus: OpusHead
// declares no channels"; then the mapping family's own checks.
MediaResult<OpusStreamLayout> read_opus_head(const std::optional<std::vector<uint8_t>>& extra_data);

}  // namespace orrisong::audio_format::opus
