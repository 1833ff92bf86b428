#include "audio/playback_shared.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace skiffdeck::audio {

float clamp_volume(float volume) {
    if (!std::isfinite(volume)) return 1.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

void PlaybackShared::reset(uint64_t position_ms) {
    position_base_ms.store(position_ms);
    samples_played.store(0);
    samples_queued.store(0);
    {
        std::lock_guard lock(spectrum.mutex);
        spectrum.entries.clear();
    }
    std::lock_guard lock(bitrates.mutex);
    bitrates.entries.clear();
}

uint64_t PlaybackShared::position_ms() const {
    uint64_t base = position_base_ms.load();
    uint32_t rate = sample_rate.load();
    if (rate == 0) return base;
    uint64_t frames = samples_played.load() / std::max<uint64_t>(channels.load(), 1);
    uint64_t ms = frames > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max()
                                                                        : frames * 1000;
    ms /= rate;
    return ms > std::numeric_limits<uint64_t>::max() - base ? std::numeric_limits<uint64_t>::max() : base + ms;
}

}  // namespace skiffdeck::audio
