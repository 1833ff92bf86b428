// A complex FFT of any size, in double precision, for the block converter.
//
// The data is split: real parts in one array, imaginary parts in another, so that the butterflies
// run over several values at once. The size is factored into fours, at most one two and odd primes;
// 3, 5 and 7 have their own butterflies, primes up to kLargestDirectRadix a generic one whose cost
// grows with the prime, and larger primes (any size may have one: an odd sample rate is often a
// prime times a small number) a chirp transform: the prime-point DFT as a convolution with a chirp,
// done by power-of-two transforms, whose cost grows with the prime's logarithm. Both directions work
// in place and skip the reordering pass: forward() leaves the
// spectrum in the transform's own order (bin k at position_of(k)), and inverse() takes it in that
// same order and returns the signal in natural order. A caller that only multiplies and moves
// bins therefore never pays for a reorder.
//
// Thread: one caller at a time (the generic butterfly and the chirp transform keep their scratch in
// the object).
// Memory: the tables are allocated at construction; transforms allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrisong::playback {

class MixedRadixFft {
public:
    // Primes above this are transformed as a chirp convolution (measured: the generic butterfly's
    // quadratic cost overtakes the chirp transform's around here).
    static constexpr size_t kLargestDirectRadix = 61;

    explicit MixedRadixFft(size_t size = 1);

    size_t size() const { return size_; }

    // Forward transform (kernel e^(-2 pi i k n / N)), unnormalised; the result is in the
    // transform's own order. Values from index `valid` on are taken as 0 (zero padding) and need
    // not be written by the caller.
    void forward(double* re, double* im, size_t valid = SIZE_MAX);
    // Inverse transform (kernel e^(+2 pi i k n / N)), unnormalised, of a spectrum in the transform's
    // own order; the result is in natural order. inverse(forward(x)) = N * x.
    void inverse(double* re, double* im);
    // Where bin `bin` sits in the transform's own order.
    size_t position_of(size_t bin) const;

    // A relative estimate of one transform's cost, for choosing between sizes.
    static double cost(size_t size);

    struct Stage {
        size_t radix = 1;
        size_t span = 1;      // distance between a butterfly's inputs
        size_t count = 1;     // butterfly groups: size / (radix * span)
        size_t twiddles = 0;  // offset of this stage's (radix - 1) rows of `span` twiddles
        size_t roots = 0;     // offset of the generic butterfly's cos/sin table (radix > 7)
        size_t chirp = 0;     // index of the chirp transform's plan (radix > kLargestDirectRadix)
    };

private:
    // A prime-point DFT as a circular convolution of length `length` (a power of two at least
    // 2 x radix - 1): X_j = c_j sum_k (a_k c_k) b_(j-k), with c_k = e^(-+ pi i k^2 / radix) and
    // b_m its conjugate.
    struct ChirpPlan {
        size_t length = 0;
        std::vector<MixedRadixFft> transform;  // one, of `length` points (a type still incomplete here)
        std::vector<double> chirp_re;          // c_k of the forward kernel; the inverse takes the conjugate
        std::vector<double> chirp_im;
        // The spectra of b for the forward and the inverse kernel, in the transform's own order,
        // with the 1 / length of the unnormalised inverse folded in.
        std::vector<double> forward_re, forward_im, inverse_re, inverse_im;
        std::vector<double> work_re, work_im;  // `length` values
    };

    static ChirpPlan make_chirp_plan(size_t radix);
    template <bool Inverse>
    void run_chirp_stage(double* re, double* im, const Stage& stage);
    // Stages before this one are chirp stages (the largest primes come first).
    size_t first_direct_stage() const;

    size_t size_ = 1;
    std::vector<Stage> stages_;
    std::vector<double> twiddle_re_;
    std::vector<double> twiddle_im_;
    std::vector<double> root_cos_;
    std::vector<double> root_sin_;
    std::vector<double> scratch_;  // the generic butterfly's values, sums and differences
    std::vector<ChirpPlan> chirps_;
    bool fused_tail_ = false;      // the last two stages run as one pass
};

}  // namespace orrisong::playback
