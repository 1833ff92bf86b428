// The time-stretch stage of the playback stream: the last conversion of the decode step. It drives
// one spectral time-stretch instance (stretch_dsp.h) over the interleaved float samples that the
// channel mix and the resampler produced, and passes every output frame through a PeakLimiter.
//
// Pitch is changed by resampling and duration by stretching: the decode step presents the source to
// the resampler at a shifted rate for a pitch change, and this stage then stretches the resampled
// signal in time by `ratio` (input frames per output frame) to restore the requested speed.
//
// Life of a stage: pre-roll (collecting the library's input latency, no output) -> running (output
// trails input by the library's output latency, discarded at the start, and by L - 1 limiter frames)
// -> finished (after finish(); more input is not expected until a reset).
//
// Owned by the playback stream and used only by the thread that owns it; nothing is locked.
// Errors are plain texts that the decode step returns as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "playback/stretch/peak_limiter.h"

struct stretch_instance;

namespace orrisong::playback {

class Stretcher {
public:
    // Ratios outside this range are refused: a ratio near 0 would ask for an unbounded amount of
    // output per input frame, and the speeds and pitch shifts a player offers stay well inside it.
    static constexpr double kMinRatio = 1.0 / 32.0;
    static constexpr double kMaxRatio = 32.0;

    // `rate` and `channels` are the output (device) rate and channel count; `ratio` is input frames
    // per output frame (greater than 1 plays faster).
    static Result<Stretcher> create(uint32_t rate, uint64_t channels, double ratio);

    Stretcher(Stretcher&&) noexcept = default;
    Stretcher& operator=(Stretcher&&) noexcept = default;
    ~Stretcher() = default;

    // Appends the stage's output for `count` interleaved input samples to `out`.
    Status push(const float* input, uint64_t count, std::vector<float>& out);
    // The processing half of push(), also used by finish().
    Status process_block(const float* input, uint64_t count, std::vector<float>& out);
    // End of stream: appends the tail, so that the whole output is round(frames pushed / ratio) frames.
    Status finish(std::vector<float>& out);
    // After a seek: back to the pre-roll with the same instance.
    Status reset();

    double ratio() const { return ratio_; }
    uint64_t channels() const { return channels_; }
    uint32_t block() const { return block_; }
    uint32_t interval() const { return interval_; }
    PeakLimiter& limiter() { return limiter_; }
    const PeakLimiter& limiter() const { return limiter_; }
    uint64_t frames_pushed() const { return frames_pushed_; }
    uint64_t frames_delivered() const { return frames_delivered_; }
    bool preroll_done() const { return preroll_done_; }

private:
    struct Destroy {
        void operator()(stretch_instance* instance) const;
    };

    Stretcher(std::unique_ptr<stretch_instance, Destroy> handle, uint32_t rate, uint64_t channels, double ratio,
              uint32_t block, uint32_t interval);
    Status start_after_preroll();
    void limit_frames(uint64_t from_frame, uint64_t to_frame, std::vector<float>& out);

    std::vector<float> preroll_;
    std::vector<float> scratch_;
    PeakLimiter limiter_;
    std::unique_ptr<stretch_instance, Destroy> handle_;
    uint64_t channels_;
    double ratio_;
    uint32_t block_;
    uint32_t interval_;
    uint64_t input_latency_;   // frames
    uint64_t output_latency_;  // frames
    uint64_t latency_left_;
    uint64_t frames_pushed_ = 0;
    uint64_t frames_processed_ = 0;
    uint64_t frames_requested_ = 0;
    uint64_t frames_delivered_ = 0;
    bool preroll_done_ = false;
};

}  // namespace orrisong::playback
