// What the FFmpeg-backed built-in readers and decoders share: the log bridge, error texts, the
// table between our codec ids and FFmpeg's, channel descriptions, and the codec parameters a
// built-in reader hands to the matching built-in decoder.
//
// Nothing here keeps mutable state except FFmpeg's process-wide log callback, installed once.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <optional>
#include <string>
#include <string_view>

#include "audio_format/media.h"

namespace orrisong::audio_format {

// FFmpeg's codec parameters as a built-in reader found them (extra data, block alignment and
// the other details its decoders want). Immutable once made; shared by the track record and the
// decoders built from it.
struct FrameworkCodecParams {
    AVCodecParameters* par = nullptr;

    FrameworkCodecParams();
    ~FrameworkCodecParams();
    FrameworkCodecParams(const FrameworkCodecParams&) = delete;
    FrameworkCodecParams& operator=(const FrameworkCodecParams&) = delete;
};

namespace framework {

// Routes FFmpeg's own log output to our logger (target "ffmpeg"); safe to call from any thread,
// installs the callback once. Every entry point into FFmpeg calls it first, so FFmpeg never
// writes to standard error itself.
void install_log_bridge();

// FFmpeg's description of an error code ("Invalid data found when processing input").
std::string error_text(int av_error);

// One codec of the table: our id, FFmpeg's id, the decoder's names, and for linear PCM the sample
// format its packets carry.
struct CodecEntry {
    CodecId id;
    AVCodecID av_id;
    const char* short_name;
    const char* long_name;
    std::optional<SampleFormat> pcm_format;
};

// Our codec id for an FFmpeg codec. Codecs outside the table get a private id (kForeignCodecBase
// plus FFmpeg's id) so that a track of a codec nobody decodes is still listed as a decodable track
// and refused where decoders are looked up; AV_CODEC_ID_NONE gives codec::kNull.
inline constexpr CodecId kForeignCodecBase = 0x80000000u;
CodecId codec_id_from_av(AVCodecID av_id);
const CodecEntry* codec_entry(CodecId id);
const CodecEntry* codec_entry_for_av(AVCodecID av_id);
// Every codec the built-in decoders handle, in registration order.
const CodecEntry* codec_table(size_t* count);

// Channel description of an FFmpeg layout: a position mask when FFmpeg's native order names
// only positions we know (its bit order is the channel-mask order), else a plain count.
Channels channels_from_layout(const AVChannelLayout& layout);
// FFmpeg layout for a channel description (native order for a mask, unspecified order otherwise).
void layout_from_channels(const Channels& channels, AVChannelLayout* out);

// Our codec parameters for an FFmpeg stream, keeping a copy of FFmpeg's for the built-in decoders.
AudioParams audio_params_from(const AVCodecParameters& par);

// The sample format our planes use for an FFmpeg sample format (S64 is widened to F64), or none.
std::optional<SampleFormat> sample_format_from_av(AVSampleFormat format);

}  // namespace framework
}  // namespace orrisong::audio_format
