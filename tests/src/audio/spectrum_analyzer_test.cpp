#include "audio/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace skiffdeck::audio {
namespace {

std::vector<float> stereo_sine(double hz, uint32_t rate, size_t frames, float amplitude, size_t offset = 0) {
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        float v = amplitude * float(std::sin(2.0 * M_PI * hz * double(i + offset) / rate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// Band index of a frequency, from the band edges.
size_t band_of(double hz) {
    for (size_t i = 0; i < kSpectrumBands; ++i) {
        double hi = std::exp(std::log(30.0) + double(i + 1) * std::log(16000.0 / 30.0) / 32.0);
        if (hz < hi) return i;
    }
    return kSpectrumBands - 1;
}

struct Feed {
    SpectrumAnalyzer analyzer;
    BoundedQueue<SpectrumFrame, kSpectrumQueueLimit> queue;
    uint64_t position = 0;

    void push(const std::vector<float>& samples, uint32_t rate, uint16_t channels = 2) {
        position += samples.size();
        analyzer.process(samples, channels, rate, position, queue);
    }
};

TEST(Spectrum, NoFrameBeforeAFullBlockAndTheFirstIsStampedAtItsCentre) {
    Feed feed;
    feed.push(stereo_sine(1000, 48000, 4095, 0.5f), 48000);
    EXPECT_TRUE(feed.queue.entries.empty());
    feed.push(stereo_sine(1000, 48000, 1, 0.5f, 4095), 48000);
    ASSERT_EQ(feed.queue.entries.size(), 1u);
    EXPECT_EQ(feed.queue.entries[0].position, feed.position - 4096);
}

TEST(Spectrum, SilenceGivesZeroBars) {
    Feed feed;
    feed.push(std::vector<float>(2 * 48000, 0.0f), 48000);
    ASSERT_FALSE(feed.queue.entries.empty());
    for (float level : feed.queue.entries.back().levels) EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(feed.analyzer.gain_ref(), 40.0f);
}

TEST(Spectrum, ASteadySineSettlesItsBandAtTheSoftCeiling) {
    Feed feed;
    for (size_t second = 0; second < 20; ++second)
        feed.push(stereo_sine(1000, 48000, 48000, 0.5f, second * 48000), 48000);
    const auto& levels = feed.queue.entries.back().levels;
    size_t band = band_of(1000);
    EXPECT_NEAR(levels[band], 0.9212f, 0.01f);
    for (size_t i = 0; i < kSpectrumBands; ++i) {
        EXPECT_GE(levels[i], 0.0f);
        EXPECT_LT(levels[i], 1.0f);
        if (i + 2 < band || i > band + 2) {
            EXPECT_LT(levels[i], 0.5f) << i;
        }
    }
    // At most about 30 analysed blocks per second of audio.
    EXPECT_LE(feed.queue.entries.size(), 512u);
}

TEST(Spectrum, QuietAudioDoesNotRaiseTheGain) {
    Feed feed;
    for (size_t second = 0; second < 3; ++second)
        feed.push(stereo_sine(1000, 48000, 48000, 0.0005f, second * 48000), 48000);
    EXPECT_EQ(feed.analyzer.gain_ref(), 40.0f);
    EXPECT_LT(feed.queue.entries.back().levels[band_of(1000)], 0.5f);
}

TEST(Spectrum, TheTopBandIsEmptyAt22050Hz) {
    Feed feed;
    std::vector<float> noise(2 * 22050);
    uint32_t x = 1;
    for (auto& s : noise) {
        x = x * 1664525u + 1013904223u;
        s = float(int32_t(x)) / 2147483648.0f;
    }
    feed.push(noise, 22050);
    ASSERT_FALSE(feed.queue.entries.empty());
    EXPECT_EQ(feed.queue.entries.back().levels[31], 0.0f);
    EXPECT_GT(feed.queue.entries.back().levels[20], 0.0f);
}

TEST(Spectrum, AfterAResetTheFirstFrameComesFromNewAudio) {
    Feed feed;
    feed.push(stereo_sine(1000, 48000, 6000, 0.5f), 48000);
    size_t before = feed.queue.entries.size();
    feed.analyzer.reset();
    feed.position = 0;  // the engine resets its counters at a seek
    feed.queue.entries.clear();
    feed.push(stereo_sine(200, 48000, 4000, 0.5f), 48000);
    EXPECT_TRUE(feed.queue.entries.empty());  // the old samples were dropped
    feed.push(stereo_sine(200, 48000, 96, 0.5f, 4000), 48000);
    ASSERT_EQ(feed.queue.entries.size(), 1u);
    EXPECT_EQ(feed.queue.entries[0].position, feed.position - 4096);
    EXPECT_GT(before, 0u);
}

// The gain reference follows each analysed block's loudest band with a 0.25 s time constant on the
// way up and 3 s on the way down, over the audio time between blocks (the distance between their
// frames' positions; the first block counts one minimum interval, 33 ms). Blocks are analysed about
// once per 33 ms of audio, however the samples arrive.
TEST(Spectrum, TheGainReferenceRisesInAQuarterSecondAndFallsInThreeSeconds) {
    constexpr uint32_t kRate = 48000;
    // A sine on bin 100 at amplitude 0.5: its band's magnitude is 0.25 times the window's sum.
    const double bin_hz = kRate / 4096.0 * 100;
    const double loud = 0.25 * 2047.5;
    struct Block {
        uint64_t position;
        double gain;
    };
    Feed feed;
    std::vector<Block> rising, falling;
    size_t analysed = 0;
    const size_t hop = 480;  // 10 ms a call: not a multiple of the 1024-sample hop
    for (size_t at = 0; at < 30 * kRate; at += hop) {
        std::vector<float> mono(hop, 0.0f);
        if (at < 10 * kRate)
            for (size_t i = 0; i < hop; ++i) mono[i] = 0.5f * float(std::sin(2.0 * M_PI * bin_hz * double(at + i) / kRate));
        feed.queue.entries.clear();
        feed.push(mono, kRate, 1);
        if (feed.queue.entries.empty()) continue;
        ASSERT_EQ(feed.queue.entries.size(), 1u);
        ++analysed;
        const uint64_t position = feed.queue.entries.back().position;
        // Blocks wholly inside the sine, then wholly inside the silence that follows it.
        if (position + 2048 <= 10 * kRate) rising.push_back({position, feed.analyzer.gain_ref()});
        if (position >= 10 * kRate + 2048) falling.push_back({position, feed.analyzer.gain_ref()});
    }

    ASSERT_FALSE(rising.empty());
    for (const Block& b : rising) {
        const double seconds = 0.033 + double(b.position - rising.front().position) / kRate;
        const double expected = loud - (loud - 40.0) * std::exp(-seconds / 0.25);
        EXPECT_NEAR(b.gain, expected, expected * 1e-3) << "rising, " << seconds << " s";
    }
    ASSERT_FALSE(falling.empty());
    const Block& start = falling.front();
    for (const Block& b : falling) {
        const double seconds = double(b.position - start.position) / kRate;
        const double expected = std::max(40.0, start.gain * std::exp(-seconds / 3.0));
        EXPECT_NEAR(b.gain, expected, expected * 1e-3) << "falling, " << seconds << " s";
    }
    EXPECT_EQ(falling.back().gain, 40.0);  // the floor, reached after some 8 s of silence

    // 30 s of audio at one block per 1584 samples (33 ms at 48 kHz), less the first block's wait.
    const double blocks = double(30 * kRate - 4096) / 1584 + 1;
    EXPECT_NEAR(double(analysed), blocks, 1.0);
}

}  // namespace
}  // namespace skiffdeck::audio
