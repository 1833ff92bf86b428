// A complex FFT of any size, in double precision, for the block converter.
//
// The data is split: real parts in one array, imaginary parts in another, so that the butterflies
// run over several values at once. The size is factored into fours, at most one two and odd primes;
// 3, 5 and 7 have their own butterflies, larger primes a generic one whose cost grows with the
// prime. Both directions work in place and skip the reordering pass: forward() leaves the
// spectrum in the transform's own order (bin k at position_of(k)), and inverse() takes it in that
// same order and returns the signal in natural order. A caller that only multiplies and moves
// bins therefore never pays for a reorder.
//
// Thread: one caller at a time (the generic butterfly keeps its scratch in the object).
// Memory: the tables are allocated at construction; transforms allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrisong::playback {

class MixedRadixFft {
public:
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
    };

private:
    size_t size_ = 1;
    std::vector<Stage> stages_;
    std::vector<double> twiddle_re_;
    std::vector<double> twiddle_im_;
    std::vector<double> root_cos_;
    std::vector<double> root_sin_;
    std::vector<double> scratch_;  // the generic butterfly's values, sums and differences
    bool fused_tail_ = false;      // the last two stages run as one pass
};

}  // namespace orrisong::playback
