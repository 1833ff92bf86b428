/*
 * Checks how an OpusHead is turned into a stream layout, and with which error a bad one is
 * refused. The helper builds headers field by field, and two tables run them through
 * read_opus_head: one of refusals with their kind and text, one of accepted headers with the
 * stream counts, mapping and channels they must give. The last test covers the sign of the output
 * gain.
 */
#include "audio_format/opus/opus_head.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orrisong::audio_format::opus {
namespace {

// An OpusHead of `length` bytes (0: the natural length for the family and channel count).
std::vector<uint8_t> head(uint8_t version, uint8_t channels, uint8_t family, uint8_t streams = 1, uint8_t coupled = 0,
                          std::vector<uint8_t> mapping = {}, size_t length = 0) {
    std::vector<uint8_t> h(19, 0);
    std::memcpy(h.data(), "OpusHead", 8);
    h[8] = version;
    h[9] = channels;
    h[10] = 0x38;  // pre-skip 312
    h[11] = 0x01;
    h[12] = 0x80;  // 48000 Hz
    h[13] = 0xBB;
    h[18] = family;
    if (family != 0) {
        h.push_back(streams);
        h.push_back(coupled);
        h.insert(h.end(), mapping.begin(), mapping.end());
    }
    // Cuts the header short or pads it with zeros. It runs last, so a length of 19 removes the
    // stream counts and table that a family other than 0 has just added.
    if (length != 0) h.resize(length);
    return h;
}

struct RefusalCase {
    const char* name;
    // Optional, so that absent extra data and extra data of no bytes can be told apart; both must
    // give the same refusal.
    std::optional<std::vector<uint8_t>> extra;
    // Decode marks a header that breaks the format, Unsupported one that asks for something this
    // decoder doesn't handle.
    MediaErrorKind kind;
    const char* text;
};

TEST(OpusHead, RefusalsGiveTheirKindAndText) {
    auto bad_magic = head(1, 2, 0);
    bad_magic[7] = 'D';
    // Some rows fix the order of the checks. Version 255 with no channels must report the version,
    // so that is tested first. Family 4 carries no mapping table and must still report the unknown
    // family, not a truncated table. A table for six channels needs 21 + 6 = 27 bytes; the row one
    // short has 26.
    const RefusalCase cases[] = {
        {"no extra data", std::nullopt, MediaErrorKind::Decode, "opus: missing OpusHead"},
        {"empty extra data", std::vector<uint8_t>{}, MediaErrorKind::Decode, "opus: missing OpusHead"},
        {"18 bytes", head(1, 2, 0, 0, 0, {}, 18), MediaErrorKind::Decode, "opus: extra data is not an OpusHead"},
        {"wrong magic", bad_magic, MediaErrorKind::Decode, "opus: extra data is not an OpusHead"},
        {"version 16", head(16, 2, 0), MediaErrorKind::Unsupported, "opus: unsupported OpusHead version"},
        {"version 255 before no channels", head(255, 0, 0), MediaErrorKind::Unsupported,
         "opus: unsupported OpusHead version"},
        {"no channels", head(1, 0, 0), MediaErrorKind::Decode, "opus: OpusHead declares no channels"},
        {"family 0, three channels", head(1, 3, 0), MediaErrorKind::Decode,
         "opus: mapping family 0 allows at most two channels"},
        {"family 1, 19 bytes", head(1, 1, 1, 1, 0, {0}, 19), MediaErrorKind::Decode,
         "opus: OpusHead channel mapping table is truncated"},
        {"family 1, table one short", head(1, 6, 1, 4, 2, {0, 4, 1, 2, 3}), MediaErrorKind::Decode,
         "opus: OpusHead channel mapping table is truncated"},
        {"family 255, table one short", head(1, 3, 255, 3, 0, {0, 1}), MediaErrorKind::Decode,
         "opus: OpusHead channel mapping table is truncated"},
        {"no streams", head(1, 2, 1, 0, 0, {0, 1}), MediaErrorKind::Decode,
         "opus: OpusHead declares an impossible stream layout"},
        {"more coupled than streams", head(1, 2, 255, 1, 2, {0, 1}), MediaErrorKind::Decode,
         "opus: OpusHead declares an impossible stream layout"},
        {"family 2", head(1, 4, 2, 2, 2, {0, 1, 2, 3}), MediaErrorKind::Unsupported,
         "opus: ambisonic channel mapping is not supported"},
        {"family 3", head(1, 4, 3, 2, 2, {0, 1, 2, 3}), MediaErrorKind::Unsupported,
         "opus: ambisonic channel mapping is not supported"},
        {"family 4", head(1, 2, 4), MediaErrorKind::Unsupported, "opus: unknown channel mapping family"},
        {"family 254", head(1, 2, 254), MediaErrorKind::Unsupported, "opus: unknown channel mapping family"},
    };
    for (const auto& c : cases) {
        auto layout = read_opus_head(c.extra);
        ASSERT_FALSE(layout) << c.name;
        EXPECT_EQ(layout.error().kind(), c.kind) << c.name;
        EXPECT_EQ(layout.error().message(), c.text) << c.name;
    }
}

struct LayoutCase {
    const char* name;
    std::vector<uint8_t> extra;
    int streams;
    int coupled;
    std::vector<uint8_t> mapping;
    Channels channels;
};

TEST(OpusHead, FamiliesGiveStreamsMappingAndChannels) {
    const std::vector<uint8_t> vorbis_51 = {0, 4, 1, 2, 3, 5};  // FL FC FR RL RR LFE
    // Family 1 tables come in Vorbis order and are rearranged into mask order. For 5.1, {0, 4, 1,
    // 2, 3, 5} is picked in the order FL FR FC LFE BL BR, entries 0, 2, 1, 5, 3, 4, which gives
    // {0, 1, 4, 5, 2, 3}. Nine channels have no such order, so their table stays as it is and only
    // the count is known. Family 255 keeps its table even for six channels. Family 0 has no table:
    // mono is one plain stream, stereo one coupled stream.
    const LayoutCase cases[] = {
        {"family 0 mono", head(1, 1, 0), 1, 0, {0}, Channels::from_mask(0x4)},
        {"family 0 stereo", head(1, 2, 0), 1, 1, {0, 1}, Channels::from_mask(0x3)},
        {"version 15 accepted", head(15, 2, 0), 1, 1, {0, 1}, Channels::from_mask(0x3)},
        {"family 1 mono", head(1, 1, 1, 1, 0, {0}), 1, 0, {0}, Channels::from_mask(0x4)},
        {"family 1 3.0", head(1, 3, 1, 2, 1, {0, 2, 1}), 2, 1, {0, 1, 2}, Channels::from_mask(0x7)},
        {"family 1 quad", head(1, 4, 1, 2, 2, {0, 1, 2, 3}), 2, 2, {0, 1, 2, 3}, Channels::from_mask(0x33)},
        {"family 1 5.0", head(1, 5, 1, 3, 2, {0, 4, 1, 2, 3}), 3, 2, {0, 1, 4, 2, 3}, Channels::from_mask(0x37)},
        {"family 1 5.1", head(1, 6, 1, 4, 2, vorbis_51), 4, 2, {0, 1, 4, 5, 2, 3}, Channels::from_mask(0x3F)},
        {"family 1 6.1", head(1, 7, 1, 4, 3, {0, 4, 1, 2, 3, 5, 6}), 4, 3, {0, 1, 4, 6, 5, 2, 3},
         Channels::from_mask(0x70F)},
        {"family 1 7.1", head(1, 8, 1, 5, 3, {0, 6, 1, 2, 3, 4, 5, 7}), 5, 3, {0, 1, 6, 7, 4, 5, 2, 3},
         Channels::from_mask(0x63F)},
        {"family 1 nine channels", head(1, 9, 1, 9, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}), 9, 0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8}, Channels::from_count(9)},
        {"family 255 5.1", head(1, 6, 255, 4, 2, vorbis_51), 4, 2, vorbis_51, Channels::from_count(6)},
        {"family 255 stereo", head(1, 2, 255, 2, 0, {0, 1}), 2, 0, {0, 1}, Channels::from_count(2)},
    };
    for (const auto& c : cases) {
        auto layout = read_opus_head(c.extra);
        ASSERT_TRUE(layout) << c.name << ": " << layout.error().text();
        EXPECT_EQ(layout->stream_count, c.streams) << c.name;
        EXPECT_EQ(layout->coupled_count, c.coupled) << c.name;
        EXPECT_EQ(layout->mapping, c.mapping) << c.name;
        EXPECT_EQ(layout->channels, c.channels) << c.name;
        // The helper writes 38 01, which is 0x0138 or 312 when read low byte first; swapped bytes
        // would give 14337.
        EXPECT_EQ(layout->pre_skip, 312) << c.name;
    }
}

TEST(OpusHead, OutputGainIsSignedQ78) {
    auto h = head(1, 2, 0);
    // The two bytes read as 0xFA00. Taken as signed that is -1536, and -1536 / 256 is -6 dB; taken
    // as unsigned it would be 64000, a gain of 250 dB.
    h[16] = 0x00;
    h[17] = 0xFA;  // -6.0 dB
    auto layout = read_opus_head(h);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->output_gain, -1536);
}

}  // namespace
}  // namespace orrisong::audio_format::opus
