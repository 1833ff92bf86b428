// Output limiter of the time-stretch stage. A frame whose peak, at the level the output will be
// played at (`gain`), exceeds 0.98 comes out with its peak at that level at most 0.98; the gain falls
// gradually over the frames output before it (look-ahead of L - 1 frames, L = 2 ms of frames) and
// recovers with an 80 ms release. Frames that stay below the ceiling come out unchanged, only
// delayed by L - 1 frames. `gain` enters only the peak test; it is not applied to the samples.
//
// Owned by one Stretcher and used by the thread that owns the playback stream; allocates only when
// created.
#pragma once

#include <cstdint>
#include <vector>

namespace orrisong::playback {

class PeakLimiter {
public:
    static constexpr float kCeiling = 0.98f;

    PeakLimiter(uint32_t rate, uint64_t channels);

    // One frame of `count` samples in; zero or one frame appended to `out`.
    void process_frame(const float* frame, uint64_t count, std::vector<float>& out);
    // Back to the state after creation, except `gain` and the delay-line contents (refilled before
    // they are read again).
    void reset();

    void set_gain(float gain) { gain_ = gain; }
    float gain() const { return gain_; }
    uint64_t window() const { return window_; }
    uint64_t filled() const { return filled_; }
    uint64_t channels() const { return channels_; }

private:
    struct MinimumEntry {
        uint64_t frame_index;
        float gain;
    };

    // Sliding-minimum queue of (frame index, gain): a fixed ring of L + 1 entries, gains increasing
    // from front to back.
    MinimumEntry& minima_at(uint64_t i) { return minima_[(minima_head_ + i) % minima_.size()]; }

    std::vector<float> delay_;  // L frames
    std::vector<MinimumEntry> minima_;
    uint64_t minima_head_ = 0;
    uint64_t minima_size_ = 0;
    std::vector<float> history_;  // the last L smoothed gains, indexed by frame index mod L
    uint64_t channels_;
    uint64_t window_;
    uint64_t filled_ = 0;
    uint64_t read_pos_ = 0;
    uint64_t frame_index_ = 0;
    double history_sum_;
    float smoothed_ = 1.0f;
    float release_;
    float gain_ = 1.0f;
};

}  // namespace orrisong::playback
