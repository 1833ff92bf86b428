/*
 * Decodes Opus packets to planar float through libopus. Opening parses the track's extra data into
 * a stream layout, creates the libopus state and sizes the buffers; each decode then fills an
 * interleaved scratch buffer, works out which frames to cut, and spreads the rest over the output
 * planes. The pre-skip still to be dropped is carried from one packet to the next, so packets must
 * arrive in stream order. A reset goes through the same opening path with the stored parameters.
 */
#include "audio_format/opus/opus_decoder.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include <opus/opus_multistream.h>

#include "audio_format/registry.h"
#include "common/log.h"
#include "text_encoding/utf8.h"

namespace orrisong::audio_format::opus {

std::string opus_error_text(int code) {
    const char* text = opus_strerror(code);
    if (text == nullptr || !text_encoding::is_valid_utf8(text)) return "unknown opus error";
    return text;
}

void OpusDecoder::Destroy::operator()(OpusMSDecoder* decoder) const { opus_multistream_decoder_destroy(decoder); }

OpusDecoder::OpusDecoder(OpusDecoder&&) noexcept = default;
OpusDecoder& OpusDecoder::operator=(OpusDecoder&&) noexcept = default;
OpusDecoder::~OpusDecoder() = default;

MediaResult<OpusDecoder> open_opus_decoder(const AudioParams& params, bool apply_trims, bool verify) {
    TRY(OpusStreamLayout layout, read_opus_head(params.extra_data));
    const int channels = static_cast<int>(layout.channel_count);

    int error = OPUS_OK;
    OpusMSDecoder* raw = opus_multistream_decoder_create(static_cast<opus_int32>(kSampleRate), channels,
                                                         layout.stream_count, layout.coupled_count,
                                                         layout.mapping.data(), &error);
    // With no state there is nothing to free, and the error code alone says why creation failed.
    if (raw == nullptr) return fail(MediaError::decode(opus_error_text(error)));
    if (error != OPUS_OK) {
        opus_multistream_decoder_destroy(raw);
        return fail(MediaError::decode(opus_error_text(error)));
    }

    OpusDecoder decoder;
    // The decoder owns the state from here on, so later returns free it; `raw` stays usable below
    // as a plain alias.
    decoder.decoder_.reset(raw);
    decoder.params_ = params;
    decoder.scratch_.assign(size_t(layout.channel_count) * kMaxFramesPerPacket, 0.0f);
    decoder.output_.reset(SampleFormat::F32, layout.channels, kSampleRate, kMaxFramesPerPacket);
    decoder.channel_count_ = layout.channel_count;
    decoder.preskip_left_ = layout.pre_skip;
    decoder.apply_trims_ = apply_trims;
    decoder.verify_ = verify;

    if (layout.output_gain != 0) {
        int code = opus_multistream_decoder_ctl(raw, OPUS_SET_GAIN(int(layout.output_gain)));
        if (code != OPUS_OK) {
            log::warn(kLogTarget, "opus: header output gain refused, playing at unity",
                      {{"gain", layout.output_gain}, {"reason", opus_error_text(code)}});
        }
    }
    return decoder;
}

void OpusDecoder::reset() {
    // The replacement is complete, with its own copy of `params_`, before the assignment below
    // frees the old state.
    auto fresh = open_opus_decoder(params_, apply_trims_, verify_);
    if (!fresh) return;  // keep decoding with the current state rather than lose the stream
    *this = std::move(*fresh);
    // The fresh decoder arrives with the header's full pre-skip; left in place, it would cut that
    // many audible frames after a seek.
    preskip_left_ = 0;
}

const DecoderInfo& OpusDecoder::codec_info() const { return opus_decoder_info(); }

MediaResult<const DecodedAudio*> OpusDecoder::decode(const MediaPacket& packet) {
    output_.clear();
    // libopus takes a zero-length packet as a lost one and would make up audio for it instead of
    // failing.
    if (packet.data.empty()) return fail(MediaError::decode("opus: empty packet"));
    // No Ogg page can carry a packet this large; libopus takes its length as a 32-bit int.
    if (packet.data.size() > size_t(INT32_MAX)) return fail(MediaError::decode(opus_error_text(OPUS_INVALID_PACKET)));

    // The capacity and the result both count frames per channel, not samples; the final 0 turns
    // off forward error correction.
    int decoded = opus_multistream_decode_float(decoder_.get(), packet.data.data(),
                                                static_cast<opus_int32>(packet.data.size()), scratch_.data(),
                                                static_cast<int>(kMaxFramesPerPacket), 0);
    if (decoded < 0) return fail(MediaError::decode(opus_error_text(decoded)));
    if (output_.channel_count() < channel_count_) return fail(MediaError::decode("opus: missing audio plane"));

    size_t frames = static_cast<size_t>(decoded);
    size_t drop = 0;
    if (apply_trims_) {
        // The pre-skip and a trim at start cover the same leading frames: drop the larger, not both.
        drop = std::min<size_t>(frames, std::max<size_t>(packet.trim_start, preskip_left_));
        // A pre-skip longer than one packet is spent over several: with 1200 left and packets of
        // 960 frames, the first drops 960 and the second 240, keeping 720.
        preskip_left_ -= static_cast<uint32_t>(std::min<size_t>(preskip_left_, drop));
        frames = packet.trim_end < frames ? frames - packet.trim_end : 0;
    }
    // Cuts from both ends can overlap: of 960 frames, a drop of 312 and an end trim of 800 leave
    // 160 against 312, so nothing is held and the subtraction must not wrap.
    const size_t held = frames > drop ? frames - drop : 0;
    const size_t stride = channel_count_;
    for (size_t c = 0; c < channel_count_; ++c) {
        float* plane = output_.plane<float>(c).data();
        // For stereo with 312 frames dropped, channel 1 starts at sample 1 + 624 and takes every
        // second one.
        const float* source = scratch_.data() + c + drop * stride;
        for (size_t j = 0; j < held; ++j) plane[j] = source[j * stride];
    }
    output_.set_frames(held);
    // Points into this decoder, so the next decode overwrites what the caller sees.
    return &output_;
}

}  // namespace orrisong::audio_format::opus

namespace orrisong::audio_format {

MediaResult<std::unique_ptr<PacketDecoder>> make_opus_decoder(const AudioParams& params,
                                                              const DecoderSettings& settings) {
    TRY(opus::OpusDecoder decoder, opus::open_opus_decoder(params, settings.apply_trims, settings.verify));
    return std::unique_ptr<PacketDecoder>(std::make_unique<opus::OpusDecoder>(std::move(decoder)));
}

}  // namespace orrisong::audio_format
