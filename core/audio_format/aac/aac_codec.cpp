/*
 * Wraps FFmpeg's `aac` decoder so that one access unit goes in and at most one frame comes out.
 * create() allocates the context, two frames and the packet once, and sets the context up from the
 * configuration's bytes or, without them, from its rate and channel count. decode() copies each
 * unit into a padded buffer, sends it, keeps the first frame and drains the rest. The planes it
 * returns point into frame_ through planes_, so both must stay untouched while a caller reads
 * them.
 */
#include "audio_format/aac/aac_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "audio_format/framework/ffmpeg_support.h"

namespace orrisong::audio_format::aac {
namespace {

// The two codes by which FFmpeg says a feature is not implemented become Unsupported whatever the
// caller passes; other codes take the caller's kind. AacDecoder and its kin can thus tell a
// missing feature from damage.
CodecError library_error(int code, CodecError::Kind otherwise) {
    CodecError::Kind kind = (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS)) ? CodecError::Kind::Unsupported
                                                                                     : otherwise;
    return CodecError{kind, framework::error_text(code), code};
}

}  // namespace

// FFmpeg's free functions null the pointer whose address they get; here that is the local
// parameter, as unique_ptr has already let go of its own.
void AacCodec::Free::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void AacCodec::Free::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void AacCodec::Free::operator()(AVPacket* packet) const { av_packet_free(&packet); }

AacCodec::AacCodec(AacCodec&&) noexcept = default;
AacCodec& AacCodec::operator=(AacCodec&&) noexcept = default;
AacCodec::~AacCodec() = default;

CodecResult<AacCodec> AacCodec::create(const AudioSpecificConfig& config) {
    framework::install_log_bridge();
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    if (codec == nullptr) return fail(CodecError{CodecError::Kind::Unsupported, "aac: no AAC decoder in the library", 0});

    AacCodec result;
    result.context_.reset(avcodec_alloc_context3(codec));
    result.frame_.reset(av_frame_alloc());
    result.spare_.reset(av_frame_alloc());
    result.packet_.reset(av_packet_alloc());
    if (!result.context_ || !result.frame_ || !result.spare_ || !result.packet_)
        return fail(library_error(AVERROR(ENOMEM), CodecError::Kind::InvalidConfig));

    AVCodecContext* context = result.context_.get();
    // Frame threading would hold frames back for some packets, while decode() expects a unit's
    // frame right after sending it.
    context->thread_count = 1;
    if (!config.bytes.empty()) {
        if (config.bytes.size() > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
            return fail(CodecError{CodecError::Kind::InvalidConfig, "aac: configuration too large", 0});
        // The context releases extradata with FFmpeg's own allocator, so it must come from there
        // too. The zeroed tail is the padding that FFmpeg's readers may run into.
        auto* extra = static_cast<uint8_t*>(av_mallocz(config.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extra == nullptr) return fail(library_error(AVERROR(ENOMEM), CodecError::Kind::InvalidConfig));
        std::memcpy(extra, config.bytes.data(), config.bytes.size());
        context->extradata = extra;  // freed with the context
        context->extradata_size = static_cast<int>(config.bytes.size());
    } else {
        // A made-up configuration: the library sets itself up from the rate and channel count, and
        // ADTS headers, when the packets have them, say the rest.
        context->sample_rate = static_cast<int>(config.core_rate);
        uint32_t channels = channel_config_count(config.channel_config);
        // A count of 0 leaves the layout unset instead of guessing one; configuration 7 asks for 8
        // channels.
        if (channels > 0) av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
    }
    // The setup above has to come first, since opening the decoder reads it. On failure, `result`
    // frees the context and its extradata.
    int rc = avcodec_open2(context, codec, nullptr);
    if (rc < 0) return fail(library_error(rc, CodecError::Kind::InvalidConfig));
    return result;
}

CodecResult<CodecFrame> AacCodec::decode(std::span<const uint8_t> access_unit) {
    // Caught before sending, because a packet without data is FFmpeg's signal to drain the
    // decoder.
    if (access_unit.empty())
        return fail(CodecError{CodecError::Kind::EmptyInput, "aac: access unit has no payload", 0});
    if (access_unit.size() > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return fail(library_error(AVERROR_INVALIDDATA, CodecError::Kind::InvalidData));

    staging_.resize(access_unit.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(staging_.data(), access_unit.data(), access_unit.size());
    // Zeroed on each call, as staging_ is reused: after a 400-byte unit, a 300-byte one would
    // otherwise be followed by old bytes.
    std::memset(staging_.data() + access_unit.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket* packet = packet_.get();
    packet->data = staging_.data();
    packet->size = static_cast<int>(access_unit.size());

    AVCodecContext* context = context_.get();
    av_frame_unref(frame_.get());
    int rc = avcodec_send_packet(context, packet);
    // The packet only borrowed staging_, and FFmpeg copies data that is not reference-counted, so
    // no pointer is left to dangle when staging_ next grows.
    packet->data = nullptr;
    packet->size = 0;
    if (rc < 0) return fail(library_error(rc, CodecError::Kind::InvalidData));
    // This result is judged only after the loop below, so that a failure here also leaves no
    // queued frame for the next unit.
    rc = avcodec_receive_frame(context, frame_.get());
    // Trailing bytes may hold further frames: decode and drop them, so that the next access unit
    // starts clean. Bounded by the access unit's size.
    while (avcodec_receive_frame(context, spare_.get()) == 0) av_frame_unref(spare_.get());
    // The unit was taken in but gave no frame: a success with no channels, not an error.
    if (rc == AVERROR(EAGAIN)) return CodecFrame{static_cast<uint32_t>(std::max(context->sample_rate, 0)), 0, 0, nullptr};
    if (rc < 0) return fail(library_error(rc, CodecError::Kind::InvalidData));

    const AVFrame* frame = frame_.get();
    // The float casts and unsigned conversions below rest on this check.
    if (frame->format != AV_SAMPLE_FMT_FLTP || frame->sample_rate <= 0 || frame->nb_samples < 0 ||
        frame->ch_layout.nb_channels < 0)
        return fail(library_error(AVERROR_BUG, CodecError::Kind::InvalidData));
    CodecFrame result;
    result.sample_rate = static_cast<uint32_t>(frame->sample_rate);
    result.channel_count = static_cast<uint32_t>(frame->ch_layout.nb_channels);
    result.frames = static_cast<size_t>(frame->nb_samples);
    planes_.resize(result.channel_count);
    // extended_data covers every channel, whereas data has room for just 8 planes.
    for (uint32_t c = 0; c < result.channel_count; ++c)
        planes_[c] = reinterpret_cast<const float*>(frame->extended_data[c]);
    result.planes = planes_.data();
    return result;
}

}  // namespace orrisong::audio_format::aac
