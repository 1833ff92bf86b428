// FallbackAacDecoder: AAC decoding over our own configuration reading and the codec with SBR and
// parametric stereo (aac_codec.h). Used for streams whose AudioSpecificConfig signals SBR and for
// streams the framework's built-in decoder refuses as unsupported. It follows changes of the
// decoded format within a stream: a change before any audio is taken silently, the first one
// after audio is reported once as ResetRequired (that packet's audio is not output).
//
// Owned by the AacDecoder, on the thread that owns the stream; no locks. The output buffer stays
// allocated between packets and is rebuilt only when the format changes or a packet needs more
// room than it has.
#pragma once

#include <optional>

#include "audio_format/aac/aac_codec.h"
#include "audio_format/aac/audio_specific_config.h"
#include "audio_format/media.h"

namespace orrisong::audio_format::aac {

inline constexpr const char* kLogTarget = "orrisong_core::audio_format::aac";
inline constexpr size_t kMinOutputCapacity = 2048;

class FallbackAacDecoder {
public:
    FallbackAacDecoder(FallbackAacDecoder&&) noexcept = default;
    FallbackAacDecoder& operator=(FallbackAacDecoder&&) noexcept = default;

    // The track's parameters with the output rate and channel description put in.
    const AudioParams& params() const { return params_; }
    const DecodedAudio& output() const { return output_; }
    const std::optional<Channels>& known_layout() const { return known_layout_; }
    bool produced_audio() const { return produced_audio_; }
    // Taken over from the built-in decoder when the fallback replaces it mid-stream.
    void set_produced_audio(bool produced) { produced_audio_ = produced; }

private:
    friend MediaResult<FallbackAacDecoder> new_fallback_aac_decoder(const AudioParams&, bool, bool);
    friend MediaResult<const DecodedAudio*> decode_aac_packet(FallbackAacDecoder&, const MediaPacket&);
    friend void reset_fallback_aac_decoder(FallbackAacDecoder&);

    explicit FallbackAacDecoder(AacCodec codec) : codec_(std::move(codec)) {}

    AudioParams params_;
    AudioSpecificConfig config_;  // kept so that a reset can rebuild the codec
    AacCodec codec_;
    DecodedAudio output_;
    std::optional<Channels> known_layout_;  // from a program config element
    bool apply_trims_ = true;
    bool verify_ = false;  // kept; AAC has no stored checksum
    bool produced_audio_ = false;
};

// Without extra data the track must state a sample rate ("aac: sample rate is required"); a
// configuration or codec the library refuses gives report_aac_refusal's error.
MediaResult<FallbackAacDecoder> new_fallback_aac_decoder(const AudioParams& params, bool apply_trims, bool verify);

// Decode "aac: empty packet", "aac: malformed packet", "aac: packet decoded to no channels" or
// "aac: missing audio plane" for one packet (the decoder stays usable), ResetRequired for a format
// change after audio. Any error leaves the output empty.
MediaResult<const DecodedAudio*> decode_aac_packet(FallbackAacDecoder& decoder, const MediaPacket& packet);

// Rebuilds the codec from the kept configuration, dropping all decoding history; the output format,
// the known layout and the flags stay.
void reset_fallback_aac_decoder(FallbackAacDecoder& decoder);

// A position mask for an element list, when every channel has a position of its own.
std::optional<Channels> aac_channel_layout(const ElementList& elements);

// `layout` when it has `count` channels, else the default for the count: front centre for one,
// front left and right for two, a plain count otherwise.
Channels aac_layout_matches(const std::optional<Channels>& layout, uint32_t count);

// Logs a refused stream (DEBUG) and gives the engine's error for it.
MediaError report_aac_refusal(const CodecError& error);

}  // namespace orrisong::audio_format::aac
