// The built-in container readers: one FFmpeg demuxer behind the ContainerReader interface (see
// framework.h for what every reader guarantees).
#pragma once

#include <memory>
#include <vector>

#include "audio_format/framework/ffmpeg_support.h"
#include "audio_format/interfaces.h"

namespace orrisong::audio_format::framework {

// What sets one built-in reader apart from another.
enum class ReaderKind : uint8_t {
    Plain,
    Adts,  // checks every frame header for a new configuration; builds the AudioSpecificConfig
    Mp4,   // edit lists only with gapless playback
    Ogg,   // new chains bring their headers in-band
};

struct ReaderSpec {
    const ContainerInfo* info;
    const char* demuxer;              // FFmpeg's input format name, the only one allowed
    ReaderKind kind;
    std::vector<AVCodecID> codecs;    // the only decoders FFmpeg may open while it reads the headers
    // Raw streams (and FLAC, whose demuxer leaves STREAMINFO to its parser) state rate and channels
    // only in their frames: FFmpeg decodes a few to find them.
    // Containers with full headers skip that step (and never open a decoder while probing).
    bool read_stream_info = false;
    // The codecs whose parser FFmpeg's demuxer runs over the packets (for the build's component list;
    // the reader itself never names a parser).
    std::vector<AVCodecID> parsers;
};

// Opens the reader over `source` from its current position.
MediaResult<std::unique_ptr<ContainerReader>> open_ffmpeg_reader(const ReaderSpec& spec, SourcePtr source,
                                                                 ReaderSettings settings);

}  // namespace orrisong::audio_format::framework
