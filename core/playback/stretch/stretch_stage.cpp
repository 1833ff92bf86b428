/*
 * Replaces the samples one decode step appended to its output with time-stretched ones. When the
 * settings call for stretching, a step builds a Stretcher if none exists or the ratio differs,
 * updates the limiter's level, skips the resampler's start-up samples, pushes the rest and, once
 * drained, finishes the stage. The stretcher and the remaining trim live in the caller's state and
 * carry over between steps.
 */
#include "playback/stretch/stretch_stage.h"

#include <algorithm>
#include <cstddef>
#include <cmath>

namespace orrisong::playback {

bool stretch_stage_engaged(float speed, float pitch, bool preserve_pitch, uint32_t source_rate) {
    const bool speed_changed = std::fabs(speed - 1.0f) > 1.1920929e-7f;
    return ((preserve_pitch && speed_changed) || pitch != 0.0f) && source_rate != 0;
}

double stretch_ratio(float speed, uint32_t source_rate, uint32_t effective_rate) {
    return (double(speed) * double(source_rate)) / double(effective_rate);
}

Status run_stretch_stage(const StretchStageInput& input, StretchStageState& state, std::vector<float>& out,
                         size_t start_length) {
    if (!stretch_stage_engaged(input.speed, input.pitch, input.preserve_pitch, input.source_rate)) return {};

    const double ratio = stretch_ratio(input.speed, input.source_rate, input.effective_rate);
    if (!state.stretcher || state.stretcher->ratio() != ratio) {
        TRY(Stretcher stage, Stretcher::create(input.output_rate, input.output_channels, ratio));
        state.stretcher.emplace(std::move(stage));  // the old stage and its pending output go
        state.trim_samples = input.resampler_delay;
    }
    Stretcher& stage = *state.stretcher;
    if (std::isfinite(input.gain) && input.gain > 0.0f) stage.limiter().set_gain(input.gain);

    // Move this step's samples, less the resampler's start-up, into the staging list.
    start_length = std::min(start_length, out.size());
    const uint64_t produced = out.size() - start_length;
    // The trim can span steps: with 300 samples to skip and 200 produced, all 200 go and 100
    // remain for the next step.
    const uint64_t skip = std::min(produced, state.trim_samples);
    state.trim_samples -= skip;
    state.stretch_staging.assign(out.begin() + static_cast<std::ptrdiff_t>(start_length + skip), out.end());
    // push appends to `out`, so the raw samples are copied to staging and cut off here first.
    out.resize(start_length);

    TRY_VOID(stage.push(state.stretch_staging.data(), state.stretch_staging.size(), out));
    if (input.drained) TRY_VOID(stage.finish(out));
    return {};
}

void reset_stretch_stage(std::optional<Stretcher>& stretcher) {
    if (stretcher && !stretcher->reset()) stretcher.reset();
}

}  // namespace orrisong::playback
