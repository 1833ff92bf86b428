// Spectrum analysis of the decoded samples, on the decoder thread: 32 bars from 30 Hz to 16 kHz,
// one 4096-point transform per analysed block, at most about 30 blocks per second of audio, with
// an automatic gain reference. Frames go to the spectrum queue of PlaybackShared, stamped with the
// sample position of the block's centre so that the GUI shows what is being heard.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/playback_shared.h"

namespace skiffdeck::audio {

inline constexpr size_t kSpectrumBlock = 4096;
inline constexpr size_t kSpectrumHop = 1024;
inline constexpr size_t kSpectrumBins = kSpectrumBlock / 2 + 1;

class SpectrumAnalyzer {
public:
    SpectrumAnalyzer();
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(SpectrumAnalyzer&&) noexcept;
    SpectrumAnalyzer& operator=(SpectrumAnalyzer&&) noexcept;

    // Takes newly decoded interleaved samples; `end_position` is the sample position just after them
    // (the scale of samples_queued). Analyses without the queue's lock and takes it only to push
    // the call's frames, so that the GUI thread, which takes it every frame, never waits for a
    // transform.
    void process(std::span<const float> samples, uint16_t channels, uint32_t sample_rate, uint64_t end_position,
                 BoundedQueue<SpectrumFrame, kSpectrumQueueLimit>& queue);
    // Restarts the block stream after a seek; the gain reference and levels stay.
    void reset();

    float gain_ref() const { return gain_ref_; }
    const std::array<float, kSpectrumBands>& levels() const { return levels_; }

private:
    void analyse(uint32_t sample_rate, uint64_t gap);
    void make_plan();

    struct Plan;
    std::unique_ptr<Plan> plan_;
    std::vector<float> mono_;
    std::vector<float> block_;
    std::vector<std::complex<float>> bins_;
    std::vector<float> window_;
    std::vector<SpectrumFrame> ready_;  // this call's frames, pushed together at its end
    std::array<float, kSpectrumBands> bands_{};
    std::array<float, kSpectrumBands> levels_{};
    std::optional<uint64_t> credit_;
    uint64_t since_last_ = 0;
    float gain_ref_ = 40.0f;
};

}  // namespace skiffdeck::audio
