// Short-time Fourier transform and window; see stft.h.
#include "stretch_dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace stretch_dsp {

// Rounds a quarter of the block up to a power of two c times 1 to 6 or 8, so the result is never
// shorter than the block and has no prime factors but 2, 3 and 5. A block of 5292 gives q = 1323,
// c = 256, size = 1536 and a result of 6144.
size_t fft_size_for_block(size_t block) {
    const size_t q = ((block + 1) / 2 + 1) / 2;
    size_t c = 1;
    while (c < q && c < 16) c *= 2;
    while (8 * c < q) c *= 2;
    const size_t r = q - 1 + c;
    // Seven times c would bring in another prime, so it goes up to eight: a block of 6400 has q =
    // 1600 and r / c = 7, and gives 8192 instead of 7168.
    const size_t size = (r / c == 7) ? 8 * c : r - (r % c);
    return 4 * size;
}

// Sums the power series, making each term from the one before: z = 2 adds 1, 1, 0.25, 0.0278 and
// 0.0017. Terms rise to a single peak and then fall, so the first one at or below 1e-4 can end the
// sum.
double bessel_i0(double z) {
    const double quarter_square = z * z / 4.0;
    double sum = 0.0, term = 1.0;
    for (int k = 0; term > 1e-4 && k < 100000; ++k) {
        sum += term;
        term = term * quarter_square / (double(k + 1) * double(k + 1));
    }
    return sum;
}

void Stft::configure(size_t in_ch, size_t out_ch, size_t block_frames, size_t extra, size_t window_interval) {
    if (block_frames == 0) throw std::invalid_argument("stft: empty block");
    in_channels = in_ch;
    out_channels = out_ch;
    block = block_frames;
    fft_size = fft_size_for_block(block);
    fft.setup(fft_size);
    ring_length = block + extra;
    bands = fft_size / 2;
    input_ring.assign(ring_length * in_channels, 0.0f);
    output_ring.assign(block * out_channels, 0.0f);
    weights.assign(block, 0.0f);
    // Analysis and synthesis share these spectra, hence room for the larger channel count.
    spectra.assign(std::max(in_channels, out_channels) * bands, Complex{});
    time_buffer.assign(fft_size, 0.0f);
    analysis_window.assign(block, 0.0f);
    synthesis_window.assign(block, 0.0f);
    // A block shorter than 4 frames still gets a hop of one frame for this first window.
    set_window(window_interval != 0 ? window_interval : std::max<size_t>(1, block / 4), WindowShape::ConfinedGaussian);
    reset(1.0f);
}

void Stft::set_window(size_t window_interval, WindowShape shape) {
    interval = window_interval;
    // Only the hop changes here; the windows stay normalised for the interval they were built
    // with.
    if (shape == WindowShape::IntervalOnly) return;
    if (interval == 0) throw std::invalid_argument("stft: empty window interval");
    const size_t b = block;
    analysis_offset = synthesis_offset = b / 2;
    const double ratio = double(b) / double(interval);
    for (size_t i = 0; i < b; ++i) {
        const double x = (2.0 * double(i) + 1.0) / double(b) - 1.0;
        double w;
        if (shape == WindowShape::ConfinedGaussian) {
            const double s = 0.3 / std::sqrt(ratio);
            const double k = 0.0625 / (s * s);
            // This h brings the window to zero at x = -1 and x = 1; the divisor below makes its
            // centre 1.
            const double h = std::exp(-k) / (std::exp(-9.0 * k) + std::exp(-k));
            w = (std::exp(-k * x * x) - h * (std::exp(-k * (x + 2) * (x + 2)) + std::exp(-k * (x - 2) * (x - 2)))) /
                (1.0 - 2.0 * h * std::exp(-4.0 * k));
        } else {
            // A ratio of 1 gives f = 2, so beta = 0 and a flat window; the floor of 2 keeps the
            // square root real for smaller ratios.
            double f = 8.0 / ((ratio + 3.0) * (ratio + 3.0)) + ratio + std::max(0.0, 3.0 - ratio) * 0.25;
            f = std::max(2.0, f);
            const double beta = std::numbers::pi * std::sqrt(f * f * 0.25 - 1.0);
            w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / bessel_i0(beta);
        }
        // A very long block over a very short interval asks for a Kaiser shape whose Bessel terms
        // overflow; such a configuration is refused rather than run with a NaN window.
        if (!std::isfinite(w)) throw std::domain_error("stft: window out of range");
        synthesis_window[i] = static_cast<float>(w);
    }
    // Normalise so that the squares at every hop phase sum to 1.
    for (size_t p = 0; p < interval && p < b; ++p) {
        // Values 0.3 and 0.4 at one phase have norm 0.5 and become 0.6 and 0.8, whose squares sum
        // to 1.
        double sum = 0.0;
        for (size_t i = p; i < b; i += interval) {
            const float v = synthesis_window[i];
            sum += double(v * v);
        }
        const double norm = std::sqrt(sum);
        if (norm > 0.0)
            for (size_t i = p; i < b; i += interval)
                synthesis_window[i] = static_cast<float>(double(synthesis_window[i]) / norm);
    }
    analysis_window = synthesis_window;
}

// Clears the signal but preloads the weights with what a steady run of earlier frames would have
// left, scaled by factor. The windows and interval must be set first.
void Stft::reset(float factor) {
    input_pos = block % ring_length;
    output_pos = 0;
    std::fill(input_ring.begin(), input_ring.end(), 0.0f);
    std::fill(output_ring.begin(), output_ring.end(), 0.0f);
    std::fill(spectra.begin(), spectra.end(), Complex{});
    std::fill(weights.begin(), weights.end(), 0.0f);
    accumulate_weights();
    // Going backwards, each slot adds a sum that is already complete: with block 6 and interval 2,
    // slot 3 takes in slot 5 before slot 1 takes in slot 3.
    if (interval < block)
        for (size_t i = block - interval; i-- > 0;) weights[i] += weights[i + interval];
    for (float& w : weights) w = factor * w + 1e-30f;
    advance_output(interval);
}

// Writes relative to input_pos without moving it, splitting at the ring's end: with length 10,
// slot 8 and count 5, two samples go to slots 8 and 9 and three to slots 0 to 2.
void Stft::write_input(size_t channel, size_t offset, size_t count, const float* samples) {
    float* ring = input_channel(channel);
    size_t slot = (input_pos + offset) % ring_length;
    while (count > 0) {
        const size_t run = std::min(count, ring_length - slot);
        std::copy(samples, samples + run, ring + slot);
        samples += run;
        count -= run;
        slot = 0;
    }
}

void Stft::analyse(size_t channel, size_t offset) { analyse(channel, offset, input_ring, input_pos); }

void Stft::analyse(size_t channel, size_t offset, const std::vector<float>& ring_copy, size_t ring_pos) {
    const float* ring = ring_copy.data() + channel * ring_length;
    const size_t n = fft_size, d = analysis_offset;
    // The frame ends offset samples before ring_pos. Adding two ring lengths keeps the unsigned
    // sum from wrapping: length 10, position 2, block 6 and offset 3 give slot 3.
    size_t slot = (ring_pos + 2 * ring_length - block - offset % ring_length) % ring_length;
    for (size_t j = 0; j < block; ++j) {
        const float s = ring[slot] * analysis_window[j];
        // The first half goes negated to the buffer's end, putting the window's centre at index 0.
        // synthesise() undoes both the move and the sign, so the two must change together.
        if (j < d) time_buffer[n - d + j] = -s;
        else time_buffer[j - d] = s;
        if (++slot == ring_length) slot = 0;
    }
    // The inverse transform also writes this buffer, so the gap between the halves must be cleared
    // for each frame.
    std::fill(time_buffer.begin() + (block - d), time_buffer.begin() + (n - d), 0.0f);
    fft.forward(time_buffer.data(), spectrum(channel));
}

void Stft::synthesise(size_t channel) {
    // All channels share one set of weights, so a frame is counted once, with channel 0; leaving
    // that channel out would leave the frame uncounted.
    if (channel == 0) accumulate_weights();
    fft.inverse(spectrum(channel), time_buffer.data());
    const size_t n = fft_size, d = synthesis_offset;
    float* out = output_channel(channel);
    size_t slot = output_pos;
    for (size_t j = 0; j < block; ++j) {
        const float t = j < d ? -time_buffer[n - d + j] : time_buffer[j - d];
        out[slot] += synthesis_window[j] * t;
        if (++slot == block) slot = 0;
    }
}

// Dividing by the weights removes the window overlap and the fft_size scale. Nothing is consumed:
// advance_output() must follow before the slots are reused.
void Stft::read_output(size_t channel, size_t offset, size_t count, float* out) const {
    const float* ring = output_ring.data() + channel * block;
    size_t slot = (output_pos + offset) % block;
    for (size_t j = 0; j < count; ++j) {
        out[j] = ring[slot] / weights[slot];
        if (++slot == block) slot = 0;
    }
}

void Stft::advance_output(size_t count) {
    // Taken before count is clamped: from position 2 in a block of 6, a count of 13 must end at 3,
    // not 2.
    const size_t end_pos = (output_pos + count % block) % block;
    count = std::min(count, block);  // a whole turn clears every slot already
    for (size_t c = 0; c < out_channels; ++c) {
        float* ring = output_channel(c);
        size_t slot = output_pos;
        for (size_t j = 0; j < count; ++j) {
            ring[slot] = 0.0f;
            if (++slot == block) slot = 0;
        }
    }
    size_t slot = output_pos;
    for (size_t j = 0; j < count; ++j) {
        weights[slot] = 1e-30f;
        if (++slot == block) slot = 0;
    }
    output_pos = end_pos;
}

void Stft::accumulate_weights() {
    // The analysis and synthesis windows share their centre, so their offset is 0.
    const float scale = static_cast<float>(fft_size);
    size_t slot = output_pos;
    for (size_t i = 0; i < block; ++i) {
        weights[slot] += analysis_window[i] * synthesis_window[i] * scale;
        if (++slot == block) slot = 0;
    }
}

// Pulls weights up towards the largest seen since start, so fading overlap is amplified less. With
// amount 0.5, weights 4 and 2 become 4 and 3.
void Stft::hold_weights(float amount, size_t start) {
    float m = 0.0f;
    for (size_t o = start; o < block; ++o) {
        float& w = weights[(output_pos + o) % block];
        m = std::max(m, w);
        w += (m - w) * amount;
    }
}

}  // namespace stretch_dsp
