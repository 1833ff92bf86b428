/*
 * Turns the counters shared by the audio threads into the position being heard. samples_heard()
 * takes what the device has yet to play off the samples handed out, and position_ms() adds the
 * rest, as milliseconds, to the base set by reset(). The atomics are loaded one by one, not as a
 * snapshot, so the subtractions are bounded against wrapping.
 */
#include "audio/playback_shared.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturating.h"

namespace skiffdeck::audio {

float clamp_volume(float volume) {
    // std::clamp would let NaN through, as its comparisons with NaN are false.
    if (!std::isfinite(volume)) return 1.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

uint64_t clamp_start_ms(uint64_t ms, std::optional<uint64_t> duration_ms) {
    // Stays 1 ms short of the end: 9000 in a 5000 ms track gives 4999. An unknown or zero duration
    // sets no limit.
    if (duration_ms && *duration_ms >= 1) return std::min(ms, *duration_ms - 1);
    return ms;
}

void PlaybackShared::reset(uint64_t position_ms, uint64_t landed_ms) {
    // The lead first: once the App sees the new base, the position counts from where it landed.
    position_lead_ms.store(position_ms - std::min(landed_ms, position_ms));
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
    const uint64_t base = position_base_ms.load();
    // A reset() between the two loads can pair the old base with a larger new lead.
    const uint64_t lead = std::min(position_lead_ms.load(), base);
    uint32_t rate = sample_rate.load();
    if (rate == 0) return base - lead;
    uint64_t frames = samples_heard() / std::max<uint64_t>(channels.load(), 1);
    // Multiplying first keeps the fraction of a second: 22050 frames at 44100 Hz give 500 ms.
    const uint64_t ms = orrisong::saturating_mul<uint64_t>(frames, 1000) / rate;
    return orrisong::saturating_add(base - lead, ms);
}

uint64_t PlaybackShared::unheard_samples(std::chrono::steady_clock::time_point now) const {
    const uint64_t unheard = device_unheard.load();
    const int64_t at_ns = device_clock_ns.load();
    if (at_ns == 0 || unheard == 0) return unheard;
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (now_ns <= at_ns) return unheard;
    // What the device has played since its last word, at its rate.
    const uint64_t rate = sample_rate.load();
    const uint64_t width = std::max<uint64_t>(channels.load(), 1);
    // 10 ms at 48000 Hz stereo is 960 samples. In 64 bits the product would overflow after about
    // 53 hours at that format.
    const unsigned __int128 played = static_cast<unsigned __int128>(now_ns - at_ns) * rate * width / 1000000000u;
    return played >= unheard ? 0 : unheard - static_cast<uint64_t>(played);
}

uint64_t PlaybackShared::samples_heard() const {
    const uint64_t played = samples_played.load();
    const uint64_t unheard = unheard_samples();
    // Just after a reset the device may still hold more samples than have been counted since.
    return played > unheard ? played - unheard : 0;
}

}  // namespace skiffdeck::audio
