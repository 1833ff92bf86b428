/*
 * Cuts input of any length into the chunk the FFT converter asks for and appends what comes back
 * to the caller's vector. A partial chunk waits in pending_ and goes ahead of the next input, so
 * sample order holds across calls. The running frame counts let drain work out how much silence to
 * push through at the end of a track. The counts carry on after a drain, so reset must come before
 * the same object takes a new track.
 */
#include "playback/resampler/resampler.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "common/saturating.h"

namespace orrisong::playback {

namespace {

std::string adapter_failure(const char* step, const std::string& why) {
    return std::string(FftConverter::kLabel) + " " + step + ": " + why;
}


}  // namespace

// Members initialise in declaration order: converter_ is ready when output_block_ is sized from
// it, but channels_ is not yet, hence the parameter `channels` in that product.
Resampler::Resampler(FftConverter converter, uint32_t input_rate, uint32_t output_rate, uint32_t channels)
    : converter_(std::move(converter)),
      output_block_(converter_.output_frames_max() * channels, 0.0f),
      channels_(channels),
      input_rate_(input_rate),
      output_rate_(output_rate) {
    pending_.reserve(2 * kChunkFrames * channels);
}

Result<std::optional<Resampler>> Resampler::create(uint32_t input_rate, uint32_t output_rate, uint32_t channels) {
    if (input_rate == output_rate) return std::optional<Resampler>{};
    TRY(FftConverter converter, FftConverter::create(input_rate, output_rate, kChunkFrames, kSubChunks, channels));
    return std::optional<Resampler>(Resampler(std::move(converter), input_rate, output_rate, channels));
}

Result<std::optional<Resampler>> Resampler::take_or_create(std::optional<Resampler>& ahead, uint32_t input_rate,
                                                            uint32_t output_rate, uint32_t channels) {
    std::optional<Resampler> taken = std::exchange(ahead, std::nullopt);
    // A resampler that does not match is destroyed on return, and create then decides afresh,
    // including the empty result for equal rates.
    if (taken && input_rate != output_rate && taken->input_rate_ == input_rate && taken->output_rate_ == output_rate &&
        taken->channels_ == channels)
        return taken;
    return create(input_rate, output_rate, channels);
}

Status Resampler::process(std::optional<Resampler>& resampler, std::span<const float> input, std::vector<float>& output) {
    if (!resampler) {
        output.insert(output.end(), input.begin(), input.end());
        return {};
    }
    return resampler->process(input, output);
}

Status Resampler::drain(std::optional<Resampler>& resampler, std::vector<float>& output) {
    return resampler ? resampler->drain(output) : Status{};
}

void Resampler::reset(std::optional<Resampler>& resampler) {
    if (resampler) resampler->reset();
}

// Counts interleaved values, not frames: a delay of 600 frames in stereo gives 1200. The decode
// step loads this into resampler_trim and drops that many values.
size_t Resampler::delay_samples(const std::optional<Resampler>& resampler) {
    return resampler ? resampler->delay_samples() : 0;
}

Status Resampler::convert_chunk(std::span<const float> chunk, std::vector<float>& output) {
    if (chunk.size() != converter_.input_frames_next() * channels_) {
        return fail(adapter_failure("in adapter", std::to_string(chunk.size()) + " values are not " +
                                                      std::to_string(converter_.input_frames_next()) + " frames of " +
                                                      std::to_string(channels_) + " channels"));
    }
    const size_t largest = converter_.output_frames_max() * channels_;
    if (output_block_.size() < largest) output_block_.resize(largest, 0.0f);
    TRY(size_t frames, converter_.process(chunk, output_block_));
    const size_t values = frames * channels_;
    // Must precede the copy, whose end iterator would otherwise lie past the block.
    if (values > output_block_.size()) {
        return fail(adapter_failure("out adapter", std::to_string(frames) + " frames do not fit the output block"));
    }
    output.insert(output.end(), output_block_.begin(), output_block_.begin() + static_cast<std::ptrdiff_t>(values));
    // Reached only after the values are appended, so frames_out_ matches what the caller received.
    frames_out_ += frames;
    return {};
}

Status Resampler::process(std::span<const float> input, std::vector<float>& output) {
    const size_t chunk = converter_.input_frames_next() * channels_;
    // Counted on arrival, so frames still waiting in pending_, or lost in a failed conversion, are
    // part of the length drain aims for.
    frames_in_ += input.size() / channels_;
    size_t used = 0;
    auto keep_rest = [&] { pending_.insert(pending_.end(), input.begin() + static_cast<std::ptrdiff_t>(used), input.end()); };

    // Input left from earlier calls goes first: fill it to a whole chunk and convert it.
    while (!pending_.empty()) {
        if (pending_.size() < chunk) {
            const size_t take = std::min(chunk - pending_.size(), input.size() - used);
            pending_.insert(pending_.end(), input.begin() + static_cast<std::ptrdiff_t>(used),
                            input.begin() + static_cast<std::ptrdiff_t>(used + take));
            used += take;
            if (pending_.size() < chunk) return {};
        }
        Status converted = convert_chunk(std::span<const float>(pending_.data(), chunk), output);
        // Erased before the result is checked, so a failed chunk is not retried by the next call.
        // On failure keep_rest may leave several chunks here, which is why this is a loop.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(chunk));
        if (!converted) {
            keep_rest();
            return converted;
        }
    }
    // Then whole chunks straight from the input, without copying them into `pending_` first.
    while (input.size() - used >= chunk) {
        Status converted = convert_chunk(input.subspan(used, chunk), output);
        used += chunk;
        if (!converted) {
            keep_rest();
            return converted;
        }
    }
    keep_rest();
    return {};
}

// Example: 1024 frames from 44100 to 48000 make 1114.56, so `expected` is 1115. The target is
// fixed before the loop because process counts the silence in frames_in_ too.
Status Resampler::drain(std::vector<float>& output) {
    if (frames_in_ == 0) return {};
    // The exact output length for the input received, rounded half up, plus the delay.
    const unsigned __int128 expected =
        (static_cast<unsigned __int128>(frames_in_) * output_rate_ + input_rate_ / 2) / input_rate_;
    const uint64_t target = saturate_to_u64(expected + converter_.delay_frames());
    const uint64_t chunk = std::max<uint64_t>(converter_.input_frames_next(), 1);
    // A bound on silence chunks, so that a converter that stopped producing cannot hold us here.
    const unsigned __int128 input_for_target = static_cast<unsigned __int128>(target) * input_rate_ / output_rate_;
    const uint64_t bound = saturate_to_u64(2 * input_for_target / chunk);
    // Near the top of the range, adding 8 would wrap to a tiny number of passes.
    uint64_t passes = bound > std::numeric_limits<uint64_t>::max() - 8 ? bound : bound + 8;

    const std::vector<float> silence(chunk * channels_, 0.0f);
    const size_t start = output.size();
    while (frames_out_ < target && passes > 0) {
        // With 300 of 1024 frames pending, 724 silent frames complete the chunk and 300 stay
        // behind, so a pass makes one conversion.
        TRY_VOID(process(silence, output));
        --passes;
    }
    if (frames_out_ > target) {
        const uint64_t excess = (frames_out_ - target) * channels_;
        // Limits the cut to what this call appended; earlier output stays untouched.
        const size_t removable = output.size() - start;
        output.resize(output.size() - static_cast<size_t>(std::min<uint64_t>(excess, removable)));
        frames_out_ = target;
    }
    return {};
}

// output_block_ needs no clearing, since convert_chunk copies just the frames the converter
// reports.
void Resampler::reset() {
    converter_.reset();
    pending_.clear();
    frames_in_ = 0;
    frames_out_ = 0;
}

}  // namespace orrisong::playback
