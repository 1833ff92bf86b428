#include "playback/stretch/stretch_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "playback/stream/decode.h"
#include "stretch_dsp/tone_analysis.h"

namespace orrisong::playback {
namespace {

using namespace tone_analysis;

StretchStageInput settings(float speed, float pitch, bool preserve, uint32_t rate = 48000) {
    StretchStageInput in;
    in.speed = speed;
    in.pitch = pitch;
    in.preserve_pitch = preserve;
    in.source_rate = rate;
    in.effective_rate = rate;
    in.output_rate = 48000;
    in.output_channels = 2;
    return in;
}

// Feeds `input` through the stage in steps of `chunk` frames, as the decode step would, the last
// step marked as the one that drained the resampler.
std::vector<float> run_steps(const StretchStageInput& base, StretchStageState& state, const std::vector<float>& input,
                             size_t chunk) {
    std::vector<float> out;
    const size_t step = chunk * base.output_channels;
    for (size_t pos = 0; pos < input.size(); pos += step) {
        StretchStageInput in = base;
        in.drained = pos + step >= input.size();
        const size_t start = out.size();
        out.insert(out.end(), input.begin() + pos, input.begin() + std::min(input.size(), pos + step));
        EXPECT_TRUE(run_stretch_stage(in, state, out, start));
    }
    return out;
}

TEST(StretchStage, DefaultSettingsLeaveTheOutputUntouched) {
    const float just_above_one = std::nextafter(1.0f, 2.0f);
    struct Case {
        float speed, pitch;
        bool preserve;
        uint32_t rate;
    };
    for (const Case& c : std::vector<Case>{{1.0f, 0.0f, false, 48000},
                                           {1.5f, 0.0f, false, 48000},  // speed alone is a resampler matter
                                           {just_above_one, 0.0f, true, 48000},
                                           {1.0f, 0.0f, true, 48000},
                                           {1.0f, 3.0f, false, 0}}) {
        EXPECT_FALSE(stretch_stage_engaged(c.speed, c.pitch, c.preserve, c.rate));
        StretchStageState state;
        state.trim_samples = 7;
        const auto input = sine(440.0, 48000.0, 5000, 2);
        std::vector<float> out = {0.25f, -0.25f};
        out.insert(out.end(), input.begin(), input.end());
        const auto before = out;
        ASSERT_TRUE(run_stretch_stage(settings(c.speed, c.pitch, c.preserve, c.rate), state, out, 2));
        EXPECT_EQ(out, before);  // bit for bit
        EXPECT_FALSE(state.stretcher.has_value());
        EXPECT_EQ(state.trim_samples, 7u);
    }
    EXPECT_TRUE(stretch_stage_engaged(1.5f, 0.0f, true, 48000));
    EXPECT_TRUE(stretch_stage_engaged(1.0f, -0.5f, false, 44100));
}

TEST(StretchStage, SpeedTwoWithPitchPreservedHalvesTheDurationAt440Hz) {
    StretchStageState state;
    const auto input = sine(440.0, 48000.0, 96000, 2);
    const auto out = run_steps(settings(2.0f, 0.0f, true), state, input, 1152);
    ASSERT_TRUE(state.stretcher);
    EXPECT_EQ(state.stretcher->ratio(), 2.0);
    EXPECT_EQ(out.size() / 2, 48000u);
    EXPECT_NEAR(dominant_frequency(channel_of(out, 2, 0, 20000, 16384), 48000.0, 200.0, 2000.0), 440.0, 1.0);
}

TEST(StretchStage, PitchUpAnOctaveKeepsTheDurationAndDoublesTheFrequency) {
    // The decode step declares the 44.1 kHz source at 88200 Hz to the resampler, which hands the stage
    // half as many frames with every frequency doubled; the stage stretches them back to full length.
    auto in = settings(1.0f, 12.0f, false, 44100);
    in.effective_rate = 88200;
    in.output_rate = 44100;
    StretchStageState state;
    const auto resampled = sine(880.0, 44100.0, 44100, 2);
    const auto out = run_steps(in, state, resampled, 1024);
    EXPECT_EQ(state.stretcher->ratio(), 0.5);
    EXPECT_EQ(out.size() / 2, 88200u);
    EXPECT_NEAR(dominant_frequency(channel_of(out, 2, 1, 30000, 16384), 44100.0, 200.0, 2000.0), 880.0, 1.0);
}

// The stage starts on a sine at the level it keeps: no louder start while the blocks fill up. The
// sine begins at full level, so the first block sees silence before it, as after any seek.
TEST(StretchStage, TheFirstFiftyMillisecondsStayAtTheSteadyLevel) {
    struct Case {
        float speed, pitch;
        double tolerance;  // start peak over steady peak, above 1
    };
    // Slowed to half speed, the blocks that still hold the silence before the sine swell a little
    // (up to ~9 %) as their phases line up with the steady ones; every other setting stays within 3 %.
    constexpr double kFrequency = 440.0;
    for (const Case& c : std::vector<Case>{{0.5f, 0.0f, 0.10}, {1.5f, 0.0f, 0.04}, {2.0f, 0.0f, 0.04}, {1.0f, 7.0f, 0.04}}) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " pitch " << c.pitch);
        auto in = settings(c.speed, c.pitch, c.pitch == 0.0f);
        in.effective_rate = effective_source_rate(StretchSettings{c.speed, c.pitch, in.preserve_pitch}, 48000);
        // What the resampler hands the stage: a pitch shift has raised every frequency already.
        const double heard = kFrequency * double(in.effective_rate) / 48000.0;
        const double ratio = stretch_ratio(in.speed, in.source_rate, in.effective_rate);
        const auto frames = static_cast<size_t>(36000.0 * ratio);  // 36000 frames out, the end well after
        StretchStageState state;
        const auto out = run_steps(in, state, sine(heard, 48000.0, frames, 2), 1152);
        ASSERT_GE(out.size() / 2, 26000u);
        const float start = peak(std::vector<float>(out.begin(), out.begin() + 2 * 2400));
        const float steady = peak(std::vector<float>(out.begin() + 2 * 9600, out.begin() + 2 * 26000));
        EXPECT_LE(start, steady * (1.0 + c.tolerance)) << start << " against " << steady;
        EXPECT_NEAR(steady, 0.5f, 0.01f);
        EXPECT_NEAR(dominant_frequency(channel_of(out, 2, 1, 9600, 16384), 48000.0, 200.0, 4000.0), heard, 1.0);
    }
}

TEST(StretchStage, ANewRatioReplacesTheStageAndRestartsTheTrim) {
    auto in = settings(1.5f, 0.0f, true);
    in.resampler_delay = 10;
    StretchStageState state;
    const auto input = sine(440.0, 48000.0, 600, 2);
    std::vector<float> out(input);
    ASSERT_TRUE(run_stretch_stage(in, state, out, 0));
    ASSERT_TRUE(state.stretcher);
    EXPECT_TRUE(out.empty());  // still in the pre-roll
    EXPECT_EQ(state.trim_samples, 0u);
    EXPECT_EQ(state.stretcher->frames_pushed(), 595u);  // the first 10 samples were the resampler's start-up

    out = input;
    ASSERT_TRUE(run_stretch_stage(in, state, out, 0));  // same ratio: the same stage goes on
    EXPECT_EQ(state.stretcher->frames_pushed(), 1195u);

    in.speed = 1.25f;
    in.resampler_delay = 4;
    out = input;
    ASSERT_TRUE(run_stretch_stage(in, state, out, 0));
    EXPECT_EQ(state.stretcher->ratio(), 1.25);
    EXPECT_EQ(state.stretcher->frames_pushed(), 598u);
}

TEST(StretchStage, ResetAfterASeekGoesBackToThePreRoll) {
    StretchStageState state;
    reset_stretch_stage(state.stretcher);  // nothing to reset
    EXPECT_FALSE(state.stretcher);
    const auto input = sine(440.0, 48000.0, 4000, 2);
    std::vector<float> out(input);
    ASSERT_TRUE(run_stretch_stage(settings(1.5f, 0.0f, true), state, out, 0));
    ASSERT_TRUE(state.stretcher && state.stretcher->preroll_done());
    reset_stretch_stage(state.stretcher);
    ASSERT_TRUE(state.stretcher);
    EXPECT_FALSE(state.stretcher->preroll_done());
    EXPECT_EQ(state.stretcher->frames_pushed(), 0u);
}

TEST(StretchStage, GainIsCopiedOnlyWhenUsable) {
    auto in = settings(1.5f, 0.0f, true);
    StretchStageState state;
    std::vector<float> out;
    for (auto [gain, expected] : std::vector<std::pair<float, float>>{
             {0.5f, 0.5f}, {std::nanf(""), 0.5f}, {0.0f, 0.5f}, {-2.0f, 0.5f}, {INFINITY, 0.5f}, {1.75f, 1.75f}}) {
        in.gain = gain;
        ASSERT_TRUE(run_stretch_stage(in, state, out, 0));
        EXPECT_EQ(state.stretcher->limiter().gain(), expected) << gain;
    }
}

TEST(StretchStage, AFailedCreationKeepsTheOldStage) {
    auto in = settings(1.5f, 0.0f, true);
    StretchStageState state;
    std::vector<float> out;
    ASSERT_TRUE(run_stretch_stage(in, state, out, 0));
    in.speed = 2.0f;
    in.output_channels = 0;
    auto status = run_stretch_stage(in, state, out, 0);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "stretcher init (0 channels)");
    ASSERT_TRUE(state.stretcher);
    EXPECT_EQ(state.stretcher->ratio(), 1.5);
}

}  // namespace
}  // namespace orrisong::playback
