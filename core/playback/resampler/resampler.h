// The resampler: converts the stream's mixed, interleaved f32 frames from the source rate to the
// device rate through the fixed-chunk FFT converter. It keeps the input that does not yet fill a
// converter call, counts frames in and out so that the end of a track is flushed to its exact
// length, and reports the converter's delay so that the caller can drop the start-up it causes.
//
// A stream holds it as std::optional<Resampler>: there is none when the two rates are equal, and
// the static forms below then pass samples through or do nothing.
//
// Thread: the thread that owns the playback stream; nothing is shared.
// Errors: texts "fft converter <step>: <why>", step "init", "in adapter", "process" or
// "out adapter"; the caller prefixes its own context. After a failed conversion the chunk it took
// is gone, frames_out does not count it, and the output keeps what earlier conversions appended.
// Memory: allocated at creation; conversion allocates only when the caller's output list grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "playback/resampler/fft_converter.h"

namespace orrisong::playback {

class Resampler {
public:
    // Frames the converter takes per call, and the sub-chunks its block size is derived from.
    static constexpr size_t kChunkFrames = 1024;
    static constexpr size_t kSubChunks = 2;

    // No resampler (not an error) when the rates are equal; an "init" error when either is 0.
    // `channels` must be at least 1.
    static Result<std::optional<Resampler>> create(uint32_t input_rate, uint32_t output_rate, uint32_t channels);
    // As create, but takes `ahead` (a resampler made by create before the rates were known, unused
    // since) where its rates and channels are these, which spares the making. `ahead` is empty
    // afterwards either way.
    static Result<std::optional<Resampler>> take_or_create(std::optional<Resampler>& ahead, uint32_t input_rate,
                                                           uint32_t output_rate, uint32_t channels);

    // Appends the converted frames of `input` to `output`; without a resampler appends `input` as is.
    static Status process(std::optional<Resampler>& resampler, std::span<const float> input, std::vector<float>& output);
    // Appends the delayed tail, so that the whole output (start-up included) is the exact length
    // for the input received plus the delay. Nothing without a resampler or before any input.
    static Status drain(std::optional<Resampler>& resampler, std::vector<float>& output);
    // Forgets all buffered input and the converter's history; counters return to 0.
    static void reset(std::optional<Resampler>& resampler);
    // Leading output values that are converter start-up; 0 without a resampler.
    static size_t delay_samples(const std::optional<Resampler>& resampler);

    Status process(std::span<const float> input, std::vector<float>& output);
    Status drain(std::vector<float>& output);
    void reset();
    size_t delay_samples() const { return converter_.delay_frames() * channels_; }

    uint32_t channels() const { return channels_; }
    uint64_t frames_in() const { return frames_in_; }
    uint64_t frames_out() const { return frames_out_; }
    uint32_t input_rate() const { return input_rate_; }
    uint32_t output_rate() const { return output_rate_; }
    const FftConverter& converter() const { return converter_; }
    // Interleaved input values waiting for the next converter call.
    size_t pending_values() const { return pending_.size(); }

private:
    Resampler(FftConverter converter, uint32_t input_rate, uint32_t output_rate, uint32_t channels);
    Status convert_chunk(std::span<const float> chunk, std::vector<float>& output);

    FftConverter converter_;
    std::vector<float> output_block_;  // the most output one converter call can give
    std::vector<float> pending_;       // input not yet handed to the converter (under one chunk)
    uint32_t channels_ = 0;
    uint64_t frames_in_ = 0;
    uint64_t frames_out_ = 0;
    uint32_t input_rate_ = 0;
    uint32_t output_rate_ = 0;
};

}  // namespace orrisong::playback
