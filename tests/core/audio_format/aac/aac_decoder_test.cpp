#include "audio_format/aac/aac_decoder.h"

#include <gtest/gtest.h>

#include "aac_test_support.h"
#include "audio_format/registry.h"

namespace orrisong::audio_format::aac {
namespace {

using aac_test::adts_fixture;
using aac_test::bits;
using aac_test::packet;
using aac_test::params_with;

constexpr uint32_t kStereo = speaker::kFrontLeft | speaker::kFrontRight;

// Stands in for the framework's built-in decoder, which cannot be made to refuse a packet of a
// stream it otherwise plays: it decodes through the codec like the real one, and refuses one
// chosen packet as unsupported.
struct StandInLog {
    // Counts calls of the factory, including those that end in a refusal.
    int built = 0;
    // Counts packets offered, including the refused one and those that fail for want of a codec.
    int decoded = 0;
    int resets = 0;
};

class StandInBuiltin final : public PacketDecoder {
public:
    // Takes over `inner` but only borrows `log`. An empty `inner` still gives a decoder that can
    // be built and then fails at each packet.
    StandInBuiltin(const AudioParams& params, std::optional<FallbackAacDecoder> inner, int refuse_at, StandInLog* log)
        : params_(params), inner_(std::move(inner)), refuse_at_(refuse_at), log_(log) {}

    void reset() override {
        ++log_->resets;
        if (inner_) reset_fallback_aac_decoder(*inner_);
    }
    const DecoderInfo& codec_info() const override { return info_; }
    const AudioParams& codec_params() const override { return params_; }
    MediaResult<const DecodedAudio*> decode(const MediaPacket& packet) override {
        // The count goes up even on a refusal, so one index is refused once and later packets go
        // through: with refuse_at_ 1, packet 0 plays, packet 1 is refused and packet 2 plays. The
        // default of -1 matches no packet, as the count starts at 0.
        if (log_->decoded++ == refuse_at_) return fail(MediaError::unsupported("aac: stand-in refuses this packet"));
        // A decode error, not an unsupported one, keeps this case distinct from the deliberate
        // refusal above.
        if (!inner_) return fail(MediaError::decode("aac: stand-in has no codec for this stream"));
        return decode_aac_packet(*inner_, packet);
    }
    const DecodedAudio& last_decoded() const override { return inner_ ? inner_->output() : empty_; }

private:
    DecoderInfo info_{"aac", "stand-in", {}};
    AudioParams params_;
    std::optional<FallbackAacDecoder> inner_;
    DecodedAudio empty_;
    int refuse_at_;
    StandInLog* log_;
};

// A factory for the stand-in; `usable` false makes it refuse to be built.
DecoderFactory stand_in(StandInLog* log, bool usable = true, int refuse_at = -1) {
    return [=](const AudioParams& params, const DecoderSettings& settings)
               -> MediaResult<std::unique_ptr<PacketDecoder>> {
        // Counted before the usable check, so a test can tell "asked and refused" (1) from "not
        // asked" (0).
        ++log->built;
        if (!usable) return fail(MediaError::unsupported("aac: stand-in cannot be built"));
        // The built-in plays streams without a rate of their own too: give the inner codec one.
        AudioParams inner_params = params;
        if (!inner_params.sample_rate && !inner_params.extra_data) inner_params.sample_rate = 44100;
        auto inner = new_fallback_aac_decoder(inner_params, settings.apply_trims, settings.verify);
        std::optional<FallbackAacDecoder> codec;
        // A codec that cannot be set up does not fail the factory. The choice under test then
        // depends on `usable` and not on what the inner codec supports.
        if (inner) codec.emplace(std::move(*inner));
        return std::unique_ptr<PacketDecoder>(
            std::make_unique<StandInBuiltin>(params, std::move(codec), refuse_at, log));
    };
}

struct ChoiceCase {
    const char* name;
    AudioParams params;
    bool builtin_usable;
    std::optional<AacDecoder::Variant> variant;  // none: refused
    // 0 shows that the fallback was chosen without trying the built-in first; 1 covers both a
    // built-in that was kept and one that refused.
    int builtin_built;
    // Read only when `variant` is none; null in the other rows.
    const char* error;
};

TEST(AacDecoderChoice, SbrSignallingPicksTheFallbackAndRefusalsTheOther) {
    using V = AacDecoder::Variant;
    // 0x12 0x10 is 00010 0100 0010 000 in bits: object type 2, rate index 4 (44100), channel
    // configuration 2.
    const std::vector<uint8_t> lc = {0x12, 0x10};
    // Starts with object type 5, then rate index 7 (22050), two channels, extension index 4
    // (44100) and core type 2.
    const std::vector<uint8_t> explicit_sbr = {0x2B, 0x92, 0x08, 0x00};
    // An LC core at 22050 followed by the sync value 0x2B7, type 5, the SBR flag and extension
    // index 4. The next one differs in that index alone: 7, the core's own rate.
    const std::vector<uint8_t> sbr_extension = {0x13, 0x90, 0x56, 0xE5, 0xA0};
    const std::vector<uint8_t> sbr_at_core_rate = {0x13, 0x90, 0x56, 0xE5, 0xB8};
    // SBR signalled over an escaped core type, 32 + 10 = 42. The signalling alone would pick the
    // fallback, but its codec cannot be set up for that core, so the built-in is tried.
    const auto sbr_over_unknown_core = bits({{5, 5}, {7, 4}, {2, 4}, {4, 4}, {31, 5}, {10, 6}});
    const auto xhe = bits({{31, 5}, {10, 6}, {4, 4}, {2, 4}, {0, 8}});
    const ChoiceCase cases[] = {
        {"LC config", params_with(lc), true, V::Builtin, 1, nullptr},
        {"explicit SBR", params_with(explicit_sbr), true, V::Fallback, 0, nullptr},
        {"SBR extension", params_with(sbr_extension), true, V::Fallback, 0, nullptr},
        {"SBR extension at the core rate", params_with(sbr_at_core_rate), true, V::Fallback, 0, nullptr},
        {"SBR the codec cannot set up", params_with(sbr_over_unknown_core), true, V::Builtin, 1, nullptr},
        {"unreadable config", params_with(std::vector<uint8_t>{0x12}), true, V::Builtin, 1, nullptr},
        {"LC config, built-in refused", params_with(lc), false, V::Fallback, 1, nullptr},
        {"no config, a rate", params_with(std::nullopt, 44100), true, V::Builtin, 1, nullptr},
        {"no config, a rate, built-in refused", params_with(std::nullopt, 44100), false, V::Fallback, 1, nullptr},
        {"no config, no rate, built-in refused", params_with(std::nullopt), false, std::nullopt, 1,
         "aac: sample rate is required"},
        {"xHE-AAC", params_with(xhe, 44100), false, std::nullopt, 1,
         "aac: no decoder for this stream (xHE-AAC, for one)"},
    };
    for (const auto& c : cases) {
        StandInLog log;
        auto decoder = open_aac_decoder(c.params, DecoderSettings{}, stand_in(&log, c.builtin_usable));
        EXPECT_EQ(log.built, c.builtin_built) << c.name;
        if (!c.variant) {
            ASSERT_FALSE(decoder) << c.name;
            EXPECT_EQ(decoder.error().kind(), MediaErrorKind::Unsupported) << c.name;
            EXPECT_EQ(decoder.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(decoder) << c.name << ": " << decoder.error().text();
        EXPECT_EQ((*decoder)->variant(), *c.variant) << c.name;
    }
}

// The fourth packet (index 3) is refused, yet the caller sees no error: the same packet is decoded
// again by the fallback and gives its full 1024 frames.
TEST(AacDecoderSwitch, UnsupportedPacketMovesToTheFallbackForGood) {
    auto frames = adts_fixture("aac_lc_stereo.aac");
    StandInLog log;
    auto opened = open_aac_decoder(params_with(std::vector<uint8_t>{0x12, 0x10}), DecoderSettings{},
                                   stand_in(&log, true, 3));
    ASSERT_TRUE(opened);
    AacDecoder& decoder = **opened;
    for (size_t i = 0; i < 8; ++i) {
        auto audio = decoder.decode_packet(packet(frames[i].raw));
        ASSERT_TRUE(audio) << i << ": " << audio.error().text();
        EXPECT_EQ((*audio)->frames(), 1024u) << i;
        EXPECT_EQ(decoder.variant(), i < 3 ? AacDecoder::Variant::Builtin : AacDecoder::Variant::Fallback) << i;
        // The result and last_decoded() must be the same object, before the switch and after it.
        EXPECT_EQ(&decoder.last_decoded(), *audio);
    }
    EXPECT_EQ(log.decoded, 4);  // the refused packet was the last one it saw
    // The track's parameters held only extra data, so the rate and channels reported here were
    // worked out by the decoder.
    EXPECT_EQ(decoder.codec_params().sample_rate, 44100u);
    EXPECT_EQ(decoder.codec_params().channels, Channels::from_mask(kStereo));
    decoder.reset();
    EXPECT_EQ(log.resets, 0);
    EXPECT_TRUE(decoder.decode_packet(packet(frames[8].raw)));
}

TEST(AacDecoderSwitch, WithoutAFallbackTheRefusalStandsAndTheBuiltinStays) {
    // No config and no rate: the built-in plays it, a fallback cannot be built.
    auto frames = adts_fixture("aac_lc_stereo.aac");
    StandInLog log;
    auto opened = open_aac_decoder(params_with(std::nullopt), DecoderSettings{}, stand_in(&log, true, 1));
    ASSERT_TRUE(opened);
    AacDecoder& decoder = **opened;
    // Whole frames, header included: with no configuration, the ADTS header is what describes the
    // stream.
    ASSERT_TRUE(decoder.decode_packet(packet(frames[0].whole)));
    auto refused = decoder.decode_packet(packet(frames[1].whole));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), MediaErrorKind::Unsupported);
    EXPECT_EQ(refused.error().message(), "aac: stand-in refuses this packet");
    EXPECT_EQ(decoder.variant(), AacDecoder::Variant::Builtin);
    // A refusal that finds no fallback is reported for that packet alone, and the next one plays
    // on the same built-in.
    ASSERT_TRUE(decoder.decode_packet(packet(frames[2].whole)));
    decoder.reset();
    EXPECT_EQ(log.resets, 1);
}

TEST(AacDecoderSwitch, FallbackTakesOverWhetherAudioWasProduced) {
    // Refused at the first packet of the second stream: the format changes after audio, so the
    // fallback asks for a reset once; refused before any audio, it changes format silently.
    auto frames = adts_fixture("aac_rate_change.aac");
    // Frames in the first stream, and so the index of the first packet after the format change.
    const int first_part = int(adts_fixture("aac_lc_stereo.aac").size());
    for (int refuse_at : {first_part, 0}) {
        StandInLog log;
        auto opened = open_aac_decoder(params_with(std::nullopt, 44100, Channels::from_mask(kStereo)),
                                       DecoderSettings{}, stand_in(&log, true, refuse_at));
        ASSERT_TRUE(opened);
        AacDecoder& decoder = **opened;
        // With refuse_at 0 the first stream is skipped, so the refused packet is already one of
        // the second stream and no audio has come before it.
        size_t start = refuse_at == 0 ? size_t(first_part) : 0;
        int resets = 0;
        for (size_t i = start; i < frames.size(); ++i) {
            auto audio = decoder.decode_packet(packet(frames[i].whole));
            if (!audio && audio.error().kind() == MediaErrorKind::ResetRequired) {
                ++resets;
                // The packet that asked for the reset is not sent again and reset() is not called;
                // decoding has to go on with the next packet.
                continue;
            }
            ASSERT_TRUE(audio) << i << ": " << audio.error().text();
        }
        EXPECT_EQ(decoder.variant(), AacDecoder::Variant::Fallback);
        EXPECT_EQ(resets, refuse_at == 0 ? 0 : 1) << refuse_at;
        // The track was declared at 44100, so 22050 shows that the parameters follow the stream
        // after the change.
        EXPECT_EQ(decoder.codec_params().sample_rate, 22050u);
    }
}

TEST(AacDecoderRegistration, SharedRegistryBuildsOurDecoder) {
    const DecoderRegistration* registration = decoder_registry().get(codec::kAac);
    ASSERT_NE(registration, nullptr);
    auto frames = adts_fixture("aac_lc_22k_stereo.aac");
    // One configuration signals SBR explicitly and the other is plain LC at 22050, so the codec
    // info must read the same whichever way the decoder is chosen.
    for (const auto& config : {std::vector<uint8_t>{0x2B, 0x92, 0x08, 0x00}, std::vector<uint8_t>{0x13, 0x90}}) {
        auto decoder = registration->factory(params_with(config), DecoderSettings{});
        ASSERT_TRUE(decoder) << decoder.error().text();
        EXPECT_EQ((*decoder)->codec_info().short_name, "aac");
        EXPECT_EQ((*decoder)->codec_info().long_name, "Advanced Audio Coding");
        EXPECT_TRUE((*decoder)->codec_info().profiles.empty());
        auto audio = (*decoder)->decode_packet(packet(frames[0].raw));
        ASSERT_TRUE(audio) << audio.error().text();
        EXPECT_EQ((*audio)->format(), SampleFormat::F32);
        EXPECT_EQ((*decoder)->finalize(), VerificationResult::NotSupported);
    }
}

}  // namespace
}  // namespace orrisong::audio_format::aac
