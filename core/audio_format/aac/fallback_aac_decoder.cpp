/*
 * Opens an AAC codec from the track's extra data, or from a made-up LC configuration when there is
 * none, and turns packets into planar float audio. Set-up predicts the output rate and channels
 * from the configuration; decode_aac_packet compares them with what the codec delivers and
 * rebuilds the output buffer and the parameters where they differ. The known layout carries
 * speaker positions from set-up, or from a program config found in a packet, into that rebuild.
 * The returned pointer refers to the decoder's own buffer, which the next decode clears.
 */
#include "audio_format/aac/fallback_aac_decoder.h"

#include <algorithm>
#include <bit>

#include "common/log.h"

namespace orrisong::audio_format::aac {
namespace {

constexpr uint8_t kProgramConfigElementId = 5;

// The configuration of a track without extra data: AAC LC at the track's rate.
AudioSpecificConfig made_up_config(uint32_t rate, const std::optional<Channels>& channels) {
    AudioSpecificConfig config;
    config.object_type = object_type::kAacLc;
    config.core_object_type = object_type::kAacLc;
    config.sampling_index = sampling_frequency_index(rate);
    config.core_rate = rate;
    config.extension_rate = rate;
    config.frame_length = 1024;
    uint32_t count = channels ? channels->count() : 0;
    // Counts 1 to 6 are their own configuration number and 8 channels is number 7; an unknown
    // count, 7 or more than 8 gives 0.
    config.channel_config = count >= 1 && count <= 6 ? static_cast<uint8_t>(count) : count == 8 ? 7 : 0;
    return config;
}

// The layout of a program config element at the head of a raw access unit, if there is one.
std::optional<Channels> leading_program_layout(const std::vector<uint8_t>& data) {
    // The element id is the top three bits, so a first byte of 0xA0 to 0xBF passes. The empty test
    // has to come first, as data[0] is read right after it.
    if (data.empty() || (data[0] >> 5) != kProgramConfigElementId) return std::nullopt;
    BitReader bits(data);
    // Steps over the id checked above; the four-bit tag follows, and the parser carries on from
    // bit 7 of the same reader.
    bits.skip(3);
    auto tag = static_cast<uint8_t>(bits.read(4));
    auto program = parse_program_config(bits, tag);
    if (!program) return std::nullopt;
    return aac_channel_layout(program->elements);
}

}  // namespace

std::optional<Channels> aac_channel_layout(const ElementList& elements) {
    SpeakerMask speakers = element_list_speakers(elements);
    if (speakers.mask == 0 || speakers.mask > speaker::kAllKnown) return std::nullopt;
    // Two channels sharing a position set one bit between them: six channels on five distinct
    // positions count 5 against 6 and give no layout, since a mask could not tell them apart.
    if (static_cast<uint32_t>(std::popcount(speakers.mask)) != speakers.channel_count) return std::nullopt;
    return Channels::from_mask(speakers.mask);
}

Channels aac_layout_matches(const std::optional<Channels>& layout, uint32_t count) {
    // A layout of another size is ignored rather than trimmed: a 6-channel layout with a count of
    // 2 gives plain front left and right.
    if (layout && layout->count() == count) return *layout;
    if (count == 1) return Channels::from_mask(speaker::kFrontCentre);
    if (count == 2) return Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight);
    return Channels::from_count(count);
}

MediaError report_aac_refusal(const CodecError& error) {
    // The codec's own reason goes only to the log; the caller gets the same Unsupported text
    // whatever the cause.
    log::debug(kLogTarget, "aac: stream refused", {{"message", error.message}, {"error", error.describe()}});
    return MediaError::unsupported("aac: no decoder for this stream (xHE-AAC, for one)");
}

MediaResult<FallbackAacDecoder> new_fallback_aac_decoder(const AudioParams& params, bool apply_trims, bool verify) {
    AudioSpecificConfig config;
    // Extra data takes precedence: the track's stated rate is neither required nor consulted for
    // the configuration when it is present.
    if (params.extra_data && !params.extra_data->empty()) {
        auto parsed = parse_audio_specific_config(*params.extra_data);
        if (!parsed) return fail(report_aac_refusal(parsed.error()));
        config = std::move(*parsed);
    } else {
        if (!params.sample_rate || *params.sample_rate == 0)
            return fail(MediaError::unsupported("aac: sample rate is required"));
        config = made_up_config(*params.sample_rate, params.channels);
    }

    auto codec = AacCodec::create(config);
    if (!codec) return fail(report_aac_refusal(codec.error()));

    // With SBR the output runs at the extension rate, so a 24000 Hz core with a 48000 Hz extension
    // is set up as 48000. The ELD object type stays at the core rate even when SBR is signalled.
    const uint32_t rate = config.sbr && config.object_type != object_type::kErAacEld ? config.extension_rate
                                                                                       : config.core_rate;
    std::optional<ElementList> elements =
        config.program_config ? std::optional<ElementList>(config.program_config->elements)
                              : standard_element_list(config.channel_config);
    const uint32_t count = config.program_config ? config.program_config->elements.channel_count()
                                                 : channel_config_count(config.channel_config);

    FallbackAacDecoder decoder(std::move(*codec));
    decoder.known_layout_ = elements ? aac_channel_layout(*elements) : std::nullopt;
    Channels channels;
    // Tested before the count, because parametric stereo makes two output channels out of a mono
    // core, whose count would say 1.
    if (config.ps) {
        channels = Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight);
    } else if (count == 0) {
        // The configuration does not tell the channels, so the track's description stands in, or
        // an empty one; the first decoded packet corrects it.
        channels = params.channels.value_or(Channels{});
    } else {
        channels = aac_layout_matches(decoder.known_layout_, count);
    }
    decoder.params_ = params;
    decoder.params_.sample_rate = rate;
    decoder.params_.channels = channels;
    decoder.output_.reset(SampleFormat::F32, channels, rate, kMinOutputCapacity);
    // Moved only now, since the rate, the elements and the count above are all read from it.
    decoder.config_ = std::move(config);
    decoder.apply_trims_ = apply_trims;
    decoder.verify_ = verify;
    return decoder;
}

MediaResult<const DecodedAudio*> decode_aac_packet(FallbackAacDecoder& decoder, const MediaPacket& packet) {
    DecodedAudio& output = decoder.output_;
    // Cleared before anything can fail, so that an error never leaves the previous packet's
    // samples behind.
    output.clear();

    auto decoded = decoder.codec_.decode(packet.data);
    if (!decoded) {
        const CodecError& error = decoded.error();
        if (error.kind == CodecError::Kind::EmptyInput) return fail(MediaError::decode("aac: empty packet"));
        log::debug(kLogTarget, "aac: packet refused", {{"message", error.message}, {"error", error.describe()}});
        return fail(MediaError::decode("aac: malformed packet"));
    }
    const CodecFrame& frame = *decoded;
    if (frame.channel_count == 0) return fail(MediaError::decode("aac: packet decoded to no channels"));
    const size_t frames = frame.frames;

    if (output.sample_rate() != frame.sample_rate || output.channel_count() != frame.channel_count ||
        output.capacity() < frames) {
        // Worked out before the reset below overwrites the old rate and count. A packet that
        // merely needs more room leaves this false and is output normally.
        const bool format_changed =
            output.sample_rate() != frame.sample_rate || output.channel_count() != frame.channel_count;
        // A packet without a usable program config leaves the earlier layout in place; it still
        // applies if its channel count fits.
        if (auto layout = leading_program_layout(packet.data)) decoder.known_layout_ = std::move(layout);
        Channels channels = aac_layout_matches(decoder.known_layout_, frame.channel_count);
        output.reset(SampleFormat::F32, channels, frame.sample_rate, std::max(kMinOutputCapacity, frames));
        // Updated before the early return, so the caller finds the new format in params(), and the
        // next packet in that format matches the buffer and decodes normally.
        decoder.params_.sample_rate = frame.sample_rate;
        decoder.params_.channels = std::move(channels);
        // The caller rebuilds its conversion stages for the new format; this packet is not output.
        if (format_changed && decoder.produced_audio_) return fail(MediaError::reset_required());
    }

    // Set before trimming, so even a packet trimmed down to nothing makes a later format change be
    // reported.
    decoder.produced_audio_ = true;
    if (output.channel_count() < frame.channel_count) return fail(MediaError::decode("aac: missing audio plane"));
    size_t start = 0;
    size_t kept = frames;
    if (decoder.apply_trims_) {
        // The start trim is served first and the end trim gets what remains: 1024 frames with
        // trims of 1000 and 100 give start 1000, end 24 and nothing kept, without the unsigned
        // subtraction wrapping.
        start = std::min<size_t>(frames, packet.trim_start);
        size_t end = std::min<size_t>(frames - start, packet.trim_end);
        kept = frames - start - end;
    }
    for (uint32_t c = 0; c < frame.channel_count; ++c)
        std::copy_n(frame.planes[c] + start, kept, output.plane<float>(c).data());
    output.set_frames(kept);
    return &output;
}

void reset_fallback_aac_decoder(FallbackAacDecoder& decoder) {
    // Only the codec is replaced. As produced_audio_ survives, a format change after a reset is
    // still reported to the caller.
    auto fresh = AacCodec::create(decoder.config_);
    // It was built from this configuration before; should that fail now, keep the current state.
    if (fresh) decoder.codec_ = std::move(*fresh);
}

}  // namespace orrisong::audio_format::aac
