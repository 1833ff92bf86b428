// The sample count of a FLAC stream that states none, from the frames at the end of its file.
#include "audio_format/flac/last_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t crc8(const Bytes& b, size_t from, size_t to) {
    unsigned crc = 0;
    for (size_t i = from; i < to; ++i) {
        crc ^= b[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    return uint8_t(crc);
}

uint16_t crc16(const Bytes& b, size_t from, size_t to) {
    unsigned crc = 0;
    for (size_t i = from; i < to; ++i) {
        crc ^= unsigned(b[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return uint16_t(crc);
}

TEST(FlacLastFrame, TestChecksumsAreFlacs) {
    const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc8(check, 0, check.size()), 0xF4);
    EXPECT_EQ(crc16(check, 0, check.size()), 0xFEE8);
}

// Appends a frame header (stereo, 16-bit, 44.1 kHz, the block size as a 16-bit field) with the
// coded `number` in UTF-8's form, and its CRC-8.
void put_header(Bytes& out, bool variable, uint64_t number, uint32_t block_size) {
    const size_t start = out.size();
    out.insert(out.end(), {0xFF, uint8_t(variable ? 0xF9 : 0xF8), 0x79, 0x18});
    if (number < 0x80) {
        out.push_back(uint8_t(number));
    } else {
        int more = 1;
        while (more < 6 && number >= (uint64_t{1} << (6 - more + 6 * more))) ++more;
        out.push_back(uint8_t((0xFF00u >> (more + 1)) | (number >> (6 * more))));
        for (int i = more - 1; i >= 0; --i) out.push_back(uint8_t(0x80 | ((number >> (6 * i)) & 0x3F)));
    }
    out.push_back(uint8_t((block_size - 1) >> 8));
    out.push_back(uint8_t(block_size - 1));
    out.push_back(crc8(out, start, out.size()));
}

// A whole frame: header, `body` bytes of made-up subframes, CRC-16.
void put_frame(Bytes& out, bool variable, uint64_t number, uint32_t block_size, size_t body = 300) {
    const size_t start = out.size();
    put_header(out, variable, number, block_size);
    for (size_t i = 0; i < body; ++i) out.push_back(uint8_t(i * 37 + number));
    const uint16_t crc = crc16(out, start, out.size());
    out.push_back(uint8_t(crc >> 8));
    out.push_back(uint8_t(crc));
}

const FlacStreamShape kShape{44100, 2, 16};

TEST(FlacLastFrame, CountsFromTheLastFrameOfEitherBlockingStrategy) {
    struct Case {
        const char* name;
        bool variable;
        uint64_t first_number;  // of the tail's first frame
        uint64_t expected;
    };
    // Fixed blocks of 4096 numbered on to the last, of 1000; variable ones by their first sample.
    for (const Case& c : {Case{"fixed", false, 200, 204 * 4096 + 1000}, Case{"fixed, 4-byte numbers", false, 70000, 70004 * 4096 + 1000},
                          Case{"variable", true, 5'000'000'000, 5'000'000'000 + 4 * 4096 + 1000}}) {
        SCOPED_TRACE(c.name);
        Bytes tail{0x12, 0x34};  // the end of a frame cut by the window
        for (uint64_t i = 0; i < 4; ++i)
            put_frame(tail, c.variable, c.variable ? c.first_number + i * 4096 : c.first_number + i, 4096);
        put_frame(tail, c.variable, c.variable ? c.first_number + 4 * 4096 : c.first_number + 4, 1000);
        EXPECT_EQ(flac_sample_count_from_tail(tail, kShape), c.expected);
        // What may follow the audio: an ID3v1 tag, and bytes that look like a frame header
        // (its CRC-8 right) with no frame after them.
        Bytes tagged = tail;
        const std::string id3v1 = "TAG" + std::string(125, 'x');
        tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
        EXPECT_EQ(flac_sample_count_from_tail(tagged, kShape), c.expected);
        put_header(tagged, c.variable, c.variable ? c.first_number + 9 * 4096 : c.first_number + 9, 4096);
        tagged.insert(tagged.end(), 40, 0x55);
        EXPECT_EQ(flac_sample_count_from_tail(tagged, kShape), c.expected);
    }
}

TEST(FlacLastFrame, FindsNothingWithoutTwoFramesInARowOfTheStreamsShape) {
    Bytes two;
    put_frame(two, false, 7, 4096);
    put_frame(two, false, 8, 4096);
    ASSERT_EQ(flac_sample_count_from_tail(two, kShape), 9u * 4096);
    EXPECT_EQ(flac_sample_count_from_tail(two, FlacStreamShape{48000, 2, 16}), std::nullopt) << "another rate";
    EXPECT_EQ(flac_sample_count_from_tail(two, FlacStreamShape{44100, 6, 16}), std::nullopt) << "other channels";
    EXPECT_EQ(flac_sample_count_from_tail(two, FlacStreamShape{44100, 2, 24}), std::nullopt) << "other bits";
    EXPECT_EQ(flac_sample_count_from_tail(two, FlacStreamShape{}), 9u * 4096) << "nothing known to check";

    Bytes one;
    put_frame(one, false, 8, 4096);
    EXPECT_EQ(flac_sample_count_from_tail(one, kShape), std::nullopt) << "one frame alone";
    Bytes damaged = two;
    damaged[100] ^= 1;  // the first frame's data: its CRC-16 fails
    EXPECT_EQ(flac_sample_count_from_tail(damaged, kShape), std::nullopt);
    Bytes gap;
    put_frame(gap, false, 7, 4096);
    put_frame(gap, false, 9, 4096);
    EXPECT_EQ(flac_sample_count_from_tail(gap, kShape), std::nullopt) << "not numbered in a row";
    EXPECT_EQ(flac_sample_count_from_tail({}, kShape), std::nullopt);
    const Bytes syncs(100000, 0xFF);
    EXPECT_EQ(flac_sample_count_from_tail(syncs, kShape), std::nullopt);
}

TEST(FlacLastFrame, RealStreamWrittenThroughAPipe) {
    // FFmpeg's encoder, writing to a pipe, left the count at 0: 10 s at 44.1 kHz in frames of 4608.
    std::ifstream in(test_support::fixture("decode/chirp_piped.flac"), std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), 70000u);
    const Bytes tail(file.end() - 64 * 1024, file.end());
    EXPECT_EQ(flac_sample_count_from_tail(tail, kShape), 441000u);
    EXPECT_EQ(flac_sample_count_from_tail(Bytes(file.end() - 3000, file.end()), kShape), std::nullopt)
        << "less than two frames";
}

}  // namespace
}  // namespace orrisong::audio_format
