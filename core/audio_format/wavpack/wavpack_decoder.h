// WavPackDecoder: the packet decoder for codec id 0x2001. A packet is one or more whole groups of
// blocks as WavPackReader hands them out; each block is checked against the stream's layout,
// decoded on its own by the block decoder and its channels written into the next planes of the
// output, in the stream's own sample format (signed 8/16/24/32-bit or 32-bit float). The packet's
// trim at start drops frames of its first group.
//
// No state outlives a packet but the buffers, so a failed packet does not spoil the next one and
// reset has nothing to do. One thread at a time; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_format/interfaces.h"

namespace orrisong::audio_format::wavpack {

class WavPackDecoder final : public PacketDecoder {
public:
    // Refuses parameters without channels, rate or sample format (Unsupported "wavpack: incomplete
    // codec parameters") and more channels than a WavPack stream may have.
    static MediaResult<std::unique_ptr<WavPackDecoder>> create(const AudioParams& params);

    void reset() override {}
    const DecoderInfo& codec_info() const override;
    const AudioParams& codec_params() const override { return params_; }
    // Leaves the output empty on an error.
    MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) override;
    const DecodedAudio& last_decoded() const override { return output_; }

private:
    WavPackDecoder() = default;

    MediaResult<void> decode_groups(const MediaPacket& packet);
    // Makes room for `frames` frames, keeping those already held.
    void ensure_capacity(size_t frames);

    AudioParams params_;
    uint32_t channel_count_ = 0;
    DecodedAudio output_;
    DecodedAudio spare_;                     // swapped in when the output must grow
    std::vector<uint8_t> scratch_;           // a block changed before decoding
    std::vector<size_t> channel_info_at_;    // id bytes of the current block's channel information
    std::vector<int32_t> words_;             // the block decoder's interleaved samples
};

}  // namespace orrisong::audio_format::wavpack
