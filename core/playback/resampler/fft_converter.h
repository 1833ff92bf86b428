// A synchronous sample-rate converter that works in FFT blocks.
//
// Every call takes a fixed chunk of input frames (interleaved f32) and converts every whole block
// that is then available; what is left waits inside for the next call. With g the rates' greatest
// common divisor, u = input_rate / g and n = ceil((chunk / sub_chunks) / u), a block is
// block_in = n * u input frames and yields exactly block_out = n * (output_rate / g) output frames,
// so a call yields between 0 and ceil(chunk / block_in) whole blocks. The output lags the input by
// block_out / 2 output frames (integer division): that start-up is the converter's delay.
//
// How blocks are converted: a run of blocks is zero-padded to N = j * u frames and transformed; the
// spectrum is multiplied by a Kaiser-windowed sinc low-pass whose stopband begins at half the
// lower of the two rates, and resized to M = j * (output_rate / g) bins (cut for a lower output
// rate, zero-extended for a higher one); the inverse transform of size M is then the run
// low-passed and resampled, and consecutive runs are overlap-added. Two channels share one complex
// transform (one in the real part, one in the imaginary part). The arithmetic is double precision
// throughout, so the float output is as clean as its own rounding allows. For a single block, j is
// the cheapest transform size that leaves room for the filter; the filter's length is bounded by
// the delay, which bounds how steep it can be when the input rate is far above the output rate.
// When a call completes two blocks, one larger transform pair converts both where that is cheaper
// than two small ones; the filter, and so the output, is the same either way.
//
// Thread: one owner at a time; nothing is shared. Errors are texts "fft converter <step>: <why>".
// Memory: everything is allocated at creation; process() and reset() allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "playback/resampler/mixed_radix_fft.h"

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
    // Blocks larger than this are refused: they would take memory out of all proportion. Every
    // rate pair whose reduced rates stay below it converts, whatever their prime factors (the FFT
    // transforms large primes as chirp convolutions); a block reaches it only where a rate above
    // 262 kHz shares almost no factor with the other, or where one rate is hundreds of times the
    // other.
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
    // One transform pair that converts `blocks` consecutive blocks at once.
    struct Transform {
        size_t blocks = 0;
        MixedRadixFft forward;  // N points
        MixedRadixFft inverse;  // M points
        // The filter and resize, both spectra in the transforms' own order: inverse position p
        // takes forward position source[p] times gain[p] (0 for the bins the resize leaves empty).
        std::vector<uint32_t> source;
        std::vector<double> gain_re;
        std::vector<double> gain_im;
    };

    FftConverter() = default;
    static Transform make_transform(size_t blocks, size_t fft_in, size_t fft_out, const std::vector<double>& taps);
    // Converts `t.blocks` blocks from interleaved `frames` into interleaved `out`.
    void convert(Transform& t, const float* frames, float* out);
    // Adds the transform output of channels c0 (and c0 + 1 when `pair`) to their accumulators and
    // emits the run's finished frames.
    void add_and_emit(size_t c0, bool pair, size_t length, size_t run_out, float* out);

    size_t channels_ = 0;
    size_t chunk_frames_ = 0;
    size_t block_in_ = 0;
    size_t block_out_ = 0;
    size_t out_shift_ = 0;  // output frames between a run's start and its transform's first sample
    LowpassDesign design_;
    std::vector<double> taps_;  // the low-pass as applied, in the forward transform's frame

    std::vector<Transform> transforms_;  // [k]: k + 1 blocks at once (one or two)
    std::vector<double> in_re_;   // the largest N: a run of two channels, zero-padded
    std::vector<double> in_im_;
    std::vector<double> out_re_;  // the largest M
    std::vector<double> out_im_;
    // Per channel, output frames being summed, from the offset on; a run emits its frames and
    // moves the offset past them. Values past offset + extent are 0. When the offset leaves less
    // than `room` (a run's reach) before the channel's end, the live frames move to the front.
    std::vector<double> accumulator_;
    size_t accumulator_stride_ = 0;
    size_t accumulator_room_ = 0;
    size_t accumulator_offset_ = 0;
    size_t accumulator_extent_ = 0;
    std::vector<float> carry_;  // interleaved input kept between calls (less than one block)
    size_t carry_frames_ = 0;
};

}  // namespace orrisong::playback
