// Short-time Fourier analysis and overlap-add resynthesis for the spectral stretcher.
// Analysis turns the `block` most recent input frames of one channel (ending a chosen number of
// frames before the write position) into `bands` complex values at half-integer frequencies;
// synthesis adds a channel's windowed inverse transform into the output ring; reading divides the
// output ring by a weight ring that holds the summed window products, so that overlapping blocks
// reconstruct the signal at any hop. Rings are channel-major; positions are absolute slot indexes.
// Everything is sized by configure(); analysis, synthesis and reading allocate nothing.
// One Stft belongs to one stretcher and is used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stretch_dsp/fft.h"

namespace stretch_dsp {

// FFT size for a block: 4 x (a quarter of the block rounded up to a multiple of a power of two c with
// 8c >= the quarter, 7c raised to 8c), so at least the block and of the form 2^k x 1, 3 or 5.
size_t fft_size_for_block(size_t block);

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double z);

enum class WindowShape : int { IntervalOnly = 0, ConfinedGaussian = 1, Kaiser = 2 };

struct Stft {
    size_t in_channels = 0;
    size_t out_channels = 0;
    size_t block = 0;
    size_t ring_length = 0;
    size_t fft_size = 0;
    size_t bands = 0;
    size_t interval = 0;
    std::vector<float> analysis_window;
    std::vector<float> synthesis_window;
    size_t analysis_offset = 0;
    size_t synthesis_offset = 0;
    std::vector<Complex> spectra;  // channel-major, bands per channel
    std::vector<float> time_buffer;
    size_t input_pos = 0;
    std::vector<float> input_ring;  // ring_length per channel
    size_t output_pos = 0;
    std::vector<float> output_ring;  // block per channel
    std::vector<float> weights;      // block
    RealTransform fft;

    // window_interval 0 means block / 4.
    void configure(size_t in_ch, size_t out_ch, size_t block_frames, size_t extra, size_t window_interval);
    void set_window(size_t window_interval, WindowShape shape);
    // Clears rings and spectra and prefills the weights with `factor` times the steady-state sum of
    // the window products of earlier hops.
    void reset(float factor);
    // Copies samples into the input ring from slot input_pos + offset; input_pos is left alone.
    void write_input(size_t channel, size_t offset, size_t count, const float* samples);
    void analyse(size_t channel, size_t offset);
    // The same, reading a copy of the input ring (contents and write position).
    void analyse(size_t channel, size_t offset, const std::vector<float>& ring, size_t ring_pos);
    void synthesise(size_t channel);
    void read_output(size_t channel, size_t offset, size_t count, float* out) const;
    void advance_output(size_t count);
    void accumulate_weights();
    void hold_weights(float amount, size_t start);

    Complex* spectrum(size_t channel) { return spectra.data() + channel * bands; }
    float* input_channel(size_t channel) { return input_ring.data() + channel * ring_length; }
    float* output_channel(size_t channel) { return output_ring.data() + channel * block; }
};

}  // namespace stretch_dsp
