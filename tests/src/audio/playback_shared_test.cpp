#include "audio/playback_shared.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/decoder.h"

namespace skiffdeck::audio {
namespace {

TEST(PlaybackShared, PositionFollowsTheDeviceFormat) {
    PlaybackShared s;
    s.reset(42000);
    EXPECT_EQ(s.position_ms(), 42000u);
    s.samples_played = 96000;
    EXPECT_EQ(s.position_ms(), 42000u);  // rate 0: the base alone
    s.sample_rate = 48000;
    s.channels = 2;
    s.position_base_ms = 1000;
    EXPECT_EQ(s.position_ms(), 2000u);
    s.channels = 0;  // counts as one channel
    EXPECT_EQ(s.position_ms(), 3000u);
    // frames x 1000 saturates instead of wrapping (it would wrap to 384, which is 0 ms):
    // floor((2^64 - 1) / 48000) ms after the base.
    s.samples_played = 18446744073709552u;  // ceil(2^64 / 1000) frames of one channel
    EXPECT_EQ(s.position_ms(), 1000u + 384307168202282u);
    // So does the sum with the base.
    s.position_base_ms = UINT64_MAX - 5;
    EXPECT_EQ(s.position_ms(), UINT64_MAX);
}

// A seek lands on the start of a packet, before the position asked for: what is heard counts from
// there. The base stays the position asked for; a landing beyond it counts as that position, and a
// reset without a landing (a stop, a new track) drops what an earlier seek left.
TEST(PlaybackShared, PositionCountsFromWhereTheSoundLanded) {
    struct Case {
        uint64_t asked_ms, landed_ms, heard_ms, position_ms;
    };
    for (const Case& c : {Case{5000, 4923, 0, 4923}, Case{5000, 4923, 1000, 5923}, Case{5000, 5000, 250, 5250},
                          Case{5000, 6000, 0, 5000}, Case{0, 0, 40, 40}}) {
        PlaybackShared s;
        s.sample_rate = 1000;
        s.channels = 1;
        s.reset(c.asked_ms, c.landed_ms);
        s.samples_played = c.heard_ms;
        EXPECT_EQ(s.position_ms(), c.position_ms) << c.asked_ms << " landed at " << c.landed_ms;
        EXPECT_EQ(s.position_base_ms.load(), c.asked_ms);
        s.reset(3000);
        EXPECT_EQ(s.position_ms(), 3000u);
    }
}

TEST(PlaybackShared, QueuesDropTheOldestAndKeepUnreachedEntries) {
    PlaybackShared s;
    for (uint64_t i = 0; i < 513; ++i) s.spectrum.push(SpectrumFrame{{}, i});
    EXPECT_EQ(s.spectrum.entries.size(), 512u);
    EXPECT_EQ(s.spectrum.entries.front().position, 1u);
    for (uint64_t i = 0; i < 33; ++i) s.bitrates.push(BitrateMark{i * 10, uint32_t(i)});
    EXPECT_EQ(s.bitrates.entries.size(), 32u);

    auto taken = s.bitrates.take_reached(100);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->position, 100u);  // equal position is taken
    EXPECT_EQ(s.bitrates.entries.front().position, 110u);  // one more stays queued

    s.xruns = 3;
    s.reset(0);
    EXPECT_TRUE(s.spectrum.entries.empty());
    EXPECT_TRUE(s.bitrates.entries.empty());
    EXPECT_EQ(s.xruns.load(), 3u);
}

TEST(EngineValues, VolumeIsClampedAndNonFiniteMeansFull) {
    EXPECT_EQ(clamp_volume(NAN), 1.0f);
    EXPECT_EQ(clamp_volume(INFINITY), 1.0f);
    EXPECT_EQ(clamp_volume(-3.0f), 0.0f);
    EXPECT_EQ(clamp_volume(7.5f), 1.0f);
    EXPECT_EQ(clamp_volume(0.25f), 0.25f);
}

TEST(EngineValues, StartPositionIsHeldToTheLastMillisecondOfAKnownTrack) {
    const struct {
        uint64_t ms;
        std::optional<uint64_t> duration_ms;
        uint64_t start;
    } cases[] = {{99999, 5000, 4999}, {4999, 5000, 4999}, {0, 5000, 0}, {7, 1, 0},
                 {99999, std::nullopt, 99999}, {99999, 0, 99999}};
    for (const auto& c : cases) EXPECT_EQ(clamp_start_ms(c.ms, c.duration_ms), c.start) << c.ms;
}

TEST(EngineValues, BitrateRoundsHalfUpAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(bitrate_kbps(176400, 44100, 44100), 1411u);  // CD audio for one second
    EXPECT_EQ(bitrate_kbps(40000, 48000, 48000), 320u);
    EXPECT_EQ(bitrate_kbps(1, 16, 1000), 1u);               // 0.5 rounds up
    EXPECT_FALSE(bitrate_kbps(UINT64_MAX, 1, UINT32_MAX).has_value());
}

}  // namespace
}  // namespace skiffdeck::audio
