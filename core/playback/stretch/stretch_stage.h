// The decode step's use of the time-stretch stage: whether it is engaged, the stretch ratio, when a
// stage is built or replaced, and how the samples of one step go through it.
//
// The stage is engaged only when the stream's settings call for it (a speed other than 1 with the
// pitch preserved, or a pitch shift). With the defaults a playback stream opens with (speed 1,
// pitch 0, pitch not preserved) it is never engaged, no stage is built, and the decode step's
// output is left exactly as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "playback/stretch/stretcher.h"

namespace orrisong::playback {

// What one decode step knows when it reaches the stage (after the resampler and its end-of-stream
// drain).
struct StretchStageInput {
    float speed = 1.0f;          // the stream's playback speed factor
    float pitch = 0.0f;          // the stream's pitch shift in semitones
    float gain = 1.0f;           // the level the output will be played at
    bool preserve_pitch = false;
    uint32_t source_rate = 0;       // the stream's source rate
    uint32_t effective_rate = 0;    // the rate the source was declared at to the resampler
    uint32_t output_rate = 0;       // the decode step's output (device) rate
    uint64_t output_channels = 0;   // channels of the output layout
    uint64_t resampler_delay = 0;   // leading samples the resampler's start-up adds; 0 without one
    bool drained = false;           // this step drained the resampler at the end of the stream
};

// The stream-owned state the stage works on.
struct StretchStageState {
    std::optional<Stretcher> stretcher;
    uint64_t trim_samples = 0;          // leading resampled samples still to skip
    std::vector<float> stretch_staging;  // reused between steps
};

bool stretch_stage_engaged(float speed, float pitch, bool preserve_pitch, uint32_t source_rate);

// Input frames per output frame: (speed x source rate) / effective rate, in double.
double stretch_ratio(float speed, uint32_t source_rate, uint32_t effective_rate);

// Runs the stage over the samples the step appended to `out` past `start_length`: when engaged,
// they are replaced by the stage's output. Errors are the stage's texts.
Status run_stretch_stage(const StretchStageInput& input, StretchStageState& state, std::vector<float>& out,
                         size_t start_length);

// The stream's reset after a seek: a present stage goes back to its pre-roll; one whose reset fails
// is dropped without a report, and the next engaged step builds a new one.
void reset_stretch_stage(std::optional<Stretcher>& stretcher);

}  // namespace orrisong::playback
