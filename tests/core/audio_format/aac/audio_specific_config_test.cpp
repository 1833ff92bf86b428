/*
 * Checks the parsing of AAC configurations and the channel layouts and rate indexes derived from
 * them. Inputs are built as hex text or bit fields, passed to parse_audio_specific_config and
 * compared field by field, or expected to fail with InvalidConfig. One hand-written program config
 * element serves three tests: read whole, cut short, and turned into a speaker mask. The tables
 * name each row, and that name is printed when a check fails.
 */
#include "audio_format/aac/audio_specific_config.h"

#include <gtest/gtest.h>

#include "aac_test_support.h"

namespace orrisong::audio_format::aac {
namespace {

using aac_test::bits;

// Takes two digits at a time, so "1210" gives 0x12, 0x10. A last digit without a partner is
// dropped, and text that is not hexadecimal makes std::stoi throw.
std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> out;
    for (; text[0] && text[1]; text += 2) out.push_back(uint8_t(std::stoi(std::string(text, 2), nullptr, 16)));
    return out;
}

// Channel configuration 0: front CPE, side SCE, then the PCE's byte alignment and an empty comment.
std::vector<uint8_t> config_with_program(bool cut_short = false) {
    // The fields up to SCE 1 take 60 bits, so 4 bits of padding reach the byte boundary at 64; the
    // comment length of 0 then makes 9 bytes. A changed field width needs the padding worked out
    // again.
    auto out = bits({{2, 5}, {4, 4}, {0, 4}, {0, 3},                                          // LC, 44100, GA
                     {3, 4}, {1, 2}, {4, 4}, {1, 4}, {1, 4}, {0, 4}, {0, 2}, {0, 3}, {0, 4},  // PCE counts
                     {0, 3},                                                                  // no mixdowns
                     {1, 1}, {0, 4}, {0, 1}, {1, 4},                                          // CPE 0, SCE 1
                     {0, 4}, {0, 8}});                                                        // align, comment
    // 6 bytes are 48 bits: the 47 up to the end of the counts and one of the three mixdown flags,
    // so the element list is missing.
    if (cut_short) out.resize(6);
    return out;
}

// Without an extension rate in the configuration, extension_rate is expected to equal core_rate.
// object_type is the type written first: 5 or 29 for explicit signalling, but 2 when SBR is
// signalled after an LC core.
struct ConfigCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t object_type;
    uint32_t core_rate;
    uint32_t extension_rate;
    bool sbr;
    bool ps;
    uint8_t channel_config;
    uint16_t frame_length;
};

TEST(AudioSpecificConfig, ReadsRatesAndSbrSignalling) {
    // Type 31 is an escape: six more bits are added to 32, so 10 gives 42 and 7 gives 39. Rate
    // index 15 means that 24 bits with the rate itself follow, as in the 50000 row. The sync value
    // 0x2B7 alone does not mean SBR; the flag after type 5 decides, and with 0 the rate stays at
    // 22050.
    const ConfigCase cases[] = {
        {"LC 44100 stereo", hex("1210"), 2, 44100, 44100, false, false, 2, 1024},
        {"LC 22050 stereo, 960 samples", bits({{2, 5}, {7, 4}, {2, 4}, {1, 1}, {0, 2}}), 2, 22050, 22050, false, false,
         2, 960},
        {"explicit SBR (type 5)", hex("2B920800"), 5, 22050, 44100, true, false, 2, 1024},
        {"explicit PS (type 29)", hex("EB8A0800"), 29, 22050, 44100, true, true, 1, 1024},
        {"SBR extension after the core", hex("139056E5A0"), 2, 22050, 44100, true, false, 2, 1024},
        {"SBR and PS extensions", hex("138856E5A54880"), 2, 22050, 44100, true, true, 1, 1024},
        {"SBR extension at the core rate", hex("139056E5B8"), 2, 22050, 22050, true, false, 2, 1024},
        {"SBR extension saying no SBR", bits({{2, 5}, {7, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {0, 1}}), 2, 22050,
         22050, false, false, 2, 1024},
        {"rate written out", bits({{2, 5}, {15, 4}, {50000, 24}, {2, 4}, {0, 3}}), 2, 50000, 50000, false, false, 2,
         1024},
        {"escaped object type (xHE-AAC)", bits({{31, 5}, {10, 6}, {4, 4}, {2, 4}, {0, 8}}), 42, 44100, 44100, false,
         false, 2, 1024},
        {"ELD with low-delay SBR", bits({{31, 5}, {7, 6}, {3, 4}, {1, 4}, {0, 1}, {0, 3}, {1, 1}}), 39, 48000, 48000,
         true, false, 1, 512},
    };
    for (const auto& c : cases) {
        auto config = parse_audio_specific_config(c.bytes);
        ASSERT_TRUE(config) << c.name << ": " << config.error().message;
        EXPECT_EQ(config->object_type, c.object_type) << c.name;
        EXPECT_EQ(config->core_rate, c.core_rate) << c.name;
        EXPECT_EQ(config->extension_rate, c.extension_rate) << c.name;
        EXPECT_EQ(config->sbr, c.sbr) << c.name;
        EXPECT_EQ(config->ps, c.ps) << c.name;
        EXPECT_EQ(config->channel_config, c.channel_config) << c.name;
        EXPECT_EQ(config->frame_length, c.frame_length) << c.name;
        // The parsed configuration keeps the input bytes unchanged, including any extension after
        // the core.
        EXPECT_EQ(config->bytes, c.bytes) << c.name;
        // None of these rows uses channel configuration 0, the one that carries a program config
        // element.
        EXPECT_FALSE(config->program_config) << c.name;
    }
}

TEST(AudioSpecificConfig, ReadsTheProgramConfigElementOfChannelConfigurationZero) {
    auto config = parse_audio_specific_config(config_with_program());
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_TRUE(config->program_config);
    const ProgramConfig& program = *config->program_config;
    EXPECT_EQ(program.instance_tag, 3);
    EXPECT_EQ(program.sampling_index, 4);
    ASSERT_EQ(program.elements.front.size(), 1u);
    EXPECT_TRUE(program.elements.front[0].is_pair);
    ASSERT_EQ(program.elements.side.size(), 1u);
    EXPECT_FALSE(program.elements.side[0].is_pair);
    EXPECT_EQ(program.elements.side[0].tag, 1);
    // The pair counts as two channels and the single element as one: 2 + 1 = 3.
    EXPECT_EQ(program.elements.channel_count(), 3u);
}

TEST(AudioSpecificConfig, DamagedConfigsAreRefused) {
    // bits() pads the last byte with zeros, so a cut field must still lack bits after padding: the
    // rate row has 7 bits, padded to 8, which leaves 3 for a 4-bit index. The last row has a
    // complete core and breaks off only in the extension, and is refused all the same.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"empty", {}},
        {"cut inside the rate", bits({{2, 5}, {4, 2}})},
        {"cut inside the core coder delay", bits({{2, 5}, {4, 4}, {2, 4}, {0, 1}, {1, 1}})},
        {"reserved rate index", bits({{2, 5}, {13, 4}, {2, 4}, {0, 3}})},
        {"rate written out as 0", bits({{2, 5}, {15, 4}, {0, 24}, {2, 4}, {0, 3}})},
        {"object type 0", bits({{0, 5}, {4, 4}, {2, 4}, {0, 3}})},
        {"program config element cut short", config_with_program(true)},
        {"cut inside the SBR extension rate",
         bits({{2, 5}, {7, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {15, 4}})},
    };
    for (const auto& [name, bytes] : cases) {
        auto config = parse_audio_specific_config(bytes);
        ASSERT_FALSE(config) << name;
        EXPECT_EQ(config.error().kind, CodecError::Kind::InvalidConfig) << name;
    }
}

TEST(AacSpeakers, ChannelConfigurationsAndProgramsGiveMasks) {
    // The configuration number is not the channel count: 7 gives 0xFF, eight speakers, and 11
    // gives 0x13F, seven.
    const std::pair<uint8_t, uint32_t> standard[] = {{1, 0x4},   {2, 0x3},   {3, 0x7},    {4, 0x107}, {5, 0x37},
                                                     {6, 0x3F},  {7, 0xFF},  {11, 0x13F}, {12, 0x63F}};
    for (auto [config, mask] : standard) {
        auto list = standard_element_list(config);
        ASSERT_TRUE(list) << int(config);
        SpeakerMask speakers = element_list_speakers(*list);
        EXPECT_EQ(speakers.mask, mask) << int(config);
        EXPECT_EQ(speakers.channel_count, channel_config_count(config)) << int(config);
    }
    // 0 leaves the layout to a program config element, and the others have no standard list here.
    for (uint8_t config : {0, 8, 13, 14, 15}) EXPECT_FALSE(standard_element_list(config)) << int(config);

    // A side SCE has no position of its own: three channels, two mask bits.
    auto program = parse_audio_specific_config(config_with_program());
    ASSERT_TRUE(program);
    SpeakerMask speakers = element_list_speakers(program->program_config->elements);
    EXPECT_EQ(speakers.mask, 0x3u);
    EXPECT_EQ(speakers.channel_count, 3u);
}

TEST(AacSamplingFrequencyIndex, TableRatesAndRanges) {
    // Rates outside the table fall into ranges whose lower bound is inclusive: 46009 gives 3 and
    // 46008 gives 4. Anything above the table, such as 200000, gives 0. The exact rate 7350 gives
    // 12, while 1000, lower still but not in the table, gives 11.
    const std::pair<uint32_t, uint8_t> cases[] = {{96000, 0}, {44100, 4}, {22050, 7}, {7350, 12}, {200000, 0},
                                                  {50000, 3}, {46009, 3}, {46008, 4}, {9391, 10}, {1000, 11}};
    for (auto [rate, index] : cases) EXPECT_EQ(sampling_frequency_index(rate), index) << rate;
}

}  // namespace
}  // namespace orrisong::audio_format::aac
