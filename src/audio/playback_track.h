// The player's binding of TrackStream over the engine library's PlaybackStream: what the decoder
// thread drives to play a real file. The device layout the stream mixes to is the default layout
// for the device's channel count.
//
// Thread: made on the track-open thread, then used by the decoder thread alone.
#pragma once

#include <memory>
#include <string>

#include "audio/track_stream.h"
#include "playback/stream/playback_stream.h"

namespace skiffdeck::audio {

class PlaybackTrack final : public TrackStream {
public:
    explicit PlaybackTrack(orrisong::playback::PlaybackStream stream) : stream_(std::move(stream)) {}

    // Opens `path` as the player does: the default DSD filter length, no DSD-over-PCM output.
    static orrisong::Result<std::unique_ptr<TrackStream>> open(const std::string& path);

    std::optional<uint64_t> duration_ms() const override { return stream_.duration_ms; }
    std::optional<std::string> codec_label() const override { return stream_.codec_label; }
    uint64_t bytes_read() const override { return stream_.packet_bytes; }
    uint64_t frames_decoded() const override { return stream_.decoded_frames; }
    uint32_t source_sample_rate() const override { return stream_.source_rate; }

    orrisong::Result<bool> decode_next(std::vector<float>& out, std::vector<float>& scratch, uint32_t device_rate,
                                       uint16_t device_channels) override;
    uint64_t seek(uint64_t position_ms) override { return stream_.seek(position_ms); }
    void reset() override { stream_.reset(); }
    void give_converter_ahead(orrisong::playback::Resampler converter) override {
        stream_.resampler_ahead = std::move(converter);
    }

    const orrisong::playback::PlaybackStream& stream() const { return stream_; }

private:
    orrisong::playback::PlaybackStream stream_;
    orrisong::playback::SpeakerLayout device_layout_;  // for device_channels_, made once
    uint16_t device_channels_ = 0;
};

// The opener the engine uses for real files.
TrackOpener playback_track_opener();

}  // namespace skiffdeck::audio
