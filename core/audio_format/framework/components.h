// The FFmpeg components the built-in entries use. The lean FFmpeg build (core/ffmpeg.cmake) enables
// exactly these; the list here is what its test checks the linked FFmpeg against, so a built-in
// that names a component the build left out fails that test instead of refusing files at run time.
#pragma once

#include <string>
#include <vector>

#include "audio_format/framework/ffmpeg_support.h"

namespace orrisong::audio_format::framework {

struct FfmpegComponents {
    std::vector<std::string> demuxers;           // by FFmpeg's input format name
    std::vector<AVCodecID> parsers;              // codecs whose parser a demuxer runs over the packets
    std::vector<AVCodecID> decoders;             // looked up by codec id
    std::vector<std::string> bitstream_filters;  // by name
};

// Every component of the built-in readers (their demuxers, the parsers those run, and the decoders
// of the readers that decode a few frames to learn their stream's format), of the built-in decoder
// table, and of the decoders our own Monkey's Audio and AAC decoders borrow.
FfmpegComponents ffmpeg_components();

}  // namespace orrisong::audio_format::framework
