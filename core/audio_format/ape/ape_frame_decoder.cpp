#include "audio_format/ape/ape_frame_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
}

namespace orrisong::audio_format {
namespace {

std::string error_text(const char* what, int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return std::string(what) + ": " + buf + " (" + std::to_string(code) + ")";
}

// The framework's decoder takes a frame as one packet: the frame's block count and its skip as two
// 32-bit little-endian words, then the frame's bytes from the 32-bit boundary at or before its start
// (padded to a whole word). Its codec parameters are the channel count, the bits per sample and a
// six-byte extra-data block: version, compression level and format flags.
class FrameworkApeFrameDecoder final : public ApeFrameDecoder {
public:
    ~FrameworkApeFrameDecoder() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    static std::unique_ptr<ApeFrameDecoder> create(const ApeStreamParams& params) {
        if (params.channels == 0 || params.channels > 2) return nullptr;
        if (params.bits_per_sample != 8 && params.bits_per_sample != 16 && params.bits_per_sample != 24)
            return nullptr;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_APE);
        if (!codec) return nullptr;
        std::unique_ptr<FrameworkApeFrameDecoder> d(new FrameworkApeFrameDecoder(params));
        d->context_ = avcodec_alloc_context3(codec);
        d->packet_ = av_packet_alloc();
        d->frame_ = av_frame_alloc();
        if (!d->context_ || !d->packet_ || !d->frame_) return nullptr;
        AVCodecContext* c = d->context_;
        av_channel_layout_default(&c->ch_layout, params.channels);
        c->sample_rate = static_cast<int>(std::min<uint32_t>(params.sample_rate, INT_MAX));
        c->bits_per_coded_sample = params.bits_per_sample;
        c->thread_count = 1;
        // Check each frame against its stored checksum and refuse it on a mismatch: a frame the
        // decoder gets wrong (corrupt data, or arithmetic that differs from the encoder's on some
        // loud 24-bit streams) then plays as a gap instead of as noise.
        c->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
        c->extradata = static_cast<uint8_t*>(av_mallocz(6 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return nullptr;
        c->extradata_size = 6;
        AV_WL16(c->extradata + 0, params.version);
        AV_WL16(c->extradata + 2, params.compression_level);
        AV_WL16(c->extradata + 4, params.format_flags);
        if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
        return d;
    }

    ApeFrameResult decode(std::span<const uint8_t> data, uint32_t skip, uint64_t blocks) override {
        if (blocks == 0 || blocks > UINT32_MAX) return std::string("frame has an impossible block count");
        const size_t payload = 8 + data.size();
        const size_t padded = (payload + 3) & ~size_t{3};
        if (padded > static_cast<size_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
            return std::string("frame too large");
        if (av_new_packet(packet_, static_cast<int>(padded)) < 0) return std::string("out of memory");
        AV_WL32(packet_->data, static_cast<uint32_t>(blocks));
        AV_WL32(packet_->data + 4, skip);
        if (!data.empty()) std::memcpy(packet_->data + 8, data.data(), data.size());
        std::memset(packet_->data + payload, 0, padded - payload);

        const size_t bytes_per_sample = params_.bits_per_sample / 8u;
        std::vector<uint8_t> pcm;
        pcm.reserve(static_cast<size_t>(blocks) * params_.channels * bytes_per_sample);

        int r = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        if (r < 0) return fail_frame(error_text("frame not taken", r));
        while (true) {
            r = avcodec_receive_frame(context_, frame_);
            if (r == AVERROR(EAGAIN)) break;
            if (r < 0) return fail_frame(error_text("frame failed to decode", r));
            bool appended = append_interleaved(pcm, static_cast<uint64_t>(blocks));
            av_frame_unref(frame_);
            if (!appended) return fail_frame("decoder output does not match the stream");
        }
        return pcm;
    }

private:
    explicit FrameworkApeFrameDecoder(const ApeStreamParams& params) : params_(params) {}

    // Forgets a frame left half decoded, so that the next one starts clean.
    ApeFrameResult fail_frame(std::string reason) {
        avcodec_flush_buffers(context_);
        return reason;
    }

    bool append_interleaved(std::vector<uint8_t>& pcm, uint64_t blocks) {
        const int channels = frame_->ch_layout.nb_channels;
        const int samples = frame_->nb_samples;
        if (channels != params_.channels || samples < 0) return false;
        const size_t width = params_.bits_per_sample / 8u;
        // Never more than the frame holds, whatever the decoder hands out.
        if (pcm.size() / (width * channels) + static_cast<uint64_t>(samples) > blocks) return false;
        const size_t base = pcm.size();
        pcm.resize(base + static_cast<size_t>(samples) * channels * width);
        uint8_t* out = pcm.data() + base;
        switch (params_.bits_per_sample) {
            case 8:
                if (frame_->format != AV_SAMPLE_FMT_U8P) return false;
                for (int i = 0; i < samples; ++i)
                    for (int c = 0; c < channels; ++c) *out++ = frame_->extended_data[c][i];
                break;
            case 16:
                if (frame_->format != AV_SAMPLE_FMT_S16P) return false;
                for (int i = 0; i < samples; ++i)
                    for (int c = 0; c < channels; ++c) {
                        int16_t s = reinterpret_cast<const int16_t*>(frame_->extended_data[c])[i];
                        AV_WL16(out, static_cast<uint16_t>(s));
                        out += 2;
                    }
                break;
            case 24:
                // 24-bit samples come in the top three bytes of 32-bit slots.
                if (frame_->format != AV_SAMPLE_FMT_S32P) return false;
                for (int i = 0; i < samples; ++i)
                    for (int c = 0; c < channels; ++c) {
                        int32_t s = reinterpret_cast<const int32_t*>(frame_->extended_data[c])[i] >> 8;
                        AV_WL24(out, static_cast<uint32_t>(s) & 0xFFFFFF);
                        out += 3;
                    }
                break;
            default:
                return false;
        }
        return true;
    }

    ApeStreamParams params_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

}  // namespace

std::unique_ptr<ApeFrameDecoder> create_ape_frame_decoder(const ApeStreamParams& params) {
    return FrameworkApeFrameDecoder::create(params);
}

}  // namespace orrisong::audio_format
