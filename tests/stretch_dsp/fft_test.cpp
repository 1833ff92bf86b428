/*
 * Compares the FFT classes with slow direct sums computed in double precision. RealTransform turns
 * n real samples into n/2 complex bins centred on half-integer frequencies, and its inverse leaves
 * the result multiplied by n. The sizes under test come from the STFT's own size rule, so a change
 * to that rule changes what is covered here. Other tests pin the list of steps planned for a size
 * and run the complex transform step by step, including odd factors outside that rule.
 */
#include "stretch_dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <vector>

#include "stretch_dsp/stft.h"
#include "support/test_support.h"

namespace stretch_dsp {
namespace {

using test_support::random_samples;

// Every FFT size the STFT plans for blocks up to that of a 384 kHz output (0.08 s).
std::vector<size_t> planned_sizes() {
    // The set drops repeats and sorts, so the front and back of the result are the smallest and
    // largest size.
    std::set<size_t> sizes;
    for (size_t block = 1; block <= 30720; ++block) sizes.insert(fft_size_for_block(block));
    return {sizes.begin(), sizes.end()};
}

// X[k] = sum over m of x[m] e^(-2 pi i (k + 1/2) m / N), in double.
std::complex<double> naive_bin(const std::vector<float>& x, size_t k) {
    const size_t n = x.size();
    std::complex<double> sum = 0.0;
    for (size_t m = 0; m < n; ++m) {
        // Reduce the phase exactly in integers: (2k + 1) m mod 2N.
        const size_t turns = ((2 * k + 1) * m) % (2 * n);
        // One unit of turns is 1/(2n) of a circle. For n = 4, k = 1, m = 3 the product 9 reduces
        // to 1 and the angle is -pi/4. Unreduced, the angle would reach about 100000 radians at
        // the largest size and lose precision.
        const double angle = -std::numbers::pi * double(turns) / double(n);
        sum += double(x[m]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

TEST(RealTransform, MatchesNaiveHalfBinDftForEveryPlannedSize) {
    const auto sizes = planned_sizes();
    ASSERT_EQ(sizes.front(), 4u);
    ASSERT_EQ(sizes.back(), 32768u);
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        RealTransform fft;
        fft.setup(n);
        const auto x = random_samples(n, static_cast<unsigned>(n));
        // Half the bins are enough: for real input, bin n - 1 - k is the complex conjugate of bin
        // k.
        std::vector<Complex> spectrum(n / 2);
        fft.forward(x.data(), spectrum.data());

        // Every bin for the smaller sizes; a spread of bins (both ends included) for the larger.
        std::vector<size_t> bins;
        if (n <= 2560) {
            for (size_t k = 0; k < n / 2; ++k) bins.push_back(k);
        } else {
            // The stride cannot be zero, as n / 2 is above 1280 here. For n = 32768 it is 268,
            // which gives 62 bins instead of 16384 and keeps the direct sums affordable.
            for (size_t k = 0; k < n / 2; k += n / 2 / 61) bins.push_back(k);
            bins.push_back(n / 2 - 1);
            bins.push_back(n / 4);
        }
        double worst = 0.0;
        for (size_t k : bins) {
            const auto expected = naive_bin(x, k);
            // A NaN has to survive in worst: it compares false with any limit, so the check below
            // then fails.
            worst = test_support::max_keeping_nan(worst, std::abs(std::complex<double>(spectrum[k]) - expected));
        }
        // The limit grows with n because each bin sums n samples: 8e-6 for n = 4, about 0.066 for
        // n = 32768.
        EXPECT_LT(worst, 2e-6 * double(n)) << "largest bin error";
    }
}

TEST(RealTransform, InverseOfForwardIsInputTimesSize) {
    for (size_t n : planned_sizes()) {
        SCOPED_TRACE(n);
        RealTransform fft;
        fft.setup(n);
        const auto x = random_samples(n, 7);
        std::vector<Complex> spectrum(n / 2);
        std::vector<float> back(n);
        fft.forward(x.data(), spectrum.data());
        // The inverse does not scale, so the comparison below divides by n.
        fft.inverse(spectrum.data(), back.data());
        double worst = 0.0;
        for (size_t m = 0; m < n; ++m)
            worst = test_support::max_keeping_nan(worst, std::fabs(double(back[m]) / double(n) - x[m]));
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(RealTransform, HalfBinToneLandsInOneBin) {
    // The pairs {4, 1} and {1280, 639} put the tone in the very last bin, n / 2 - 1.
    for (auto [n, k0] : std::vector<std::pair<size_t, size_t>>{{4, 1}, {640, 37}, {4096, 100}, {1280, 639}}) {
        SCOPED_TRACE(n);
        RealTransform fft;
        fft.setup(n);
        std::vector<float> x(n);
        for (size_t m = 0; m < n; ++m)
            x[m] = static_cast<float>(std::cos(2.0 * std::numbers::pi * (double(k0) + 0.5) * double(m) / double(n)));
        std::vector<Complex> spectrum(n / 2);
        fft.forward(x.data(), spectrum.data());
        for (size_t k = 0; k < n / 2; ++k) {
            // A cosine splits evenly between bin k0 and its mirror n - 1 - k0, which lies outside
            // the stored half. Bin k0 thus gets n / 2, for example 2 for n = 4.
            const double expected = k == k0 ? double(n) / 2.0 : 0.0;
            EXPECT_NEAR(spectrum[k].real(), expected, 2e-6 * double(n)) << "bin " << k;
            EXPECT_NEAR(spectrum[k].imag(), 0.0, 2e-6 * double(n)) << "bin " << k;
        }
    }
}

TEST(MixedRadixTransform, PlansOneStepForPowersOfTwoAndADecimationStageOtherwise) {
    using K = StepKind;
    struct Case {
        size_t real_size;
        std::vector<TransformStep> steps;
    };
    // The complex transform has half the real size. For 640 that is 320 = 5 x 64, hence five
    // power-of-two transforms at offsets 0 to 256 joined by a radix-5 stage; 384 gives 192 = 3 x
    // 64.
    const std::vector<Case> cases = {
        {4, {{K::WholePow2}}},
        {4096, {{K::WholePow2}}},
        {640,
         {{K::Permute5}, {K::FirstPow2}, {K::OffsetPow2, 0, 64}, {K::OffsetPow2, 0, 128}, {K::OffsetPow2, 0, 192},
          {K::OffsetPow2, 0, 256}, {K::Twiddle}, {K::Radix5}}},
        {384, {{K::Permute3}, {K::FirstPow2}, {K::OffsetPow2, 0, 64}, {K::OffsetPow2, 0, 128}, {K::Twiddle}, {K::Radix3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.real_size);
        RealTransform fft;
        fft.setup(c.real_size);
        EXPECT_EQ(fft.half_size_transform().steps(), c.steps);
        // The real transform adds two steps of its own around the complex ones, so 640 takes 8 + 2
        // = 10.
        EXPECT_EQ(fft.step_count(), c.steps.size() + 2);
    }
}

TEST(MixedRadixTransform, GeneralRadixMatchesNaiveDft) {
    // Odd factors other than 3 and 5 never come from the size rule, but the general stage must
    // still be a correct transform.
    for (size_t n : {7u, 28u, 9u * 16u}) {
        SCOPED_TRACE(n);
        MixedRadixTransform t;
        t.setup(n);
        const auto re = random_samples(n, 1), im = random_samples(n, 2);
        std::vector<float> out(2 * n);
        // Both views point into out, real parts in the first half and imaginary parts in the
        // second, so out must outlive them.
        const Planar output{out.data(), out.data() + n};
        // The steps build on one another through output and must run in ascending order. The input
        // is passed as const and stays intact for the direct sum below.
        for (size_t s = 0; s < t.step_count(); ++s) t.forward_step(s, ConstPlanar{re.data(), im.data()}, output);
        for (size_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0.0;
            for (size_t m = 0; m < n; ++m) {
                // This transform uses whole-bin frequencies, without the half-bin offset of the
                // real one.
                const double angle = -2.0 * std::numbers::pi * double((k * m) % n) / double(n);
                sum += std::complex<double>(re[m], im[m]) * std::complex<double>(std::cos(angle), std::sin(angle));
            }
            EXPECT_NEAR(output.re[k], sum.real(), 1e-4);
            EXPECT_NEAR(output.im[k], sum.imag(), 1e-4);
        }
    }
}

}  // namespace
}  // namespace stretch_dsp
