// A container reader that only lists the tracks it was given: for tests of what callers make of a
// reader's tracks (default track, lengths, time bases) without a file behind them.
#pragma once

#include <string>
#include <vector>

#include "audio_format/interfaces.h"

namespace test_support {

class TrackListReader final : public orrisong::audio_format::ContainerReader {
public:
    explicit TrackListReader(std::vector<orrisong::audio_format::TrackRecord> tracks) : tracks_(std::move(tracks)) {}
    const orrisong::audio_format::ContainerInfo& format_info() const override { return info_; }
    const orrisong::audio_format::Chapter* chapters() const override { return nullptr; }
    orrisong::audio_format::MetadataQueue& metadata() override { return metadata_; }
    orrisong::audio_format::MediaResult<orrisong::audio_format::SeekOutcome> seek(
        const orrisong::audio_format::SeekRequest&) override {
        return orrisong::fail(orrisong::audio_format::MediaError::seek(orrisong::audio_format::SeekErrorKind::Unseekable));
    }
    const std::vector<orrisong::audio_format::TrackRecord>& tracks() const override { return tracks_; }
    orrisong::audio_format::MediaResult<bool> next_packet(orrisong::audio_format::MediaPacket&) override { return false; }
    orrisong::audio_format::SourcePtr into_source() override { return nullptr; }

private:
    orrisong::audio_format::ContainerInfo info_{"tracks", "Listed tracks", 0};
    orrisong::audio_format::MetadataQueue metadata_;
    std::vector<orrisong::audio_format::TrackRecord> tracks_;
};

}  // namespace test_support
