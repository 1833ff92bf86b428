/*
 * Pins down what the DSF and DFF header parsers accept, what they report and the exact text of
 * each refusal. Two tests read fixtures from disk; the others build files in memory with the DSD
 * test helpers, damage or vary them, and pass the bytes through `parse` or `error_text`. The
 * expected strings also fix the order of the parsers' checks, since a file with two faults must
 * report a particular one. The last test ties the accepted rates to their labels.
 */
#include "audio_format/dsd/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "core/audio_format/dsd/dsd_test_files.h"
#include "support/test_support.h"

namespace orrisong::audio_format::dsd {
namespace {

using namespace test;

// The source lives only until the return, so the tests can look only at what the result itself
// carries.
DsdResult<DsdStreamInfo> parse(const std::vector<uint8_t>& bytes, bool dff) {
    auto source = BufferedSource::from_bytes(bytes);
    return dff ? parse_dff(*source) : parse_dsf(*source);
}

// Folds success into the word "parsed", so a single string comparison covers acceptance and
// refusal, and a mismatch prints the actual error text.
std::string error_text(const std::vector<uint8_t>& bytes, bool dff) {
    auto info = parse(bytes, dff);
    return info ? std::string("parsed") : info.error().text();
}

// Overwrites `width` bytes in place, lowest byte first: 44100 (0xAC44) with width 4 becomes 44 AC
// 00 00. The vector is not grown, so offset + width must lie inside it, and width must not exceed
// 8 or the shift would reach 64 bits.
void patch_le(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(DsfParse, ReadsTheGeneratedFile) {
    auto source = BufferedSource::open_file(test_support::fixture("dsd/tone_1k.dsf"));
    ASSERT_TRUE(source) << source.error().text();
    // The result holds a pointer, hence two stars. The assertion above leaves the test first if
    // opening failed, so neither dereference runs on an error.
    auto info = parse_dsf(**source);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->sample_rate, 2822400u);
    EXPECT_EQ(info->channels(), 2u);
    EXPECT_EQ(info->channel_kind, 1);
    EXPECT_EQ(info->channel_type, 2u);
    EXPECT_EQ(info->block_size, 4096u);
    EXPECT_EQ(info->sample_count, 2822400u);
    EXPECT_EQ(info->data_offset, kDsfDataOffset);
    // 352800 bytes per channel, padded to 87 whole 4096-byte blocks.
    EXPECT_EQ(info->data_bytes, 87u * 4096 * 2);
    EXPECT_TRUE(info->lsb_first);
    EXPECT_TRUE(info->channel_ids.empty());
}

TEST(DsfParse, TakesHeaderFieldsAsDeclared) {
    DsfFile file;
    // The values deliberately do not fit together: 28224000 samples need 3528000 bytes per
    // channel, while the file carries 100 bytes in total. Parsing must still succeed and return
    // each field as written.
    file.channel_type = 7;
    file.channels = 6;
    file.rate = 11289600;
    file.sample_count = 28224000;
    file.data.assign(100, 0x69);
    auto info = parse(file.bytes(), false);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->channel_kind, 2);
    EXPECT_EQ(info->channel_count, 6);
    EXPECT_EQ(info->channel_type, 7u);
    EXPECT_EQ(info->sample_rate, 11289600u);
    EXPECT_EQ(info->sample_count, 28224000u);
    EXPECT_EQ(info->data_bytes, 100u);

    // The data size counts its own 12-byte header; a size below that leaves no audio.
    file.data_size = 5;
    // With an unsigned size, a plain 5 - 12 would wrap to a huge number; the expected 0 pins the
    // clamp.
    info = parse(file.bytes(), false);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->data_bytes, 0u);
    // Chunk sizes are not used to find the data: a wrong fmt size changes nothing.
    auto bytes = file.bytes();
    // The 8-byte chunk size follows the four-character id, hence the + 4.
    patch_le(bytes, kDsfFmtId + 4, 9999, 8);
    EXPECT_EQ(error_text(bytes, false), "parsed");
}

TEST(DsfParse, RefusesBrokenHeadersWithTheirTexts) {
    DsfFile good;
    good.data.assign(64, 0x69);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        std::string expected;
    };
    // Each edit breaks an otherwise good file, so the text is tied to that edit. The bad magic is
    // printed as decimal bytes: 82, 73, 70, 70 is "RIFF". The cut at `kDsfDataSize` + 3 leaves
    // three bytes of the size field, which must give an end-of-stream error and not a size made
    // from partial bytes.
    const std::vector<Case> cases = {
        {"riff", [](auto& b) { std::memcpy(b.data(), "RIFF", 4); }, "not a DSD container (bad magic [82, 73, 70, 70])"},
        {"no fmt", [](auto& b) { std::memcpy(b.data() + kDsfFmtId, "fmt.", 4); }, "malformed: missing fmt chunk"},
        {"no data", [](auto& b) { std::memcpy(b.data() + kDsfDataId, "date", 4); }, "malformed: missing data chunk"},
        {"pcm rate", [](auto& b) { patch_le(b, kDsfFrequency, 44100, 4); }, "unsupported sample rate 44100 Hz"},
        {"9 channels", [](auto& b) { patch_le(b, kDsfChannelCount, 9, 4); }, "unsupported channel count 9"},
        {"0 channels", [](auto& b) { patch_le(b, kDsfChannelCount, 0, 4); }, "unsupported channel count 0"},
        // The rate is checked before the channel count.
        {"both", [](auto& b) { patch_le(b, kDsfFrequency, 1, 4); patch_le(b, kDsfChannelCount, 9, 4); },
         "unsupported sample rate 1 Hz"},
        {"cut in fmt", [](auto& b) { b.resize(60); }, "io: end of stream"},
        {"cut in data size", [](auto& b) { b.resize(kDsfDataSize + 3); }, "io: end of stream"},
        {"empty", [](auto& b) { b.clear(); }, "io: end of stream"},
        // 8 channels of 1 MiB blocks: one decode step would have to read 8 MiB at once.
        {"huge block", [](auto& b) { patch_le(b, kDsfChannelCount, 8, 4); patch_le(b, kDsfBlockSize, 1 << 20, 4); },
         "malformed: block size too large"},
        {"largest block", [](auto& b) { patch_le(b, kDsfBlockSize, 0xFFFFFFFF, 4); }, "malformed: block size too large"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so one edit cannot leak into the next.
        auto bytes = good.bytes();
        c.edit(bytes);
        EXPECT_EQ(error_text(bytes, false), c.expected) << c.name;
    }
    // A DFF is not a DSF, nor the other way round.
    EXPECT_EQ(error_text(stereo_dff({0, 0}), false), "not a DSD container (bad magic [70, 82, 77, 56])");
    EXPECT_EQ(error_text(good.bytes(), true), "not a DSD container (bad magic [68, 83, 68, 32])");
}

// The limit applies to channels times block size, not to the block size alone: 2 x 524288 is
// 1048576 bytes and passes.
TEST(DsfParse, AcceptsBlockUnitsUpToTheLimit) {
    DsfFile file;
    file.channels = 2;
    file.block_size = 1 << 19;  // 2 x 512 KiB: exactly the limit
    EXPECT_EQ(error_text(file.bytes(), false), "parsed");
    file.block_size = 0;  // converts nothing, but is not refused here
    EXPECT_EQ(error_text(file.bytes(), false), "parsed");
}

TEST(DffParse, ReadsTheGeneratedFile) {
    auto source = BufferedSource::open_file(test_support::fixture("dsd/tone_1k.dff"));
    ASSERT_TRUE(source) << source.error().text();
    auto info = parse_dff(**source);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->sample_rate, 2822400u);
    EXPECT_EQ(info->channels(), 2u);
    // 2822400 / 8 bytes for each of two channels, with no padding. The sample count below agrees
    // with it: 705600 / 2 * 8 = 2822400.
    EXPECT_EQ(info->data_bytes, 705600u);
    EXPECT_EQ(info->sample_count, 2822400u);
    EXPECT_FALSE(info->block_size);
    EXPECT_FALSE(info->channel_type);
    EXPECT_FALSE(info->lsb_first);
    EXPECT_EQ(info->channel_ids, (std::vector<uint32_t>{stored_id("SLFT"), stored_id("SRGT")}));
    auto bytes = test_support::read_file(test_support::fixture("dsd/tone_1k.dff"));
    ASSERT_GT(bytes.size(), info->data_offset);
    // The audio is the last thing in this fixture, so the bytes from `data_offset` to the end must
    // equal `data_bytes`. An offset still pointing at the chunk header would make this too large.
    EXPECT_EQ(bytes.size() - info->data_offset, 705600u);
}

TEST(DffParse, WalksChunksInOrder) {
    // Different lengths and fill bytes show which of the two data chunks was kept, both by its
    // size and by the byte at its offset. The first one also stands before PROP, so data may
    // precede the properties.
    const std::vector<uint8_t> first(6, 0x11), second(10, 0x22);
    // Unknown chunks (one of odd size, padded) are skipped; a later DSD chunk replaces an earlier one.
    auto bytes = dff_file({dff_chunk("DSD ", first), dff_chunk("COMT", {1, 2, 3}),
                           dff_prop({dff_chunk("CMPR", {'D', 'S', 'D', ' ', 0}), dff_fs(5644800),
                                     dff_chnl(3, {"C   ", "SLFT", "SRGT"})}),
                           dff_chunk("DSD ", second)});
    auto info = parse(bytes, true);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->data_bytes, 10u);
    ASSERT_LT(info->data_offset, bytes.size());
    EXPECT_EQ(bytes[info->data_offset], 0x22);
    EXPECT_EQ(info->sample_rate, 5644800u);
    EXPECT_EQ(info->channel_kind, 2);
    EXPECT_EQ(info->channel_count, 3);
    // Integer division comes first: 10 / 3 gives 3 whole bytes per channel, times 8 is 24 samples.
    // The leftover byte is not counted.
    EXPECT_EQ(info->sample_count, 10u / 3 * 8);
    EXPECT_EQ(info->channel_ids.size(), 3u);

    // A CHNL too short for its ids counts, but its ids are not read.
    std::vector<uint8_t> short_chnl = {0, 2, 'S', 'L', 'F', 'T'};
    // The count of 2 calls for 2 + 2 * 4 = 10 bytes, but the chunk has 6. The file still opens
    // with two channels and an empty id list.
    info = parse(dff_file({dff_prop({dff_fs(2822400), dff_chunk("CHNL", short_chnl)}), dff_chunk("DSD ", first)}), true);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->channels(), 2u);
    EXPECT_TRUE(info->channel_ids.empty());
}

TEST(DffParse, RefusesBrokenHeadersWithTheirTexts) {
    const std::vector<uint8_t> data(8, 0x69);
    const auto fs = dff_fs(2822400);
    const auto chnl = dff_chnl(2, {"SLFT", "SRGT"});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expected;
    };
    // The damaged copies are finished before the table is built, because each `Case` stores its
    // bytes by value.
    auto riff = stereo_dff(data);
    std::memcpy(riff.data(), "RIFF", 4);
    auto cut_in_prop = stereo_dff(data);
    cut_in_prop.resize(50);
    // "no prop" lacks both FS and CHNL and must name FS, which fixes the order of those checks.
    // Running out of chunks at a boundary gives a "missing" text, while ending inside a header
    // gives an io error. In "cut in chunk size" the form declares only 4 bytes, yet the walk reads
    // on into the cut PROP header, so the form size does not bound it.
    const std::vector<Case> cases = {
        {"riff", riff, "not a DSD container (bad magic [82, 73, 70, 70])"},
        {"dst form", dff_file({dff_prop({fs, chnl}), dff_chunk("DSD ", data)}, "DST "), "malformed: FRM8 form type != DSD"},
        {"prop type", dff_file({dff_prop({fs, chnl}, "SND!"), dff_chunk("DSD ", data)}), "malformed: PROP type != SND"},
        {"no prop", dff_file({dff_chunk("DSD ", data)}), "malformed: DFF missing FS sub-chunk"},
        {"no chnl", dff_file({dff_prop({fs}), dff_chunk("DSD ", data)}), "malformed: DFF missing CHNL sub-chunk"},
        {"no data", dff_file({dff_prop({fs, chnl}), dff_chunk("DST ", data)}), "malformed: DFF missing DSD chunk"},
        // The missing chunks are named before the values are checked.
        {"bad rate, no data", dff_file({dff_prop({dff_fs(44100), chnl})}), "malformed: DFF missing DSD chunk"},
        {"pcm rate", dff_file({dff_prop({dff_fs(44100), chnl}), dff_chunk("DSD ", data)}), "unsupported sample rate 44100 Hz"},
        {"10 channels", dff_file({dff_prop({fs, dff_chnl(10, {})}), dff_chunk("DSD ", data)}), "unsupported channel count 10"},
        {"0 channels", dff_file({dff_prop({fs, dff_chnl(0, {})}), dff_chunk("DSD ", data)}), "unsupported channel count 0"},
        {"cut in prop", cut_in_prop, "io: end of stream"},
        {"cut in chunk size", {'F', 'R', 'M', '8', 0, 0, 0, 0, 0, 0, 0, 4, 'D', 'S', 'D', ' ', 'P', 'R', 'O', 'P', 0, 0},
         "io: end of stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.bytes, true), c.expected) << c.name;
}

TEST(DffParse, TenChannelIdsAreNotRead) {
    // Ten ids would fit the sub-chunk, but more than eight are never read.
    auto bytes = dff_file({dff_prop({dff_fs(2822400), dff_chnl(10, {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  ", "SLFT",
                                                                     "SRGT", "C   ", "LFE "})}),
                           dff_chunk("DSD ", {0, 0})});
    // The ids take 2 + 10 * 4 = 42 bytes and are complete, so the refusal can come only from the
    // count.
    EXPECT_EQ(error_text(bytes, true), "unsupported channel count 10");
}

TEST(DffParse, ChunkSizesThatWouldWrapEndTheWalk) {
    const std::vector<uint8_t> data(8, 0x69);
    const auto prop = dff_prop({dff_fs(2822400), dff_chnl(2, {"SLFT", "SRGT"})});
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Sizes whose next offset wraps back onto the same chunk header, before it, or to 0.
    for (uint64_t size : {kMax - 11, kMax - 12, kMax, kMax - 1}) {
        SCOPED_TRACE(size);
        // Before the PROP chunk, the walk ends with nothing found.
        auto early = dff_file({dff_chunk_header("JUNK", size), prop, dff_chunk("DSD ", data)});
        // PROP is intact but lies behind the bad chunk, so the walk must stop without reaching it
        // and report what it lacks, not an io error.
        EXPECT_EQ(error_text(early, true), "malformed: DFF missing FS sub-chunk");
        // After everything was found, the file opens.
        auto late = dff_file({prop, dff_chunk("DSD ", data), dff_chunk_header("JUNK", size)});
        EXPECT_EQ(error_text(late, true), "parsed");
        // A sub-chunk inside PROP ends the sub-chunk walk; the PROP's own size still leads on.
        auto sub = dff_file({dff_prop({dff_fs(2822400), dff_chnl(2, {"SLFT", "SRGT"}), dff_chunk_header("JUNK", size)}),
                             dff_chunk("DSD ", data)});
        EXPECT_EQ(error_text(sub, true), "parsed");
    }
}

TEST(DffParse, SampleCountSaturatesForAHugeDataChunk) {
    // The data chunk's size is taken as declared (a short file plays what it has).
    auto bytes = dff_file({dff_prop({dff_fs(2822400), dff_chnl(1, {"C   "})}),
                           dff_chunk_header("DSD ", std::numeric_limits<uint64_t>::max() - 1)});
    // PROP has to come first here, as no chunk can be reached past a size this large.
    auto info = parse(bytes, true);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->data_bytes, std::numeric_limits<uint64_t>::max() - 1);
    // Eight samples for each of 2^64 - 2 bytes do not fit in 64 bits; the count must stop at the
    // maximum and not wrap.
    EXPECT_EQ(info->sample_count, std::numeric_limits<uint64_t>::max());
}

TEST(DsdRates, LabelsAreTheMultipleOf44100) {
    // The label number is the rate divided by 44100: 2822400 / 44100 = 64 and 45158400 / 44100 =
    // 1024.
    const std::vector<std::pair<uint32_t, std::string>> labels = {
        {2822400, "DSD64"}, {5644800, "DSD128"}, {11289600, "DSD256"}, {22579200, "DSD512"}, {45158400, "DSD1024"}};
    for (const auto& [rate, label] : labels) {
        EXPECT_TRUE(is_dsd_rate(rate));
        EXPECT_EQ(dsd_codec_label(rate), label);
        // Also sends each rate through the whole DFF parser, so the rate check and the parser
        // cannot drift apart unnoticed.
        EXPECT_EQ(error_text(stereo_dff({0, 0}, rate), true), "parsed") << label;
    }
    // One above a valid rate is refused, so rates are not matched loosely. Zero needs its own
    // check because it passes a plain "multiple of 44100" test.
    EXPECT_FALSE(is_dsd_rate(2822401));
    EXPECT_FALSE(is_dsd_rate(0));
}

}  // namespace
}  // namespace orrisong::audio_format::dsd
