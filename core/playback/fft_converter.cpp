#include "playback/fft_converter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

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

uint64_t largest_prime_factor(uint64_t n) {
    uint64_t largest = 1;
    for (uint64_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? std::max(largest, n) : largest;
}

// Rough cost of one transform of size n, following how the transform splits it (fours first, then
// twos, then odd factors); a factor without its own butterfly costs in proportion to itself.
double transform_cost(uint64_t n) {
    double per_point = 0.0;
    uint64_t rest = n;
    for (uint64_t p : {uint64_t{4}, uint64_t{2}}) {
        while (rest % p == 0) {
            per_point += p == 4 ? 1.0 : 0.8;
            rest /= p;
        }
    }
    for (uint64_t p = 3; rest > 1; p += 2) {
        if (p * p > rest) p = rest;
        while (rest % p == 0) {
            per_point += p == 3 ? 1.2 : p == 5 ? 1.6 : 1.6 * static_cast<double>(p);
            rest /= p;
        }
    }
    return static_cast<double>(n) * per_point;
}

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
        return fail(failure("init", "the ratio " + std::to_string(input_rate) + ":" + std::to_string(output_rate) +
                                        " needs blocks larger than " + std::to_string(kLargestBlock) + " frames"));
    }
    const uint64_t prime = std::max(largest_prime_factor(u), largest_prime_factor(v));
    if (prime > kLargestPrimeFactor) {
        return fail(failure("init", "the ratio " + std::to_string(input_rate) + ":" + std::to_string(output_rate) +
                                        " has a prime factor too large for the block transform (" +
                                        std::to_string(prime) + ")"));
    }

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
    double best_cost = transform_cost(j * u) + transform_cost(j * v);
    for (uint64_t candidate = j_least; candidate < 2 * n; ++candidate) {
        double cost = transform_cost(candidate * u) + transform_cost(candidate * v);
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
    c.fft_in_ = static_cast<size_t>(j * u);
    c.fft_out_ = static_cast<size_t>(j * v);
    c.kept_bins_ = std::min(c.fft_in_, c.fft_out_) / 2;
    const size_t N = c.fft_in_;
    const size_t M = c.fft_out_;

    // The delay is D = block_out / 2 output frames. A transform's output sample m lands on output
    // frame (block start + out_shift + m); out_shift lets the filter sit in the middle of the room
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

    c.forward_ = kissfft<double>(N, false);
    c.inverse_ = kissfft<double>(M, true);
    c.time_in_.assign(N, Complex{});
    c.freq_in_.assign(N, Complex{});
    c.freq_out_.assign(M, Complex{});
    c.time_out_.assign(M, Complex{});

    // The filter's spectrum, with the 1/N of the inverse transform folded in. Both transforms are
    // unnormalised, so the inverse of size M interpolates the filtered block at the output rate.
    for (size_t k = 0; k < N; ++k) c.time_in_[k] = Complex(c.taps_[k] / static_cast<double>(N), 0.0);
    c.forward_.transform(c.time_in_.data(), c.freq_in_.data());
    c.spectrum_.assign(c.freq_in_.begin(), c.freq_in_.begin() + static_cast<std::ptrdiff_t>(c.kept_bins_));

    c.accumulator_stride_ = c.out_shift_ + M;
    c.accumulator_.assign(channels * c.accumulator_stride_, 0.0);
    c.carry_.assign((c.block_in_ + chunk_frames) * channels, 0.0f);

    // Run each transform once so that any scratch it keeps is allocated now, not while playing.
    std::fill(c.time_in_.begin(), c.time_in_.end(), Complex{});
    c.forward_.transform(c.time_in_.data(), c.freq_in_.data());
    c.inverse_.transform(c.freq_out_.data(), c.time_out_.data());
    return c;
}

double FftConverter::response_db(double frequency) const {
    Complex sum{};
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
    std::copy(input.begin(), input.end(), carry_.begin() + static_cast<std::ptrdiff_t>(carry_frames_ * channels_));
    carry_frames_ += chunk_frames_;
    for (size_t b = 0; b < blocks; ++b) {
        convert_block(carry_.data() + b * block_in_ * channels_, output.data() + b * block_out_ * channels_);
    }
    const size_t used = blocks * block_in_;
    std::copy(carry_.begin() + static_cast<std::ptrdiff_t>(used * channels_),
              carry_.begin() + static_cast<std::ptrdiff_t>(carry_frames_ * channels_), carry_.begin());
    carry_frames_ -= used;
    return blocks * block_out_;
}

void FftConverter::convert_block(const float* frames, float* out) {
    const size_t N = fft_in_;
    const size_t M = fft_out_;
    const size_t ch = channels_;
    for (size_t c0 = 0; c0 < ch; c0 += 2) {
        const bool pair = c0 + 1 < ch;
        // Two real channels as one complex signal; frames past the block stay zero.
        for (size_t k = 0; k < block_in_; ++k) {
            const float* frame = frames + k * ch;
            time_in_[k] = Complex(frame[c0], pair ? frame[c0 + 1] : 0.0f);
        }
        forward_.transform(time_in_.data(), freq_in_.data());
        // Filter and resize: positive bins at the front, negative bins at the back. The filter is
        // real, so a negative bin takes the conjugate gain, which keeps the two channels apart.
        freq_out_[0] = freq_in_[0] * spectrum_[0];
        for (size_t b = 1; b < kept_bins_; ++b) {
            freq_out_[b] = freq_in_[b] * spectrum_[b];
            freq_out_[M - b] = freq_in_[N - b] * std::conj(spectrum_[b]);
        }
        inverse_.transform(freq_out_.data(), time_out_.data());
        double* first = accumulator_.data() + c0 * accumulator_stride_ + out_shift_;
        for (size_t m = 0; m < M; ++m) first[m] += time_out_[m].real();
        if (pair) {
            double* second = accumulator_.data() + (c0 + 1) * accumulator_stride_ + out_shift_;
            for (size_t m = 0; m < M; ++m) second[m] += time_out_[m].imag();
        }
    }
    // The first block_out frames are complete: no later block reaches back before its own start.
    for (size_t c = 0; c < ch; ++c) {
        double* acc = accumulator_.data() + c * accumulator_stride_;
        for (size_t m = 0; m < block_out_; ++m) {
            // Clamped so that a wild input cannot make the narrowing conversion undefined.
            out[m * ch + c] = static_cast<float>(std::clamp(acc[m], -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        }
        std::copy(acc + block_out_, acc + accumulator_stride_, acc);
        std::fill(acc + (accumulator_stride_ - block_out_), acc + accumulator_stride_, 0.0);
    }
}

void FftConverter::reset() {
    std::fill(accumulator_.begin(), accumulator_.end(), 0.0);
    carry_frames_ = 0;
}

}  // namespace orrisong::playback
