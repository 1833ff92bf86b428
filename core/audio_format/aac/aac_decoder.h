// AacDecoder: the engine's packet decoder for AAC (codec id 0x1007), registered in place of the
// framework's built-in AAC decoder so that every AAC track (MP4/M4A and ADTS) comes through here.
// It holds one of two inner decoders: the framework's built-in one, or the FallbackAacDecoder
// (SBR, parametric stereo, format changes within a stream). The choice is made from the track's
// AudioSpecificConfig when the decoder is built, and changes at most once, for good: when the
// built-in decoder refuses a packet as unsupported, the fallback takes over from that packet on.
//
// Owned by the thread that owns the stream; no locks.
#pragma once

#include <memory>

#include "audio_format/aac/fallback_aac_decoder.h"
#include "audio_format/interfaces.h"

namespace orrisong::audio_format::aac {

class AacDecoder final : public PacketDecoder {
public:
    enum class Variant { Builtin, Fallback };

    AacDecoder(std::unique_ptr<PacketDecoder> builtin, DecoderSettings settings);
    AacDecoder(FallbackAacDecoder fallback, DecoderSettings settings);

    void reset() override;
    const DecoderInfo& codec_info() const override;
    const AudioParams& codec_params() const override;
    MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) override;
    const DecodedAudio& last_decoded() const override;

    Variant variant() const { return variant_; }

private:
    Variant variant_;
    bool builtin_produced_audio_ = false;
    DecoderSettings settings_;  // kept for a later switch to the fallback
    std::unique_ptr<PacketDecoder> builtin_;
    std::unique_ptr<FallbackAacDecoder> fallback_;
};

// SBR signalled in the extra data (explicitly, object type 5 or 29, or through the extension after
// the core's config): the fallback first, else the built-in decoder first; when the first choice
// cannot be built, the other one.
MediaResult<std::unique_ptr<AacDecoder>> open_aac_decoder(const AudioParams& params, const DecoderSettings& settings);

// The same with the built-in decoder's factory given (a null factory counts as a refusal).
MediaResult<std::unique_ptr<AacDecoder>> open_aac_decoder(const AudioParams& params, const DecoderSettings& settings,
                                                          const DecoderFactory& builtin);

}  // namespace orrisong::audio_format::aac
