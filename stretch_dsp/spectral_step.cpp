// The spectral step: each block's output spectrum from the analysed input spectra. A phase vocoder
// whose output phases propagate across neighbouring bins: every output bin takes the magnitude
// predicted from the input, and its phase from neighbouring output bins (those below already final
// for this block, those above still carrying the previous block's output advanced by the input's
// phase change over one interval), each corrected by the input's phase relation between the two
// positions, so that partials stay coherent in time and across frequency. A channel-linking rule
// keeps the phase differences between channels as they are in the input.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stretch_dsp/spectral_stretcher.h"

namespace stretch_dsp {
namespace {

// Complex arithmetic written out: plain f32 without the library's NaN recovery paths.
inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// The result carries the phase of a minus the phase of b and the product of their magnitudes. With
// the first argument as a new value and the second as an old one, it is the phase turned between
// them.
inline Complex mul_conj(Complex a, Complex b) {  // a x conj(b)
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
inline Complex scale(Complex a, float s) { return {a.real() * s, a.imag() * s}; }
inline float norm2(Complex a) { return a.real() * a.real() + a.imag() * a.imag(); }

// floor(p) as a band index; positions far outside any band list (or NaN) map to an index that
// every caller treats as outside.
inline int64_t floor_index(float p, float& fraction) {
    // The negated test also catches NaN, since a comparison with NaN is false. The index is -2
    // rather than -1 because callers read the bin above as well: from -1 that would be bin 0, a
    // real band, while -2 leaves both outside.
    if (!(std::fabs(p) < 1e9f)) {
        fraction = 0.0f;
        return -2;
    }
    const float f = std::floor(p);
    fraction = p - f;
    return static_cast<int64_t>(f);
}

}  // namespace

// Fills in, for each output bin, the fractional input bin it is read from and the slope of that
// mapping. Bins outside the peaks are shifted rigidly with the nearest end peak; between two peaks
// the shift blends smoothly from one to the other. The peaks are expected in ascending output
// order.
void map_bins_from_peaks(const std::vector<SpectralPeak>& peaks, std::vector<BinMapEntry>& bin_map) {
    const auto bands = static_cast<int64_t>(bin_map.size());
    // With no peaks there is nothing to anchor a shift, so each bin reads itself with slope 1.
    if (peaks.empty()) {
        for (int64_t k = 0; k < bands; ++k) bin_map[k] = {static_cast<float>(k), 1.0f};
        return;
    }
    auto clamp_index = [](float x) {
        return static_cast<int64_t>(std::clamp(x, -1e9f, 1e9f));
    };
    const SpectralPeak& first = peaks.front();
    // A first peak at input 10 and output 20 makes output bin 5 read input bin -5, which lies
    // outside the bands, where energy and spectrum read as zero.
    const int64_t below = std::min(clamp_index(std::ceil(first.output_bin)), bands);
    for (int64_t k = 0; k < below; ++k)
        bin_map[k] = {static_cast<float>(k) + first.input_bin - first.output_bin, 1.0f};
    for (size_t p = 0; p + 1 < peaks.size(); ++p) {
        const SpectralPeak& a = peaks[p];
        const SpectralPeak& b = peaks[p + 1];
        // Ranges run from the ceiling of one output position up to, but excluding, the ceiling of
        // the next, so neighbouring pairs share no bin. Two peaks with equal output positions give
        // an empty range, which also keeps d from being a zero divisor below.
        const int64_t from = std::max<int64_t>(0, clamp_index(std::ceil(a.output_bin)));
        const int64_t to = std::min(clamp_index(std::ceil(b.output_bin)), bands);
        for (int64_t k = from; k < to; ++k) {
            const float d = b.output_bin - a.output_bin;
            const float h = (static_cast<float>(k) - a.output_bin) / d;
            // g is the change of shift between the two peaks, blended by the smoothstep h * h * (3
            // - 2h); the gradient is its derivative plus 1. Peaks 10 to 20 and 20 to 40 (input to
            // output) give d = 20 and g = -10; output bin 30 has h = 0.5, so it reads input bin 30
            // - 10 - 5 = 15 with gradient 1 - 0.75 = 0.25.
            const float g = (b.input_bin - b.output_bin) - (a.input_bin - a.output_bin);
            bin_map[k] = {static_cast<float>(k) + a.input_bin - a.output_bin + g * h * h * (3.0f - 2.0f * h),
                          1.0f + g * 6.0f * h * (1.0f - h) / d};
        }
    }
    const SpectralPeak& last = peaks.back();
    // Truncation starts this loop at the bin at or just below the last peak, so for an output
    // position of 40.5 it replaces the blended entry of bin 40 with the plain shift.
    for (int64_t k = std::max<int64_t>(0, clamp_index(std::trunc(last.output_bin))); k < bands; ++k)
        bin_map[k] = {static_cast<float>(k) + last.input_bin - last.output_bin, 1.0f};
}

// Frequencies are in cycles per sample. A custom map takes precedence over multiplier and limit.
// Otherwise frequencies up to the limit are multiplied and those above it are moved by a constant,
// which joins without a jump: with multiplier 2 and limit 0.2, 0.2 becomes 0.4 and 0.3 becomes
// 0.5.
float SpectralStretcher::map_frequency(float f) const {
    if (frequency_map_) return frequency_map_(f);
    if (f > tonality_limit_) return (frequency_multiplier_ - 1.0f) * tonality_limit_ + f;
    return frequency_multiplier_ * f;
}

// Linear interpolation of one complex field between neighbouring bins. Neighbours outside the
// bands count as zero, so a position just beyond either edge fades out instead of reading another
// channel's row.
Complex SpectralStretcher::interp(size_t channel, Complex BandState::*field, float position) const {
    float t = 0.0f;
    const int64_t i = floor_index(position, t);
    const auto bands = static_cast<int64_t>(bands_);
    const BandState* row = band_states_.data() + channel * bands_;
    const Complex a = (i >= 0 && i < bands) ? row[i].*field : Complex{};
    const Complex b = (i + 1 >= 0 && i + 1 < bands) ? row[i + 1].*field : Complex{};
    return {a.real() + (b.real() - a.real()) * t, a.imag() + (b.imag() - a.imag()) * t};
}

// Runs one numbered piece of the spectral step. Each stage that applies takes its share of n and
// subtracts it before the next is tested, so the stages and their sizes must agree with the sum
// that start_block() stores in spectral_steps_. The order matters: energies and the bin map must
// be ready before predict(), and predict() must have covered all channels before output_bins().
void SpectralStretcher::process_spectrum(uint64_t n) {
    const size_t ch = channels_;
    if (new_input_) {
        if (n < ch) {
            phase_advance(n);
            return;
        }
        n -= ch;
    }
    if (remap_active_) {
        if (n < 3) {
            smooth_energies(static_cast<int>(n),
                            static_cast<float>(stft_.fft_size) / static_cast<float>(stft_.interval));
            return;
        }
        if (n == 3) {
            find_peaks();
            return;
        }
        n -= 4;
    }
    if (n == 0) {
        if (remap_active_) {
            map_bins_from_peaks(peaks_, bin_map_);
        } else {
            // Without remapping smooth_energies() has not run, so the bin energies are computed
            // here; in the other branch they already exist.
            for (BandState& state : band_states_) state.energy = norm2(state.input);
            for (size_t k = 0; k < bands_; ++k) bin_map_[k] = {static_cast<float>(k), 1.0f};
        }
        return;
    }
    n -= 1;
    // Formant correction rescales the bin energies in place, so it has to come before predict()
    // reads them.
    if (formant_active_) {
        if (n < 3) {
            correct_formants(static_cast<int>(n));
            return;
        }
        n -= 3;
    }
    if (n < ch) {
        predict(n);
        return;
    }
    n -= ch;
    if (n < 8) {
        output_bins(n);
        return;
    }
    n -= 8;
    // This has to come last: predict() still needs the older spectrum. The copy then serves the
    // next block as its reference, unless that block analyses a new one.
    if (new_input_ && n == 0)
        for (BandState& state : band_states_) state.prev_input = state.input;
}

// Rotates the carried output and the previous input by the phase a steady partial at each bin's
// frequency advances over one output interval.
void SpectralStretcher::phase_advance(size_t channel) {
    const float n = static_cast<float>(stft_.fft_size);
    const float r = static_cast<float>(stft_.interval);
    // Bin k lies at (k + 0.5) / n cycles per sample, hence a start at half a bin and a step of one
    // bin. With an interval of a quarter of the FFT size, bin 0 turns by pi / 4 and each further
    // bin by pi / 2 more. The loop multiplies up the rotation, so sine and cosine are computed
    // just twice per channel.
    const float start = 0.5f / n * r * 6.2831855f;
    const float step = (1.5f / n - 0.5f / n) * r * 6.2831855f;
    Complex rotation{std::cos(start), std::sin(start)};
    const Complex increment{std::cos(step), std::sin(step)};
    BandState* row = band_states_.data() + channel * bands_;
    for (size_t k = 0; k < bands_; ++k) {
        row[k].output = mul(row[k].output, rotation);
        row[k].prev_input = mul(row[k].prev_input, rotation);
        rotation = mul(rotation, increment);
    }
}

// Prepares one channel for output_bins(): stores the mapped input value and energy of each bin,
// and advances the previous block's output by the input's phase change. That advanced output is
// provisional; it serves as the upper neighbour of lower bins until its own bin is finished.
void SpectralStretcher::predict(size_t channel) {
    const auto bands = static_cast<int64_t>(bands_);
    BandState* row = band_states_.data() + channel * bands_;
    auto energy_at = [&](int64_t i) { return (i >= 0 && i < bands) ? row[i].energy : 0.0f; };
    for (size_t k = 0; k < bands_; ++k) {
        const BinMapEntry map = bin_map_[k];
        float t = 0.0f;
        const int64_t i = floor_index(map.input_bin, t);
        const float e0 = energy_at(i);
        // The energy is scaled by the slope of the map. A slope below zero, where the mapping
        // folds back, counts as zero, since an energy must not be negative when its square root is
        // taken later.
        const float e = std::max(map.gradient, 0.0f) * (e0 + (energy_at(i + 1) - e0) * t);
        BandPrediction& pred = prediction(channel, k);
        // The energy of the previous block must be read before it is overwritten, as the divisor
        // below needs both.
        const float old = pred.energy;
        pred.energy = e;
        pred.input = interp(channel, &BandState::input, map.input_bin);
        const Complex q = interp(channel, &BandState::prev_input, map.input_bin);
        const Complex z = mul_conj(pred.input, q);
        const Complex advanced = mul(row[k].output, z);
        // The product of carried output and z has the magnitude of three spectral values; dividing
        // by the larger energy brings it back to one. At a steady energy of 4 that is 2 * 4 / 4 =
        // 2. When the level falls from 4 to 1 it is 2 * 2 / 4 = 1. The small term avoids a
        // division by zero in silence.
        const float denominator = std::max(e, old) + 1e-15f;
        row[k].output = {advanced.real() / denominator, advanced.imag() / denominator};
    }
}

// Finishes one eighth of the bins for all channels. The eighths must run in ascending order,
// because each bin builds on the final outputs below it. Multiplying before dividing makes the
// ranges adjoin exactly: 100 bands split at 12, 25, 37 and so on up to 100.
void SpectralStretcher::output_bins(size_t eighth) {
    const auto bands = static_cast<int64_t>(bands_);
    const int64_t from = static_cast<int64_t>(eighth) * bands / 8;
    const int64_t to = static_cast<int64_t>(eighth + 1) * bands / 8;
    const float s = std::max(0.5f, time_factor_);
    const bool jitter = s > 2.0f;
    // Stretching by s multiplies the phase slope across frequency by s, so one output bin
    // corresponds to s input bins. Above a factor of 2 the spacing is instead drawn at random
    // between 4 - s and s, centred on 2: for s = 3 it lies between 1 and 3.
    const float v = (jitter ? 4.0f : 0.0f) - s;
    const float ratio = static_cast<float>(stft_.fft_size) / static_cast<float>(stft_.interval);
    // The FFT size in intervals, 4 when the interval is a quarter of it. It is the distance in
    // bins of the second, longer-range pair of neighbours.
    const auto hops = static_cast<int64_t>(std::clamp(std::round(ratio), 0.0f, 1e9f));
    const float w = static_cast<float>(hops);
    auto spacing = [&]() {
        if (!jitter) return s;
        const float u = static_cast<float>(random_() >> 8) * 0x1p-24f;
        return v + u * (s - v);
    };

    for (int64_t k = from; k < to; ++k) {
        size_t m = 0;
        // The strongest channel leads at this bin and the others follow its phase. The strict
        // comparison gives ties to the lowest channel.
        for (size_t j = 1; j < channels_; ++j)
            if (prediction(j, k).energy > prediction(m, k).energy) m = j;
        const Complex p = prediction(m, k).input;
        const float e = prediction(m, k).energy;

        Complex acc{};
        if (k >= 1) {
            const float q = spacing();
            const float bin = bin_map_[k].input_bin;
            // The neighbour's output phase plus the input's phase difference from the spaced
            // position up to this bin. Magnitudes are left in the products, so louder neighbours
            // weigh more in the sum.
            acc += mul(mul(band(m, k - 1).output, p), std::conj(interp(m, &BandState::input, bin - q)));
            if (k >= hops) acc += mul(mul(band(m, k - hops).output, p), std::conj(interp(m, &BandState::input, bin - w * q)));
        }
        if (k < bands - 1) {
            const float q = spacing();
            // For upper neighbours the same relation is taken downwards: their advanced output,
            // minus their own input phase, plus the input phase at the spaced position below them.
            acc += mul(mul_conj(band(m, k + 1).output, prediction(m, k + 1).input),
                       interp(m, &BandState::input, bin_map_[k + 1].input_bin - q));
            if (k < bands - hops)
                acc += mul(mul_conj(band(m, k + hops).output, prediction(m, k + hops).input),
                           interp(m, &BandState::input, bin_map_[k + hops].input_bin - w * q));
        }
        float energy = norm2(acc);
        // When the neighbours cancel or are silent there is no usable direction, so the bin takes
        // the phase of its own input. The added term keeps the division below finite when that is
        // zero too.
        if (energy <= 1e-15f) {
            acc = p;
            energy = norm2(p) + 1e-15f;
        }
        // The sum decides the phase alone; its length is replaced by the root of the predicted
        // energy. For acc = (3, 4) and e = 4 the factor is 2 / 5, giving (1.2, 1.6) with magnitude
        // 2.
        const Complex out = scale(acc, std::sqrt(e / energy));
        band(m, k).output = out;

        for (size_t j = 0; j < channels_; ++j) {
            if (j == m) continue;
            const BandPrediction& pred = prediction(j, k);
            // The phase of the lead output plus the input phase difference between this channel
            // and the lead. If the lead goes from 30 to 90 degrees, a channel at 50 goes to 110.
            // Its magnitude still comes from its own energy.
            Complex z = mul_conj(mul(out, pred.input), p);
            float zz = norm2(z);
            if (zz <= 1e-15f) {
                z = pred.input;
                zz = norm2(z) + 1e-15f;
            }
            band(j, k).output = scale(z, std::sqrt(pred.energy / zz));
        }
    }
}

// Step 0 sums the energies over the channels, so that they all share one set of peaks; steps 1 and
// 2 each smooth that sum once down and once up the bands.
void SpectralStretcher::smooth_energies(int step, float hops) {
    if (step == 0) {
        std::fill(energy_.begin(), energy_.end(), 0.0f);
        for (size_t c = 0; c < channels_; ++c)
            for (size_t k = 0; k < bands_; ++k) {
                BandState& state = band(c, k);
                state.energy = norm2(state.input);
                energy_[k] += state.energy;
            }
        smoothed_energy_ = energy_;
        smoothing_state_ = 0.0f;
        return;
    }
    // A one-pole filter whose width follows the hop ratio: 4 hops give a coefficient of 1 / 3.
    // Running it in both directions cancels the lag a single pass would add. The state passes on
    // from one step to the next.
    const float a = 1.0f / (0.5f * hops + 1.0f);
    float b = smoothing_state_;
    for (size_t k = bands_; k-- > 0;) {
        b += (smoothed_energy_[k] - b) * a;
        smoothed_energy_[k] = b;
    }
    for (size_t k = 0; k < bands_; ++k) {
        b += (smoothed_energy_[k] - b) * a;
        smoothed_energy_[k] = b;
    }
    smoothing_state_ = b;
}

// Each unbroken run of bins above the smoothed level becomes one peak, placed at its energy
// centroid: energies 1 and 3 in bins 10 and 11 give 10.75. The total cannot be zero, as each bin
// in the run exceeds a level that is itself not negative.
void SpectralStretcher::find_peaks() {
    peaks_.clear();
    const float n = static_cast<float>(stft_.fft_size);
    size_t k = 0;
    while (k < bands_) {
        if (!(energy_[k] > smoothed_energy_[k])) {
            ++k;
            continue;
        }
        float weighted = 0.0f, total = 0.0f;
        for (; k < bands_ && energy_[k] > smoothed_energy_[k]; ++k) {
            weighted += static_cast<float>(k) * energy_[k];
            total += energy_[k];
        }
        const float centroid = weighted / total;
        // The half bin is added before mapping and taken off afterwards because bin centres lie at
        // half-integer frequencies.
        const float f = (centroid + 0.5f) / n;
        peaks_.push_back({centroid, map_frequency(f) * n - 0.5f});
    }
}

// Step 0 builds the magnitude envelope of all channels, step 1 smooths it, and step 2 rescales
// each bin's energy by the ratio of the envelope at a shifted frequency to the envelope at its
// own.
void SpectralStretcher::correct_formants(int step) {
    const auto bands = static_cast<int64_t>(bands_);
    std::vector<float>& env = formant_envelope_;
    if (step == 0) {
        std::fill(env.begin(), env.end(), 0.0f);
        for (size_t c = 0; c < channels_; ++c)
            for (size_t k = 0; k < bands_; ++k) env[k] += band(c, k).energy;
        // The estimate reads the envelope while it still holds energies, so it must precede the
        // square root. A given base frequency is converted to bins: 1 / 128 at an FFT size of 4096
        // gives 31.5.
        formant_base_bins_ = formant_base_frequency_ > 0.0f
                                 ? static_cast<float>(stft_.fft_size) * formant_base_frequency_ - 0.5f
                                 : estimate_formant_base();
        for (size_t k = 0; k < bands_; ++k) env[k] = std::sqrt(env[k]);
        return;
    }
    if (step == 1) {
        const float a = 1.0f / (0.5f * formant_base_bins_ + 1.0f);
        float b = 0.0f;
        // Smoothing covers the bands alone and leaves the two extra cells at the end at the zero
        // set in step 0.
        for (int round = 0; round < 2; ++round) {
            for (int64_t k = bands - 1; k >= 0; --k) {
                b += (env[k] - b) * a;
                env[k] = b;
            }
            for (int64_t k = 0; k < bands; ++k) {
                b += (env[k] - b) * a;
                env[k] = b;
            }
        }
        return;
    }
    const float n = static_cast<float>(stft_.fft_size);
    for (int64_t k = 0; k < bands; ++k) {
        float f = (static_cast<float>(k) + 0.5f) / n;
        // The energies still sit at input bins here. With compensation, the level is taken where
        // the bin will land: under a multiplier of 2 a bin at f receives the envelope of 2f, so
        // the moved spectrum keeps the original envelope.
        if (formant_compensation_) f = map_frequency(f);
        float f2 = f * formant_frequency_factor_;
        if (tonality_limit_ < f2) f2 = (1.0f - formant_factor_) * tonality_limit_ + f;
        float x = n * f2 - 0.5f;
        float level = 0.0f;
        if (x >= 0.0f) {
            // At x = bands both cells read are the zero padding, so a bin whose source lies past
            // the top is silenced rather than read out of range.
            x = std::min(x, static_cast<float>(bands));
            float t = 0.0f;
            const int64_t i = floor_index(x, t);
            const float a = env[i];
            const float b = i + 1 < bands + 2 ? env[i + 1] : 0.0f;
            level = a + (b - a) * t;
        }
        // The envelope holds magnitudes, so the gain is squared for the energy: a ratio of 0.5
        // leaves a quarter. Channels get the same gain, which keeps their balance.
        const float ratio = level / (env[k] + 1e-30f);
        for (size_t c = 0; c < channels_; ++c) band(c, k).energy *= ratio * ratio;
    }
}

// A guess of the spacing of harmonics, in bins, from the three strongest local maxima of the summed
// energies, smoothed over blocks.
float SpectralStretcher::estimate_formant_base() {
    const std::vector<float>& env = formant_envelope_;
    // a, b and c hold the strongest maxima in descending order. They start at bin 0, so a maximum
    // must exceed the energy of that bin to be taken. On a flat top the last bin counts as the
    // maximum.
    int64_t a = 0, b = 0, c = 0;
    for (int64_t k = 1; k + 1 < static_cast<int64_t>(bands_); ++k) {
        if (!(env[k] >= env[k - 1] && env[k] > env[k + 1])) continue;
        if (!(env[k] > env[c])) continue;
        if (env[k] > env[a]) {
            c = b;
            b = a;
            a = k;
        } else if (env[k] > env[b]) {
            c = b;
            b = k;
        } else {
            c = k;
        }
    }
    auto refine = [](int64_t x, int64_t base) {
        const int64_t delta = std::llabs(x - base);
        if (base / 8 < delta && delta < 7 * base / 8) return base % delta;
        return base;
    };
    const float d = env[a];
    if (env[b] > 0.1f * d) {
        a = refine(b, a);
        if (env[c] > 0.01f * d) a = refine(c, a);
    }
    // Both sums decay alike and the position is weighted by its level, so loud blocks dominate and
    // silence does not pull the estimate. From zero, a = 20 with d = 4 gives 20 / 1; a silent
    // block then gives 15 / 0.75, still 20.
    formant_peak_sum_ += (static_cast<float>(a) * d - formant_peak_sum_) * 0.25f;
    formant_level_sum_ += (d - formant_level_sum_) * 0.25f;
    return formant_peak_sum_ / (formant_level_sum_ + 1e-30f);
}

}  // namespace stretch_dsp
