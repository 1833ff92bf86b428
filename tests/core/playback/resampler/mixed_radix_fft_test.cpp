#include "playback/resampler/mixed_radix_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orrisong::playback {
namespace {

using Exact = std::complex<long double>;

// The DFT by its definition, in extended precision.
std::vector<Exact> reference_dft(const std::vector<double>& re, const std::vector<double>& im, bool inverse) {
    const size_t n = re.size();
    std::vector<Exact> out(n);
    const long double sign = inverse ? 1.0L : -1.0L;
    std::vector<Exact> roots(n);
    for (size_t q = 0; q < n; ++q) {
        roots[q] = std::polar(1.0L, sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(q) /
                                        static_cast<long double>(n));
    }
    for (size_t k = 0; k < n; ++k) {
        Exact sum = 0;
        for (size_t t = 0; t < n; ++t) sum += Exact(re[t], im[t]) * roots[(k * t) % n];
        out[k] = sum;
    }
    return out;
}

// Every butterfly (2, 3, 4, 5, 7, the generic one for primes up to 61 and the chirp transform for
// larger ones, alone, twice, and before the others), in the orders the factoring produces, against
// the definition: the forward spectrum read through position_of, the same with the zero padding
// left unwritten, the inverse fed a spectrum placed through position_of, and the round trip.
TEST(MixedRadixFft, MatchesTheDefinitionInBothDirections) {
    const std::vector<size_t> sizes = {1,   2,   3,   4,   5,   7,   8,    9,    11,   12,   16,   20,   25,   28,  49,
                                       60,  61,  67,  98,  121, 127, 131,  254,  343,  572,  588,  882,  960,  1024, 1176,
                                       1280, 1920, 2042, 2919, 4489};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (size_t n : sizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        MixedRadixFft fft(n);
        ASSERT_EQ(fft.size(), n);
        std::vector<double> re(n), im(n);
        for (size_t k = 0; k < n; ++k) {
            re[k] = uniform(rng);
            im[k] = uniform(rng);
        }
        // Rounding grows with the logarithm of the size; values are of order sqrt(n).
        const double tolerance = 1e-15 * std::sqrt(static_cast<double>(n)) * (4.0 + std::log2(static_cast<double>(n)));

        std::vector<double> fr = re, fi = im;
        fft.forward(fr.data(), fi.data());
        const std::vector<Exact> spectrum = reference_dft(re, im, false);
        std::vector<size_t> seen(n, 0);
        double forward_error = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t at = fft.position_of(k);
            ASSERT_LT(at, n);
            ++seen[at];
            const double error = std::abs(Exact(fr[at], fi[at]) - spectrum[k]);
            forward_error = test_support::max_keeping_nan(forward_error, error);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<std::ptrdiff_t>(n)) << "position_of is a permutation";
        EXPECT_LE(forward_error, tolerance);

        std::vector<double> sr(n), si(n);
        for (size_t k = 0; k < n; ++k) {
            sr[fft.position_of(k)] = re[k];
            si[fft.position_of(k)] = im[k];
        }
        fft.inverse(sr.data(), si.data());
        const std::vector<Exact> signal = reference_dft(re, im, true);
        double inverse_error = 0;
        for (size_t t = 0; t < n; ++t) {
            const double error = std::abs(Exact(sr[t], si[t]) - signal[t]);
            inverse_error = test_support::max_keeping_nan(inverse_error, error);
        }
        EXPECT_LE(inverse_error, tolerance);

        // Zero padding is never read: past `valid` lie NaNs, and the result is that of zeros.
        const size_t valid = n / 2 + 1;
        std::vector<double> pr(re.begin(), re.begin() + static_cast<std::ptrdiff_t>(valid));
        std::vector<double> pi(im.begin(), im.begin() + static_cast<std::ptrdiff_t>(valid));
        pr.resize(n, 0.0);
        pi.resize(n, 0.0);
        const std::vector<Exact> padded = reference_dft(pr, pi, false);
        std::fill(pr.begin() + static_cast<std::ptrdiff_t>(valid), pr.end(), std::nan(""));
        std::fill(pi.begin() + static_cast<std::ptrdiff_t>(valid), pi.end(), std::nan(""));
        fft.forward(pr.data(), pi.data(), valid);
        double padded_error = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t at = fft.position_of(k);
            const double error = std::abs(Exact(pr[at], pi[at]) - padded[k]);
            padded_error = test_support::max_keeping_nan(padded_error, error);
        }
        EXPECT_LE(padded_error, tolerance);

        fft.inverse(fr.data(), fi.data());
        double round_trip_error = 0;
        for (size_t t = 0; t < n; ++t) {
            const double scale = static_cast<double>(n);
            const double error = std::hypot(fr[t] / scale - re[t], fi[t] / scale - im[t]);
            round_trip_error = test_support::max_keeping_nan(round_trip_error, error);
        }
        EXPECT_LE(round_trip_error, tolerance);
    }
}

}  // namespace
}  // namespace orrisong::playback
