/*
 * Checks that buffered reads return the same bytes as the memory or file beneath them, wherever
 * the position is moved. The memory tests compare against a generated pattern and also cover reads
 * that run out of data. The file test covers which paths can be opened at all, then opens a real
 * file through the buffered layer.
 */
#include "audio_format/buffered_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 4096 is
// 16, so data taken one 4096-byte buffer off is noticed.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

TEST(BufferedSource, ReadsAndSeeksGiveTheBytesAtEachPosition) {
    auto data = counting_bytes(300000);
    BufferedSource source(std::make_unique<MemorySource>(data), 4096);
    std::vector<uint8_t> got(10);
    ASSERT_TRUE(source.read_exact(got));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // Backwards inside the buffer, forwards past it, a large read past the buffer size, the end.
    for (uint64_t pos : {3ull, 5000ull, 100ull, 299990ull, 0ull, 150000ull}) {
        ASSERT_TRUE(source.seek_to(pos));
        std::vector<uint8_t> chunk(pos == 150000 ? 20000 : 10);
        auto n = source.read(chunk);
        ASSERT_TRUE(n);
        ASSERT_EQ(*n, chunk.size());
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), data.begin() + pos)) << pos;
        EXPECT_EQ(source.pos(), pos + chunk.size());
    }
    // Lands on 299996, so the four-byte read takes exactly the last bytes and the next single byte
    // must fail.
    ASSERT_TRUE(source.seek(SeekFrom::End, -4));
    EXPECT_EQ(*source.read_u32le(), uint32_t(data[299996]) | uint32_t(data[299997]) << 8 |
                                        uint32_t(data[299998]) << 16 | uint32_t(data[299999]) << 24);
    auto past = source.read_u8();
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().is_unexpected_eof());
}

TEST(BufferedSource, ReadBoxedRefusesCountsPastTheEndBeforeAllocating) {
    BufferedSource source(std::make_unique<MemorySource>(counting_bytes(100)));
    auto huge = source.read_boxed(uint64_t(1) << 40);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().is_unexpected_eof());
    // All 100 bytes must still be readable, so the refused request may not have moved the
    // position.
    EXPECT_EQ(source.read_boxed(100)->size(), 100u);
}

TEST(FileSource, RefusesAnythingButARegularFile) {
    test_support::TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
    // blocking open would hang the test.
    auto r = FileSource::open(fifo);  // must not block
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "not a regular file");
    EXPECT_FALSE(FileSource::open(dir.path().string()));
    auto missing = FileSource::open(dir.file("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().io_kind(), IoErrorKind::NotFound);

    test_support::write_file(dir.file("f.bin"), counting_bytes(10));
    auto file = BufferedSource::open_file(dir.file("f.bin"));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)->byte_len(), 10u);
}

}  // namespace
}  // namespace orrisong::audio_format
