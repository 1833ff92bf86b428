// Measures an ADTS (raw AAC) stream by walking its frame headers: the audio tag library reads the
// tags of such files but not their audio properties.
#pragma once

#include <cstdint>
#include <optional>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

// Up to this many bytes of junk may stand between the leading tags and the first frame.
inline constexpr uint64_t kMaxJunkBeforeFrames = 1024;

struct AdtsStreamInfo {
    std::optional<uint32_t> sample_rate;  // none when no frame was found
    std::optional<uint8_t> channels;      // none for a channel configuration of 0 (given in the stream)
    uint64_t frames = 0;                  // PCM frames (1024 per raw data block)
    uint64_t bytes = 0;                   // bytes of the ADTS frames

    FileProperties properties() const;
};

// Walks the frames from `start` (after at most kMaxJunkBeforeFrames bytes of junk) until the first
// byte that does not begin a frame. Read failures pass through.
audio_format::MediaResult<AdtsStreamInfo> measure_adts_stream(audio_format::BufferedSource& source, uint64_t start);

}  // namespace orrisong::tagio
