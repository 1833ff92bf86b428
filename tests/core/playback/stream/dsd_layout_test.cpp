/*
 * Checks how the header of a DSD file is turned into a speaker layout and a duration. Two helpers
 * build the stream info by hand, one in the shape of a DFF header and one in that of a DSF header,
 * and the tests pass it to the layout and duration functions without opening a file. DFF layouts
 * come from the stored channel ids, DSF layouts from the channel type and count, and both fall
 * back to the default layout for the count.
 */
#include "playback/stream/dsd_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include "core/audio_format/dsd/dsd_test_files.h"

namespace orrisong::playback {
namespace {

using audio_format::dsd::DsdStreamInfo;
using P = SpeakerPosition;
using audio_format::dsd::test::stored_id;

// The channel count and the ids are set separately, so a case can make them disagree.
DsdStreamInfo dff_info(uint8_t channels, std::initializer_list<std::string_view> ids) {
    DsdStreamInfo info;
    info.channel_kind = channels == 1 ? 0 : channels == 2 ? 1 : 2;
    info.channel_count = channels;
    for (auto id : ids) info.channel_ids.push_back(stored_id(id));
    return info;
}

// Starts from a DFF info without ids, so the layout can rest only on the channel type and the
// count.
DsdStreamInfo dsf_info(uint8_t channels, uint32_t channel_type) {
    DsdStreamInfo info = dff_info(channels, {});
    info.channel_type = channel_type;
    info.block_size = 4096;
    info.lsb_first = true;
    return info;
}

TEST(DsdLayout, DffIdsNameTheSpeakersInOrder) {
    struct Case {
        const char* name;
        DsdStreamInfo info;
        SpeakerLayout expected;
    };
    // It is all or nothing: one unknown id, or a number of ids other than the channel count, drops
    // the known ids too. {"SRGT", "XXXX"} therefore gives left, right and not right first. Ids are
    // case-sensitive, so "lfe " is unknown.
    const std::vector<Case> cases = {
        {"stereo", dff_info(2, {"SLFT", "SRGT"}), {P::FrontLeft, P::FrontRight}},
        {"mid pair", dff_info(2, {"MLFT", "MRGT"}), {P::FrontLeft, P::FrontRight}},
        {"reversed", dff_info(2, {"SRGT", "SLFT"}), {P::FrontRight, P::FrontLeft}},
        {"5.1 own order", dff_info(6, {"C   ", "SLFT", "SRGT", "LS  ", "RS  ", "LFE "}),
         {P::FrontCentre, P::FrontLeft, P::FrontRight, P::RearLeft, P::RearRight, P::Lfe}},
        {"one unknown id", dff_info(2, {"SRGT", "XXXX"}), {P::FrontLeft, P::FrontRight}},
        {"unknown 5.1", dff_info(6, {"C   ", "SLFT", "SRGT", "LS  ", "RS  ", "lfe "}),
         layout_for_channel_count(6)},
        {"fewer ids than channels", dff_info(3, {"SLFT", "SRGT"}), layout_for_channel_count(3)},
        {"more ids than channels", dff_info(2, {"SLFT", "SRGT", "C   "}), layout_for_channel_count(2)},
        {"no ids", dff_info(4, {}), layout_for_channel_count(4)},
        // One channel always takes the default mono layout, whatever its id says.
        {"mono left", dff_info(1, {"SLFT"}), {P::FrontCentre}},
    };
    for (const auto& c : cases) EXPECT_EQ(dsd_source_layout(c.info, DsdContainer::Dff), c.expected) << c.name;
}

TEST(DsdLayout, DsfChannelTypeFiveWithFourChannelsCarriesLfe) {
    EXPECT_EQ(dsd_source_layout(dsf_info(4, 5), DsdContainer::Dsf),
              (SpeakerLayout{P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe}));
    EXPECT_EQ(dsd_source_layout(dsf_info(4, 4), DsdContainer::Dsf),
              (SpeakerLayout{P::FrontLeft, P::FrontRight, P::RearLeft, P::RearRight}));
    EXPECT_EQ(dsd_source_layout(dsf_info(5, 5), DsdContainer::Dsf), layout_for_channel_count(5));
    EXPECT_EQ(dsd_source_layout(dsf_info(2, 2), DsdContainer::Dsf), (SpeakerLayout{P::FrontLeft, P::FrontRight}));
    // A DSF's channel type is not checked against its count.
    EXPECT_EQ(dsd_source_layout(dsf_info(2, 7), DsdContainer::Dsf), (SpeakerLayout{P::FrontLeft, P::FrontRight}));
}

// Each call moves `rest` past the id it looked at, also when that id is unknown, which is why RS
// follows QQQQ. An empty result has two meanings, and `failed` tells them apart: true for an
// unknown id, untouched at the end of the list.
TEST(DsdLayout, NextChannelIdStopsAtTheEndOrAnUnknownId) {
    const std::vector<uint32_t> ids = {stored_id("LFE "), stored_id("QQQQ"), stored_id("RS  ")};
    std::span<const uint32_t> rest(ids);
    bool failed = false;
    EXPECT_EQ(next_channel_id(rest, failed), P::Lfe);
    EXPECT_FALSE(failed);
    EXPECT_EQ(next_channel_id(rest, failed), std::nullopt);
    EXPECT_TRUE(failed);
    // Cleared by hand so that the last check can show that reaching the end does not set it.
    failed = false;
    EXPECT_EQ(next_channel_id(rest, failed), P::RearRight);
    EXPECT_EQ(next_channel_id(rest, failed), std::nullopt);
    EXPECT_FALSE(failed);
}

TEST(DsdLayout, DurationIsExactForEverySampleCount) {
    DsdStreamInfo info = dsf_info(2, 2);
    info.sample_rate = 2822400;
    info.sample_count = 28224000;
    EXPECT_EQ(dsd_duration_ms(info), 10000u);
    // One sample short of a second is 999.9996 ms; the result is cut, not rounded up.
    info.sample_count = 2822399;
    EXPECT_EQ(dsd_duration_ms(info), 999u);
    // The largest count times 1000 does not fit in 64 bits, so the expected value is worked out in
    // 128 bits.
    info.sample_count = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(dsd_duration_ms(info),
              static_cast<uint64_t>(static_cast<unsigned __int128>(info.sample_count) * 1000 / 2822400));
    info.sample_rate = 45158400;
    info.sample_count = 45158400ull * 3600;
    EXPECT_EQ(dsd_duration_ms(info), 3600000u);
}

}  // namespace
}  // namespace orrisong::playback
