#include "stretch_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "stretch_dsp/spectral_stretcher.h"
#include "stretch_dsp/tone_analysis.h"
#include "support/test_support.h"

namespace {

using namespace tone_analysis;

struct Destroy {
    void operator()(stretch_instance* s) const { stretch_destroy(s); }
};
using Instance = std::unique_ptr<stretch_instance, Destroy>;

Instance create(uint32_t channels, uint32_t block, uint32_t interval) {
    return Instance(stretch_create(channels, block, interval));
}

// Stretches `input` as the playback stage does: a pre-roll of the input latency through seek, then
// calls of `chunk` input frames asking for the output that keeps the total at input / ratio.
std::vector<float> stretch(stretch_instance* s, size_t channels, double ratio, const std::vector<float>& input,
                           size_t chunk = 1024) {
    const size_t frames = input.size() / channels;
    const auto preroll = static_cast<size_t>(stretch_input_latency(s));
    EXPECT_TRUE(stretch_seek(s, input.data(), static_cast<int32_t>(std::min(preroll, frames)), ratio));
    std::vector<float> out;
    size_t processed = 0, requested = 0;
    for (size_t pos = std::min(preroll, frames); pos < frames; pos += chunk) {
        const size_t n = std::min(chunk, frames - pos);
        processed += n;
        const auto target = static_cast<size_t>(std::llround(double(processed) / ratio));
        const size_t want = target - requested;
        requested = target;
        const size_t start = out.size();
        out.resize(start + want * channels);
        EXPECT_TRUE(stretch_process(s, input.data() + pos * channels, static_cast<int32_t>(n), out.data() + start,
                                    static_cast<int32_t>(want)));
    }
    return out;
}

TEST(StretchApi, LatenciesFollowTheBlock) {
    auto a = create(2, 3528, 882);
    auto b = create(2, 3529, 882);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(stretch_input_latency(a.get()), 1764);
    EXPECT_EQ(stretch_output_latency(a.get()), 1764);
    EXPECT_EQ(stretch_input_latency(b.get()), 1765);
    EXPECT_EQ(stretch_output_latency(b.get()), 1764);
}

TEST(StretchApi, RefusesWhatCannotWorkWithoutThrowing) {
    EXPECT_EQ(stretch_create(0, 3840, 960), nullptr);
    EXPECT_EQ(stretch_create(2, 0, 960), nullptr);
    EXPECT_EQ(stretch_create(2, 3840, 0), nullptr);
    EXPECT_EQ(stretch_create(1, 678, 1), nullptr);  // its window's Bessel terms overflow
    stretch_destroy(nullptr);
    EXPECT_FALSE(stretch_process(nullptr, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(stretch_seek(nullptr, nullptr, 0, 1.0));
    EXPECT_FALSE(stretch_flush(nullptr, nullptr, 0));
    EXPECT_FALSE(stretch_reset(nullptr));
    EXPECT_EQ(stretch_input_latency(nullptr), 0);

    auto s = create(2, 400, 100);
    ASSERT_TRUE(s);
    float buffer[8] = {};
    EXPECT_FALSE(stretch_process(s.get(), buffer, -1, buffer, 1));
    EXPECT_FALSE(stretch_process(s.get(), nullptr, 4, buffer, 1));
    EXPECT_FALSE(stretch_process(s.get(), buffer, 1, nullptr, 4));
    EXPECT_FALSE(stretch_seek(s.get(), nullptr, 4, 1.0));
    EXPECT_FALSE(stretch_flush(s.get(), buffer, -4));
    // Blocks shorter than 4 frames work (their FFT is the smallest, 4).
    auto tiny = create(1, 3, 1);
    ASSERT_TRUE(tiny);
    float one = 0.5f, got = 0.0f;
    EXPECT_TRUE(stretch_process(tiny.get(), &one, 1, &got, 1));
    // Empty calls are valid.
    EXPECT_TRUE(stretch_process(s.get(), nullptr, 0, nullptr, 0));
    EXPECT_TRUE(stretch_seek(s.get(), nullptr, 0, 1.0));
    EXPECT_TRUE(stretch_flush(s.get(), nullptr, 0));
    EXPECT_TRUE(stretch_reset(s.get()));
}

TEST(StretchApi, KeepsThePitchWhileChangingTheDuration) {
    const double rate = 48000.0;
    struct Case {
        double ratio;  // input frames per output frame
        size_t channels;
    };
    // 1/3 slows down by more than 2, where the phase spacing is jittered.
    for (const Case& c : std::vector<Case>{{2.0, 2}, {0.5, 1}, {1.0 / 3.0, 1}, {1.25, 2}}) {
        SCOPED_TRACE(c.ratio);
        auto s = create(static_cast<uint32_t>(c.channels), 3840, 960);
        ASSERT_TRUE(s);
        const size_t frames = 48000 * 2;
        const auto input = sine(440.0, rate, frames, c.channels);
        const auto out = stretch(s.get(), c.channels, c.ratio, input);
        const size_t out_frames = out.size() / c.channels;
        EXPECT_NEAR(double(out_frames), double(frames - stretch_input_latency(s.get())) / c.ratio, 1.0);

        const size_t skip = 4 * 3840;
        ASSERT_GT(out_frames, skip + 8192);
        for (size_t ch = 0; ch < c.channels; ++ch) {
            const auto segment = channel_of(out, c.channels, ch, skip, 8192);
            EXPECT_NEAR(dominant_frequency(segment, rate, 200.0, 2000.0), 440.0, 1.5);
            EXPECT_NEAR(rms(segment), 0.5 / std::sqrt(2.0), 0.1);
        }
    }
}

TEST(StretchApi, LongSilencePassesTheInputThrough) {
    auto s = create(2, 400, 100);
    ASSERT_TRUE(s);
    std::vector<float> zeros(2 * 1000, 0.0f), out(2 * 1000);
    ASSERT_TRUE(stretch_process(s.get(), zeros.data(), 1000, out.data(), 1000));  // 2 x block of silence

    // Below the silence threshold, but not zero: frame k of the output is input frame k mod 4.
    const std::vector<float> quiet = {1e-9f, -1e-9f, 2e-9f, -2e-9f, 3e-9f, -3e-9f, 4e-9f, -4e-9f};
    std::vector<float> repeated(16, 1.0f);
    ASSERT_TRUE(stretch_process(s.get(), quiet.data(), 4, repeated.data(), 8));
    for (size_t k = 0; k < 8; ++k)
        for (size_t c = 0; c < 2; ++c) EXPECT_EQ(repeated[k * 2 + c], quiet[(k % 4) * 2 + c]);

    std::vector<float> none(8, 1.0f);
    ASSERT_TRUE(stretch_process(s.get(), nullptr, 0, none.data(), 4));
    EXPECT_EQ(none, std::vector<float>(8, 0.0f));

    // Sound again: the stretcher works on it (the output is no longer a copy of the input).
    const auto tone = sine(1000.0, 48000.0, 1000, 2);
    std::vector<float> after(2 * 500);
    ASSERT_TRUE(stretch_process(s.get(), tone.data(), 1000, after.data(), 500));
    EXPECT_NE(std::vector<float>(after.begin(), after.begin() + 8), std::vector<float>(tone.begin(), tone.begin() + 8));
}

TEST(StretchApi, ResetMakesItBehaveLikeAFreshInstance) {
    const auto first = sine(300.0, 48000.0, 20000, 2);
    const auto second = sine(700.0, 48000.0, 20000, 2, 0.3f);
    auto used = create(2, 3840, 960);
    auto fresh = create(2, 3840, 960);
    stretch(used.get(), 2, 1.5, first);
    ASSERT_TRUE(stretch_reset(used.get()));
    EXPECT_EQ(stretch(used.get(), 2, 0.75, second), stretch(fresh.get(), 2, 0.75, second));
}

TEST(StretchApi, FlushFadesTheTailOut) {
    auto s = create(1, 3840, 960);
    const auto input = sine(440.0, 48000.0, 30000, 1);
    const auto out = stretch(s.get(), 1, 1.0, input);
    const auto latency = static_cast<size_t>(stretch_output_latency(s.get()));
    std::vector<float> tail(latency, 7.0f);
    ASSERT_TRUE(stretch_flush(s.get(), tail.data(), static_cast<int32_t>(latency)));
    EXPECT_GT(peak(std::vector<float>(tail.begin(), tail.begin() + 100)), 0.2f);  // the tone goes on
    EXPECT_LT(std::fabs(tail.back()), 0.05f);                                     // and ends near zero
    EXPECT_LT(peak(tail), 1.0f);
    // After a flush the signal state is clear: silence in gives silence out.
    std::vector<float> zeros(4000, 0.0f), after(4000, 1.0f);
    ASSERT_TRUE(stretch_process(s.get(), zeros.data(), 4000, after.data(), 4000));
    EXPECT_LT(peak(after), 1e-6f);
}

TEST(StretchApi, DamagedSamplesDoNotPoisonLaterOutput) {
    auto s = create(1, 3840, 960);
    auto input = sine(440.0, 48000.0, 48000, 1);
    input[9000] = std::numeric_limits<float>::quiet_NaN();
    input[9001] = std::numeric_limits<float>::infinity();
    input[9002] = 1e30f;
    const auto out = stretch(s.get(), 1, 2.0, input);
    const auto late = channel_of(out, 1, 0, out.size() - 8192, 8192);
    for (float v : late) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(dominant_frequency(late, 48000.0, 200.0, 2000.0), 440.0, 1.5);
    EXPECT_GT(rms(late), 0.2);
}

// The scheduling rules, observed through the C++ object behind the interface.
TEST(SpectralStretcher, BlockPlanFollowsTheInputStepAndTheSeek) {
    using stretch_dsp::SpectralStretcher;
    std::vector<float> in(2 * 4000, 0.1f), out(2 * 4000);
    auto run = [&](SpectralStretcher& s, int64_t frames_in, int64_t frames_out) {
        s.process({in.data(), 2}, frames_in, {out.data(), 2}, frames_out);
    };
    {
        SpectralStretcher s;
        s.configure(2, 3528, 882, false);
        run(s, 1, 1);  // first block after creation: v = 0, input step 1
        EXPECT_TRUE(s.new_input());
        EXPECT_TRUE(s.reanalyse());
        EXPECT_EQ(s.time_factor(), 1.0f);  // no earlier output phases: the input's own spacing
        EXPECT_EQ(s.spectral_steps(), 2u * 2 + 10);
        EXPECT_EQ(s.steps_total(), 2u * (2 + 1) + (2 * 2 + 10) + 1 + 2);
    }
    {
        SpectralStretcher s;
        s.configure(2, 3528, 882, false);
        s.seek({in.data(), 2}, 1764, 1.0);
        run(s, 1, 1);
        EXPECT_EQ(s.time_factor(), 1.0f);
        // Output without input: a block that starts where the previous one did sees no new input.
        run(s, 0, 882);
        EXPECT_TRUE(s.new_input());
        run(s, 0, 882);
        EXPECT_FALSE(s.new_input());
        EXPECT_EQ(s.spectral_steps(), 2u + 9);
    }
    {
        SpectralStretcher s;
        s.configure(2, 3528, 882, false);
        s.seek({in.data(), 2}, 1764, 0.001);
        run(s, 1, 1);
        EXPECT_EQ(s.time_factor(), 1.0f);  // fresh: nothing to follow the rate with
        run(s, 881, 881);                   // to the end of the interval, without a new block
        s.seek({in.data(), 2}, 1764, 0.001);  // a jump with output phases carried follows the rate
        run(s, 1, 1);
        EXPECT_EQ(s.time_factor(), 882.0f);
    }
}

TEST(SpectralStretcher, InputWithoutOutputStillFillsTheHistory) {
    stretch_dsp::SpectralStretcher s;
    s.configure(1, 8, 2, false);
    std::vector<float> in(30);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i + 1);
    s.process({in.data(), 1}, 30, {nullptr, 1}, 0);
    const auto& stft = s.stft();
    // The last block + interval = 10 frames end just before the write position.
    for (size_t j = 0; j < 10; ++j) {
        const size_t slot = (stft.input_pos + stft.ring_length - 10 + j) % stft.ring_length;
        EXPECT_EQ(stft.input_ring[slot], float(21 + j));
    }
}

TEST(SpectralStretcher, SpreadModeGivesTheSameOutputOneIntervalLater) {
    using stretch_dsp::SpectralStretcher;
    SpectralStretcher plain, spread;
    plain.configure(2, 3840, 960, false);
    spread.configure(2, 3840, 960, true);
    EXPECT_EQ(spread.output_latency(), plain.output_latency() + 960);
    const auto input = sine(440.0, 48000.0, 40000, 2);
    std::vector<float> a(input.size()), b(a.size());
    // Output in small calls so that the spread sub-steps straddle calls.
    const size_t frames_out = a.size() / 2;
    for (size_t k = 0; k < frames_out; k += 100) {
        const size_t n = std::min<size_t>(100, frames_out - k);
        const float* in = input.data() + 2 * (k * 3 / 4);
        plain.process({in, 2}, int64_t(n * 3 / 4), {a.data() + 2 * k, 2}, int64_t(n));
        spread.process({in, 2}, int64_t(n * 3 / 4), {b.data() + 2 * k, 2}, int64_t(n));
    }
    double worst = 0.0;
    for (size_t i = 2 * 3840; i + 2 * 960 < a.size(); ++i)
        worst = test_support::max_keeping_nan(worst, double(std::fabs(a[i] - b[i + 2 * 960])));
    EXPECT_LT(worst, 1e-5);
}

TEST(SpectralStep, MapFromASinglePeakKeepsItsOffsetOnBothSides) {
    std::vector<stretch_dsp::BinMapEntry> map(64);
    stretch_dsp::map_bins_from_peaks({{10.0f, 20.0f}}, map);
    for (size_t k = 0; k < map.size(); ++k) {
        EXPECT_EQ(map[k].input_bin, float(k) - 10.0f) << k;
        EXPECT_EQ(map[k].gradient, 1.0f) << k;
    }
    // Between two peaks the offset moves smoothly from one to the other.
    stretch_dsp::map_bins_from_peaks({{10.0f, 20.0f}, {40.0f, 40.0f}}, map);
    EXPECT_FLOAT_EQ(map[20].input_bin, 10.0f);
    EXPECT_FLOAT_EQ(map[30].input_bin, 30.0f - 5.0f);
    EXPECT_FLOAT_EQ(map[40].input_bin, 40.0f);
    EXPECT_FLOAT_EQ(map[30].gradient, 1.0f + 10.0f * 1.5f / 20.0f);
}

TEST(SpectralStep, FrequencyMultiplierShiftsThePitchInsideTheStretcher) {
    stretch_dsp::SpectralStretcher s;
    s.configure(1, 3840, 960, false);
    s.set_frequency_multiplier(1.5f);
    const auto input = sine(440.0, 48000.0, 48000, 1);
    std::vector<float> out(48000);
    s.seek({input.data(), 1}, 1920, 1.0);
    for (size_t k = 1920; k + 1000 <= 48000; k += 1000) s.process({input.data() + k, 1}, 1000, {out.data() + k, 1}, 1000);
    const auto segment = std::vector<float>(out.begin() + 20000, out.begin() + 20000 + 8192);
    EXPECT_NEAR(dominant_frequency(segment, 48000.0, 200.0, 2000.0), 660.0, 3.0);
}

}  // namespace
