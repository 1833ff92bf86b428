/*
 * Feeds frames through PeakLimiter and compares what comes out with what went in. The limiter
 * holds back window() - 1 frames as look-ahead, so output frame i belongs to input frame i and a
 * run ends with that many frames still inside. State carries over between process_frame calls
 * until reset, which clears the look-ahead but not the gain given to set_gain.
 */
#include "playback/stretch/peak_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orrisong::playback {
namespace {

std::vector<float> run(PeakLimiter& limiter, const std::vector<float>& input) {
    std::vector<float> out;
    const uint64_t ch = limiter.channels();
    for (size_t f = 0; f * ch < input.size(); ++f) limiter.process_frame(input.data() + f * ch, ch, out);
    return out;
}

TEST(PeakLimiter, QuietFramesComeOutUnchangedOnlyDelayed) {
    // The window is 2 ms in whole frames and at least 1: 44100 Hz gives 88.2, so 88, and 40 Hz
    // gives 0.08, so 1.
    for (auto [rate, window] : std::vector<std::pair<uint32_t, uint64_t>>{{48000, 96}, {44100, 88}, {40, 1}}) {
        SCOPED_TRACE(rate);
        PeakLimiter limiter(rate, 2);
        EXPECT_EQ(limiter.window(), window);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> dist(-0.98f, 0.98f);
        std::vector<float> input(2 * 2000);
        for (float& v : input) v = dist(random);
        const auto out = run(limiter, input);
        ASSERT_EQ(out.size(), input.size() - 2 * (window - 1));
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], input[i]) << i;  // bit for bit
    }
}

TEST(PeakLimiter, LoudFramesStayUnderTheCeilingAndTheGainFallsBeforeThem) {
    PeakLimiter limiter(48000, 1);
    const uint64_t delay = limiter.window() - 1;
    std::vector<float> input(3000, 0.5f);
    input[1000] = 1.0f;                                            // one full-scale frame
    for (size_t i = 2000; i < 2400; ++i) input[i] = i % 2 ? 1.5f : -1.5f;  // a sustained overload
    const auto out = run(limiter, input);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), PeakLimiter::kCeiling + 1e-6f) << i;
    // Output frame i is input frame i, L - 1 frames later.
    EXPECT_LE(out[1000], 0.98f);
    EXPECT_GT(out[1000], 0.97f);
    // Over the look-ahead before the peak the gain falls step by step, without a jump.
    for (size_t i = 1000 - delay + 1; i <= 1000; ++i) {
        EXPECT_LE(out[i] / input[i], out[i - 1] / input[i - 1] + 1e-6f);
        EXPECT_GT(out[i] / input[i], out[i - 1] / input[i - 1] - 0.01f);
    }
    EXPECT_LT(out[1000 - delay + 1], 0.5f);
    EXPECT_EQ(out[1000 - delay - 1], 0.5f);  // untouched before the look-ahead
}

TEST(PeakLimiter, GainEntersOnlyThePeakTest) {
    PeakLimiter limiter(48000, 1);
    limiter.set_gain(2.0f);
    const std::vector<float> input(1000, 0.6f);
    const auto out = run(limiter, input);
    // Played at twice the level, 0.6 would reach 1.2: the samples come out at 0.49 (not doubled).
    EXPECT_NEAR(out.back(), 0.49f, 1e-5f);
}

TEST(PeakLimiter, NanSamplesDoNotTriggerReduction) {
    PeakLimiter limiter(48000, 2);
    std::vector<float> input(2 * 500, 0.5f);
    input[2 * 200] = std::numeric_limits<float>::quiet_NaN();
    const auto out = run(limiter, input);
    // Frame 150 comes out when frame 245 goes in, so the NaN at frame 200 lies inside its 96-frame
    // look-ahead and would show here if it counted as a peak.
    EXPECT_EQ(out[2 * 150], 0.5f);
    EXPECT_EQ(out[2 * 150 + 1], 0.5f);
    EXPECT_EQ(out.back(), 0.5f);
}

TEST(PeakLimiter, ResetStartsTheLookAheadAgainButKeepsTheGain) {
    PeakLimiter limiter(48000, 1);
    limiter.set_gain(1.5f);
    // 0.9 at a gain of 1.5 is 1.35, over the ceiling, so the limiter is in reduction when it is
    // reset. The exact 0.1 at the end then shows that no reduction is left over.
    run(limiter, std::vector<float>(500, 0.9f));
    limiter.reset();
    EXPECT_EQ(limiter.filled(), 0u);
    EXPECT_EQ(limiter.gain(), 1.5f);
    std::vector<float> out;
    const float frame = 0.1f;
    for (uint64_t i = 0; i + 1 < limiter.window(); ++i) limiter.process_frame(&frame, 1, out);
    EXPECT_TRUE(out.empty());
    limiter.process_frame(&frame, 1, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 0.1f);
}

}  // namespace
}  // namespace orrisong::playback
