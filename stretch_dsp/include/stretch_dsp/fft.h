// The library's own FFT: a real transform of size N with N / 2 bins at half-integer frequencies,
// built on a complex mixed-radix transform of size N / 2 (a power of two times 1, 3 or 5).
// Every transform is a list of steps so that a caller can spread one transform over several calls;
// steps must run in order, each reading what the previous one wrote. Nothing is scaled: a forward
// transform followed by the inverse returns the input multiplied by N.
// Sizes are set once by setup(); the transforms themselves allocate nothing.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stretch_dsp {

using Complex = std::complex<float>;

// A planar complex list: real parts and imaginary parts in two runs of the same length.
struct Planar {
    float* re;
    float* im;
    Planar offset(size_t by) const { return {re + by, im + by}; }
};

struct ConstPlanar {
    const float* re;
    const float* im;
    ConstPlanar(const float* r, const float* i) : re(r), im(i) {}
    ConstPlanar(Planar p) : re(p.re), im(p.im) {}
    ConstPlanar offset(size_t by) const { return {re + by, im + by}; }
};

// Recursive radix-4 self-sorting (Stockham) transform of a power-of-two size P.
class Radix4Transform {
public:
    void setup(size_t size);
    size_t size() const { return size_; }
    void forward(ConstPlanar input, Planar output) { run<false>(input, output); }
    void inverse(ConstPlanar input, Planar output) { run<true>(input, output); }

private:
    template <bool Inverse>
    void run(ConstPlanar input, Planar output);
    template <bool Inverse>
    void transform(size_t n, size_t stride, ConstPlanar input, Planar output, Planar scratch);
    template <bool Inverse>
    void radix4_pass(size_t n, size_t stride, ConstPlanar input, Planar output);

    size_t size_ = 0;
    std::vector<Complex> twiddles_;
    std::vector<float> work_;  // planar, size_ real parts then size_ imaginary parts
};

// One kind of step of the mixed-radix plan. The permute and radix kinds are numbered by the odd
// factor they serve (2, 3, 4, 5, any other); the odd factor of our sizes is never 2 or 4, so those
// kinds are never planned.
enum class StepKind : uint32_t {
    WholePow2 = 0,
    Permute2 = 1,
    Permute3 = 2,
    Permute4 = 3,
    Permute5 = 4,
    PermuteGeneral = 5,
    FirstPow2 = 6,
    OffsetPow2 = 7,
    Twiddle = 8,
    Radix2 = 9,
    Radix3 = 10,
    Radix4 = 11,
    Radix5 = 12,
    RadixGeneral = 13,
};

struct TransformStep {
    StepKind kind;
    uint32_t reserved = 0;
    uint64_t offset = 0;
    friend bool operator==(const TransformStep&, const TransformStep&) = default;
};

// Complex transform of size n = P x m (P a power of two, m odd): m power-of-two transforms of the
// decimated sub-sequences followed by one radix-m decimation-in-time stage.
class MixedRadixTransform {
public:
    void setup(size_t size);
    size_t size() const { return size_; }
    size_t step_count() const { return steps_.size(); }
    const std::vector<TransformStep>& steps() const { return steps_; }
    // Runs step `step` of the plan; input and output are planar lists of size() values.
    void forward_step(size_t step, ConstPlanar input, Planar output) { run_step<false>(step, input, output); }
    void inverse_step(size_t step, ConstPlanar input, Planar output) { run_step<true>(step, input, output); }

private:
    template <bool Inverse>
    void run_step(size_t step, ConstPlanar input, Planar output);
    template <bool Inverse>
    void radix_stage(StepKind kind, Planar output);

    size_t size_ = 0;
    size_t pow2_size_ = 1;
    size_t radix_ = 1;
    Radix4Transform pow2_transform_;
    std::vector<float> stage_twiddles_re_;
    std::vector<float> stage_twiddles_im_;
    std::vector<Complex> radix_twiddles_;
    std::vector<Complex> radix_work_;
    std::vector<float> work_;  // planar
    std::vector<TransformStep> steps_;
};

// Real transform of size N (a multiple of 4 whose half is a power of two times 1, 3 or 5):
//   forward: X[k] = sum over m of x[m] e^(-2 pi i (k + 1/2) m / N), k < N / 2
//   inverse: x'[m] = 2 Re(sum over k of X[k] e^(2 pi i (k + 1/2) m / N)) = N x[m]
class RealTransform {
public:
    void setup(size_t size);
    size_t size() const { return size_; }
    size_t step_count() const { return half_size_transform_.step_count() + 2; }
    const MixedRadixTransform& half_size_transform() const { return half_size_transform_; }

    // samples: N real values; spectrum: N / 2 complex values.
    void forward_step(size_t step, const float* samples, Complex* spectrum);
    void inverse_step(size_t step, const Complex* spectrum, float* samples);
    void forward(const float* samples, Complex* spectrum);
    void inverse(const Complex* spectrum, float* samples);

private:
    Planar work(std::vector<float>& list) { return {list.data(), list.data() + size_ / 2}; }

    size_t size_ = 0;
    std::vector<Complex> pre_twiddles_;
    std::vector<Complex> post_twiddles_;
    std::vector<float> work_a_;
    std::vector<float> work_b_;
    MixedRadixTransform half_size_transform_;
};

}  // namespace stretch_dsp
