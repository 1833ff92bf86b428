/*
 * Checks an FFT-based sample rate converter from two sides: what it promises about its low-pass
 * filter, and what comes out when tones are run through it. The response test samples the filter
 * directly, with no audio involved, while the tone test feeds a generated signal through process
 * chunk by chunk and measures the collected output. Both work on converters from one helper, which
 * fixes the chunk settings so that cases differ in rates and channels. The remaining tests pin the
 * exact error texts for refused settings and wrongly sized buffers.
 */
#include "playback/resampler/fft_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/sine_fit.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

FftConverter make(uint32_t input_rate, uint32_t output_rate, size_t channels) {
    auto created = FftConverter::create(input_rate, output_rate, 1024, 2, channels);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a converter.
    EXPECT_TRUE(created.has_value()) << created.error().text();
    return std::move(*created);
}

// Runs whole chunks of `input` through the converter and returns everything it gave.
std::vector<float> convert(FftConverter& converter, const std::vector<float>& input) {
    const size_t channels = converter.channels();
    // Sizes here count interleaved values, not frames: 1024 frames of 2 channels are 2048 values.
    const size_t chunk = converter.input_frames_next() * channels;
    std::vector<float> out;
    std::vector<float> block(converter.output_frames_max() * channels);
    // An incomplete chunk at the end is dropped, since process refuses input of any other length;
    // callers must not expect output for the whole input.
    for (size_t at = 0; at + chunk <= input.size(); at += chunk) {
        auto frames = converter.process(std::span<const float>(input).subspan(at, chunk), block);
        EXPECT_TRUE(frames.has_value());
        // The block has room for the largest output, so only the frames reported by this call are
        // copied; the rest may be left over from an earlier one.
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*frames * channels));
    }
    return out;
}

// The designed low-pass, measured from its taps: flat to the passband edge, and at least 120 dB
// down from half the lower rate up to the input's Nyquist frequency.
TEST(FftConverter, LowpassIsFlatThenDeepForEveryCommonRatePair) {
    struct Case {
        uint32_t input_rate;
        uint32_t output_rate;
        double least_passband_share;  // of the lower rate
    };
    const std::vector<Case> cases = {
        {44100, 48000, 0.45},  {48000, 44100, 0.45}, {96000, 44100, 0.45}, {22050, 48000, 0.45},
        {44100, 96000, 0.45},  {88200, 48000, 0.45}, {96000, 48000, 0.45}, {8000, 44100, 0.45},
        {176400, 48000, 0.44}, {192000, 44100, 0.44},
        // Far above the output rate the filter cannot be longer than the delay allows: the passband
        // narrows instead of the stopband giving way.
        {384000, 48000, 0.37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate));
        FftConverter converter = make(c.input_rate, c.output_rate, 2);
        const LowpassDesign& d = converter.lowpass();
        const double lower = std::min(c.input_rate, c.output_rate);
        // Edges are fractions of the input rate. For 96000 to 44100 the stopband edge is 22050 /
        // 96000, about 0.23.
        EXPECT_DOUBLE_EQ(d.stopband_edge * c.input_rate, lower / 2);
        // For 44100 to 48000 this asks for a passband up to at least 0.45 * 44100 = 19845 Hz; the
        // small slack absorbs rounding.
        EXPECT_GE(d.passband_edge * c.input_rate, c.least_passband_share * lower - 1e-6);
        EXPECT_GE(d.attenuation_db, 120.0);

        double ripple = 0;
        for (int i = 0; i <= 100; ++i)
            ripple = test_support::max_keeping_nan(
                ripple, std::abs(converter.response_db(d.passband_edge * i / 100)));
        EXPECT_LE(ripple, 0.001);
        // Starts far below the limit so that the loudest sampled response replaces it; a NaN is
        // kept and fails the comparison below.
        double leak = -1000;
        for (int i = 0; i <= 200; ++i) {
            // Steps evenly from the stopband edge to 0.5, the input's Nyquist frequency. When the
            // input rate is the lower one, the edge is already 0.5 and all the points coincide.
            const double f = d.stopband_edge + (0.5 - d.stopband_edge) * i / 200;
            leak = test_support::max_keeping_nan(leak, converter.response_db(f));
        }
        EXPECT_LE(leak, -120.0);
        std::printf("%u -> %u: passband to %.0f Hz, stopband from %.0f Hz at %.1f dB (designed %.0f dB)\n", c.input_rate,
                    c.output_rate, d.passband_edge * c.input_rate, d.stopband_edge * c.input_rate, leak, d.attenuation_db);
    }
}

// The same, through the whole converter on real tones: passband tones keep their level, and tones
// from half the lower rate up leave nothing (aliases and images included) above -120 dB.
TEST(FftConverter, TonesInThePassbandKeepTheirLevelAndTonesInTheStopbandVanish) {
    struct Case {
        uint32_t input_rate;
        uint32_t output_rate;
        double tone_hz;
        bool passes;
    };
    const std::vector<Case> cases = {
        {44100, 48000, 20, true},       {44100, 48000, 10000, true},    {44100, 48000, 19800, true},
        {48000, 44100, 19800, true},    {96000, 44100, 15000, true},    {22050, 48000, 9900, true},
        {44100, 48000, 21950, false},   {22050, 48000, 10990, false},   {48000, 44100, 22600, false},
        {48000, 44100, 23900, false},   {96000, 44100, 22500, false},   {96000, 44100, 40000, false},
        {192000, 44100, 60000, false},  {96000, 48000, 24500, false},
    };
    const double amplitude = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate) + " at " +
                     std::to_string(c.tone_hz) + " Hz");
        FftConverter converter = make(c.input_rate, c.output_rate, 1);
        // Half a second of input, whatever the rate.
        const size_t frames = c.input_rate / 2;
        std::vector<float> out = convert(converter, test_support::interleaved_tones({{c.tone_hz, amplitude}}, c.input_rate, frames));
        // Leaves out the first fifth and last tenth, where the tone's start and end could disturb
        // the measurement: of 1000 frames, 200 up to 900 are used. With one channel, values and
        // frames are the same count.
        const size_t begin = out.size() / 5;
        const size_t end = out.size() - out.size() / 10;
        if (c.passes) {
            auto fit = test_support::fit_sine(out, 1, 0, c.tone_hz, c.output_rate, begin, end);
            EXPECT_NEAR(20 * std::log10(fit.amplitude / amplitude), 0.0, 0.001);
        } else {
            // Measures everything left rather than fitting the tone, because an alias lands
            // elsewhere: 40000 Hz would fold to 4100 Hz at 44100. The limit is an RMS of 5e-7, and
            // pure silence gives minus infinity, which passes.
            EXPECT_LE(20 * std::log10(test_support::rms(out, 1, 0, begin, end) / amplitude), -120.0);
        }
    }
}

TEST(FftConverter, CreationRefusesWhatItCannotServe) {
    struct Case {
        uint32_t input_rate;
        uint32_t output_rate;
        size_t channels;
        std::string error;
    };
    const std::vector<Case> cases = {
        {0, 48000, 2, "fft converter init: both sample rates must be greater than zero"},
        {44100, 48000, 0, "fft converter init: at least one channel is needed"},
        {4294967295u, 48000, 2, "fft converter init: sample rate 4294967295 Hz not supported for output at 48000 Hz"},
        {1, 48000, 2, "fft converter init: sample rate 1 Hz not supported for output at 48000 Hz"},
        {8, 44100, 1, "fft converter init: sample rate 8 Hz not supported for output at 44100 Hz"},
    };
    for (const Case& c : cases) {
        auto created = FftConverter::create(c.input_rate, c.output_rate, 1024, 2, c.channels);
        // Must stop here on failure, as error() below needs a result without a value.
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().text(), c.error);
    }
}

TEST(FftConverter, ProcessRefusesBuffersOfTheWrongSize) {
    FftConverter converter = make(44100, 48000, 2);
    // One frame short but still a whole number of frames, so it is the length that is refused, not
    // a split frame.
    std::vector<float> in(2 * 1024 - 2);
    std::vector<float> out(2 * converter.output_frames_max());
    auto wrong_input = converter.process(in, out);
    ASSERT_FALSE(wrong_input.has_value());
    EXPECT_EQ(wrong_input.error().text(), "fft converter process: expected 2048 input values for 2 channels, got 2046");

    // The input is now the right length, so the refusal can only come from the output buffer.
    in.resize(2 * 1024);
    // One frame less than the first call needs: 1024 input frames fill one block of 588, which
    // becomes 640 output frames, or 1280 values.
    std::vector<float> small(2 * 639);
    auto no_room = converter.process(in, small);
    ASSERT_FALSE(no_room.has_value());
    EXPECT_EQ(no_room.error().text(), "fft converter process: the output buffer holds 1278 values, 1280 are needed");
}

}  // namespace
}  // namespace orrisong::playback
