#include "playback/resampler/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "playback/stream/decode.h"
#include "support/sine_fit.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

using test_support::fit_sine;
using test_support::interleaved_tones;
using test_support::Tone;

Resampler make(uint32_t input_rate, uint32_t output_rate, uint32_t channels) {
    auto created = Resampler::create(input_rate, output_rate, channels);
    EXPECT_TRUE(created.has_value()) << created.error().text();
    EXPECT_TRUE(created->has_value());
    return std::move(**created);
}

// Half-scale noise: a signal with every frequency in it.
std::vector<float> noise(size_t values, unsigned seed) {
    std::vector<float> samples = test_support::random_samples(values, seed);
    for (float& s : samples) s *= 0.5f;
    return samples;
}

TEST(Resampler, EqualRatesMakeNoResamplerAndPassSamplesThrough) {
    auto created = Resampler::create(48000, 48000, 2);
    ASSERT_TRUE(created.has_value());
    std::optional<Resampler> none = std::move(*created);
    EXPECT_FALSE(none.has_value());

    std::vector<float> out = {5.0f};
    ASSERT_TRUE(Resampler::process(none, std::vector<float>{0.1f, 0.2f, 0.3f}, out));
    EXPECT_EQ(out, (std::vector<float>{5.0f, 0.1f, 0.2f, 0.3f}));
    ASSERT_TRUE(Resampler::drain(none, out));
    Resampler::reset(none);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(Resampler::delay_samples(none), 0u);
}

TEST(Resampler, AZeroRateIsRefusedAtInit) {
    for (auto [in, out] : {std::pair{0u, 48000u}, std::pair{44100u, 0u}}) {
        auto created = Resampler::create(in, out, 2);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().text(), "fft converter init: both sample rates must be greater than zero");
    }
}

// A resampler made ahead is taken only where its rates and channels are the ones asked for; any
// other ask makes its own (or none, for equal rates), and the one made ahead is gone either way.
TEST(Resampler, OneMadeAheadIsTakenWhereItFitsAndDroppedElsewhere) {
    struct Ask {
        uint32_t input_rate, output_rate, channels;
        bool takes;
    };
    for (const Ask ask : {Ask{44100, 48000, 2, true}, Ask{48000, 44100, 2, false}, Ask{44100, 96000, 2, false},
                          Ask{44100, 48000, 1, false}, Ask{48000, 48000, 2, false}}) {
        SCOPED_TRACE(std::to_string(ask.input_rate) + " -> " + std::to_string(ask.output_rate) + " x" +
                     std::to_string(ask.channels));
        std::optional<Resampler> ahead = make(44100, 48000, 2);
        // Marks the one made ahead: input short of a converter call waits inside it.
        std::vector<float> out;
        ASSERT_TRUE(ahead->process(std::vector<float>(10, 0.5f), out));
        ASSERT_EQ(ahead->pending_values(), 10u);

        auto got = Resampler::take_or_create(ahead, ask.input_rate, ask.output_rate, ask.channels);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_FALSE(ahead.has_value());
        if (ask.input_rate == ask.output_rate) {
            EXPECT_FALSE(got->has_value());
            continue;
        }
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ((*got)->input_rate(), ask.input_rate);
        EXPECT_EQ((*got)->output_rate(), ask.output_rate);
        EXPECT_EQ((*got)->channels(), ask.channels);
        EXPECT_EQ((*got)->pending_values(), ask.takes ? 10u : 0u);
    }
    std::optional<Resampler> none;
    auto made = Resampler::take_or_create(none, 44100, 48000, 2);
    ASSERT_TRUE(made && made->has_value());
    EXPECT_EQ((*made)->pending_values(), 0u);
}

struct BlockCase {
    uint32_t input_rate;
    uint32_t output_rate;
    size_t block_in;
    size_t block_out;
    size_t delay;
};

const std::vector<BlockCase> kBlockCases = {
    {44100, 48000, 588, 640, 320}, {48000, 44100, 640, 588, 294}, {96000, 48000, 512, 256, 128},
    {44100, 96000, 588, 1280, 640}, {88200, 48000, 588, 320, 160}, {192000, 44100, 640, 147, 73},
    // An odd rate whose reduced form is a large prime (5507): one block of it.
    {44056, 48000, 5507, 6000, 3000},
};

TEST(Resampler, BlocksAndDelayFollowTheRates) {
    for (const BlockCase& c : kBlockCases) {
        Resampler r = make(c.input_rate, c.output_rate, 2);
        SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate));
        EXPECT_EQ(r.converter().block_in(), c.block_in);
        EXPECT_EQ(r.converter().block_out(), c.block_out);
        EXPECT_EQ(r.converter().delay_frames(), c.delay);
        EXPECT_EQ(r.delay_samples(), 2 * c.delay);
        EXPECT_EQ(r.pending_values(), 0u);
        EXPECT_EQ(r.frames_in(), 0u);
        EXPECT_EQ(r.frames_out(), 0u);
    }
}

// Every rate a reader may give, old and odd ones included, at every speed and pitch the stretch
// stage takes, is presented to the resampler at a rate that gets a converter.
TEST(Resampler, EveryReaderRateAtEverySpeedAndPitchGetsAConverter) {
    const uint32_t rates[] = {5512,  6000,  7350,  8000,  11025, 11127, 12000, 16000,  18900,  22050,
                              22254, 24000, 32000, 37800, 44056, 44100, 47250, 47952,  48000,  50000,
                              64000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
    const StretchSettings settings[] = {
        {0.5f, 0, false},  {0.75f, 0, false}, {0.9f, 0, false},  {1.1f, 0, false},  {1.25f, 0, false},
        {1.37f, 0, false}, {2.0f, 0, false},  {1.0f, -12, false}, {1.0f, -0.5f, false}, {1.0f, 0.3f, false},
        {1.0f, 7, false},  {1.25f, 3, false}, {1.5f, 0, true},   {0.8f, -2, true},   {1.0f, 12, true},
    };
    // Every setting to the usual device rate; the other device rates at the track's own speed
    // (each converter designs its filter and transforms: the whole square would take minutes).
    const StretchSettings unchanged{1.0f, 0, false};
    for (uint32_t device_rate : {44100u, 48000u, 96000u}) {
        for (uint32_t rate : rates) {
            for (const StretchSettings& s : settings) {
                if (device_rate != 48000u && &s != &settings[0]) continue;
                const StretchSettings& used = device_rate == 48000u ? s : unchanged;
                const uint32_t presented = effective_source_rate(used, rate);
                auto created = Resampler::create(presented, device_rate, 2);
                EXPECT_TRUE(created.has_value()) << rate << " Hz at speed " << used.speed << ", pitch " << used.pitch
                                                 << " (presented at " << presented << " Hz) to " << device_rate
                                                 << " Hz: " << created.error().text();
            }
        }
    }
}

TEST(Resampler, EachConverterCallYieldsWholeBlocks) {
    Resampler r = make(44100, 48000, 2);
    std::vector<float> out;
    const std::vector<float> chunk = noise(2 * 1024, 1);
    ASSERT_TRUE(r.process(chunk, out));
    EXPECT_EQ(out.size(), 2u * 640);  // one block; 436 frames stay inside the converter
    ASSERT_TRUE(r.process(chunk, out));
    EXPECT_EQ(out.size(), 2u * (640 + 1280));

    Resampler short_input = make(44100, 48000, 2);
    out.clear();
    ASSERT_TRUE(short_input.process(noise(2 * 1000, 2), out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(short_input.pending_values(), 2u * 1000);
    EXPECT_EQ(short_input.frames_in(), 1000u);
    ASSERT_TRUE(short_input.process(noise(2 * 24, 3), out));
    EXPECT_EQ(short_input.pending_values(), 0u);
    EXPECT_EQ(out.size(), 2u * 640);
    EXPECT_EQ(short_input.frames_out(), 640u);

    // Over many calls, every rate pair yields whole blocks, all that its input fills.
    for (const BlockCase& c : kBlockCases) {
        Resampler each = make(c.input_rate, c.output_rate, 1);
        const std::vector<float> mono_chunk = noise(1024, 4);
        size_t before = 0;
        out.clear();
        for (size_t call = 1; call <= 12; ++call) {
            ASSERT_TRUE(each.process(mono_chunk, out));
            const size_t produced = out.size() - before;
            before = out.size();
            EXPECT_EQ(produced % c.block_out, 0u);
            EXPECT_LE(produced, (1024 + c.block_in - 1) / c.block_in * c.block_out);
            EXPECT_EQ(out.size(), call * 1024 / c.block_in * c.block_out);
        }
    }
}

TEST(Resampler, HowTheInputIsSplitChangesNothing) {
    const std::vector<float> input = noise(2 * 20000, 5);
    Resampler whole = make(48000, 44100, 2);
    std::vector<float> expected;
    ASSERT_TRUE(whole.process(input, expected));

    Resampler pieces = make(48000, 44100, 2);
    std::vector<float> out;
    const size_t sizes[] = {1, 7, 1000, 1024, 3001, 2048};
    size_t frame = 0;
    for (size_t k = 0; frame < 20000; ++k) {
        const size_t frames = std::min(sizes[k % 6], 20000 - frame);
        ASSERT_TRUE(pieces.process(std::span<const float>(input).subspan(2 * frame, 2 * frames), out));
        frame += frames;
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(pieces.frames_in(), 20000u);
    EXPECT_EQ(pieces.frames_out(), whole.frames_out());
}

TEST(Resampler, DrainFlushesToTheExactLengthPlusTheDelay) {
    struct Case {
        uint32_t input_rate;
        uint32_t output_rate;
        uint64_t frames;
        uint64_t expected_frames_out;
    };
    const std::vector<Case> cases = {
        {44100, 48000, 44100, 48000 + 320},
        {48000, 44100, 12345, (12345ull * 44100 + 24000) / 48000 + 294},
        {96000, 44100, 777, (777ull * 44100 + 48000) / 96000 + 147},
        {22050, 48000, 5, (5ull * 48000 + 11025) / 22050 + 640},
        {192000, 44100, 100000, (100000ull * 44100 + 96000) / 192000 + 73},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate));
        Resampler r = make(c.input_rate, c.output_rate, 2);
        std::vector<float> out = {1.0f, 2.0f};  // what the list held before stays
        ASSERT_TRUE(r.process(noise(2 * c.frames, 6), out));
        ASSERT_TRUE(r.drain(out));
        EXPECT_EQ(r.frames_out(), c.expected_frames_out);
        EXPECT_EQ(out.size(), 2 + 2 * c.expected_frames_out);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], 2.0f);
    }

    Resampler nothing_yet = make(44100, 48000, 2);
    std::vector<float> out;
    ASSERT_TRUE(nothing_yet.drain(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(nothing_yet.frames_out(), 0u);
}

TEST(Resampler, ResetForgetsEverythingBufferedAndStartsAfresh) {
    const std::vector<float> sine = interleaved_tones({{1000, 0.5}, {440, 0.25}}, 44100, 5000);
    Resampler fresh = make(44100, 48000, 2);
    std::vector<float> expected;
    ASSERT_TRUE(fresh.process(sine, expected));

    std::optional<Resampler> used = make(44100, 48000, 2);
    std::vector<float> out;
    ASSERT_TRUE(Resampler::process(used, noise(2 * 3333, 7), out));
    Resampler::reset(used);
    EXPECT_EQ(used->frames_in(), 0u);
    EXPECT_EQ(used->frames_out(), 0u);
    EXPECT_EQ(used->pending_values(), 0u);
    out.clear();
    ASSERT_TRUE(Resampler::process(used, sine, out));
    EXPECT_EQ(out, expected);
}

// Three channels: a 1 kHz sine on channel 0, silence on channel 1 (it shares channel 0's transform)
// and 3 kHz on channel 2 (alone in its transform); and the stereo layout, which the converter reads
// and writes through its own path. After dropping the delay, each channel is its input at the new
// rate, in time, at its level and clean; the silent channel stays silent.
TEST(Resampler, SinesKeepFrequencyLevelAndPurityAndChannelsStayApart) {
    // The last three reduce to large primes: 44056 = 8 x 5507, 22254 = 6 x 3709, and 52747 (prime) is
    // what a 47952 Hz file played at speed 1.1 is presented at.
    const std::pair<uint32_t, uint32_t> pairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {22050, 48000},
                                                   {44056, 48000}, {22254, 44100}, {52747, 48000}};
    const std::vector<std::vector<Tone>> layouts = {{{1000, 0.5}, {0, 0}, {3000, 0.25}}, {{1000, 0.5}, {3000, 0.25}}};
    for (const std::vector<Tone>& tones : layouts) {
        const size_t channels = tones.size();
        for (auto [in_rate, out_rate] : pairs) {
            SCOPED_TRACE(std::to_string(in_rate) + " -> " + std::to_string(out_rate) + ", " + std::to_string(channels) +
                         " channels");
            Resampler r = make(in_rate, out_rate, static_cast<uint32_t>(channels));
            std::vector<float> out;
            ASSERT_TRUE(r.process(interleaved_tones(tones, in_rate, in_rate), out));  // one second
            ASSERT_TRUE(r.drain(out));
            ASSERT_EQ(out.size(), channels * out_rate + r.delay_samples());
            out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.delay_samples()));

            const size_t begin = out_rate / 10;
            const size_t end = out_rate - out_rate / 10;
            for (size_t c = 0; c < channels; ++c) {
                if (tones[c].amplitude == 0) {
                    float loudest = 0;
                    for (size_t i = 0; i < out.size() / channels; ++i)
                        loudest = test_support::max_keeping_nan(loudest, std::abs(out[i * channels + c]));
                    EXPECT_LT(loudest, 1e-7f) << "channel " << c;  // below -140 dB
                    continue;
                }
                auto fit = fit_sine(out, channels, c, tones[c].frequency_hz, out_rate, begin, end);
                EXPECT_NEAR(20 * std::log10(fit.amplitude / tones[c].amplitude), 0.0, 0.1) << "channel " << c;
                EXPECT_NEAR(fit.phase, 0.0, 1e-4) << "channel " << c;  // in time: the delay was exact
                EXPECT_LE(fit.thd_plus_n_db, -100.0) << "channel " << c;
                std::printf("%u -> %u, %zu channels, channel %zu: level %+.6f dB, THD+N %.1f dB\n", in_rate, out_rate,
                            channels, c, 20 * std::log10(fit.amplitude / tones[c].amplitude), fit.thd_plus_n_db);
            }
        }
    }
}

}  // namespace
}  // namespace orrisong::playback
