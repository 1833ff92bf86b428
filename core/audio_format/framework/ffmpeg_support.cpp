#include "audio_format/framework/ffmpeg_support.h"

extern "C" {
#include <libavutil/log.h>
}

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/log.h"

namespace orrisong::audio_format {

FrameworkCodecParams::FrameworkCodecParams() : par(avcodec_parameters_alloc()) {
    if (!par) std::abort();  // out of memory
}

FrameworkCodecParams::~FrameworkCodecParams() { avcodec_parameters_free(&par); }

namespace framework {
namespace {

log::Level level_for(int av_level) {
    if (av_level <= AV_LOG_ERROR) return log::Level::Error;
    if (av_level <= AV_LOG_WARNING) return log::Level::Warn;
    if (av_level <= AV_LOG_INFO) return log::Level::Info;
    if (av_level <= AV_LOG_DEBUG) return log::Level::Debug;
    return log::Level::Trace;
}

// Messages FFmpeg raises about things that are no fault of the file, logged at DEBUG: the context
// (the component's name; empty for any) and a part of the text.
struct ExpectedMessage {
    std::string_view context;
    std::string_view text_part;
};
constexpr ExpectedMessage kExpectedMessages[] = {
    // Cover art in an MP4 file ('covr') becomes a stream without a time scale of its own; the
    // demuxer gives it the movie's (and names it stream 0, whatever its index).
    {"mov,mp4,m4a,3gp,3g2,mj2", "timescale not set"},
    // Every MP4 open: the demuxer asks for the protocol of the input to size its buffers, and our
    // own byte source has none.
    {"mov,mp4,m4a,3gp,3g2,mj2", "Protocol name not provided"},
    // An embedded picture of a type the framework's table lacks (WebP): covers are read by the tag
    // library, which shows it; the framework only skips the picture.
    {"", "Unknown attached picture mimetype"},
    // A seek near the end of an Ogg file: the bisection over its pages gives up part-way and FFmpeg
    // then finds the target by reading on; a seek that fails after all is the reader's own error.
    {"ogg", "read_timestamp() failed in the middle"},
};

bool expected_message(std::string_view context, std::string_view text) {
    for (const ExpectedMessage& m : kExpectedMessages)
        if ((m.context.empty() || context == m.context) && text.find(m.text_part) != std::string_view::npos) return true;
    return false;
}

// FFmpeg calls this from whichever thread logs; it must never throw back into C.
void log_bridge(void* avcl, int av_level, const char* fmt, va_list args) noexcept {
    try {
        if (av_level < 0) return;  // AV_LOG_QUIET
        log::Level level = level_for(av_level);
        if (!log::enabled(level, log::kFrameworkTarget)) return;
        char line[1024];
        int print_prefix = 0;  // the context goes into its own field
        va_list copy;
        va_copy(copy, args);
        int n = av_log_format_line2(nullptr, av_level, fmt, copy, line, sizeof line, &print_prefix);
        va_end(copy);
        if (n < 0) return;
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
        if (text.empty()) return;
        const char* context = "";
        if (avcl) {
            const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
            if (cls && cls->item_name) context = cls->item_name(avcl);
        }
        if (!context) context = "";
        if (level > log::Level::Debug && expected_message(context, text)) {
            level = log::Level::Debug;
            if (!log::enabled(level, log::kFrameworkTarget)) return;
        }
        log::write(level, log::kFrameworkTarget, "decoding framework message", {{"message", text}, {"context", context}});
    } catch (...) {
    }
}

constexpr CodecEntry kCodecs[] = {
    {codec::kAac, AV_CODEC_ID_AAC, "aac", "Advanced Audio Coding", std::nullopt},
    {codec::kAlac, AV_CODEC_ID_ALAC, "alac", "Apple Lossless Audio Codec", std::nullopt},
    {codec::kFlac, AV_CODEC_ID_FLAC, "flac", "Free Lossless Audio Codec", std::nullopt},
    {codec::kMp3, AV_CODEC_ID_MP3, "mp3", "MPEG Audio Layer 3", std::nullopt},
    {codec::kPcmS32Le, AV_CODEC_ID_PCM_S32LE, "pcm_s32le", "PCM signed 32-bit little-endian", SampleFormat::S32},
    {codec::kPcmS32Be, AV_CODEC_ID_PCM_S32BE, "pcm_s32be", "PCM signed 32-bit big-endian", SampleFormat::S32},
    {codec::kPcmS24Le, AV_CODEC_ID_PCM_S24LE, "pcm_s24le", "PCM signed 24-bit little-endian", SampleFormat::S24},
    {codec::kPcmS24Be, AV_CODEC_ID_PCM_S24BE, "pcm_s24be", "PCM signed 24-bit big-endian", SampleFormat::S24},
    {codec::kPcmS16Le, AV_CODEC_ID_PCM_S16LE, "pcm_s16le", "PCM signed 16-bit little-endian", SampleFormat::S16},
    {codec::kPcmS16Be, AV_CODEC_ID_PCM_S16BE, "pcm_s16be", "PCM signed 16-bit big-endian", SampleFormat::S16},
    {codec::kPcmS8, AV_CODEC_ID_PCM_S8, "pcm_s8", "PCM signed 8-bit", SampleFormat::S8},
    {codec::kPcmU32Le, AV_CODEC_ID_PCM_U32LE, "pcm_u32le", "PCM unsigned 32-bit little-endian", SampleFormat::U32},
    {codec::kPcmU32Be, AV_CODEC_ID_PCM_U32BE, "pcm_u32be", "PCM unsigned 32-bit big-endian", SampleFormat::U32},
    {codec::kPcmU24Le, AV_CODEC_ID_PCM_U24LE, "pcm_u24le", "PCM unsigned 24-bit little-endian", SampleFormat::U24},
    {codec::kPcmU24Be, AV_CODEC_ID_PCM_U24BE, "pcm_u24be", "PCM unsigned 24-bit big-endian", SampleFormat::U24},
    {codec::kPcmU16Le, AV_CODEC_ID_PCM_U16LE, "pcm_u16le", "PCM unsigned 16-bit little-endian", SampleFormat::U16},
    {codec::kPcmU16Be, AV_CODEC_ID_PCM_U16BE, "pcm_u16be", "PCM unsigned 16-bit big-endian", SampleFormat::U16},
    {codec::kPcmU8, AV_CODEC_ID_PCM_U8, "pcm_u8", "PCM unsigned 8-bit", SampleFormat::U8},
    {codec::kPcmF32Le, AV_CODEC_ID_PCM_F32LE, "pcm_f32le", "PCM 32-bit floating point little-endian", SampleFormat::F32},
    {codec::kPcmF32Be, AV_CODEC_ID_PCM_F32BE, "pcm_f32be", "PCM 32-bit floating point big-endian", SampleFormat::F32},
    {codec::kPcmF64Le, AV_CODEC_ID_PCM_F64LE, "pcm_f64le", "PCM 64-bit floating point little-endian", SampleFormat::F64},
    {codec::kPcmF64Be, AV_CODEC_ID_PCM_F64BE, "pcm_f64be", "PCM 64-bit floating point big-endian", SampleFormat::F64},
    {codec::kPcmAlaw, AV_CODEC_ID_PCM_ALAW, "pcm_alaw", "PCM A-law", SampleFormat::S16},
    {codec::kPcmMulaw, AV_CODEC_ID_PCM_MULAW, "pcm_mulaw", "PCM mu-law", SampleFormat::S16},
    {codec::kVorbis, AV_CODEC_ID_VORBIS, "vorbis", "Vorbis", std::nullopt},
};

// Codecs the built-in readers name but the built-in decoders do not take.
struct OtherCodec {
    CodecId id;
    AVCodecID av_id;
};
constexpr OtherCodec kOtherCodecs[] = {
    {codec::kOpus, AV_CODEC_ID_OPUS},
    {codec::kMp1, AV_CODEC_ID_MP1},
    {codec::kMp2, AV_CODEC_ID_MP2},
    {codec::kWavPack, AV_CODEC_ID_WAVPACK},
    {codec::kApe, AV_CODEC_ID_APE},
};

}  // namespace

void install_log_bridge() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_bridge); });
}

std::string error_text(int av_error) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(av_error, buf, sizeof buf) < 0) std::snprintf(buf, sizeof buf, "error %d", av_error);
    std::string text(buf);
    // Our error texts are lower case; FFmpeg's start with a capital.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

const CodecEntry* codec_table(size_t* count) {
    *count = std::size(kCodecs);
    return kCodecs;
}

const CodecEntry* codec_entry(CodecId id) {
    for (const CodecEntry& e : kCodecs)
        if (e.id == id) return &e;
    return nullptr;
}

const CodecEntry* codec_entry_for_av(AVCodecID av_id) {
    for (const CodecEntry& e : kCodecs)
        if (e.av_id == av_id) return &e;
    return nullptr;
}

CodecId codec_id_from_av(AVCodecID av_id) {
    if (av_id == AV_CODEC_ID_NONE) return codec::kNull;
    if (const CodecEntry* e = codec_entry_for_av(av_id)) return e->id;
    for (const OtherCodec& o : kOtherCodecs)
        if (o.av_id == av_id) return o.id;
    return kForeignCodecBase | static_cast<uint32_t>(av_id);
}

Channels channels_from_layout(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask != 0 && (layout.u.mask & ~uint64_t(speaker::kAllKnown)) == 0 &&
        std::popcount(layout.u.mask) == layout.nb_channels)
        return Channels::from_mask(static_cast<uint32_t>(layout.u.mask));
    return Channels::from_count(layout.nb_channels > 0 ? static_cast<uint32_t>(layout.nb_channels) : 0);
}

void layout_from_channels(const Channels& channels, AVChannelLayout* out) {
    av_channel_layout_uninit(out);
    if (channels.kind == Channels::Kind::Mask && channels.mask != 0) {
        av_channel_layout_from_mask(out, channels.mask);
        return;
    }
    int count = static_cast<int>(std::min<uint32_t>(channels.count(), 1024));
    // A known default for common counts (FFmpeg's own choice for plain counts), unspecified otherwise.
    av_channel_layout_default(out, count);
}

std::optional<SampleFormat> sample_format_from_av(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: return SampleFormat::U8;
        case AV_SAMPLE_FMT_S16: return SampleFormat::S16;
        case AV_SAMPLE_FMT_S32: return SampleFormat::S32;
        case AV_SAMPLE_FMT_FLT: return SampleFormat::F32;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_S64: return SampleFormat::F64;
        default: return std::nullopt;
    }
}

namespace {

uint32_t load_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The largest block a codec's header declares, where the packet duration is not fixed.
std::optional<uint64_t> largest_block(const AVCodecParameters& par) {
    if (par.frame_size > 0) return static_cast<uint64_t>(par.frame_size);
    const uint8_t* x = par.extradata;
    if (!x) return std::nullopt;
    if (par.codec_id == AV_CODEC_ID_FLAC && par.extradata_size >= 34) {
        uint32_t max_block = uint32_t(x[2]) << 8 | x[3];  // STREAMINFO
        if (max_block > 0) return max_block;
    }
    if (par.codec_id == AV_CODEC_ID_ALAC && par.extradata_size >= 36) {
        uint32_t frame_length = load_be32(x + 12);  // the 'alac' atom: size, tag, version, frame length
        if (frame_length > 0) return frame_length;
    }
    return std::nullopt;
}

}  // namespace

AudioParams audio_params_from(const AVCodecParameters& par) {
    AudioParams params;
    params.codec = codec_id_from_av(par.codec_id);
    if (par.sample_rate > 0) params.sample_rate = static_cast<uint32_t>(par.sample_rate);
    if (par.ch_layout.nb_channels > 0) params.channels = channels_from_layout(par.ch_layout);
    const CodecEntry* entry = codec_entry_for_av(par.codec_id);
    if (entry && entry->pcm_format) {
        params.sample_format = entry->pcm_format;
        int bits = av_get_bits_per_sample(par.codec_id);
        if (bits > 0) params.bits_per_sample = static_cast<uint32_t>(bits);
    } else if (par.bits_per_raw_sample > 0 &&
               (par.codec_id == AV_CODEC_ID_FLAC || par.codec_id == AV_CODEC_ID_ALAC)) {
        params.bits_per_sample = static_cast<uint32_t>(par.bits_per_raw_sample);
    } else if (par.codec_id == AV_CODEC_ID_ALAC && par.extradata && par.extradata_size >= 36 &&
               par.extradata[17] > 0) {
        // The demuxer leaves ALAC's depth in its 'alac' atom: size, tag, version, frame length,
        // compatible version, then the bit depth.
        params.bits_per_sample = par.extradata[17];
    }
    params.max_frames_per_packet = largest_block(par);
    if (par.extradata && par.extradata_size > 0)
        params.extra_data = std::vector<uint8_t>(par.extradata, par.extradata + par.extradata_size);
    if (par.initial_padding > 0) params.delay = static_cast<uint32_t>(par.initial_padding);
    if (par.trailing_padding > 0) params.padding = static_cast<uint32_t>(par.trailing_padding);
    auto copy = std::make_shared<FrameworkCodecParams>();
    if (avcodec_parameters_copy(copy->par, &par) < 0) std::abort();  // out of memory
    params.framework = std::move(copy);
    return params;
}

}  // namespace framework
}  // namespace orrisong::audio_format
