// A synchronous sample-rate converter that works in FFT blocks.
//
// Every call takes a fixed chunk of input frames (interleaved f32) and converts every whole block
// that is then available; what is left waits inside for the next call. With g the rates' greatest
// common divisor, u = input_rate / g and n = ceil((chunk / sub_chunks) / u), a block is
// block_in = n * u input frames and yields exactly block_out = n * (output_rate / g) output frames,
// so a call yields between 0 and ceil(chunk / block_in) whole blocks. The output lags the input by
// block_out / 2 output frames (integer division): that start-up is the converter's delay.
//
// How a block is converted: the block is zero-padded to N = j * u frames and transformed; the
// spectrum is multiplied by a Kaiser-windowed sinc low-pass whose stopband begins at half the
// lower of the two rates, and resized to M = j * (output_rate / g) bins (cut for a lower output
// rate, zero-extended for a higher one); the inverse transform of size M is then the block low-passed
// and resampled, and consecutive blocks are overlap-added. Two channels share one complex transform
// (one in the real part, one in the imaginary part). The arithmetic is double precision throughout,
// so the float output is as clean as its own rounding allows. j is the cheapest transform size that
// leaves room for the filter; the filter's length is bounded by the delay, which bounds how steep
// it can be when the input rate is far above the output rate.
//
// Thread: one owner at a time; nothing is shared. Errors are texts "fft converter <step>: <why>".
// Memory: everything is allocated at creation; process() and reset() allocate nothing.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <kissfft/kissfft.hh>

#include "common/result.h"

namespace orrisong::playback {

// What the converter's low-pass was designed for. Frequencies are in cycles per input frame.
struct LowpassDesign {
    double stopband_edge = 0;   // half the lower rate: nothing at or above it survives
    double passband_edge = 0;   // flat up to here
    double cutoff = 0;          // the sinc's cut-off, midway between the two edges
    double attenuation_db = 0;  // designed stopband attenuation
    double kaiser_beta = 0;
    double half_length = 0;     // the window's half width in input frames
};

class FftConverter {
public:
    // Names the converter in error texts.
    static constexpr const char* kLabel = "fft converter";
    // Rates whose ratio needs a transform with a larger prime factor are refused: the transform's
    // cost grows with its prime factors, and such ratios would convert slower than real time.
    static constexpr uint64_t kLargestPrimeFactor = 127;
    // Blocks larger than this are refused: they would take memory out of all proportion.
    static constexpr uint64_t kLargestBlock = uint64_t{1} << 18;

    static Result<FftConverter> create(uint32_t input_rate, uint32_t output_rate, size_t chunk_frames,
                                       size_t sub_chunks, size_t channels);

    // Input frames the next call takes (always the chunk).
    size_t input_frames_next() const { return chunk_frames_; }
    // The most output frames one call can give.
    size_t output_frames_max() const { return (chunk_frames_ + block_in_ - 1) / block_in_ * block_out_; }
    size_t channels() const { return channels_; }
    size_t block_in() const { return block_in_; }
    size_t block_out() const { return block_out_; }
    // Output frames of start-up before the first converted input frame.
    size_t delay_frames() const { return block_out_ / 2; }
    const LowpassDesign& lowpass() const { return design_; }

    // The low-pass's gain (dB) at `frequency` cycles per input frame, computed from its taps.
    double response_db(double frequency) const;

    // Converts one chunk: `input` holds exactly input_frames_next() * channels() values; the whole
    // blocks converted are written to the front of `output`. Returns the output frame count.
    Result<size_t> process(std::span<const float> input, std::span<float> output);

    // Forgets the input kept between calls and the overlap of earlier blocks.
    void reset();

private:
    using Complex = std::complex<double>;

    FftConverter() : forward_(1, false), inverse_(1, true) {}
    void convert_block(const float* frames, float* out);

    size_t channels_ = 0;
    size_t chunk_frames_ = 0;
    size_t block_in_ = 0;
    size_t block_out_ = 0;
    size_t fft_in_ = 0;    // N
    size_t fft_out_ = 0;   // M
    size_t kept_bins_ = 0;  // bins 0..kept_bins_-1 (and their mirrors) survive the resize
    size_t out_shift_ = 0;  // output frames between a block's start and its transform's first sample
    LowpassDesign design_;
    std::vector<double> taps_;       // the low-pass as applied, in the forward transform's frame
    std::vector<Complex> spectrum_;  // its transform for the kept bins, scaled for the inverse

    kissfft<double> forward_;
    kissfft<double> inverse_;
    std::vector<Complex> time_in_;   // N: one block of two channels, zero-padded
    std::vector<Complex> freq_in_;   // N
    std::vector<Complex> freq_out_;  // M: the resized spectrum (bins past the kept ones stay 0)
    std::vector<Complex> time_out_;  // M
    std::vector<double> accumulator_;  // per channel: out_shift_ + M output frames being summed
    size_t accumulator_stride_ = 0;
    std::vector<float> carry_;  // interleaved input kept between calls (less than one block)
    size_t carry_frames_ = 0;
};

}  // namespace orrisong::playback
