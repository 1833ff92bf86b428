#include "audio/spectrum.h"

namespace skiffdeck::audio {

// The analysis itself is not built yet: no frames are produced.
void SpectrumAnalyzer::process(std::span<const float>, uint16_t, uint32_t, uint64_t,
                               BoundedQueue<SpectrumFrame, kSpectrumQueueLimit>&) {}

void SpectrumAnalyzer::reset() {}

}  // namespace skiffdeck::audio
