// What the decoder thread needs of an open track. The player's binding wraps the engine library's
// PlaybackStream; tests drive the decoder thread with scripted streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "playback/resampler/resampler.h"

namespace skiffdeck::audio {

class TrackStream {
public:
    virtual ~TrackStream() = default;

    virtual std::optional<uint64_t> duration_ms() const = 0;
    virtual std::optional<std::string> codec_label() const = 0;
    // Running totals, read together: compressed bytes read and source frames decoded.
    virtual uint64_t bytes_read() const = 0;
    virtual uint64_t frames_decoded() const = 0;
    // The source sample rate, 0 until known.
    virtual uint32_t source_sample_rate() const = 0;

    // One bounded decode step: appends whole frames of `device_channels` interleaved floats at
    // `device_rate` to `out`. Returns true once the stream has no more audio (samples appended with
    // the end are still valid), or a failure text.
    virtual orrisong::Result<bool> decode_next(std::vector<float>& out, std::vector<float>& scratch,
                                               uint32_t device_rate, uint16_t device_channels) = 0;
    // Repositions at or before `position_ms` and returns where the sound now begins: a stream lands
    // on the start of the packet that holds the position (up to a packet earlier, some 90 ms in a
    // FLAC file). Failures are logged by the stream, which then returns `position_ms`. reset()
    // follows.
    virtual uint64_t seek(uint64_t position_ms) = 0;
    // Forgets decoding state after a seek.
    virtual void reset() = 0;
    // A converter made ahead for the rates this stream will most likely need (see kLikelyTrackRate),
    // used where they are the ones it needs and dropped otherwise. A stream that converts nothing
    // drops it at once.
    virtual void give_converter_ahead(orrisong::playback::Resampler converter) { (void)converter; }
};

using TrackOpenResult = orrisong::Result<std::unique_ptr<TrackStream>>;

// Opens a track for decoding; the failure text reaches the user unchanged.
using TrackOpener = std::function<TrackOpenResult(const std::string& path)>;

// The open of `path` already under way, if there is one: the channel its result arrives on, handed
// out once. The decoder thread then waits on it as on one of its own open threads.
using PendingOpen = std::function<std::optional<orrisong::Receiver<TrackOpenResult>>(const std::string& path)>;

}  // namespace skiffdeck::audio
