/*
 * Feeds generated tones through a Stretcher and checks what comes out: refused settings, derived
 * sizes, the silent pre-roll, total length, pitch, peak level and reset. Samples are interleaved,
 * so a count of floats is frames times channels. Most length and sound checks go through
 * stretch_all, which pushes the input in chunks and then calls finish() to collect the tail.
 * Output is appended to one vector across those calls.
 */
#include "playback/stretch/stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stretch_dsp/tone_analysis.h"

namespace orrisong::playback {
namespace {

using namespace tone_analysis;

// The step is counted in samples, so chunks end on frame boundaries, and chunk_frames must be
// above zero or the loop never advances. The last chunk may be short: 1919 stereo frames in chunks
// of 7 end with a push of one frame. Empty input skips push() and goes straight to finish().
std::vector<float> stretch_all(Stretcher& s, const std::vector<float>& input, size_t chunk_frames) {
    std::vector<float> out;
    const size_t step = chunk_frames * s.channels();
    for (size_t pos = 0; pos < input.size(); pos += step) {
        const size_t n = std::min(step, input.size() - pos);
        EXPECT_TRUE(s.push(input.data() + pos, n, out));
    }
    EXPECT_TRUE(s.finish(out));
    return out;
}

TEST(Stretcher, RefusesImpossibleChannelCountsAndRatios) {
    struct Case {
        uint64_t channels;
        double ratio;
        const char* error;
    };
    // 2147483648 is one more than a 32-bit signed int can hold. NaN needs its own case because it
    // compares false with both ends of the range.
    for (const Case& c : std::vector<Case>{{0, 2.0, "stretcher init (0 channels)"},
                                           {2147483648ull, 2.0, "stretcher init (2147483648 channels)"},
                                           {2, 0.0, "stretcher init: the speed ratio 0 is outside 0.03125 to 32 (speed or pitch out of range)"},
                                           {2, std::nan(""), "stretcher init: the speed ratio nan is outside 0.03125 to 32 (speed or pitch out of range)"},
                                           {2, 1e-9, "stretcher init: the speed ratio 1e-09 is outside 0.03125 to 32 (speed or pitch out of range)"}}) {
        auto s = Stretcher::create(48000, c.channels, c.ratio);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.error);
    }
}

TEST(Stretcher, SizesFollowTheOutputRate) {
    struct Case {
        uint32_t rate, block, interval;
        uint64_t window;
    };
    // At 48000 the sizes equal 80 ms, 20 ms and 2 ms of frames. At 40 those times give 3.2, 0.8
    // and 0.08 frames, and the expected 4, 1 and 1 show that tiny rates still get nonzero sizes.
    for (const Case& c : std::vector<Case>{{44100, 3528, 882, 88}, {48000, 3840, 960, 96}, {40, 4, 1, 1}}) {
        auto s = Stretcher::create(c.rate, 2, 1.5);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(s->block(), c.block);
        EXPECT_EQ(s->interval(), c.interval);
        EXPECT_EQ(s->limiter().window(), c.window);
    }
}

TEST(Stretcher, NothingComesOutDuringThePreRoll) {
    auto s = Stretcher::create(48000, 2, 1.5);
    ASSERT_TRUE(s);
    const auto input = sine(440.0, 48000.0, 1920, 2);
    std::vector<float> out;
    // 1920 frames are half of the 3840-frame block at this rate. Holding back two samples, one
    // stereo frame, leaves the pre-roll one frame short.
    ASSERT_TRUE(s->push(input.data(), input.size() - 2, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(s->preroll_done());
    ASSERT_TRUE(s->push(input.data() + input.size() - 2, 2, out));
    EXPECT_TRUE(s->preroll_done());
    EXPECT_EQ(s->frames_pushed(), 1920u);
}

TEST(Stretcher, WholeOutputIsTheInputDurationOverTheRatio) {
    struct Case {
        double ratio;
        size_t frames, chunk;
    };
    for (const Case& c : std::vector<Case>{
             {2.0, 48000, 1000}, {0.5, 10000, 333}, {1.25, 1, 1}, {0.8, 0, 1}, {1.0 / 3.0, 5000, 4096}, {1.1, 1919, 7}}) {
        SCOPED_TRACE(testing::Message() << c.ratio << " " << c.frames);
        auto s = Stretcher::create(48000, 2, c.ratio);
        ASSERT_TRUE(s);
        const auto out = stretch_all(*s, sine(300.0, 48000.0, c.frames, 2), c.chunk);
        // The length is rounded to the nearest frame: 1 / 1.25 = 0.8 gives 1 frame and 1919 / 1.1
        // = 1744.5 gives 1745. The 1919-frame input ends one frame before the pre-roll is
        // complete, so finish() has to produce its output.
        EXPECT_EQ(out.size() / 2, static_cast<size_t>(std::llround(double(c.frames) / c.ratio)));
        EXPECT_EQ(out.size() % 2, 0u);
    }
}

TEST(Stretcher, SpeedsUpWithoutChangingThePitch) {
    auto s = Stretcher::create(48000, 2, 2.0);
    ASSERT_TRUE(s);
    const auto out = stretch_all(*s, sine(440.0, 48000.0, 96000, 2), 1024);
    ASSERT_EQ(out.size() / 2, 48000u);
    // The analysed stretch begins well after the start and ends before the 48000th frame. Plain
    // resampling at this ratio would give 880 Hz, which lies inside the searched range and so
    // would be caught.
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(dominant_frequency(channel_of(out, 2, ch, 20000, 16384), 48000.0, 200.0, 2000.0), 440.0, 1.0);
}

TEST(Stretcher, FullScaleOutputIsLimitedToTheCeiling) {
    auto s = Stretcher::create(44100, 1, 0.8);
    ASSERT_TRUE(s);
    const auto out = stretch_all(*s, sine(1000.0, 44100.0, 44100, 1, 1.0f), 512);
    EXPECT_LE(peak(out), PeakLimiter::kCeiling + 1e-6f);
    // The lower bound keeps silent or heavily attenuated output from passing the ceiling check.
    EXPECT_GT(peak(out), 0.9f);
}

TEST(Stretcher, ResetStartsOverLikeANewStage) {
    auto used = Stretcher::create(48000, 2, 1.25);
    auto fresh = Stretcher::create(48000, 2, 1.25);
    ASSERT_TRUE(used && fresh);
    std::vector<float> ignored;
    const auto before = sine(250.0, 48000.0, 20000, 2);
    ASSERT_TRUE(used->push(before.data(), before.size(), ignored));
    ASSERT_TRUE(used->reset());
    EXPECT_FALSE(used->preroll_done());
    EXPECT_EQ(used->frames_pushed(), 0u);
    // A different frequency and level from the first tone make leftovers of it show up, since the
    // two outputs are compared sample for sample.
    const auto after = sine(600.0, 48000.0, 20000, 2, 0.4f);
    EXPECT_EQ(stretch_all(*used, after, 700), stretch_all(*fresh, after, 700));
}

}  // namespace
}  // namespace orrisong::playback
