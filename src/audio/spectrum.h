// Spectrum analysis of the decoded samples, on the decoder thread. Frames go to the spectrum queue
// of PlaybackShared, stamped with the sample position they describe.
#pragma once

#include <cstdint>
#include <span>

#include "audio/playback_shared.h"

namespace skiffdeck::audio {

class SpectrumAnalyzer {
public:
    // Takes newly decoded interleaved samples; `end_position` is the sample position just after them.
    void process(std::span<const float> samples, uint16_t channels, uint32_t sample_rate, uint64_t end_position,
                 BoundedQueue<SpectrumFrame, kSpectrumQueueLimit>& queue);
    // Restarts the block stream after a seek.
    void reset();
};

}  // namespace skiffdeck::audio
