/*
 * Opens one of two inner AAC decoders and forwards each call to it. open_aac_decoder() picks the
 * order of attempts from the SBR signal, and variant_ then tells which of builtin_ and fallback_
 * is set. decode() can move from the built-in decoder to the fallback, handing the refused packet
 * over so that it is not lost.
 */
#include "audio_format/aac/aac_decoder.h"

#include "audio_format/framework/framework.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format::aac {
namespace {

// A configuration that cannot be parsed counts as having no SBR: the built-in decoder then gets
// the first try instead of the track being refused here.
bool signals_sbr(const AudioParams& params) {
    if (!params.extra_data || params.extra_data->empty()) return false;
    auto config = parse_audio_specific_config(*params.extra_data);
    return config && config->sbr;
}

}  // namespace

AacDecoder::AacDecoder(std::unique_ptr<PacketDecoder> builtin, DecoderSettings settings)
    : variant_(Variant::Builtin), settings_(settings), builtin_(std::move(builtin)) {}

AacDecoder::AacDecoder(FallbackAacDecoder fallback, DecoderSettings settings)
    : variant_(Variant::Fallback),
      settings_(settings),
      fallback_(std::make_unique<FallbackAacDecoder>(std::move(fallback))) {}

MediaResult<std::unique_ptr<AacDecoder>> open_aac_decoder(const AudioParams& params, const DecoderSettings& settings,
                                                          const DecoderFactory& builtin) {
    const bool fallback_tried_first = signals_sbr(params);
    if (fallback_tried_first) {
        auto fallback = new_fallback_aac_decoder(params, settings.apply_trims, settings.verify);
        // A failure is dropped at this point, and the built-in decoder gets its turn.
        if (fallback) return std::make_unique<AacDecoder>(std::move(*fallback), settings);
    }
    if (builtin) {
        auto decoder = builtin(params, settings);
        if (decoder) return std::make_unique<AacDecoder>(std::move(*decoder), settings);
    }
    // The last resort, whose error is the one the caller sees. With SBR signalled, this is the
    // fallback's second attempt.
    TRY(FallbackAacDecoder fallback, new_fallback_aac_decoder(params, settings.apply_trims, settings.verify));
    return std::make_unique<AacDecoder>(std::move(fallback), settings);
}

MediaResult<std::unique_ptr<AacDecoder>> open_aac_decoder(const AudioParams& params, const DecoderSettings& settings) {
    return open_aac_decoder(params, settings, make_framework_aac_decoder);
}

// The variant is kept, so a stream that has switched stays on the fallback after a reset.
void AacDecoder::reset() {
    if (variant_ == Variant::Builtin) builtin_->reset();
    else reset_fallback_aac_decoder(*fallback_);
}

const DecoderInfo& AacDecoder::codec_info() const { return aac_decoder_info(); }

const AudioParams& AacDecoder::codec_params() const {
    return variant_ == Variant::Builtin ? builtin_->codec_params() : fallback_->params();
}

const DecodedAudio& AacDecoder::last_decoded() const {
    return variant_ == Variant::Builtin ? builtin_->last_decoded() : fallback_->output();
}

MediaResult<const DecodedAudio*> AacDecoder::decode(const MediaPacket& packet) {
    if (variant_ == Variant::Fallback) return decode_aac_packet(*fallback_, packet);

    auto audio = builtin_->decode(packet);
    if (audio) {
        builtin_produced_audio_ = true;
        return audio;
    }
    // Other errors go back to the caller with the built-in decoder still in place.
    if (audio.error().kind() != MediaErrorKind::Unsupported) return audio;

    // A copy, because builtin_, which the parameters come from, is destroyed below.
    AudioParams params = builtin_->codec_params();
    auto fallback = new_fallback_aac_decoder(params, settings_.apply_trims, settings_.verify);
    // The built-in decoder's refusal is returned and nothing has changed yet, so the next
    // unsupported packet tries the switch again.
    if (!fallback) return audio;
    // The new decoder cannot know by itself that the stream has already given audio.
    fallback->set_produced_audio(builtin_produced_audio_);
    fallback_ = std::make_unique<FallbackAacDecoder>(std::move(*fallback));
    builtin_.reset();
    variant_ = Variant::Fallback;
    return decode_aac_packet(*fallback_, packet);
}

}  // namespace orrisong::audio_format::aac

namespace orrisong::audio_format {

MediaResult<std::unique_ptr<PacketDecoder>> make_aac_decoder(const AudioParams& params,
                                                             const DecoderSettings& settings) {
    TRY(auto decoder, aac::open_aac_decoder(params, settings));
    return std::unique_ptr<PacketDecoder>(std::move(decoder));
}

}  // namespace orrisong::audio_format
