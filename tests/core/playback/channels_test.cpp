/*
 * Tests the step from a channel description to a speaker layout, and the mixing of interleaved
 * samples from one layout to another. Layouts come from a channel count, a position mask or a
 * decoder's description; a mixer is then built from a source and a target layout. Unless the two
 * are equal, it holds a list of routes, each naming a source channel, a target channel and a gain.
 * Applying a mixer appends to the output, and a cache keeps one mixer for as long as both layouts
 * stay the same.
 */
#include "playback/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrisong::playback {
namespace {

using P = SpeakerPosition;
using audio_format::Channels;

const SpeakerLayout kMono = {P::FrontCentre};
const SpeakerLayout kStereo = {P::FrontLeft, P::FrontRight};
const SpeakerLayout k51 = {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::RearLeft, P::RearRight};
const SpeakerLayout k71 = {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe,
                           P::RearLeft,  P::RearRight,  P::SideLeft,    P::SideRight};

TEST(SpeakerLayout, DefaultLayoutsFollowTheChannelCount) {
    EXPECT_EQ(layout_for_channel_count(0), SpeakerLayout{});
    EXPECT_EQ(layout_for_channel_count(1), kMono);
    EXPECT_EQ(layout_for_channel_count(2), kStereo);
    EXPECT_EQ(layout_for_channel_count(3), (SpeakerLayout{P::FrontLeft, P::FrontRight, P::FrontCentre}));
    EXPECT_EQ(layout_for_channel_count(4), (SpeakerLayout{P::FrontLeft, P::FrontRight, P::RearLeft, P::RearRight}));
    EXPECT_EQ(layout_for_channel_count(5),
              (SpeakerLayout{P::FrontLeft, P::FrontRight, P::FrontCentre, P::RearLeft, P::RearRight}));
    EXPECT_EQ(layout_for_channel_count(6), k51);
    EXPECT_EQ(layout_for_channel_count(7), (SpeakerLayout{P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe,
                                                          P::RearLeft, P::RearRight, P::RearCentre}));
    EXPECT_EQ(layout_for_channel_count(8), k71);
    // Counts above eight start from the 7.1 layout and fill up with Unknown, so the layout keeps
    // one entry per channel.
    SpeakerLayout ten = k71;
    ten.push_back(P::Unknown);
    ten.push_back(P::Unknown);
    EXPECT_EQ(layout_for_channel_count(10), ten);
}

TEST(SpeakerLayout, PositionMasksGiveOneChannelPerBitInBitOrder) {
    struct Case {
        uint32_t mask;
        SpeakerLayout expected;
    };
    // Bits are read from the lowest up. 0x60F has bits 0 to 3, 9 and 10, so its last pair are
    // sides and not rears. 0x3F800 has bits 11 to 17, where several bits share one top position.
    // 0x80040003 has bits 0, 1, 18 and 31; the last two have no position but still count as
    // channels, or the samples after them would shift.
    const std::vector<Case> cases = {
        {0x0, {}},
        {0x1, kMono},  // a lone front-left bit is mono
        {0x8, kMono},  // any lone bit is
        {0x3, kStereo},
        {0x3F, k51},
        {0x60F, {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::SideLeft, P::SideRight}},
        {0x1C0 | 0x1, {P::FrontLeft, P::FrontLeftCentre, P::FrontRightCentre, P::RearCentre}},
        {0x3F800, {P::TopCentre, P::TopLeft, P::TopCentre, P::TopRight, P::TopLeft, P::TopCentre, P::TopRight}},
        {0x80040003u, {P::FrontLeft, P::FrontRight, P::Unknown, P::Unknown}},
    };
    for (const Case& c : cases) EXPECT_EQ(layout_from_position_mask(c.mask), c.expected) << "mask 0x" << std::hex << c.mask;
}

TEST(SpeakerLayout, DecodedChannelDescriptionsMapToLayouts) {
    EXPECT_EQ(layout_from_channels(Channels::from_mask(0x3)), kStereo);
    EXPECT_EQ(layout_from_channels(Channels::from_mask(0x3F)), k51);
    // Speakers past bit 31 have no position of ours: the default layout for the number of bits.
    EXPECT_EQ(layout_from_channels(Channels::from_mask((uint64_t{1} << 40) | 0x3)), layout_for_channel_count(3));
    EXPECT_EQ(layout_from_channels(Channels::from_count(6)), k51);
    // First-order ambisonics has (1 + 1)^2 = 4 channels.
    EXPECT_EQ(layout_from_channels(Channels::ambisonic(1)), layout_for_channel_count(4));
    // The custom labels 7, 8 and 9 play no part; only their number does.
    EXPECT_EQ(layout_from_channels(Channels::custom({7, 8, 9})), layout_for_channel_count(3));
    EXPECT_EQ(layout_from_channels(Channels{}), SpeakerLayout{});
}

// Routes are listed by source channel and then by target, and the order counts because whole
// vectors are compared.
struct MixCase {
    std::string name;
    SpeakerLayout source;
    SpeakerLayout target;
    std::vector<MixRoute> routes;
};

// Each expected gain is a raw gain divided by the largest sum of raw gains that meets in one
// target channel, if that sum is above 1. For 5.1 to stereo, the left side takes the front at 1,
// the centre at 0.7071 and the rear at 0.7071, in all 2.4142. The front gain becomes 1 / 2.4142 =
// 0.4142, the other two 0.7071 / 2.4142 = 0.2929. One divisor serves all targets, so the balance
// between the speakers is kept.
TEST(ChannelMixer, RoutesAndGainsMatchTheFoldDownRules) {
    // One over the square root of two, about -3 dB: the raw gain of a channel that is split or
    // shares its target.
    const float g = 0.70710677f;
    // Two sums worth following: from 7.1 to 5.1 each rear takes a rear and a side at 0.7071, in
    // all 1.4142, so the untouched fronts also drop to 0.7071. In the last case the centre takes
    // the left at 0.7071 and the unknown channel at 0.5, in all 1.2071, and the right is divided
    // by that as well.
    const std::vector<MixCase> cases = {
        {"mono to stereo keeps full level on both sides", kMono, kStereo, {{0, 0, 1.0f}, {0, 1, 1.0f}}},
        {"mono to a lone front left", kMono, {P::FrontLeft}, {{0, 0, 1.0f}}},
        {"mono to left and centre takes the centre", kMono, {P::FrontLeft, P::FrontCentre}, {{0, 1, 1.0f}}},
        {"mono to an empty target has nowhere to go", kMono, {}, {}},
        {"5.1 to stereo drops the Lfe and scales by the front sum",
         k51,
         kStereo,
         {{0, 0, 0.41421354f}, {1, 1, 0.41421354f}, {2, 0, 0.2928932f}, {2, 1, 0.2928932f}, {4, 0, 0.2928932f},
          {5, 1, 0.2928932f}}},
        {"7.1 to 5.1 folds the sides onto the rears",
         k71,
         k51,
         {{0, 0, g}, {1, 1, g}, {2, 2, g}, {3, 3, g}, {4, 4, 0.5f}, {5, 5, 0.5f}, {6, 4, 0.5f}, {7, 5, 0.5f}}},
        {"sides without rears go to the rears at full level",
         {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::SideLeft, P::SideRight},
         k51,
         {{0, 0, 1.0f}, {1, 1, 1.0f}, {2, 2, 1.0f}, {3, 3, 1.0f}, {4, 4, 1.0f}, {5, 5, 1.0f}}},
        {"ten channels to stereo: unknown channels lean by index",
         layout_for_channel_count(10),
         kStereo,
         {{0, 0, 0.261203855f},
          {1, 1, 0.261203855f},
          {2, 0, 0.184699014f},
          {2, 1, 0.184699014f},
          {4, 0, 0.184699014f},
          {5, 1, 0.184699014f},
          {6, 0, 0.184699014f},
          {7, 1, 0.184699014f},
          {8, 0, 0.184699014f},
          {9, 1, 0.184699014f}}},
        {"rear centre splits over the fronts when nothing nearer exists",
         layout_for_channel_count(7),
         kStereo,
         {{0, 0, 0.320377231f},
          {1, 1, 0.320377231f},
          {2, 0, 0.226540908f},
          {2, 1, 0.226540908f},
          {4, 0, 0.226540908f},
          {5, 1, 0.226540908f},
          {6, 0, 0.226540908f},
          {6, 1, 0.226540908f}}},
        {"5.1 to mono ends on the centre; surrounds reach it at -6 dB",
         k51,
         kMono,
         {{0, 0, 0.207106769f}, {1, 0, 0.207106769f}, {2, 0, 0.292893201f}, {4, 0, 0.146446601f}, {5, 0, 0.146446601f}}},
        {"height channels fall back to the fronts",
         {P::FrontLeft, P::FrontRight, P::TopLeft, P::TopRight, P::TopCentre},
         {P::FrontLeft, P::FrontRight, P::TopCentre},
         {{0, 0, 1.0f / (1.0f + g)}, {1, 1, 1.0f / (1.0f + g)}, {2, 0, g / (1.0f + g)}, {3, 1, g / (1.0f + g)}, {4, 2, 1.0f / (1.0f + g)}}},
        {"unknown channel keeps its own unknown slot",
         {P::FrontLeft, P::FrontRight, P::Unknown},
         {P::FrontLeft, P::FrontRight, P::Unknown, P::Unknown},
         {{0, 0, 1.0f}, {1, 1, 1.0f}, {2, 2, 1.0f}}},
        {"an even unknown channel tries only the left before the centre",
         {P::FrontLeft, P::FrontRight, P::Unknown},
         {P::FrontRight, P::FrontCentre},
         {{0, 1, g / (g + 0.5f)}, {1, 0, 1.0f / (g + 0.5f)}, {2, 1, 0.5f / (g + 0.5f)}}},
    };
    for (const MixCase& c : cases) {
        ChannelMixer mixer = ChannelMixer::create(c.source, c.target);
        // An empty list is still a value: a mono source with no target speakers gives a mixer with
        // zero routes.
        ASSERT_TRUE(mixer.routes.has_value()) << c.name;
        EXPECT_EQ(*mixer.routes, c.routes) << c.name;
        EXPECT_EQ(mixer.from_layout, c.source) << c.name;
        EXPECT_EQ(mixer.in_channels, c.source.size()) << c.name;
        EXPECT_EQ(mixer.out_channels, c.target.size()) << c.name;
    }
}

TEST(ChannelMixer, EqualLayoutsPassEveryValueThroughUnchanged) {
    ChannelMixer stereo = ChannelMixer::create(kStereo, kStereo);
    EXPECT_TRUE(stereo.is_pass_through());
    EXPECT_EQ(stereo.in_channels, 2u);
    EXPECT_EQ(stereo.out_channels, 2u);
    std::vector<float> out = {9.0f};
    // Three values are one and a half stereo frames. With equal layouts no frame needs to be
    // complete, and the 9 already in the output must stay in front.
    stereo.apply(std::vector<float>{0.1f, 0.2f, 0.3f}, out);  // a partial frame goes through too
    EXPECT_EQ(out, (std::vector<float>{9.0f, 0.1f, 0.2f, 0.3f}));

    ChannelMixer empty = ChannelMixer::create({}, {});
    EXPECT_TRUE(empty.is_pass_through());
    empty.apply(std::vector<float>{1.0f, 2.0f}, out);  // no channels: nothing to append
    // Still the four values from the call before.
    EXPECT_EQ(out.size(), 4u);
}

TEST(ChannelMixer, MixingAppendsWholeFramesAfterWhatTheOutputHeld) {
    // The 7 stands for earlier output; each mono sample then becomes a left and right pair after
    // it.
    ChannelMixer up = ChannelMixer::create(kMono, kStereo);
    std::vector<float> out = {7.0f};
    up.apply(std::vector<float>{0.25f, -0.5f}, out);
    EXPECT_EQ(out, (std::vector<float>{7.0f, 0.25f, 0.25f, -0.5f, -0.5f}));

    // 7 values of a 2-channel source are 3 frames; the 7th value is ignored.
    ChannelMixer swap = ChannelMixer::create(kStereo, {P::FrontRight, P::FrontLeft});
    out.clear();
    // Each frame is crossed over: 1, 2 becomes 2, 1.
    swap.apply(std::vector<float>{1, 2, 3, 4, 5, 6, 99}, out);
    EXPECT_EQ(out, (std::vector<float>{2, 1, 4, 3, 6, 5}));

    // 5.1 to stereo: each product is rounded to single precision before it is summed.
    ChannelMixer down = ChannelMixer::create(k51, kStereo);
    // The 5.0 sits in the Lfe channel, which has no route to stereo; its size would make a leak
    // into the sum obvious.
    const std::vector<float> frame = {0.3f, -0.7f, 0.11f, 5.0f, 0.9f, -0.13f};
    out.clear();
    down.apply(frame, out);
    // The volatile store forces the product down to float and keeps the compiler from fusing it
    // with the addition that follows, which could change the last bit.
    auto product = [](float a, float b) {
        volatile float p = a * b;
        return static_cast<float>(p);
    };
    // The terms are added in route order, as float addition depends on it. Left takes channels 0,
    // 2 and 4: 0.1243 + 0.0322 + 0.2636 = 0.4201.
    volatile float left = product(0.3f, 0.41421354f);
    left = left + product(0.11f, 0.2928932f);
    left = left + product(0.9f, 0.2928932f);
    // Right takes channels 1, 2 and 5: -0.2899 + 0.0322 - 0.0381 = -0.2958.
    volatile float right = product(-0.7f, 0.41421354f);
    right = right + product(0.11f, 0.2928932f);
    right = right + product(-0.13f, 0.2928932f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], static_cast<float>(left));
    EXPECT_EQ(out[1], static_cast<float>(right));

    ChannelMixer nowhere = ChannelMixer::create(kMono, {});
    out.clear();
    // No target channels means that frames are consumed without output, and the call must cope
    // with an output frame of size zero.
    nowhere.apply(std::vector<float>{1.0f, 2.0f}, out);
    EXPECT_TRUE(out.empty());
}

TEST(ChannelMixer, CacheKeepsOneMixerUntilEitherLayoutChanges) {
    MixerCache cache;
    // The reference points into the cache, so a later call with other layouts changes what it
    // refers to.
    const ChannelMixer& first = mixer_for(cache, k51, kStereo);
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->target_layout, kStereo);
    // Mark the cached mixer: a hit hands back this very value, a rebuild would not carry the mark.
    cache->mixer.routes->front().gain = 42.0f;
    const ChannelMixer& again = mixer_for(cache, k51, kStereo);
    // The address alone proves little, as a rebuild could land in the same storage; the marked
    // gain settles it.
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again.routes->front().gain, 42.0f);

    // Only the target changes here, which is enough to force a rebuild.
    const ChannelMixer& new_target = mixer_for(cache, k51, kMono);
    EXPECT_EQ(cache->target_layout, kMono);
    EXPECT_EQ(new_target.out_channels, 1u);

    // Marked afresh, since the rebuild above replaced the routes that carried the first mark.
    cache->mixer.routes->front().gain = 42.0f;
    // Now the source changes and the target stays, so both halves of the cache key are covered.
    const ChannelMixer& new_source = mixer_for(cache, k71, kMono);
    EXPECT_EQ(new_source.from_layout, k71);
    EXPECT_NE(new_source.routes->front().gain, 42.0f);

    // Equal layouts go through the cache too and must replace the folding mixer held there.
    const ChannelMixer& same = mixer_for(cache, kMono, kMono);
    EXPECT_TRUE(same.is_pass_through());
}

}  // namespace
}  // namespace orrisong::playback
