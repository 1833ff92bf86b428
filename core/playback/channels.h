// Speaker layouts and the channel mixer: every decoded block reaches the device in the device's
// channel layout. A layout names one speaker position per interleaved channel; a ChannelMixer is
// the sparse mix matrix from one layout to another; `mixer_for` keeps the one mixer a stream needs
// so that routes are built only when a layout changes.
//
// Thread: everything here runs on the thread that owns the playback stream; these are plain values.
// Errors: none of these operations fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio_format/media.h"

namespace orrisong::playback {

// One speaker position per channel. There is no code 0.
enum class SpeakerPosition : uint8_t {
    FrontLeft = 1,
    FrontRight = 2,
    FrontCentre = 3,
    Lfe = 4,
    RearLeft = 5,
    RearRight = 6,
    FrontLeftCentre = 7,
    FrontRightCentre = 8,
    RearCentre = 9,
    SideLeft = 10,
    SideRight = 11,
    TopLeft = 12,
    TopRight = 13,
    TopCentre = 14,
    Unknown = 15,
};

// Entry i describes channel i of every interleaved frame. A code may repeat; lookups by code take
// the first channel that carries it.
using SpeakerLayout = std::vector<SpeakerPosition>;

// The decoding framework's description of a decoded buffer's channels.
using ChannelDescription = audio_format::Channels;

// The default layout for a channel count (mono is FrontCentre; 9 or more channels are the 8-channel
// layout followed by Unknown).
SpeakerLayout layout_for_channel_count(uint32_t count);

// The layout of a decoded buffer. A mask that names speakers past bit 31 falls back to the default
// layout for its number of set bits; counts, ambisonic orders and label lists use the default layout
// for the channel count the description gives.
SpeakerLayout layout_from_channels(const ChannelDescription& channels);

// One channel per set bit, in ascending bit order. A single set bit is mono (FrontCentre).
SpeakerLayout layout_from_position_mask(uint32_t mask);

struct MixRoute {
    uint32_t source = 0;  // below the source channel count
    uint32_t target = 0;  // below the target channel count
    float gain = 0.0f;

    friend bool operator==(const MixRoute&, const MixRoute&) = default;
};

struct ChannelMixer {
    // The source layout this mixer was built for (the cache compares it).
    SpeakerLayout from_layout;
    // Absent: pass-through (the two layouts were equal).
    std::optional<std::vector<MixRoute>> routes;
    uint32_t in_channels = 0;
    uint32_t out_channels = 0;

    // Builds the routes from `source` to `target`: same speaker first, then the fold-downs, then one
    // common scale so that no output channel sums more than unity gain.
    static ChannelMixer create(const SpeakerLayout& source, const SpeakerLayout& target);

    // Appends the mixed frames of `input` (interleaved, source layout) to `output`; never touches
    // what `output` already holds. A trailing partial frame is ignored, except in pass-through,
    // which appends every value unchanged.
    void apply(std::span<const float> input, std::vector<float>& output) const;

    bool is_pass_through() const { return !routes.has_value(); }
};

// A playback stream's one-entry mixer cache: the target layout the mixer was built for, and the mixer.
struct MixerCacheEntry {
    SpeakerLayout target_layout;
    ChannelMixer mixer;
};
using MixerCache = std::optional<MixerCacheEntry>;

// The cached mixer for (source, target), rebuilt into the cache when either layout differs from
// the cached pair. The reference stays valid until the next call that rebuilds the entry.
const ChannelMixer& mixer_for(MixerCache& cache, const SpeakerLayout& source, const SpeakerLayout& target);

}  // namespace orrisong::playback
