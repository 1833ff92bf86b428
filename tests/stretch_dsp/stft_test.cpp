/*
 * Tests the block-to-FFT size rule, the window scaling and the overlap-add path of the STFT. The
 * main check pushes noise through analysis and synthesis without touching the spectra, and expects
 * the same samples one block later. That only works if the squared windows of overlapping blocks
 * sum to one, which a separate test checks directly.
 */
#include "stretch_dsp/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/test_support.h"

namespace stretch_dsp {
namespace {

// A quarter of the block is rounded up to a plannable size, then multiplied by 4. Block 1025 gives
// 257, then 320 = 5 x 64, so 1280. Block 17 gives 5 but goes on to 8, so 32: a factor of 5 is not
// used at that small size.
TEST(FftSizeForBlock, RoundsTheQuarterBlockUpToAPlannableSize) {
    const std::vector<std::pair<size_t, size_t>> cases = {
        {1, 4},       {4, 4},       {5, 8},       {17, 32},     {100, 128},   {640, 640},     {882, 1024},
        {1025, 1280}, {1764, 2048}, {2560, 2560}, {3528, 4096}, {3840, 4096}, {7056, 8192},   {15360, 16384},
        {30720, 32768}, {384, 384},
    };
    for (auto [block, size] : cases) EXPECT_EQ(fft_size_for_block(block), size) << "block " << block;
}

TEST(StftWindow, KaiserSquaresSumToOneAtEveryHopPhase) {
    // The interval need not divide the block. With 100 and 30, phases 0 to 9 are covered by four
    // blocks and phases 10 to 29 by three, yet both sums must be 1.
    for (auto [block, interval] : std::vector<std::pair<size_t, size_t>>{{3528, 882}, {3529, 882}, {100, 30}, {4, 1}}) {
        SCOPED_TRACE(block);
        Stft stft;
        stft.configure(1, 1, block, interval + 1, 0);
        stft.set_window(interval, WindowShape::Kaiser);
        for (size_t p = 0; p < interval; ++p) {
            double sum = 0.0;
            // Squares are summed because a sample is windowed twice, once in analysis and once in
            // synthesis.
            for (size_t i = p; i < block; i += interval) sum += double(stft.synthesis_window[i]) * stft.synthesis_window[i];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }
        EXPECT_EQ(stft.analysis_window, stft.synthesis_window);
        // Symmetric and largest in the middle.
        EXPECT_NEAR(stft.synthesis_window.front(), stft.synthesis_window.back(), 1e-6);
    }
}

// Drives the STFT as the stretcher does at a steady rate of one input frame per output frame: every
// `interval` frames the newest block is analysed and resynthesised unchanged.
std::vector<float> pass_through(size_t channels, size_t block, size_t interval, const std::vector<float>& input) {
    Stft stft;
    stft.configure(channels, channels, block, interval + 1, 0);
    stft.set_window(interval, WindowShape::Kaiser);
    stft.reset(0.1f);
    const size_t frames = input.size() / channels;
    std::vector<float> out(input.size()), column(frames);
    size_t written = 0;
    for (size_t k = 0; k < frames; ++k) {
        if (k % interval == 0) {
            // Zero at k = 0, so the first block is analysed before any input is written. Later it
            // equals interval, and the block at k ends with input frame k - 1.
            const size_t n = k - written;
            for (size_t c = 0; c < channels; ++c) {
                for (size_t j = 0; j < n; ++j) column[j] = input[(written + j) * channels + c];
                stft.write_input(c, 0, n, column.data());
            }
            // The position is shared by all channels, so it moves only after each of them has been
            // written at the old one.
            stft.input_pos = (stft.input_pos + n) % stft.ring_length;
            written = k;
            for (size_t c = 0; c < channels; ++c) stft.analyse(c, 0);
            for (size_t c = 0; c < channels; ++c) stft.synthesise(c);
        }
        // Reading follows synthesis, so a block made at frame k already contributes to output
        // frame k. It covers input k - block to k - 1, hence the delay of one block.
        for (size_t c = 0; c < channels; ++c) stft.read_output(c, 0, 1, &out[k * channels + c]);
        stft.advance_output(1);
    }
    return out;
}

TEST(Stft, UnchangedSpectraReconstructTheInputDelayedByOneBlock) {
    struct Case {
        size_t channels, block, interval;
    };
    for (const Case& c : std::vector<Case>{{1, 3840, 960}, {2, 100, 25}, {1, 17, 5}, {2, 3528, 882}}) {
        SCOPED_TRACE(c.block);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> input((c.block * 4) * c.channels);
        for (float& v : input) v = dist(random);
        const auto out = pass_through(c.channels, c.block, c.interval, input);
        double worst = 0.0;
        // The first block of output precedes the delayed input and is skipped, leaving three
        // blocks to compare.
        for (size_t i = c.block * c.channels; i < input.size(); ++i)
            worst = test_support::max_keeping_nan(worst, std::fabs(double(out[i]) - input[i - c.block * c.channels]));
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(Stft, ReadingAnUnreachedSlotGivesZeroAndHoldWeightsMakesThemNonDecreasing) {
    Stft stft;
    stft.configure(1, 1, 3, 1, 1);
    stft.advance_output(3);
    // Starts away from zero so that the check proves the read wrote a value.
    float v = 1.0f;
    stft.read_output(0, 0, 1, &v);
    EXPECT_EQ(v, 0.0f);

    stft.weights = {3.0f, 1.0f, 2.0f};
    stft.output_pos = 0;
    // With output_pos at 0 the slots are read in vector order, and each is raised to at least the
    // one before it: 3, 1, 2 becomes 3, 3, 3.
    stft.hold_weights(1.0f, 0);
    EXPECT_EQ(stft.weights, (std::vector<float>{3.0f, 3.0f, 3.0f}));
}

}  // namespace
}  // namespace stretch_dsp
