// The library's own FFT; see fft.h. All arithmetic is f32; twiddles are cosf/sinf of f32 angles
// formed in double.
#include "stretch_dsp/fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace stretch_dsp {
namespace {

// Computes unscaled complex and real FFTs in three layers. A power-of-two transform sits at the
// bottom. A mixed-radix transform splits its input into interleaved sub-sequences, hands each to
// that layer and joins the results with one odd-radix stage. The real transform packs sample pairs
// into complex values, runs the mixed-radix plan at half length and separates the bins afterwards.
// Setup builds tables, scratch lists and the step plan, and must precede any transform.
// Half-finished results live in the objects' work lists between steps, so one object can carry
// only one stepped transform at a time.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The angle is rounded to float before cos and sin run, so both work in single precision; the
// callers' double arithmetic only keeps the angle itself exact up to that point.
Complex unit(double angle) {
    const float a = static_cast<float>(angle);
    return {std::cos(a), std::sin(a)};
}

// The tables hold forward factors only, with negative angles. The inverse takes the conjugate, so
// both directions share one table.
template <bool Inverse>
Complex twiddle(Complex w) {
    return Inverse ? std::conj(w) : w;
}

// Complex product written out, so that the compiler keeps to plain f32 arithmetic.
inline void multiply(float& re, float& im, float wr, float wi) {
    // The new real part waits in a temporary because the imaginary part still needs the old `re`;
    // both are references to the caller's values.
    const float r = re * wr - im * wi;
    im = re * wi + im * wr;
    re = r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Radix4Transform

void Radix4Transform::setup(size_t size) {
    // A power of two has a single bit set, so clearing the lowest one with `size & (size - 1)`
    // leaves 0: 8 & 7 = 0 passes, 12 & 11 = 8 throws. Zero would pass that test and is caught
    // separately.
    if (size == 0 || (size & (size - 1)) != 0) throw std::invalid_argument("fft: size not a power of two");
    size_ = size;
    // Three quarters of a turn suffice, since the largest index a pass reads is 3 x (size / n) x
    // (n / 4 - 1), below 3 x size / 4. For size 16 the table has 12 entries and the last pass
    // reads up to index 9.
    twiddles_.resize(3 * size / 4);
    for (size_t k = 0; k < twiddles_.size(); ++k) twiddles_[k] = unit(-kTwoPi * double(k) / double(size));
    work_.assign(2 * size, 0.0f);
}

template <bool Inverse>
void Radix4Transform::run(ConstPlanar input, Planar output) {
    // Size 1 is its own transform. It must not reach `transform`, whose smallest case is a
    // butterfly of two values and would read past the single input.
    if (size_ == 1) {
        output.re[0] = input.re[0];
        output.im[0] = input.im[0];
        return;
    }
    transform<Inverse>(size_, 1, input, output, Planar{work_.data(), work_.data() + size_});
}

// Computes `stride` interleaved transforms of length n, where n x stride is the full size. Each
// level divides n by 4 until 4 or 2 is left: size 32 goes 32, 8, 2 with strides 1, 4, 16. The
// passes then run from the innermost level outwards.
template <bool Inverse>
void Radix4Transform::transform(size_t n, size_t stride, ConstPlanar input, Planar output, Planar scratch) {
    if (n >= 8) {
        // Output and scratch trade places at each level, so the inner result lands in `scratch`,
        // where the pass below reads it, and the outermost pass writes the caller's output. No
        // separate reordering or final copy is needed.
        transform<Inverse>(n / 4, 4 * stride, input, scratch, output);
        radix4_pass<Inverse>(n, stride, scratch, output);
    } else if (n == 4) {
        radix4_pass<Inverse>(4, stride, input, output);
    } else {
        // The leaf for n = 2, reached when the size is an odd power of two. Its factors are all 1,
        // so sums and differences are enough.
        for (size_t j = 0; j < stride; ++j) {
            const float ar = input.re[j], ai = input.im[j];
            const float br = input.re[stride + j], bi = input.im[stride + j];
            output.re[j] = ar + br;
            output.im[j] = ai + bi;
            output.re[stride + j] = ar - br;
            output.im[stride + j] = ai - bi;
        }
    }
}

// Joins groups of four shorter transforms into transforms of length n. Values are read from four
// neighbouring runs of `stride` and written a quarter of the list apart, which sorts the result
// along the way; input and output must therefore be different lists once n exceeds 4.
template <bool Inverse>
void Radix4Transform::radix4_pass(size_t n, size_t stride, ConstPlanar input, Planar output) {
    const size_t quarter = n / 4;
    // The table is laid out for the full size, so a pass of length n uses each (size_ / n)-th
    // entry. With size 16 and n = 4 the step is 4.
    const size_t table_step = size_ / n;
    for (size_t i = 0; i < quarter; ++i) {
        const Complex w1 = twiddle<Inverse>(i == 0 ? Complex{1, 0} : twiddles_[table_step * i]);
        const Complex w2 = twiddle<Inverse>(i == 0 ? Complex{1, 0} : twiddles_[2 * table_step * i]);
        const Complex w3 = twiddle<Inverse>(i == 0 ? Complex{1, 0} : twiddles_[3 * table_step * i]);
        const size_t in0 = 4 * i * stride;
        for (size_t j = 0; j < stride; ++j) {
            float a0r = input.re[in0 + j], a0i = input.im[in0 + j];
            float a1r = input.re[in0 + stride + j], a1i = input.im[in0 + stride + j];
            float a2r = input.re[in0 + 2 * stride + j], a2i = input.im[in0 + 2 * stride + j];
            float a3r = input.re[in0 + 3 * stride + j], a3i = input.im[in0 + 3 * stride + j];
            multiply(a1r, a1i, w1.real(), w1.imag());
            multiply(a2r, a2i, w2.real(), w2.imag());
            multiply(a3r, a3i, w3.real(), w3.imag());
            const float t0r = a0r + a2r, t0i = a0i + a2i;
            const float t1r = a0r - a2r, t1i = a0i - a2i;
            const float t2r = a1r + a3r, t2i = a1i + a3i;
            const float t3r = a1r - a3r, t3i = a1i - a3i;
            // With n = 16 and stride 1, i = 1 reads positions 4 to 7 and writes positions 1, 5, 9
            // and 13.
            const size_t o0 = i * stride + j;
            const size_t oq = quarter * stride;
            output.re[o0] = t0r + t2r;
            output.im[o0] = t0i + t2i;
            output.re[o0 + 2 * oq] = t0r - t2r;
            output.im[o0 + 2 * oq] = t0i - t2i;
            // t1 - i t3 and t1 + i t3; the inverse swaps them (i in place of -i).
            const float mr = t1r + t3i, mi = t1i - t3r;
            const float pr = t1r - t3i, pi = t1i + t3r;
            if (Inverse) {
                output.re[o0 + oq] = pr;
                output.im[o0 + oq] = pi;
                output.re[o0 + 3 * oq] = mr;
                output.im[o0 + 3 * oq] = mi;
            } else {
                output.re[o0 + oq] = mr;
                output.im[o0 + oq] = mi;
                output.re[o0 + 3 * oq] = pr;
                output.im[o0 + 3 * oq] = pi;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// MixedRadixTransform

void MixedRadixTransform::setup(size_t size) {
    // Zero has to be refused before the loop below: 0 is even and halves to 0, so the loop would
    // never end.
    if (size == 0) throw std::invalid_argument("fft: size 0");
    size_ = size;
    size_t pow2 = 1, radix = size;
    // Moves all factors of two into `pow2` and leaves the odd rest in `radix`: 12 gives 4 x 3, 480
    // gives 32 x 15, 64 gives 64 x 1.
    while (radix % 2 == 0) {
        pow2 *= 2;
        radix /= 2;
    }
    pow2_size_ = pow2;
    radix_ = radix;
    pow2_transform_.setup(pow2);
    work_.assign(2 * size, 0.0f);

    // The first sub-transform needs no factors, so storage starts at r = 1 and run r sits at (r -
    // 1) x pow2. Size 12 has 2 x 4 = 8 entries. With radix 1 the lists are empty.
    stage_twiddles_re_.resize((radix - 1) * pow2);
    stage_twiddles_im_.resize((radix - 1) * pow2);
    for (size_t r = 1; r < radix; ++r) {
        for (size_t j = 0; j < pow2; ++j) {
            const Complex w = unit(-kTwoPi * double(j) * double(r) / double(size));
            stage_twiddles_re_[j + (r - 1) * pow2] = w.real();
            stage_twiddles_im_[j + (r - 1) * pow2] = w.imag();
        }
    }

    // Cleared so that a repeated setup does not append to the old plan or keep tables of an
    // earlier radix.
    steps_.clear();
    radix_twiddles_.clear();
    radix_work_.clear();
    if (radix == 1) {
        steps_.push_back({StepKind::WholePow2});
        return;
    }
    StepKind permute = StepKind::PermuteGeneral, stage = StepKind::RadixGeneral;
    switch (radix) {
        case 2: permute = StepKind::Permute2; stage = StepKind::Radix2; break;
        case 3: permute = StepKind::Permute3; stage = StepKind::Radix3; break;
        case 4: permute = StepKind::Permute4; stage = StepKind::Radix4; break;
        case 5: permute = StepKind::Permute5; stage = StepKind::Radix5; break;
        default:
            // Only a radix without its own butterfly needs this table and work list. Both are
            // sized here because the stage must not allocate while a transform runs.
            radix_twiddles_.resize(radix);
            for (size_t k = 0; k < radix; ++k) radix_twiddles_[k] = unit(-kTwoPi * double(k) / double(radix));
            radix_work_.resize(radix);
            break;
    }
    steps_.push_back({permute});
    steps_.push_back({StepKind::FirstPow2});
    // One step per remaining sub-transform, so a caller can spread them out. Size 12 gives six
    // steps: permute, first, offsets 4 and 8, twiddle, radix 3. In general a radix m above 1 gives
    // m + 3 steps.
    for (size_t r = 1; r < radix; ++r) steps_.push_back({StepKind::OffsetPow2, 0, r * pow2});
    steps_.push_back({StepKind::Twiddle});
    steps_.push_back({stage});
}

// The caller's input is read by step 0 only. Later steps take their data from `work_` and then
// rework `output` in place, so the same output list must be passed each time and left untouched in
// between. Skipping or repeating the twiddle or radix step spoils the result. A step number beyond
// the plan throws from `at`.
template <bool Inverse>
void MixedRadixTransform::run_step(size_t step, ConstPlanar input, Planar output) {
    const TransformStep& s = steps_.at(step);
    const size_t p = pow2_size_, m = radix_;
    const Planar work{work_.data(), work_.data() + size_};
    auto pow2 = [&](ConstPlanar in, Planar out) {
        if (Inverse) pow2_transform_.inverse(in, out);
        else pow2_transform_.forward(in, out);
    };
    switch (s.kind) {
        case StepKind::WholePow2:
            pow2(input, output);
            break;
        case StepKind::Permute2:
        case StepKind::Permute3:
        case StepKind::Permute4:
        case StepKind::Permute5:
        case StepKind::PermuteGeneral:
            // Gathers every m-th value into a run of its own. For size 12 (p = 4, m = 3), r = 1
            // collects inputs 1, 4, 7, 10 into work positions 4 to 7.
            for (size_t r = 0; r < m; ++r) {
                for (size_t t = 0; t < p; ++t) {
                    work.re[r * p + t] = input.re[t * m + r];
                    work.im[r * p + t] = input.im[t * m + r];
                }
            }
            break;
        case StepKind::FirstPow2:
            pow2(work, output);
            break;
        case StepKind::OffsetPow2:
            pow2(work.offset(s.offset), output.offset(s.offset));
            break;
        case StepKind::Twiddle:
            // Starts at output position p because the first run's factors are all 1. Index i runs
            // straight through the remaining runs, matching the table's layout.
            for (size_t i = 0; i < (m - 1) * p; ++i) {
                const float wi = Inverse ? -stage_twiddles_im_[i] : stage_twiddles_im_[i];
                multiply(output.re[p + i], output.im[p + i], stage_twiddles_re_[i], wi);
            }
            break;
        default:
            radix_stage<Inverse>(s.kind, output);
            break;
    }
}

// Works in place on p independent columns. Column j holds the values at j, j + p, j + 2p and so
// on; a case must read all of them before it writes, since the results go back to the same
// positions.
template <bool Inverse>
void MixedRadixTransform::radix_stage(StepKind kind, Planar out) {
    const size_t p = pow2_size_, m = radix_;
    const float sign = Inverse ? -1.0f : 1.0f;  // sign of the -i factor
    for (size_t j = 0; j < p; ++j) {
        switch (kind) {
            case StepKind::Radix2: {
                const float ar = out.re[j], ai = out.im[j], br = out.re[j + p], bi = out.im[j + p];
                out.re[j] = ar + br;
                out.im[j] = ai + bi;
                out.re[j + p] = ar - br;
                out.im[j + p] = ai - bi;
                break;
            }
            case StepKind::Radix3: {
                const float v0r = out.re[j], v0i = out.im[j];
                const float sr = out.re[j + p] + out.re[j + 2 * p], si = out.im[j + p] + out.im[j + 2 * p];
                const float dr = out.re[j + p] - out.re[j + 2 * p], di = out.im[j + p] - out.im[j + 2 * p];
                // The two non-trivial cube roots of unity share the real part -0.5 and have
                // opposite imaginary parts. One sum and one difference therefore serve both
                // outputs, which differ only in the sign of q.
                const float mr = v0r - 0.5f * sr, mi = v0i - 0.5f * si;
                // -i x 0.8660254 x d
                const float qr = sign * 0.8660254f * di, qi = -sign * 0.8660254f * dr;
                out.re[j] = v0r + sr;
                out.im[j] = v0i + si;
                out.re[j + p] = mr + qr;
                out.im[j + p] = mi + qi;
                out.re[j + 2 * p] = mr - qr;
                out.im[j + 2 * p] = mi - qi;
                break;
            }
            case StepKind::Radix4: {
                const float a0r = out.re[j], a0i = out.im[j], a1r = out.re[j + p], a1i = out.im[j + p];
                const float a2r = out.re[j + 2 * p], a2i = out.im[j + 2 * p];
                const float a3r = out.re[j + 3 * p], a3i = out.im[j + 3 * p];
                const float t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
                const float t2r = a1r + a3r, t2i = a1i + a3i, t3r = a1r - a3r, t3i = a1i - a3i;
                out.re[j] = t0r + t2r;
                out.im[j] = t0i + t2i;
                out.re[j + 2 * p] = t0r - t2r;
                out.im[j + 2 * p] = t0i - t2i;
                out.re[j + p] = t1r + sign * t3i;
                out.im[j + p] = t1i - sign * t3r;
                out.re[j + 3 * p] = t1r - sign * t3i;
                out.im[j + 3 * p] = t1i + sign * t3r;
                break;
            }
            case StepKind::Radix5: {
                // Cosines and sines of one fifth and two fifths of a turn. Values 1 and 4, and 2
                // and 3, meet conjugate factors, so their sums take the cosines and their
                // differences the sines; outputs 4 and 3 reuse the terms of 1 and 2 with q
                // subtracted.
                constexpr float c1 = 0.309017f, c2 = -0.809017f, s1 = 0.95105654f, s2 = 0.58778524f;
                const float v0r = out.re[j], v0i = out.im[j];
                const float v1r = out.re[j + p], v1i = out.im[j + p];
                const float v2r = out.re[j + 2 * p], v2i = out.im[j + 2 * p];
                const float v3r = out.re[j + 3 * p], v3i = out.im[j + 3 * p];
                const float v4r = out.re[j + 4 * p], v4i = out.im[j + 4 * p];
                const float a1r = v1r + v4r, a1i = v1i + v4i, d1r = v1r - v4r, d1i = v1i - v4i;
                const float a2r = v2r + v3r, a2i = v2i + v3i, d2r = v2r - v3r, d2i = v2i - v3i;
                const float m1r = v0r + c1 * a1r + c2 * a2r, m1i = v0i + c1 * a1i + c2 * a2i;
                const float m2r = v0r + c2 * a1r + c1 * a2r, m2i = v0i + c2 * a1i + c1 * a2i;
                // -i x (s1 d1 + s2 d2) and -i x (s2 d1 - s1 d2)
                const float e1r = s1 * d1r + s2 * d2r, e1i = s1 * d1i + s2 * d2i;
                const float e2r = s2 * d1r - s1 * d2r, e2i = s2 * d1i - s1 * d2i;
                const float q1r = sign * e1i, q1i = -sign * e1r;
                const float q2r = sign * e2i, q2i = -sign * e2r;
                out.re[j] = v0r + a1r + a2r;
                out.im[j] = v0i + a1i + a2i;
                out.re[j + p] = m1r + q1r;
                out.im[j + p] = m1i + q1i;
                out.re[j + 4 * p] = m1r - q1r;
                out.im[j + 4 * p] = m1i - q1i;
                out.re[j + 2 * p] = m2r + q2r;
                out.im[j + 2 * p] = m2i + q2i;
                out.re[j + 3 * p] = m2r - q2r;
                out.im[j + 3 * p] = m2i - q2i;
                break;
            }
            default: {
                // The column is copied first because the loop overwrites it while later outputs
                // still need all the original values.
                for (size_t r = 0; r < m; ++r) radix_work_[r] = {out.re[j + r * p], out.im[j + r * p]};
                for (size_t q = 0; q < m; ++q) {
                    float accr = 0.0f, acci = 0.0f;
                    for (size_t r = 0; r < m; ++r) {
                        // Factors repeat after m steps, so the exponent is reduced modulo m: with
                        // m = 7, r = 3 and q = 5, 15 becomes entry 1. The cost grows with m
                        // squared.
                        const Complex w = twiddle<Inverse>(radix_twiddles_[(r * q) % m]);
                        float vr = radix_work_[r].real(), vi = radix_work_[r].imag();
                        multiply(vr, vi, w.real(), w.imag());
                        accr += vr;
                        acci += vi;
                    }
                    out.re[j + q * p] = accr;
                    out.im[j + q * p] = acci;
                }
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// RealTransform

void RealTransform::setup(size_t size) {
    // A multiple of 4 makes the half size even, so the bins pair up as j and half - 1 - j with
    // none left alone.
    if (size < 4 || size % 4 != 0) throw std::invalid_argument("fft: real size not a multiple of 4");
    size_ = size;
    const size_t half = size / 2;
    pre_twiddles_.resize(half);
    // These factors shift the half-size transform by half a bin, which puts the results at
    // half-integer frequencies.
    for (size_t j = 0; j < half; ++j) pre_twiddles_[j] = unit(-kTwoPi * double(j) / double(size));
    post_twiddles_.resize(size / 4 + 1);
    // The extra quarter turn builds in the factor -i needed to separate the odd samples' spectrum,
    // saving a multiplication per bin.
    for (size_t j = 0; j <= size / 4; ++j)
        post_twiddles_[j] = unit(-kTwoPi * (double(j) + 0.5) / double(size) - std::numbers::pi / 2.0);
    work_a_.assign(size, 0.0f);
    work_b_.assign(size, 0.0f);
    half_size_transform_.setup(half);
}

// Step 0 fills `work_a_`, the middle steps turn it into `work_b_`, and the last step writes the
// spectrum. The inverse uses the same lists, so finish one direction before starting another on
// this object.
void RealTransform::forward_step(size_t step, const float* samples, Complex* spectrum) {
    const size_t half = size_ / 2;
    const Planar a = work(work_a_), b = work(work_b_);
    if (step == 0) {
        for (size_t j = 0; j < half; ++j) {
            // Even samples become real parts and odd samples imaginary parts, so N real values fit
            // a complex transform of N / 2.
            float re = samples[2 * j], im = samples[2 * j + 1];
            multiply(re, im, pre_twiddles_[j].real(), pre_twiddles_[j].imag());
            a.re[j] = re;
            a.im[j] = im;
        }
    } else if (step <= half_size_transform_.step_count()) {
        half_size_transform_.forward_step(step - 1, a, b);
    } else {
        // Bin j and its mirror k are separated together: (e, d) belongs to the even samples and
        // (l, r) to the odd ones after rotation. For N = 8 the pairs are (0, 3), (1, 2), (2, 1).
        // The last repeats the middle pair in swapped roles, which does no harm because `b` is
        // only read.
        for (size_t j = 0; j <= size_ / 4; ++j) {
            const float c = post_twiddles_[j].real(), s = post_twiddles_[j].imag();
            const size_t k = half - 1 - j;
            const float ar = b.re[j], ai = b.im[j], br = b.re[k], bi = b.im[k];
            const float g = (ar - br) / 2, h = (bi + ai) / 2;
            const float l = c * g - s * h;
            const float e = (ar + br) / 2;
            const float r = c * h + s * g;
            const float d = (ai - bi) / 2;
            spectrum[j] = {l + e, r + d};
            spectrum[k] = {e - l, r - d};
        }
    }
}

// Undoes the forward steps in reverse order: joins the bin pairs, runs the half-size inverse, then
// removes the half-bin shift and unpacks the samples.
void RealTransform::inverse_step(size_t step, const Complex* spectrum, float* samples) {
    const size_t half = size_ / 2;
    const Planar a = work(work_a_), b = work(work_b_);
    if (step == 0) {
        for (size_t j = 0; j <= size_ / 4; ++j) {
            const float c = post_twiddles_[j].real(), s = post_twiddles_[j].imag();
            const size_t k = half - 1 - j;
            const Complex x = spectrum[j], y = spectrum[k];
            const float f = -y.imag();
            // Here (x.real() - y.real(), x.imag() - f) is x minus the conjugate of y, rotated by
            // the conjugate post twiddle. Nothing is halved, so the values are twice those of the
            // forward side; with the N / 2 from the half-size transform this makes the total gain
            // N.
            const float g = c * (x.real() - y.real()) + (x.imag() - f) * s;
            const float d = c * (x.imag() - f) - (x.real() - y.real()) * s;
            a.re[j] = x.real() + y.real() + g;
            a.im[j] = x.imag() + f + d;
            a.re[k] = x.real() + y.real() - g;
            a.im[k] = d - (x.imag() + f);
        }
    } else if (step <= half_size_transform_.step_count()) {
        half_size_transform_.inverse_step(step - 1, a, b);
    } else {
        for (size_t j = 0; j < half; ++j) {
            float re = b.re[j], im = b.im[j];
            multiply(re, im, pre_twiddles_[j].real(), -pre_twiddles_[j].imag());
            samples[2 * j] = re;
            samples[2 * j + 1] = im;
        }
    }
}

// Runs the whole plan at once, with the same result as stepping it by hand. It restarts at step 0
// and so overwrites any stepped transform still in progress on this object.
void RealTransform::forward(const float* samples, Complex* spectrum) {
    for (size_t step = 0; step < step_count(); ++step) forward_step(step, samples, spectrum);
}

void RealTransform::inverse(const Complex* spectrum, float* samples) {
    for (size_t step = 0; step < step_count(); ++step) inverse_step(step, spectrum, samples);
}

}  // namespace stretch_dsp
