/*
 * Turns what a parsed DSD header says about channels and length into a speaker layout and a
 * duration. The layout function calls the id lookup repeatedly on a shrinking span until it yields
 * nothing, then reads the failure flag to tell the end of the ids from an unknown one. No state is
 * kept between calls, and a header that cannot be mapped gets the default layout instead of an
 * error.
 */
#include "playback/stream/dsd_layout.h"

#include <array>
#include <cstring>
#include <string_view>

namespace orrisong::playback {
namespace {

using P = SpeakerPosition;

struct ChannelIdEntry {
    std::string_view id;
    SpeakerPosition position;
};

// The ids are padded with spaces to four characters because the lookup compares four bytes and
// ignores the length; a shorter entry would be read past its end.
constexpr std::array<ChannelIdEntry, 8> kChannelIds = {{
    {"SLFT", P::FrontLeft},
    {"MLFT", P::FrontLeft},
    {"SRGT", P::FrontRight},
    {"MRGT", P::FrontRight},
    {"C   ", P::FrontCentre},
    {"LFE ", P::Lfe},
    {"LS  ", P::RearLeft},
    {"RS  ", P::RearRight},
}};

}  // namespace

std::optional<SpeakerPosition> next_channel_id(std::span<const uint32_t>& ids, bool& failed) {
    if (ids.empty()) return std::nullopt;
    const uint32_t value = ids.front();
    ids = ids.subspan(1);
    // The ids were read as stored, little-endian: byte 0 is the id's first character.
    const char text[4] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                          static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    for (const auto& entry : kChannelIds) {
        if (std::memcmp(entry.id.data(), text, 4) == 0) return entry.position;
    }
    failed = true;
    return std::nullopt;
}

SpeakerLayout dsd_source_layout(const audio_format::dsd::DsdStreamInfo& info, DsdContainer container) {
    const uint32_t channels = info.channels();
    if (container == DsdContainer::Dff) {
        SpeakerLayout mapped;
        std::span<const uint32_t> ids(info.channel_ids);
        bool failed = false;
        while (auto position = next_channel_id(ids, failed)) mapped.push_back(*position);
        // Three mapped ids in a two-channel file, for example, fall through to the default, so the
        // layout never disagrees with the channel count the converter works with.
        if (!failed && mapped.size() == channels && channels > 1) return mapped;
    } else if (info.channel_type == 5u && channels == 4) {
        return {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe};
    }
    return layout_for_channel_count(channels);
}

uint64_t dsd_duration_ms(const audio_format::dsd::DsdStreamInfo& info) {
    if (info.sample_rate == 0) return 0;
    // 28,224,000 samples at 2,822,400 Hz give 10,000 ms.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(info.sample_count) * 1000 / info.sample_rate);
}

}  // namespace orrisong::playback
