// Measuring tones in test signals: generation, the strongest frequency, and levels.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "support/test_support.h"

namespace tone_analysis {

// Interleaved sine of `frames` frames on every channel.
inline std::vector<float> sine(double frequency, double rate, size_t frames, size_t channels, float amplitude = 0.5f) {
    std::vector<float> out(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(f) / rate));
        for (size_t c = 0; c < channels; ++c) out[f * channels + c] = v;
    }
    return out;
}

// One channel of an interleaved list, frames [first, first + count).
inline std::vector<float> channel_of(const std::vector<float>& interleaved, size_t channels, size_t channel,
                                     size_t first, size_t count) {
    std::vector<float> out;
    out.reserve(count);
    for (size_t f = first; f < first + count && (f * channels + channel) < interleaved.size(); ++f)
        out.push_back(interleaved[f * channels + channel]);
    return out;
}

// Magnitude of the Hann-windowed signal's spectrum at `frequency`.
inline double magnitude_at(const std::vector<float>& signal, double frequency, double rate) {
    double re = 0.0, im = 0.0;
    const size_t n = signal.size();
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        const double phase = 2.0 * std::numbers::pi * frequency * double(i) / rate;
        re += signal[i] * window * std::cos(phase);
        im -= signal[i] * window * std::sin(phase);
    }
    return std::hypot(re, im);
}

// The strongest frequency between `low` and `high`, searched coarsely and then to 0.1 Hz.
inline double dominant_frequency(const std::vector<float>& signal, double rate, double low, double high) {
    double best = low, best_magnitude = -1.0;
    for (double f = low; f <= high; f += 2.0) {
        const double m = magnitude_at(signal, f, rate);
        if (m > best_magnitude) best_magnitude = m, best = f;
    }
    const double centre = best;
    for (double f = centre - 2.0; f <= centre + 2.0; f += 0.1) {
        const double m = magnitude_at(signal, f, rate);
        if (m > best_magnitude) best_magnitude = m, best = f;
    }
    return best;
}

inline double rms(const std::vector<float>& signal) {
    double sum = 0.0;
    for (float v : signal) sum += double(v) * v;
    return signal.empty() ? 0.0 : std::sqrt(sum / double(signal.size()));
}

inline float peak(const std::vector<float>& signal) {
    float m = 0.0f;
    for (float v : signal) m = test_support::max_keeping_nan(m, std::fabs(v));
    return m;
}

}  // namespace tone_analysis
