// The decode step: `decode_next` advances a PlaybackStream by one bounded step. It reads and
// decodes at most one packet (or one block of DSD bytes), mixes it to the device's speaker layout,
// resamples it to the device rate, runs the time-stretch stage when the stream's settings engage it,
// and appends the result to the caller's list. At the end of the track the resampler's tail is
// appended once.
//
// A step is bounded: at most one decoded packet, at most 64 attempts that produce nothing (packets
// of other tracks, damaged packets, decoder resets) and at most 25 ms of such attempts, so that the
// calling thread can serve its commands between steps. A steady stream allocates nothing per step:
// the packet, the sample buffer, the scratch list and the caller's output list are reused.
//
// Thread: the thread that owns the stream (the player's decoder thread); no locks.
// Errors: texts "next_packet: ...", "decode fatal: ...", "codec init after a new stream: ...",
// "resampler tail: ...", "resampler init: ...", "resample: ...", the DSD branch's and the
// time-stretch stage's texts. Damaged packets, packets of other tracks and decoder resets are
// logged and skipped; an unexpected end of file within one packet of the declared end is the end of
// the track.
// Log target: "orrisong_core::playback::stream::decode".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "playback/stream/playback_stream.h"

namespace orrisong::playback {

inline constexpr std::string_view kDecodeLogTarget = "orrisong_core::playback::stream::decode";

// Limits of one step: a step must stay short while a damaged file, or a stretch of packets of
// another track, yields nothing, so that the decoder thread can answer its commands in time.
inline constexpr uint32_t kMaxIdleAttempts = 64;
inline constexpr uint32_t kStepBudgetMs = 25;
// Decoding after a seek begins this far before the landing packet (see seek.cpp).
inline constexpr uint64_t kOpusPrerollMs = 80;
inline constexpr uint64_t kMp3PrerollFrames = 12;

// The stream's speed, pitch and preserve-pitch values, copied at the start of every step.
struct StretchSettings {
    float speed = 1.0f;   // 1.0 = normal
    float pitch = 0.0f;   // semitones
    bool preserve_pitch = false;
};

// The rate at which the source is declared to the resampler. A pitch shift is a change of that rate
// (rounded to a multiple of 10, at least 10); without one, a speed change that does not preserve
// the pitch scales it (at least 1). With the defaults it is `rate` itself (1 for a rate of 0).
uint32_t effective_source_rate(const StretchSettings& settings, uint32_t rate);

// Resamples `input` onto the end of `out` (copies it without a resampler), dropping what is left of
// the stream's resampler_trim from the front of what it adds.
Status resample_into(PlaybackStream& stream, std::span<const float> input, std::vector<float>& out);

// Receives the tag texts a stream carries inside its data (a title and the joined artists of a
// network stream). Nothing in the player installs one.
struct TagListener {
    // Called with (title, artists).
    std::function<void(std::optional<std::string>, std::optional<std::string>)> callback;
    bool started = false;        // the step has made its first refresh
    bool seen_revision = false;  // the metadata queue held a revision at the last refresh
};

// Hands the newest revision's title and artists to the listener; both none when the queue is
// empty, or when it still holds the one revision the listener saw last time.
void refresh_stream_tags(TagListener& listener, audio_format::MetadataQueue& queue);

// At most 512 bytes (cut at a character boundary), control characters as spaces, trimmed; none when
// no letter or digit remains.
std::optional<std::string> sanitize_tag_text(std::string_view text);

// One decode step. Appends whole frames in the order of `device_layout` at `device_rate` to `out`
// (never touching what it already holds) and returns whether the track has ended. `scratch` is a
// working list whose contents mean nothing afterwards.
Result<bool> decode_next(PlaybackStream& stream, std::vector<float>& out, std::vector<float>& scratch,
                         uint32_t device_rate, const SpeakerLayout& device_layout);

// The DSD branch of the step: reads one block of DSD bytes, converts, mixes and resamples it.
// Returns whether the data has ended; the caller finishes the step.
Result<bool> decode_dsd_block(PlaybackStream& stream, DsdSource& source, std::vector<float>& out,
                              std::vector<float>& scratch, uint32_t device_rate, const SpeakerLayout& device_layout,
                              const StretchSettings& settings);

}  // namespace orrisong::playback
