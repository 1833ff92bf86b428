// The built-in packet decoders: one FFmpeg decoder behind the PacketDecoder interface.
#include <cstring>
#include <vector>

#include "audio_format/framework/ffmpeg_support.h"
#include "audio_format/framework/framework.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {

using framework::CodecEntry;

// Used for the registry and for an opened decoder alike, so both report the same names. Only AAC
// lists a profile; the list stays empty for the others.
DecoderInfo info_for(const CodecEntry& entry) {
    DecoderInfo info{entry.short_name, entry.long_name, {}};
    if (entry.id == codec::kAac) info.profiles = {{"lc", "Low Complexity", 2}};
    return info;
}

// Sorts FFmpeg's codes into our kinds of error: features it does not implement become unsupported,
// failed allocations become a limit, and the rest, damaged data included, becomes a decode error.
// The text begins with the codec's short name.
MediaError decode_error(const DecoderInfo& info, int av_error) {
    std::string text = info.short_name + ": " + framework::error_text(av_error);
    if (av_error == AVERROR_PATCHWELCOME || av_error == AVERROR(ENOSYS)) return MediaError::unsupported(text);
    if (av_error == AVERROR(ENOMEM)) return MediaError::limit(text);
    return MediaError::decode(text);
}

// Decodes one packet at a time into a single output buffer. decode() and last_decoded() hand out
// that same buffer, so its contents hold only until the next decode() call and the decoder must
// outlive whoever reads it.
class FfmpegDecoder final : public PacketDecoder {
public:
    // The only way to get an instance: the constructor is private and leaves ctx_ null, while the
    // other methods use ctx_ without checking it.
    static MediaResult<std::unique_ptr<PacketDecoder>> open(const CodecEntry& entry, const AudioParams& params,
                                                           const DecoderSettings& settings);
    ~FfmpegDecoder() override;

    // Drops what FFmpeg remembers of earlier packets, as is needed after a seek. The codec
    // settings stay, and audio_ is not touched.
    void reset() override { avcodec_flush_buffers(ctx_); }
    const DecoderInfo& codec_info() const override { return info_; }
    const AudioParams& codec_params() const override { return params_; }
    MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) override;
    const DecodedAudio& last_decoded() const override { return audio_; }

private:
    FfmpegDecoder(DecoderInfo info, AudioParams params, DecoderSettings settings)
        : info_(std::move(info)), params_(std::move(params)), settings_(settings) {}

    MediaResult<void> send(const MediaPacket& packet);
    // Receives every frame the decoder has ready into frames_; returns how many.
    MediaResult<size_t> receive_all();
    void copy_frames(size_t count);
    void set_empty_output();

    DecoderInfo info_;
    AudioParams params_;
    DecoderSettings settings_;
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVBufferRef* packet_buffer_ = nullptr;  // reused for every packet's bytes
    std::vector<AVFrame*> frames_;          // grows only when a packet yields several frames
    DecodedAudio audio_;
    Channels channels_;                      // description of last_layout_
    // Starts with zero channels, so the first real layout compares as different and fills
    // channels_. FFmpeg layouts may own memory, hence the copy and uninit calls instead of plain
    // assignment.
    AVChannelLayout last_layout_{};
};

// Also runs when open() gives up halfway. Members not yet allocated are null then, which these
// FFmpeg functions accept.
FfmpegDecoder::~FfmpegDecoder() {
    for (AVFrame*& f : frames_) av_frame_free(&f);
    av_buffer_unref(&packet_buffer_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
    av_channel_layout_uninit(&last_layout_);
}

MediaResult<std::unique_ptr<PacketDecoder>> FfmpegDecoder::open(const CodecEntry& entry, const AudioParams& params,
                                                                const DecoderSettings& settings) {
    framework::install_log_bridge();
    DecoderInfo info = info_for(entry);
    const AVCodec* codec = avcodec_find_decoder(entry.av_id);
    if (!codec) return fail(MediaError::unsupported(info.short_name + ": decoder not available"));
#if LIBAVCODEC_VERSION_MAJOR < 60
    // FFmpeg learnt 32-bit FLAC in its version 6; before, its parser finds no frame in such a file
    // and the track would end at once as if it were empty.
    if (entry.av_id == AV_CODEC_ID_FLAC && params.bits_per_sample && *params.bits_per_sample >= 32)
        return fail(MediaError::unsupported(info.short_name + ": " + std::to_string(*params.bits_per_sample) +
                                            "-bit samples are not supported by this decoder"));
#endif

    // Owned from here on, so that each failure return below frees the context, packet and frame
    // through the destructor.
    std::unique_ptr<FfmpegDecoder> d(new FfmpegDecoder(info, params, settings));
    d->ctx_ = avcodec_alloc_context3(codec);
    d->packet_ = av_packet_alloc();
    d->frames_.push_back(av_frame_alloc());
    if (!d->ctx_ || !d->packet_ || !d->frames_[0]) std::abort();  // out of memory
    AVCodecContext* ctx = d->ctx_;

    // The reader's own parameters when they are FFmpeg's for this codec, then what the caller states.
    if (params.framework && params.framework->par->codec_id == entry.av_id) {
        // This has to come before the settings that follow, because it overwrites the context's
        // rate, layout and extra data.
        if (avcodec_parameters_to_context(ctx, params.framework->par) < 0) std::abort();
    }
    ctx->codec_id = entry.av_id;
    // FFmpeg keeps the rate as an int. A rate of zero or one too large for it is ignored, and
    // whatever the reader's parameters gave stays in place.
    if (params.sample_rate && *params.sample_rate > 0 && *params.sample_rate <= uint32_t(INT32_MAX))
        ctx->sample_rate = static_cast<int>(*params.sample_rate);
    // A layout with the right number of channels is kept as FFmpeg described it. The caller's
    // channels replace it only where there is none or the counts differ, as with 2 stated against
    // 6.
    if (params.channels && params.channels->count() > 0 &&
        (ctx->ch_layout.nb_channels == 0 ||
         static_cast<uint32_t>(ctx->ch_layout.nb_channels) != params.channels->count()))
        framework::layout_from_channels(*params.channels, &ctx->ch_layout);
    if (params.extra_data) {
        const auto& extra = *params.extra_data;
        // Often the reader's parameters have already brought in these very bytes; then nothing
        // needs to be allocated again.
        bool same = ctx->extradata && size_t(ctx->extradata_size) == extra.size() &&
                    std::memcmp(ctx->extradata, extra.data(), extra.size()) == 0;
        if (!same) {
            // extradata_size is an int, so the size is checked, padding included, before the cast
            // further down could cut it short.
            if (extra.size() > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
                return fail(MediaError::unsupported(info.short_name + ": extra data too large"));
            av_freep(&ctx->extradata);
            ctx->extradata_size = 0;
            // The context frees this block itself, so it must come from FFmpeg's allocator. The
            // zeroed padding is for decoders that read a little past the end.
            ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!ctx->extradata) std::abort();
            if (!extra.empty()) std::memcpy(ctx->extradata, extra.data(), extra.size());
            ctx->extradata_size = static_cast<int>(extra.size());
        }
    }
    // A width the reader's parameters supplied wins; the caller's number only fills in a missing
    // one.
    if (entry.pcm_format && params.bits_per_sample && ctx->bits_per_coded_sample == 0)
        ctx->bits_per_coded_sample = static_cast<int>(*params.bits_per_sample);
    // One tick is one sample, for example 1/48000 of a second. With no known rate the field is
    // left alone, as a denominator of zero would be no valid time base.
    if (ctx->sample_rate > 0) ctx->pkt_timebase = AVRational{1, ctx->sample_rate};
    // Encoder delay is ours to drop (through packet trims), never the decoder's.
    ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    // With frame threads FFmpeg would return a packet's audio several packets late. decode() takes
    // what comes out as belonging to the packet just sent and trims it by that packet's values, so
    // output must not lag behind.
    ctx->thread_count = 1;
    // Limits the context to the decoder chosen above. The context owns the string and frees it,
    // hence the copy.
    ctx->codec_whitelist = av_strdup(codec->name);

    int r = avcodec_open2(ctx, codec, nullptr);
    if (r < 0) {
        // Running out of memory aborts, as in the allocations above; any other failure means that
        // the decoder refused these parameters.
        if (r == AVERROR(ENOMEM)) std::abort();
        return fail(MediaError::unsupported(info.short_name + ": " + framework::error_text(r)));
    }
    // Lets last_decoded() report a format before the first packet. It has to follow
    // avcodec_open2(), in which decoders usually settle their sample format.
    d->set_empty_output();
    return std::unique_ptr<PacketDecoder>(std::move(d));
}

MediaResult<void> FfmpegDecoder::send(const MediaPacket& packet) {
    // FFmpeg wants zeroed padding after the bytes; the buffer is kept and reused while we hold the
    // only reference to it.
    size_t need = packet.data.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    // Both the packet size and the buffer handling below use int-sized values, so the limit is
    // tested with the padding counted in.
    if (need > size_t(INT32_MAX)) return fail(MediaError::decode(info_.short_name + ": packet too large"));
    if (!packet_buffer_ || !av_buffer_is_writable(packet_buffer_) || size_t(packet_buffer_->size) < need) {
        av_buffer_unref(&packet_buffer_);
        // The minimum of 4096 bytes spares a new allocation each time small packets grow a little.
        packet_buffer_ = av_buffer_alloc(need < 4096 ? 4096 : need);
        if (!packet_buffer_) std::abort();
    }
    std::memcpy(packet_buffer_->data, packet.data.data(), packet.data.size());
    std::memset(packet_buffer_->data + packet.data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet gets a reference of its own, which the unref after sending gives back. If the
    // decoder kept another one, the buffer is not writable at the next call and a fresh one is
    // made, so bytes still in use are never overwritten.
    packet_->buf = av_buffer_ref(packet_buffer_);
    if (!packet_->buf) std::abort();
    packet_->data = packet_buffer_->data;
    packet_->size = static_cast<int>(packet.data.size());
    // FFmpeg is given no times: a packet's timestamp stays with the caller, and nothing here reads
    // one from the frames.
    packet_->pts = AV_NOPTS_VALUE;
    packet_->dts = AV_NOPTS_VALUE;
    int r = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (r < 0) return fail(decode_error(info_, r));
    return {};
}

MediaResult<size_t> FfmpegDecoder::receive_all() {
    size_t count = 0;
    while (true) {
        // Slots 0 to count - 1 hold frames, and the receive call needs an empty one after them. A
        // packet with one frame thus brings the list to two slots, the second serving the call
        // that answers EAGAIN.
        if (count == frames_.size()) {
            frames_.push_back(av_frame_alloc());
            if (!frames_.back()) std::abort();
        }
        int r = avcodec_receive_frame(ctx_, frames_[count]);
        // EAGAIN is the normal end: the decoder wants another packet. With no frame received
        // before it the count is 0, which is not an error.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return count;
        // A packet whose end fails after frames came out of it keeps those frames: the last packet
        // of a file cut inside a sample frame holds every whole frame before the cut. FFmpeg drops
        // the rest of the packet.
        if (r < 0 && count > 0) return count;
        if (r < 0) return fail(decode_error(info_, r));
        ++count;
    }
}

template <class S>
void copy_plane(const AVFrame& frame, size_t channel, size_t channels, bool planar, S* out, size_t frames) {
    // Planar audio has one array for each channel. extended_data is used because it covers every
    // channel, where the frame's data array has room for eight pointers only.
    if (planar) {
        std::memcpy(out, frame.extended_data[channel], frames * sizeof(S));
        return;
    }
    // Interleaved samples all lie in the first array: channel 1 of a stereo frame starts at sample
    // 1 and goes on with 3, 5 and so on.
    const S* in = reinterpret_cast<const S*>(frame.extended_data[0]) + channel;
    for (size_t i = 0; i < frames; ++i) out[i] = in[i * channels];
}

void copy_s64_plane(const AVFrame& frame, size_t channel, size_t channels, bool planar, double* out, size_t frames) {
    const int64_t* in = reinterpret_cast<const int64_t*>(frame.extended_data[planar ? channel : 0]);
    size_t stride = planar ? 1 : channels;
    if (!planar) in += channel;
    // Dividing by 2 to the 63rd maps the full range onto -1.0 to 1.0, so 2 to the 62nd becomes
    // 0.5. A double holds 53 significant bits, so the lowest bits of large samples are rounded
    // away.
    for (size_t i = 0; i < frames; ++i) out[i] = double(in[i * stride]) / 9223372036854775808.0;
}

void FfmpegDecoder::set_empty_output() {
    // Even a packet that yields nothing (a Vorbis stream's first) reports the decoder's format, so
    // that whoever settles the format never sees a rate or channel count of zero.
    if (av_channel_layout_compare(&last_layout_, &ctx_->ch_layout) != 0) {
        av_channel_layout_copy(&last_layout_, &ctx_->ch_layout);
        channels_ = framework::channels_from_layout(ctx_->ch_layout);
    }
    // A decoder that has not settled its sample format yet, or uses one without a counterpart
    // here, is reported as F32. The rate likewise falls back to the one the caller stated.
    SampleFormat format = framework::sample_format_from_av(ctx_->sample_fmt).value_or(SampleFormat::F32);
    uint32_t rate = ctx_->sample_rate > 0 ? static_cast<uint32_t>(ctx_->sample_rate) : params_.sample_rate.value_or(0);
    audio_.reset(format, channels_, rate, audio_.capacity());
}

void FfmpegDecoder::copy_frames(size_t count) {
    // Needs at least one frame, which decode() makes sure of. This first frame sets the format,
    // rate and layout for the whole packet.
    const AVFrame& first = *frames_[0];
    auto format = static_cast<AVSampleFormat>(first.format);
    std::optional<SampleFormat> ours = framework::sample_format_from_av(format);
    // The channel description is rebuilt only when the layout changes, not for every packet.
    if (av_channel_layout_compare(&last_layout_, &first.ch_layout) != 0) {
        av_channel_layout_copy(&last_layout_, &first.ch_layout);
        channels_ = framework::channels_from_layout(first.ch_layout);
    }
    // Frames of one packet share a format; one that does not (never seen in practice) is dropped.
    size_t total = 0;
    // Counts before copying so that the buffer is sized once. The copying loop must skip by
    // exactly the same test, or it would write more frames than were counted.
    for (size_t i = 0; i < count; ++i) {
        const AVFrame& f = *frames_[i];
        if (f.format == first.format && f.sample_rate == first.sample_rate &&
            av_channel_layout_compare(&f.ch_layout, &first.ch_layout) == 0)
            total += static_cast<size_t>(f.nb_samples);
    }
    uint32_t rate = first.sample_rate > 0 ? static_cast<uint32_t>(first.sample_rate) : 0;
    // Without a matching sample format or any channels there is nothing to copy into, so the
    // packet yields empty output and no error.
    if (!ours || first.ch_layout.nb_channels <= 0) {
        set_empty_output();
        return;
    }
    // The capacity never shrinks: 1024 frames into a buffer for 4096 keep it at 4096, so steady
    // decoding does not allocate anew.
    audio_.reset(*ours, channels_, rate, std::max(total, audio_.capacity()));
    size_t channels = static_cast<size_t>(first.ch_layout.nb_channels);
    bool planar = av_sample_fmt_is_planar(format);
    // Planar and interleaved variants share a sample type, so S16P becomes S16 and one case serves
    // both; the `planar` flag tells the copy how to step.
    AVSampleFormat packed = av_get_packed_sample_fmt(format);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const AVFrame& f = *frames_[i];
        if (f.format != first.format || f.sample_rate != first.sample_rate ||
            av_channel_layout_compare(&f.ch_layout, &first.ch_layout) != 0)
            continue;
        size_t n = static_cast<size_t>(f.nb_samples);
        for (size_t c = 0; c < channels; ++c) {
            switch (packed) {
                case AV_SAMPLE_FMT_U8: copy_plane(f, c, channels, planar, audio_.plane<uint8_t>(c).data() + at, n); break;
                case AV_SAMPLE_FMT_S16: copy_plane(f, c, channels, planar, audio_.plane<int16_t>(c).data() + at, n); break;
                case AV_SAMPLE_FMT_S32: copy_plane(f, c, channels, planar, audio_.plane<int32_t>(c).data() + at, n); break;
                case AV_SAMPLE_FMT_FLT: copy_plane(f, c, channels, planar, audio_.plane<float>(c).data() + at, n); break;
                case AV_SAMPLE_FMT_DBL: copy_plane(f, c, channels, planar, audio_.plane<double>(c).data() + at, n); break;
                // 64-bit integers are the one type converted on the way, which relies on
                // sample_format_from_av() giving them the double format.
                case AV_SAMPLE_FMT_S64: copy_s64_plane(f, c, channels, planar, audio_.plane<double>(c).data() + at, n); break;
                default: break;
            }
        }
        // Counts samples per channel, so the next frame's audio follows directly in each plane.
        at += n;
    }
    audio_.set_frames(at);
}

MediaResult<const DecodedAudio*> FfmpegDecoder::decode(const MediaPacket& packet) {
    // Cleared before anything can fail, so that after an error last_decoded() does not show the
    // previous packet's audio.
    audio_.clear();
    // An empty packet would put the FFmpeg decoder into its draining state for good.
    if (packet.data.empty()) return fail(MediaError::decode(info_.short_name + ": empty packet"));
    TRY_VOID(send(packet));
    TRY(size_t count, receive_all());
    if (count == 0) {
        set_empty_output();
    } else {
        copy_frames(count);
        // Gives the sample memory back to FFmpeg once it has been copied, but keeps the AVFrame
        // for the next packet.
        for (size_t i = 0; i < count; ++i) av_frame_unref(frames_[i]);
    }
    // The start is trimmed first and the end may take only what is left: with 1024 frames, a start
    // of 1000 and an end of 100, the end is cut to 24 and nothing remains. A trim longer than the
    // packet is not carried over; the reader spreads long delays over several packets itself.
    if (settings_.apply_trims) {
        size_t frames = audio_.frames();
        size_t start = std::min<size_t>(packet.trim_start, frames);
        size_t end = std::min<size_t>(packet.trim_end, frames - start);
        audio_.trim(start, end);
    }
    return &audio_;
}

}  // namespace

// Finds the table row by the codec id in `params` and returns an unsupported error when there is
// none.
MediaResult<std::unique_ptr<PacketDecoder>> make_framework_decoder(const AudioParams& params,
                                                                   const DecoderSettings& settings) {
    const CodecEntry* entry = framework::codec_entry(params.codec);
    if (!entry) return fail(MediaError::unsupported("core (codec): unsupported audio codec"));
    return FfmpegDecoder::open(*entry, params, settings);
}

// Opens the AAC row whatever codec `params` names, by changing the id in a copy; the other
// parameters pass through as they are.
MediaResult<std::unique_ptr<PacketDecoder>> make_framework_aac_decoder(const AudioParams& params,
                                                                       const DecoderSettings& settings) {
    AudioParams aac = params;
    aac.codec = codec::kAac;
    return make_framework_decoder(aac, settings);
}

void register_framework_decoders(DecoderRegistry& registry) {
    framework::install_log_bridge();
    size_t count = 0;
    const CodecEntry* table = framework::codec_table(&count);
    for (size_t i = 0; i < count; ++i) {
        // Every row registers the same function. It receives no row and looks it up again by codec
        // id, so the id given here must be the one the stream's parameters carry.
        registry.register_decoder({info_for(table[i]), table[i].id, make_framework_decoder});
    }
}

}  // namespace orrisong::audio_format
