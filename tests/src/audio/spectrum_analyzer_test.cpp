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

}  // namespace
}  // namespace skiffdeck::audio
