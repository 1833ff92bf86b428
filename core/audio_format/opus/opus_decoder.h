// OpusDecoder: the engine's packet decoder for Opus (codec id 0x1001), over the libopus
// multistream decoder. Always decodes at 48 kHz into planar 32-bit float. Its own work is the
// OpusHead (see opus_head.h), the header's output gain, and dropping the pre-skip and the frames
// each packet's trims mark.
//
// Owned by the thread that owns the stream; no locks. Steady-state decoding allocates nothing:
// the scratch and output buffers are sized once for the longest Opus packet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio_format/interfaces.h"
#include "audio_format/opus/opus_head.h"

struct OpusMSDecoder;

namespace orrisong::audio_format::opus {

inline constexpr const char* kLogTarget = "orrisong_core::audio_format::opus";

// libopus's own description of an error code; "unknown opus error" when it is not valid UTF-8.
std::string opus_error_text(int code);

class OpusDecoder final : public PacketDecoder {
public:
    OpusDecoder(OpusDecoder&&) noexcept;
    OpusDecoder& operator=(OpusDecoder&&) noexcept;
    ~OpusDecoder() override;

    // Builds a fresh decoder for a stream and rebuilds it after a seek; drops the pre-skip once per
    // opened stream. When libopus refuses the header's output gain, logs a WARN and plays at unity.
    friend MediaResult<OpusDecoder> open_opus_decoder(const AudioParams& params, bool apply_trims, bool verify);

    // Replaces the libopus state with a fresh one built from the same parameters; from then on only
    // the packets' own trims apply. A failed rebuild keeps the current decoder.
    void reset() override;
    const DecoderInfo& codec_info() const override;
    const AudioParams& codec_params() const override { return params_; }
    MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) override;
    const DecodedAudio& last_decoded() const override { return output_; }

    uint32_t preskip_left() const { return preskip_left_; }

private:
    struct Destroy {
        void operator()(OpusMSDecoder* decoder) const;
    };

    OpusDecoder() = default;

    AudioParams params_;
    std::vector<float> scratch_;  // interleaved libopus output, channel_count x 5760
    DecodedAudio output_;
    std::unique_ptr<OpusMSDecoder, Destroy> decoder_;
    uint32_t channel_count_ = 0;
    uint32_t preskip_left_ = 0;
    bool apply_trims_ = true;
    bool verify_ = false;  // kept for rebuilds; Opus has no stored checksum
};

MediaResult<OpusDecoder> open_opus_decoder(const AudioParams& params, bool apply_trims, bool verify);

}  // namespace orrisong::audio_format::opus
