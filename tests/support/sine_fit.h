// Helpers for tests and benchmarks that measure converted audio: interleaved sine generation and a
// least-squares sine fit that yields level, phase and THD+N (everything that is not the fitted sine).
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace test_support {

struct Tone {
    double frequency_hz = 0;
    double amplitude = 0;
};

// `frames` interleaved frames at `rate`; channel c carries tones[c] (amplitude 0: silence).
inline std::vector<float> interleaved_tones(const std::vector<Tone>& tones, double rate, size_t frames) {
    const size_t channels = tones.size();
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / rate;
            samples[i * channels + c] =
                static_cast<float>(tones[c].amplitude * std::sin(2.0 * std::numbers::pi * tones[c].frequency_hz * t));
        }
    }
    return samples;
}

struct SineFit {
    double amplitude = 0;
    double phase = 0;            // of a*sin(wt) + b*cos(wt) written as A*sin(wt + phase)
    double thd_plus_n_db = 0;    // residual power over the fitted sine's power
    double residual_rms = 0;
};

// Fits A*sin(2*pi*f*i/rate + phase) + dc to frames [begin, end) of channel `channel`, with frame
// index i counted from the start of `samples`.
inline SineFit fit_sine(const std::vector<float>& samples, size_t channels, size_t channel, double frequency_hz,
                        double rate, size_t begin, size_t end) {
    double s[3][3] = {};
    double r[3] = {};
    for (size_t i = begin; i < end; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate;
        const double basis[3] = {std::sin(w), std::cos(w), 1.0};
        const double y = samples[i * channels + channel];
        for (int a = 0; a < 3; ++a) {
            r[a] += basis[a] * y;
            for (int b = 0; b < 3; ++b) s[a][b] += basis[a] * basis[b];
        }
    }
    // Gaussian elimination on the 3x3 normal equations.
    double m[3][4];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) m[a][b] = s[a][b];
        m[a][3] = r[a];
    }
    for (int p = 0; p < 3; ++p) {
        for (int a = p + 1; a < 3; ++a) {
            const double f = m[a][p] / m[p][p];
            for (int b = p; b < 4; ++b) m[a][b] -= f * m[p][b];
        }
    }
    double x[3];
    for (int a = 2; a >= 0; --a) {
        double value = m[a][3];
        for (int b = a + 1; b < 3; ++b) value -= m[a][b] * x[b];
        x[a] = value / m[a][a];
    }
    double residual = 0;
    double signal = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate;
        const double sine = x[0] * std::sin(w) + x[1] * std::cos(w);
        const double e = samples[i * channels + channel] - sine - x[2];
        residual += e * e;
        signal += sine * sine;
    }
    SineFit fit;
    fit.amplitude = std::hypot(x[0], x[1]);
    fit.phase = std::atan2(x[1], x[0]);
    fit.thd_plus_n_db = 10.0 * std::log10(residual / signal);
    fit.residual_rms = std::sqrt(residual / static_cast<double>(end - begin));
    return fit;
}

inline double rms(const std::vector<float>& samples, size_t channels, size_t channel, size_t begin, size_t end) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(samples[i * channels + channel]) * samples[i * channels + channel];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

}  // namespace test_support
