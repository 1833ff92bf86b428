#include "playback/resampler/fft_converter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <string>

#include "common/cpu_clones.h"

namespace orrisong::playback {

namespace {

// Stopband attenuation the design aims for first: below the float output's own rounding noise.
constexpr double kWantedAttenuationDb = 150.0;
// Beyond this the window's sidelobes are lost in double-precision rounding anyway.
constexpr double kMostAttenuationDb = 180.0;
// The least the design accepts while the passband can still narrow instead. Kaiser's length
// estimate is a few dB optimistic near here; the margin keeps the measured stopband at 120 dB.
constexpr double kLeastAttenuationDb = 126.0;
// The transition band wanted: from 0.45 to 0.5 of the lower rate, i.e. a tenth of the band.
constexpr double kTransitionShare = 0.1;

std::string failure(const char* step, const std::string& why) {
    return std::string(FftConverter::kLabel) + " " + step + ": " + why;
}

double bessel_i0(double x) {
    // Power series; converges quickly for the window's arguments (below about 20).
    double sum = 1.0;
    double term = 1.0;
    const double quarter_x2 = x * x / 4.0;
    for (int k = 1; k < 1000; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double kaiser_beta(double attenuation_db) {
    if (attenuation_db > 50.0) return 0.1102 * (attenuation_db - 8.7);
    if (attenuation_db >= 21.0) return 0.5842 * std::pow(attenuation_db - 21.0, 0.4) + 0.07886 * (attenuation_db - 21.0);
    return 0.0;
}

// Kaiser's estimate: a window spanning `span` frames reaches `attenuation_db` over this transition
// width (cycles per frame), and the inverse.
double transition_for(double attenuation_db, double span) { return (attenuation_db - 7.95) / (14.357 * span); }
double attenuation_for(double transition, double span) { return 7.95 + 14.357 * span * transition; }

}  // namespace

Result<FftConverter> FftConverter::create(uint32_t input_rate, uint32_t output_rate, size_t chunk_frames,
                                          size_t sub_chunks, size_t channels) {
    if (input_rate == 0 || output_rate == 0) return fail(failure("init", "both sample rates must be greater than zero"));
    if (channels == 0) return fail(failure("init", "at least one channel is needed"));
    if (chunk_frames == 0 || sub_chunks == 0) return fail(failure("init", "the input chunk must hold at least one frame"));

    const uint64_t g = std::gcd(input_rate, output_rate);
    const uint64_t u = input_rate / g;
    const uint64_t v = output_rate / g;
    const uint64_t sub_chunk = std::max<uint64_t>(chunk_frames / sub_chunks, 1);
    const uint64_t n = (sub_chunk + u - 1) / u;
    const uint64_t block_in = n * u;
    const uint64_t block_out = n * v;
    if (block_in > kLargestBlock || block_out > kLargestBlock) {
        // The blocks this ratio needs (a rate of a few hertz, or a large one with no common factor
        // with the output's) would be too large to hold: the rate is one the player cannot play.
        return fail(failure("init", "sample rate " + std::to_string(input_rate) + " Hz not supported for output at " +
                                        std::to_string(output_rate) + " Hz"));
    }

    auto pair_cost = [&](uint64_t j) {
        return MixedRadixFft::cost(static_cast<size_t>(j * u)) + MixedRadixFft::cost(static_cast<size_t>(j * v));
    };

    // Cycles per input frame.
    const double lower_rate = std::min(input_rate, output_rate);
    const double stopband_edge = 0.5 * lower_rate / input_rate;
    const double wanted_transition = kTransitionShare * stopband_edge;

    // Transform sizes N = j * u, M = j * v: N must hold a block plus the filter, and j at most 2n
    // keeps a block's output within the next block's. Take the cheapest j that leaves room for the
    // wanted filter (the filter can never be longer than the delay allows: about one block).
    const double wanted_span = (kWantedAttenuationDb - 7.95) / (14.357 * wanted_transition);
    uint64_t j_least = static_cast<uint64_t>(std::ceil((static_cast<double>(block_in) + wanted_span) / static_cast<double>(u)));
    j_least = std::clamp<uint64_t>(j_least, n + 1, 2 * n);
    uint64_t j = 2 * n;
    double best_cost = pair_cost(j);
    for (uint64_t candidate = j_least; candidate < 2 * n; ++candidate) {
        const double cost = pair_cost(candidate);
        if (cost < best_cost) {
            best_cost = cost;
            j = candidate;
        }
    }

    FftConverter c;
    c.channels_ = channels;
    c.chunk_frames_ = chunk_frames;
    c.block_in_ = static_cast<size_t>(block_in);
    c.block_out_ = static_cast<size_t>(block_out);
    const size_t N = static_cast<size_t>(j * u);
    const size_t M = static_cast<size_t>(j * v);

    // The delay is D = block_out / 2 output frames. A transform's output sample m lands on output
    // frame (run start + out_shift + m); out_shift lets the filter sit in the middle of the room
    // the transform leaves after the block, so that it can be as long as that room allows.
    const uint64_t delay = block_out / 2;
    const uint64_t spare_out = (M - block_out + 1) / 2;
    c.out_shift_ = static_cast<size_t>(delay > spare_out ? delay - spare_out : 0);
    const double centre = static_cast<double>(delay - c.out_shift_) * static_cast<double>(u) / static_cast<double>(v);
    const double room = static_cast<double>(N - block_in);
    const double half = std::max(0.0, std::min(centre, room - centre));
    const double span = 2.0 * half;

    // Aim for the wanted transition; with length to spare, deepen the stopband (to its ceiling);
    // with too little, give up depth down to the floor, then passband, keeping the stopband edge.
    LowpassDesign& d = c.design_;
    d.stopband_edge = stopband_edge;
    d.half_length = half;
    d.attenuation_db = std::clamp(attenuation_for(wanted_transition, span), kLeastAttenuationDb, kMostAttenuationDb);
    double transition = span > 0 ? transition_for(d.attenuation_db, span) : stopband_edge;
    if (transition > 0.5 * stopband_edge) {
        transition = 0.5 * stopband_edge;
        d.attenuation_db = std::max(attenuation_for(transition, span), 0.0);
    }
    const double width = std::max(transition, wanted_transition);
    d.passband_edge = stopband_edge - width;
    d.cutoff = stopband_edge - width / 2.0;
    d.kaiser_beta = kaiser_beta(d.attenuation_db);

    c.taps_.assign(N, 0.0);
    const double window_norm = bessel_i0(d.kaiser_beta);
    double sum = 0.0;
    for (size_t k = 0; k < N; ++k) {
        const double t = static_cast<double>(k) - centre;
        if (!(std::abs(t) < half)) continue;
        const double r = t / half;
        const double window = bessel_i0(d.kaiser_beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_norm;
        const double x = 2.0 * d.cutoff * t;
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        c.taps_[k] = 2.0 * d.cutoff * sinc * window;
        sum += c.taps_[k];
    }
    if (sum == 0.0) {
        // No room for a filter at all (cannot happen for j > n); pass the nearest frame through.
        c.taps_[static_cast<size_t>(std::clamp(std::lround(centre), 0L, static_cast<long>(N) - 1))] = 1.0;
        sum = 1.0;
    }
    for (double& tap : c.taps_) tap /= sum;

    c.transforms_.push_back(make_transform(1, N, M, c.taps_));

    // Two blocks in one transform pair where a call can complete two and that is cheaper: the same
    // taps at the same place, so the same output. N2 must hold both blocks and the filter's tail.
    size_t largest_in = N;
    size_t largest_out = M;
    size_t tap_end = N;
    while (tap_end > 0 && c.taps_[tap_end - 1] == 0.0) --tap_end;
    const uint64_t j2_least = (2 * block_in + tap_end + u - 1) / u;
    uint64_t j2 = 0;
    double cost2 = 2 * pair_cost(j);
    for (uint64_t candidate = j2_least; candidate <= 2 * j; ++candidate) {
        const double cost = pair_cost(candidate);
        if (cost < cost2) {
            cost2 = cost;
            j2 = candidate;
        }
    }
    if (j2 != 0 && (block_in + chunk_frames - 1) / block_in >= 2) {
        largest_in = static_cast<size_t>(j2 * u);
        largest_out = static_cast<size_t>(j2 * v);
        c.transforms_.push_back(make_transform(2, largest_in, largest_out, c.taps_));
    }

    c.in_re_.assign(largest_in, 0.0);
    c.in_im_.assign(largest_in, 0.0);
    c.out_re_.assign(largest_out, 0.0);
    c.out_im_.assign(largest_out, 0.0);
    // Room for the offset to advance over several runs before the live frames move to the front.
    c.accumulator_room_ = c.out_shift_ + largest_out;
    c.accumulator_stride_ = 4 * c.accumulator_room_;
    c.accumulator_.assign(channels * c.accumulator_stride_, 0.0);
    c.carry_.assign((c.block_in_ + chunk_frames) * channels, 0.0f);
    return c;
}

FftConverter::Transform FftConverter::make_transform(size_t blocks, size_t fft_in, size_t fft_out,
                                                     const std::vector<double>& taps) {
    Transform t;
    t.blocks = blocks;
    t.forward = MixedRadixFft(fft_in);
    t.inverse = MixedRadixFft(fft_out);

    // The filter's spectrum, with the 1/N of the inverse transform folded in. Both transforms are
    // unnormalised, so the inverse of size M interpolates the filtered run at the output rate.
    std::vector<double> re(fft_in, 0.0);
    std::vector<double> im(fft_in, 0.0);
    for (size_t k = 0; k < std::min(fft_in, taps.size()); ++k) re[k] = taps[k] / static_cast<double>(fft_in);
    t.forward.forward(re.data(), im.data());

    // Positive bins keep their index, negative bins count from the end. The filter is real, so a
    // negative bin takes the conjugate gain, which keeps the two channels apart. Inverse positions
    // no bin moves to read position 0 with a gain of 0.
    t.source.assign(fft_out, 0);
    t.gain_re.assign(fft_out, 0.0);
    t.gain_im.assign(fft_out, 0.0);
    auto move = [&](size_t from_bin, size_t to_bin, size_t gain_at, double sign) {
        const size_t to = t.inverse.position_of(to_bin);
        t.source[to] = static_cast<uint32_t>(t.forward.position_of(from_bin));
        t.gain_re[to] = re[gain_at];
        t.gain_im[to] = sign * im[gain_at];
    };
    const size_t kept = std::min(fft_in, fft_out) / 2;
    move(0, 0, t.forward.position_of(0), 1.0);
    for (size_t b = 1; b < kept; ++b) {
        const size_t gain_at = t.forward.position_of(b);
        move(b, b, gain_at, 1.0);
        move(fft_in - b, fft_out - b, gain_at, -1.0);
    }
    return t;
}

double FftConverter::response_db(double frequency) const {
    std::complex<double> sum{};
    for (size_t k = 0; k < taps_.size(); ++k) {
        if (taps_[k] != 0.0) sum += taps_[k] * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(k));
    }
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-300));
}

Result<size_t> FftConverter::process(std::span<const float> input, std::span<float> output) {
    const size_t expected = chunk_frames_ * channels_;
    if (input.size() != expected) {
        return fail(failure("process", "expected " + std::to_string(expected) + " input values for " +
                                           std::to_string(channels_) + " channels, got " + std::to_string(input.size())));
    }
    const size_t blocks = (carry_frames_ + chunk_frames_) / block_in_;
    const size_t needed = blocks * block_out_ * channels_;
    if (output.size() < needed) {
        return fail(failure("process", "the output buffer holds " + std::to_string(output.size()) + " values, " +
                                           std::to_string(needed) + " are needed"));
    }
    // A run that begins in the kept input is completed from the new input in `carry_`; the runs
    // after it are read from the new input where it lies. The rest (under one block) is kept.
    const size_t ch = channels_;
    const float* in = input.data();
    size_t taken = 0;
    for (size_t b = 0; b < blocks;) {
        Transform& t = transforms_[std::min(blocks - b, transforms_.size()) - 1];
        const size_t run_frames = t.blocks * block_in_;
        const float* frames = in + taken * ch;
        if (carry_frames_ > 0) {
            const size_t missing = run_frames - carry_frames_;
            std::copy(in, in + missing * ch, carry_.begin() + static_cast<std::ptrdiff_t>(carry_frames_ * ch));
            carry_frames_ = 0;
            frames = carry_.data();
            taken = missing;
        } else {
            taken += run_frames;
        }
        convert(t, frames, output.data() + b * block_out_ * ch);
        b += t.blocks;
    }
    std::copy(in + taken * ch, in + chunk_frames_ * ch, carry_.begin() + static_cast<std::ptrdiff_t>(carry_frames_ * ch));
    carry_frames_ += chunk_frames_ - taken;
    return blocks * block_out_;
}

namespace {

// Inverse position p takes forward position source[p] times the gain. Built for the wider
// instruction sets too, where the scattered reads become gathers.
CPU_CLONES void filter_and_resize(
    const double* re, const double* im, const uint32_t* source, const double* gain_re, const double* gain_im,
    size_t count, double* __restrict out_re, double* __restrict out_im) {
    for (size_t p = 0; p < count; ++p) {
        const double xr = re[source[p]];
        const double xi = im[source[p]];
        out_re[p] = xr * gain_re[p] - xi * gain_im[p];
        out_im[p] = xr * gain_im[p] + xi * gain_re[p];
    }
}

// Clamped so that a wild input cannot make the narrowing conversion undefined (NaN passes).
// Written as selects on values so that the emitting loops vectorise.
inline float to_float(double value) {
    constexpr double kMost = FLT_MAX;
    const double high = value > kMost ? kMost : value;
    return static_cast<float>(high < -kMost ? -kMost : high);
}

// Stereo frames [0, run_out) out of the accumulators a0, a1, the transform output y0, y1 landing
// from frame `shift` on.
CPU_CLONES void emit_stereo(
    const double* a0, const double* a1, const double* y0, const double* y1, size_t shift, size_t run_out,
    float* __restrict out) {
    for (size_t m = 0; m < shift; ++m) {
        out[2 * m] = to_float(a0[m]);
        out[2 * m + 1] = to_float(a1[m]);
    }
    for (size_t m = shift; m < run_out; ++m) {
        out[2 * m] = to_float(a0[m] + y0[m - shift]);
        out[2 * m + 1] = to_float(a1[m] + y1[m - shift]);
    }
}

// acc[from + m] += y[m] for the `count` transform samples past the run's frames.
CPU_CLONES void add_tail(
    double* __restrict acc, const double* __restrict y, size_t count, size_t from) {
    for (size_t m = 0; m < count; ++m) acc[from + m] += y[m];
}

}  // namespace

void FftConverter::convert(Transform& t, const float* frames, float* out) {
    const size_t M = t.inverse.size();
    const size_t run_in = t.blocks * block_in_;
    const size_t run_out = t.blocks * block_out_;
    const size_t ch = channels_;
    double* re = in_re_.data();
    double* im = in_im_.data();
    double* out_re = out_re_.data();
    double* out_im = out_im_.data();
    for (size_t c0 = 0; c0 < ch; c0 += 2) {
        const bool pair = c0 + 1 < ch;
        // Two real channels as one complex signal; frames past the run stay zero.
        if (ch == 2) {
            for (size_t k = 0; k < run_in; ++k) {
                re[k] = frames[2 * k];
                im[k] = frames[2 * k + 1];
            }
        } else {
            for (size_t k = 0; k < run_in; ++k) {
                const float* frame = frames + k * ch;
                re[k] = frame[c0];
                im[k] = pair ? frame[c0 + 1] : 0.0f;
            }
        }
        t.forward.forward(re, im, run_in);
        filter_and_resize(re, im, t.source.data(), t.gain_re.data(), t.gain_im.data(), M, out_re, out_im);
        t.inverse.inverse(out_re, out_im);
        add_and_emit(c0, pair, M, run_out, out);
    }
    // The run's frames are out; what later runs still add to stays. Past the extent all is zero.
    const size_t end = out_shift_ + M;
    accumulator_extent_ = std::max(accumulator_extent_, end) - run_out;
    accumulator_offset_ += run_out;
    if (accumulator_offset_ + accumulator_room_ > accumulator_stride_) {
        // Back to the front, and the stale values behind the live ones to 0.
        for (size_t c = 0; c < ch; ++c) {
            double* acc = accumulator_.data() + c * accumulator_stride_;
            std::copy(acc + accumulator_offset_, acc + accumulator_offset_ + accumulator_extent_, acc);
            std::fill(acc + accumulator_extent_, acc + accumulator_offset_ + accumulator_extent_, 0.0);
        }
        accumulator_offset_ = 0;
    }
}

void FftConverter::add_and_emit(size_t c0, bool pair, size_t length, size_t run_out, float* out) {
    // The transform's sample m belongs to frame out_shift_ + m of the run (out_shift_ < run_out).
    // Frames before run_out are complete (no later run reaches back before its own start) and go
    // out; the transform's later samples are added for the runs to come.
    const size_t ch = channels_;
    const size_t shift = out_shift_;
    const size_t end = shift + length;
    double* a0 = accumulator_.data() + c0 * accumulator_stride_ + accumulator_offset_;
    double* a1 = pair ? a0 + accumulator_stride_ : nullptr;  // channel c0 + 1
    const double* y0 = out_re_.data();
    const double* y1 = out_im_.data();
    if (ch == 2) {
        emit_stereo(a0, a1, y0, y1, shift, run_out, out);
    } else {
        for (size_t c = 0; c < (pair ? 2u : 1u); ++c) {
            const double* a = c == 0 ? a0 : a1;
            const double* y = c == 0 ? y0 : y1;
            float* o = out + c0 + c;
            for (size_t m = 0; m < shift; ++m) o[m * ch] = to_float(a[m]);
            for (size_t m = shift; m < run_out; ++m) o[m * ch] = to_float(a[m] + y[m - shift]);
        }
    }
    add_tail(a0, y0 + (run_out - shift), end - run_out, run_out);
    if (pair) add_tail(a1, y1 + (run_out - shift), end - run_out, run_out);
}

void FftConverter::reset() {
    std::fill(accumulator_.begin(), accumulator_.end(), 0.0);
    accumulator_offset_ = 0;
    accumulator_extent_ = 0;
    carry_frames_ = 0;
}

}  // namespace orrisong::playback
