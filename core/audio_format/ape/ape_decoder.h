// ApeDecoder: the packet decoder of Monkey's Audio tracks. Its packets already hold PCM (the reader's
// decode worker decompressed them), so decoding only checks a packet and de-interleaves it into
// planar samples of the track's format. It keeps no state between packets.
#pragma once

#include <memory>

#include "audio_format/interfaces.h"

namespace orrisong::audio_format {

class ApeDecoder final : public PacketDecoder {
public:
    // Needs the channels (at least one), the sample rate and the sample format; else Unsupported
    // "ape: incomplete codec parameters".
    static MediaResult<std::unique_ptr<ApeDecoder>> create(const AudioParams& params);

    void reset() override {}
    const DecoderInfo& codec_info() const override;
    const AudioParams& codec_params() const override { return params_; }
    MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) override;
    const DecodedAudio& last_decoded() const override { return output_; }

private:
    explicit ApeDecoder(AudioParams params) : params_(std::move(params)) {}

    AudioParams params_;
    DecodedAudio output_;
    uint32_t channel_count_ = 0;
};

}  // namespace orrisong::audio_format
