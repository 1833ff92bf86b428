/*
 * Opens a file as a PlaybackStream behind the TrackStream interface and passes each decode step to
 * the engine library, turning the device's channel count into a speaker layout on the way.
 */
#include "audio/playback_track.h"

#include "playback/stream/decode.h"

namespace skiffdeck::audio {

using orrisong::playback::PlaybackStream;

orrisong::Result<std::unique_ptr<TrackStream>> PlaybackTrack::open(const std::string& path) {
    auto stream = PlaybackStream::open(path);
    if (!stream) return orrisong::fail(std::move(stream.error()));
    return std::unique_ptr<TrackStream>(new PlaybackTrack(std::move(*stream)));
}

orrisong::Result<bool> PlaybackTrack::decode_next(std::vector<float>& out, std::vector<float>& scratch,
                                                  uint32_t device_rate, uint16_t device_channels) {
    // Rebuilt only when the channel count changes or no layout exists yet, so a steady device
    // costs one comparison per step.
    if (device_channels != device_channels_ || device_layout_.empty()) {
        device_layout_ = orrisong::playback::layout_for_channel_count(device_channels);
        device_channels_ = device_channels;
    }
    return orrisong::playback::decode_next(stream_, out, scratch, device_rate, device_layout_);
}

TrackOpener playback_track_opener() { return [](const std::string& path) { return PlaybackTrack::open(path); }; }

}  // namespace skiffdeck::audio
