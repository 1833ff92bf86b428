/*
 * Turns packets of interleaved little-endian PCM into planar samples. Creation fixes the sample
 * format, rate and channel count from the track's parameters; decode checks each packet against
 * them, grows the buffer if needed and spreads the samples over one plane per channel. The result
 * points into the decoder's own buffer and holds until the next decode clears it.
 */
#include "audio_format/ape/ape_decoder.h"

#include "audio_format/byte_reader.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format {
namespace {

// Room for the largest packet the reader hands out, so that decoding never allocates.
constexpr size_t kInitialCapacity = 4096;

// Width is the packed size in the packet and S the stored type; they differ for 24-bit samples, 3
// bytes kept in an int32_t. In 16-bit stereo the stride is 4, so channel 1 reads at bytes 2, 6, 10
// and so on. Nothing is bounds-checked here: the caller must ensure the bytes, planes and capacity
// suffice.
template <class S, size_t Width, class Load>
void deinterleave(DecodedAudio& out, const uint8_t* bytes, size_t frames, uint32_t channels, Load load) {
    for (uint32_t c = 0; c < channels; ++c) {
        auto plane = out.plane<S>(c);
        const uint8_t* p = bytes + size_t{c} * Width;
        const size_t stride = size_t{channels} * Width;
        for (size_t k = 0; k < frames; ++k, p += stride) plane[k] = load(p);
    }
}

}  // namespace

MediaResult<std::unique_ptr<ApeDecoder>> ApeDecoder::create(const AudioParams& params) {
    // A channel description that counts no channel is as good as none: nothing could be decoded.
    if (!params.channels || !params.sample_rate || !params.sample_format || params.channels->count() == 0)
        return fail(MediaError::unsupported("ape: incomplete codec parameters"));
    std::unique_ptr<ApeDecoder> decoder(new ApeDecoder(params));
    // Known to be at least 1 from the check above; decode divides by a size built from it.
    decoder->channel_count_ = params.channels->count();
    decoder->output_.reset(*params.sample_format, *params.channels, *params.sample_rate, kInitialCapacity);
    return decoder;
}

const DecoderInfo& ApeDecoder::codec_info() const { return ape_decoder_info(); }

MediaResult<const DecodedAudio*> ApeDecoder::decode(const MediaPacket& packet) {
    output_.clear();
    if (packet.data.empty()) return fail(MediaError::decode("ape: frame failed to decode"));
    size_t width;
    switch (output_.format()) {
        case SampleFormat::U8: width = 1; break;
        case SampleFormat::S16: width = 2; break;
        case SampleFormat::S24: width = 3; break;
        case SampleFormat::S32: width = 4; break;
        // Refusing other formats here is what lets the second switch treat its default as S32.
        default: return fail(MediaError::decode("ape: unexpected sample format"));
    }
    const size_t frame_bytes = size_t{channel_count_} * width;
    // In 24-bit stereo a frame is 6 bytes: 12 bytes make 2 frames, 13 are refused.
    if (packet.data.size() % frame_bytes != 0)
        return fail(MediaError::decode("ape: packet is not a whole number of frames"));
    const size_t frames = packet.data.size() / frame_bytes;
    // Grows only when a packet exceeds the capacity, keeping format, channels and rate; the larger
    // buffer then serves later packets.
    if (frames > output_.capacity())
        output_.reset(output_.format(), output_.channels(), output_.sample_rate(), frames);
    if (output_.channel_count() < channel_count_) {
        output_.clear();
        return fail(MediaError::decode("ape: missing audio plane"));
    }
    output_.set_frames(frames);

    const uint8_t* bytes = packet.data.data();
    switch (output_.format()) {
        case SampleFormat::U8:
            deinterleave<uint8_t, 1>(output_, bytes, frames, channel_count_, [](const uint8_t* p) { return *p; });
            break;
        case SampleFormat::S16:
            deinterleave<int16_t, 2>(output_, bytes, frames, channel_count_,
                                     [](const uint8_t* p) { return static_cast<int16_t>(load_u16le(p)); });
            break;
        case SampleFormat::S24:
            deinterleave<int32_t, 3>(output_, bytes, frames, channel_count_, [](const uint8_t* p) {
                uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                // Shifting up puts bit 23 in the sign position and shifting back copies it down:
                // bytes FF FF FF become 0xFFFFFF00, then -1. The value keeps its 24-bit range.
                return static_cast<int32_t>(u << 8) >> 8;  // sign-extend the 24-bit value
            });
            break;
        default:
            deinterleave<int32_t, 4>(output_, bytes, frames, channel_count_,
                                     [](const uint8_t* p) { return static_cast<int32_t>(load_u32le(p)); });
            break;
    }
    return &output_;
}

// The settings have no effect on this decoder; a creation error is passed on unchanged.
MediaResult<std::unique_ptr<PacketDecoder>> make_ape_decoder(const AudioParams& params, const DecoderSettings&) {
    TRY(auto decoder, ApeDecoder::create(params));
    return std::unique_ptr<PacketDecoder>(std::move(decoder));
}

}  // namespace orrisong::audio_format
