#include "audio/playback_shared.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturating.h"

namespace skiffdeck::audio {

float clamp_volume(float volume) {
    if (!std::isfinite(volume)) return 1.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

uint64_t clamp_start_ms(uint64_t ms, std::optional<uint64_t> duration_ms) {
    if (duration_ms && *duration_ms >= 1) return std::min(ms, *duration_ms - 1);
    return ms;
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
    const uint64_t ms = orrisong::saturating_mul<uint64_t>(frames, 1000) / rate;
    return orrisong::saturating_add(base, ms);
}

}  // namespace skiffdeck::audio
