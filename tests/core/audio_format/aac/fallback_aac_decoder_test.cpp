#include "audio_format/aac/fallback_aac_decoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "aac_test_support.h"
#include "common/log.h"

namespace orrisong::audio_format::aac {
namespace {

using aac_test::adts_fixture;
using aac_test::bits;
using aac_test::packet;
using aac_test::params_with;

constexpr uint32_t kStereo = speaker::kFrontLeft | speaker::kFrontRight;

FallbackAacDecoder open_or_die(const AudioParams& params, bool apply_trims = true) {
    auto decoder = new_fallback_aac_decoder(params, apply_trims, false);
    EXPECT_TRUE(decoder) << decoder.error().text();
    return std::move(*decoder);
}

// Strength of one frequency in a plane (Goertzel), relative to the plane's length.
double tone_power(const DecodedAudio& audio, size_t channel, double frequency) {
    auto plane = audio.plane<float>(channel);
    double coeff = 2 * std::cos(2 * M_PI * frequency / audio.sample_rate());
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < audio.frames(); ++i) {
        double s = plane[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / double(audio.frames());
}

struct CraftedCase {
    const char* name;
    const char* fixture;
    std::vector<uint8_t> config;
    uint32_t rate;
    Channels reported;  // before the first packet
    size_t frames_per_packet;
    Channels decoded;
};

// No encoder at hand writes HE-AAC: plain LC frames under configurations that signal SBR and
// parametric stereo make the decoder run its SBR and PS stages all the same.
TEST(FallbackAacDecoder, CraftedSbrAndPsConfigsGiveTheirRatesFramesAndLayouts) {
    const Channels stereo = Channels::from_mask(kStereo);
    const CraftedCase cases[] = {
        {"explicit SBR", "aac_lc_22k_stereo.aac", {0x2B, 0x92, 0x08, 0x00}, 44100, stereo, 2048, stereo},
        {"SBR extension", "aac_lc_22k_stereo.aac", {0x13, 0x90, 0x56, 0xE5, 0xA0}, 44100, stereo, 2048, stereo},
        {"SBR extension at the core rate", "aac_lc_22k_stereo.aac", {0x13, 0x90, 0x56, 0xE5, 0xB8}, 22050, stereo,
         1024, stereo},
        {"explicit PS, mono core", "aac_lc_22k_mono.aac", {0xEB, 0x8A, 0x08, 0x00}, 44100, stereo, 2048, stereo},
        {"SBR and PS extensions, mono core", "aac_lc_22k_mono.aac", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}, 44100,
         stereo, 2048, stereo},
        // Mono SBR without PS signalled: the codec still decodes to two channels (room for PS that
        // may turn up); the change comes before any audio, so it is taken silently.
        {"explicit SBR, mono core", "aac_lc_22k_mono.aac", {0x2B, 0x8A, 0x08, 0x00}, 44100,
         Channels::from_mask(speaker::kFrontCentre), 2048, stereo},
    };
    for (const auto& c : cases) {
        FallbackAacDecoder decoder = open_or_die(params_with(c.config, 22050));
        EXPECT_EQ(decoder.params().sample_rate, c.rate) << c.name;
        EXPECT_EQ(decoder.params().channels, c.reported) << c.name;
        auto frames = adts_fixture(c.fixture);
        ASSERT_GT(frames.size(), 8u);
        double power = 0;
        for (const auto& f : frames) {
            auto audio = decode_aac_packet(decoder, packet(f.raw));
            ASSERT_TRUE(audio) << c.name << ": " << audio.error().text();
            EXPECT_EQ((*audio)->frames(), c.frames_per_packet) << c.name;
            EXPECT_EQ((*audio)->sample_rate(), c.rate) << c.name;
            EXPECT_EQ((*audio)->channels(), c.decoded) << c.name;
            power += tone_power(**audio, 0, 440);
        }
        EXPECT_EQ(decoder.params().channels, c.decoded) << c.name;
        EXPECT_GT(power, 1.0) << c.name;
    }
}

// A program config element: `front`, `side` and `back` as (is pair, tag) lists, one LFE of tag 0
// when asked, written as a whole number of bytes (it ends byte-aligned) after `prefix_bits`.
std::vector<uint8_t> program_config(aac_test::BitFields prefix,
                                    std::initializer_list<std::pair<bool, uint8_t>> front,
                                    std::initializer_list<std::pair<bool, uint8_t>> side,
                                    std::initializer_list<std::pair<bool, uint8_t>> back, bool lfe) {
    aac_test::BitFields fields = std::move(prefix);
    auto add = [&](uint32_t value, unsigned width) { fields.push_back({value, width}); };
    add(1, 2);  // LC
    add(4, 4);  // 44100
    add(uint32_t(front.size()), 4);
    add(uint32_t(side.size()), 4);
    add(uint32_t(back.size()), 4);
    add(lfe ? 1 : 0, 2);
    add(0, 3);
    add(0, 4);
    add(0, 3);
    for (const auto* group : {&front, &side, &back})
        for (auto [pair, tag] : *group) {
            add(pair ? 1 : 0, 1);
            add(tag, 4);
        }
    if (lfe) add(0, 4);
    unsigned used = 0;
    for (auto [value, width] : fields) used += width;
    if (used % 8) add(0, 8 - used % 8);
    add(0, 8);  // no comment
    return bits(fields);
}

struct LayoutCase {
    const char* name;
    const char* fixture;
    std::vector<uint8_t> config;
    Channels channels;
};

TEST(FallbackAacDecoder, ConfigurationsGiveTheirLayouts) {
    // LC 44100 with channel configuration 0, then the element.
    const aac_test::BitFields ga_prefix = {{2, 5}, {4, 4}, {0, 4}, {0, 3}, {0, 4}};
    const LayoutCase cases[] = {
        {"5.1 by channel configuration", "aac_lc_51.aac", bits({{2, 5}, {4, 4}, {6, 4}, {0, 3}}),
         Channels::from_mask(0x3F)},
        {"5.1 by program", "aac_lc_51.aac",
         program_config(ga_prefix, {{false, 0}, {true, 0}}, {}, {{true, 1}}, true), Channels::from_mask(0x3F)},
        {"3.0 by channel configuration", "aac_lc_3ch.aac", bits({{2, 5}, {4, 4}, {3, 4}, {0, 3}}),
         Channels::from_mask(0x7)},
        // A single channel at the side has no position: three channels, two mask bits.
        {"three channels, two positions", "aac_lc_3ch.aac",
         program_config(ga_prefix, {{true, 0}}, {{false, 0}}, {}, false), Channels::from_count(3)},
    };
    for (const auto& c : cases) {
        FallbackAacDecoder decoder = open_or_die(params_with(c.config));
        EXPECT_EQ(decoder.params().channels, c.channels) << c.name;
        for (const auto& f : adts_fixture(c.fixture)) {
            auto audio = decode_aac_packet(decoder, packet(f.raw));
            ASSERT_TRUE(audio) << c.name << ": " << audio.error().text();
            EXPECT_EQ((*audio)->channels(), c.channels) << c.name;
        }
    }
}

TEST(FallbackAacDecoder, FiveOneChannelsLandOnTheirMaskPositions) {
    // The fixture's tones in mask order: FL FR FC LFE BL BR.
    const double tones[] = {220, 330, 440, 60, 660, 880};
    FallbackAacDecoder decoder = open_or_die(params_with(bits({{2, 5}, {4, 4}, {6, 4}, {0, 3}})));
    auto frames = adts_fixture("aac_lc_51.aac");
    ASSERT_GT(frames.size(), 10u);
    const DecodedAudio* audio = nullptr;
    for (size_t i = 0; i < 10; ++i) {
        auto r = decode_aac_packet(decoder, packet(frames[i].raw));
        ASSERT_TRUE(r);
        audio = *r;
    }
    for (size_t c = 0; c < 6; ++c) {
        double own = tone_power(*audio, c, tones[c]);
        for (size_t other = 0; other < 6; ++other) {
            if (other != c) {
                EXPECT_GT(own, 10 * tone_power(*audio, c, tones[other])) << c << " " << other;
            }
        }
    }
}

TEST(FallbackAacDecoder, ProgramAtTheHeadOfAPacketNamesTheLayout) {
    // No extra data and no channel description: the element in the first packet gives the mask.
    FallbackAacDecoder decoder = open_or_die(params_with(std::nullopt, 44100));
    EXPECT_EQ(decoder.params().channels, std::optional<Channels>(Channels{}));
    auto frames = adts_fixture("aac_lc_51.aac");
    std::vector<uint8_t> first = program_config({{5, 3}, {0, 4}}, {{false, 0}, {true, 0}}, {}, {{true, 1}}, true);
    first.insert(first.end(), frames[0].raw.begin(), frames[0].raw.end());
    auto audio = decode_aac_packet(decoder, packet(first));
    ASSERT_TRUE(audio) << audio.error().text();
    EXPECT_EQ((*audio)->channels(), Channels::from_mask(0x3F));
    EXPECT_EQ(decoder.params().channels, Channels::from_mask(0x3F));
    EXPECT_EQ(decoder.known_layout(), Channels::from_mask(0x3F));
    auto next = decode_aac_packet(decoder, packet(frames[1].raw));
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ((*next)->channels(), Channels::from_mask(0x3F));
}

struct TrimCase {
    uint32_t start;
    uint32_t end;
    size_t frames;
};

TEST(FallbackAacDecoder, TrimsCutTheDecodedPacket) {
    const TrimCase cases[] = {{2112, 0, 0}, {0, 100, 924}, {100, 100, 824}, {0, 2000, 0}, {1000, 100, 0}, {0, 0, 1024}};
    auto frames = adts_fixture("aac_lc_stereo.aac");
    ASSERT_GT(frames.size(), 3u);
    const AudioParams params = params_with(std::nullopt, 44100, Channels::from_mask(kStereo));
    for (const auto& c : cases) {
        FallbackAacDecoder trimmed = open_or_die(params);
        FallbackAacDecoder whole = open_or_die(params, false);
        for (size_t i = 0; i < 3; ++i) {
            auto full = decode_aac_packet(whole, packet(frames[i].whole, c.start, c.end));
            auto cut = decode_aac_packet(trimmed, packet(frames[i].whole, c.start, c.end));
            ASSERT_TRUE(full);
            ASSERT_TRUE(cut);
            ASSERT_EQ((*full)->frames(), 1024u);
            ASSERT_EQ((*cut)->frames(), c.frames) << c.start << " " << c.end;
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t j = 0; j < c.frames; ++j)
                    ASSERT_EQ((*cut)->plane<float>(ch)[j], (*full)->plane<float>(ch)[j + c.start]);
        }
    }
}

TEST(FallbackAacDecoder, FormatChangeAfterAudioAsksForAResetOnce) {
    auto frames = adts_fixture("aac_rate_change.aac");
    const size_t first_part = adts_fixture("aac_lc_stereo.aac").size();
    ASSERT_GT(frames.size(), first_part + 3);
    FallbackAacDecoder decoder = open_or_die(params_with(std::nullopt, 44100, Channels::from_mask(kStereo)));
    size_t resets = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        auto audio = decode_aac_packet(decoder, packet(frames[i].whole));
        if (i == first_part) {
            ASSERT_FALSE(audio);
            EXPECT_EQ(audio.error().kind(), MediaErrorKind::ResetRequired);
            EXPECT_EQ(decoder.output().frames(), 0u);
            ++resets;
            continue;
        }
        ASSERT_TRUE(audio) << i << ": " << audio.error().text();
        const bool changed = i > first_part;
        EXPECT_EQ((*audio)->sample_rate(), changed ? 22050u : 44100u) << i;
        EXPECT_EQ((*audio)->channels(), Channels::from_mask(changed ? speaker::kFrontCentre : kStereo)) << i;
    }
    EXPECT_EQ(resets, 1u);
    EXPECT_EQ(decoder.params().sample_rate, 22050u);
    EXPECT_EQ(decoder.params().channels, Channels::from_mask(speaker::kFrontCentre));

    // A reset keeps the format it has come to.
    reset_fallback_aac_decoder(decoder);
    EXPECT_EQ(decoder.params().sample_rate, 22050u);
    EXPECT_TRUE(decoder.produced_audio());
}

TEST(FallbackAacDecoder, FormatChangeBeforeAudioIsSilent) {
    FallbackAacDecoder decoder = open_or_die(params_with(std::nullopt, 44100, Channels::from_mask(kStereo)));
    for (const auto& f : adts_fixture("aac_lc_22k_mono.aac")) {
        auto audio = decode_aac_packet(decoder, packet(f.whole));
        ASSERT_TRUE(audio) << audio.error().text();
        EXPECT_EQ((*audio)->sample_rate(), 22050u);
        EXPECT_EQ((*audio)->channels(), Channels::from_mask(speaker::kFrontCentre));
    }
}

TEST(FallbackAacDecoder, ResetForgetsTheDecodingHistory) {
    auto frames = adts_fixture("aac_lc_stereo.aac");
    const AudioParams params = params_with(std::vector<uint8_t>{0x12, 0x10});
    FallbackAacDecoder decoder = open_or_die(params);
    for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(decode_aac_packet(decoder, packet(frames[i].raw)));
    reset_fallback_aac_decoder(decoder);
    FallbackAacDecoder fresh = open_or_die(params);
    for (size_t i = 5; i < 7; ++i) {
        auto a = decode_aac_packet(decoder, packet(frames[i].raw));
        auto b = decode_aac_packet(fresh, packet(frames[i].raw));
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        ASSERT_EQ((*a)->frames(), (*b)->frames());
        for (size_t j = 0; j < (*a)->frames(); ++j) ASSERT_EQ((*a)->plane<float>(1)[j], (*b)->plane<float>(1)[j]);
    }
}

class FallbackAacRefusals : public ::testing::Test {
protected:
    void SetUp() override { log::set_filter("debug"); }
    void TearDown() override { log::set_filter(log::kDefaultFilter); }
};

TEST_F(FallbackAacRefusals, StreamsItCannotDecode) {
    auto no_rate = new_fallback_aac_decoder(params_with(std::nullopt, std::nullopt, Channels::from_mask(kStereo)), true,
                                            false);
    ASSERT_FALSE(no_rate);
    EXPECT_EQ(no_rate.error().kind(), MediaErrorKind::Unsupported);
    EXPECT_EQ(no_rate.error().message(), "aac: sample rate is required");

    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        {"xHE-AAC", bits({{31, 5}, {10, 6}, {4, 4}, {2, 4}, {0, 8}})},
        {"unreadable config", {0x12}},
    };
    for (const auto& [name, config] : refused) {
        log::Capture capture;
        auto decoder = new_fallback_aac_decoder(params_with(config, 44100), true, false);
        ASSERT_FALSE(decoder) << name;
        EXPECT_EQ(decoder.error().kind(), MediaErrorKind::Unsupported) << name;
        EXPECT_EQ(decoder.error().message(), "aac: no decoder for this stream (xHE-AAC, for one)") << name;
        auto logged = capture.find("aac: stream refused", kLogTarget);
        ASSERT_EQ(logged.size(), 1u) << name;
        EXPECT_EQ(logged[0].level, log::Level::Debug);
        EXPECT_FALSE(logged[0].field("message").empty()) << name;
        EXPECT_FALSE(logged[0].field("error").empty()) << name;
    }
}

TEST_F(FallbackAacRefusals, DamagedPacketsAreDecodeErrorsAndTheDecoderGoesOn) {
    auto frames = adts_fixture("aac_lc_stereo.aac");
    FallbackAacDecoder decoder = open_or_die(params_with(std::vector<uint8_t>{0x12, 0x10}));
    ASSERT_TRUE(decode_aac_packet(decoder, packet(frames[0].raw)));

    auto empty = decode_aac_packet(decoder, packet({}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), MediaErrorKind::Decode);
    EXPECT_EQ(empty.error().message(), "aac: empty packet");
    EXPECT_EQ(decoder.output().frames(), 0u);

    {
        log::Capture capture;
        std::vector<uint8_t> truncated(frames[1].raw.begin(), frames[1].raw.begin() + 20);
        auto bad = decode_aac_packet(decoder, packet(truncated));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind(), MediaErrorKind::Decode);
        EXPECT_EQ(bad.error().message(), "aac: malformed packet");
        EXPECT_EQ(decoder.output().frames(), 0u);
        auto logged = capture.find("aac: packet refused", kLogTarget);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].field("message"), "invalid data found when processing input");
    }

    // An access unit with nothing but its end element holds no channel.
    auto nothing = decode_aac_packet(decoder, packet({0xE0}));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "aac: packet decoded to no channels");

    // Flipped bits decode or fail with a Decode error; the decoder stays usable.
    for (size_t bit = 0; bit < frames[2].raw.size() * 8; bit += 5) {
        std::vector<uint8_t> flipped = frames[2].raw;
        flipped[bit / 8] ^= uint8_t(0x80u >> (bit % 8));
        auto r = decode_aac_packet(decoder, packet(flipped));
        if (!r) {
            EXPECT_EQ(r.error().kind(), MediaErrorKind::Decode) << bit;
        } else {
            EXPECT_LE((*r)->frames(), (*r)->capacity());
        }
    }
    auto good = decode_aac_packet(decoder, packet(frames[3].raw));
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ((*good)->frames(), 1024u);
}

}  // namespace
}  // namespace orrisong::audio_format::aac
