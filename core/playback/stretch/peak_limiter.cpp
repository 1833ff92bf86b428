/*
 * Look-ahead peak limiter: each frame's peak becomes a gain, the lowest gain in a sliding window
 * is smoothed and averaged, and the result scales a frame held back by window_ - 1 frames. State
 * carries over between calls, so frames must arrive in stream order.
 */
#include "playback/stretch/peak_limiter.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <numeric>

namespace orrisong::playback {

// At 44100 Hz the window is floor(88.2) = 88 frames. minima_ has one spare place because a new
// entry is pushed before an expired one leaves.
PeakLimiter::PeakLimiter(uint32_t rate, uint64_t channels)
    : channels_(channels),
      window_(std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(0.002 * double(rate))))),
      history_sum_(double(window_)),
      release_(static_cast<float>(1.0 - std::exp(-1000.0 / (double(rate) * 80.0)))) {
    delay_.assign(window_ * channels_, 0.0f);
    minima_.resize(window_ + 1);
    history_.assign(window_, 1.0f);
}

void PeakLimiter::reset() {
    filled_ = 0;
    read_pos_ = 0;
    minima_head_ = minima_size_ = 0;
    frame_index_ = 0;
    smoothed_ = 1.0f;
    std::fill(history_.begin(), history_.end(), 1.0f);
    history_sum_ = double(window_);
}

void PeakLimiter::process_frame(const float* frame, uint64_t count, std::vector<float>& out) {
    count = std::min(count, channels_);
    float peak = 0.0f;
    for (uint64_t i = 0; i < count; ++i) {
        const float a = std::fabs(frame[i]);
        if (a > peak) peak = a;  // NaN never compares greater
    }
    // gain_ only scales the measured level; the samples pushed out are not multiplied by it.
    const float level = peak * gain_;
    const float g = level > kCeiling ? kCeiling / level : 1.0f;

    // Minimum of g over the last L frames, this one included.
    while (minima_size_ > 0 && minima_at(minima_size_ - 1).gain >= g) --minima_size_;
    // Gains rise strictly from front to back, so the front is the minimum.
    minima_at(minima_size_++) = {frame_index_, g};
    // With window_ 88 and frame_index_ 100, frames 13 to 100 count; the test keeps the subtraction
    // from wrapping early on.
    const uint64_t oldest = frame_index_ + 1 >= window_ ? frame_index_ + 1 - window_ : 0;
    while (minima_size_ > 0 && minima_at(0).frame_index < oldest) {
        minima_head_ = (minima_head_ + 1) % minima_.size();
        --minima_size_;
    }
    const float m = minima_size_ > 0 ? minima_at(0).gain : 1.0f;

    // Instant attack, exponential release toward 1.
    smoothed_ = std::min(m, smoothed_ + (1.0f - smoothed_) * release_);

    const uint64_t slot = frame_index_ % window_;
    history_sum_ += double(smoothed_) - double(history_[slot]);
    history_[slot] = smoothed_;
    if (slot == 0)  // re-summed once a window so that rounding cannot drift
        history_sum_ = std::accumulate(history_.begin(), history_.end(), 0.0,
                                       [](double sum, float v) { return sum + double(v); });
    ++frame_index_;

    const uint64_t write = (filled_ + read_pos_) % window_;
    std::copy(frame, frame + count, delay_.begin() + static_cast<std::ptrdiff_t>(write * channels_));
    if (filled_ + 1 < window_) {
        ++filled_;
        return;
    }
    // Each averaged gain was capped by a minimum that still covered the frame now leaving, so the
    // mean does not exceed that frame's own g, rounding aside.
    const auto a = static_cast<float>(history_sum_ / double(window_));
    const float* held = delay_.data() + read_pos_ * channels_;
    for (uint64_t i = 0; i < channels_; ++i) out.push_back(held[i] * a);
    read_pos_ = (read_pos_ + 1) % window_;
}

}  // namespace orrisong::playback
