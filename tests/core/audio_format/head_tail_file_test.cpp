/*
 * Checks that a file read through its head, tail and middle blocks gives the same bytes as the
 * file on disk, and with how few reads. Each test writes a file into a temporary directory, opens
 * it, takes one or more sources from it, then seeks and reads through those. The sources share the
 * opened file, and so its count of reads. The other tests cover paths that are refused at the open
 * and a file that shrinks after it.
 */
#include "audio_format/head_tail_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <numeric>
#include <random>

#include "support/test_support.h"

namespace {

using orrisong::audio_format::BufferedSource;
using orrisong::audio_format::HeadTailFile;
using orrisong::audio_format::IoErrorKind;

std::vector<uint8_t> numbered_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 256 * 131 + 1, which is 1 after the cast. A read that lands a multiple of 256 away
    // would otherwise go unseen.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
    return bytes;
}

// Files around the sizes where the reads change: read whole, head and tail apart, and far apart with
// a middle between them.
TEST(HeadTailFile, EveryReadGivesTheFileBytesWhereverItStartsAndEnds) {
    test_support::TempDir dir;
    std::mt19937 random(7);
    for (size_t size : {size_t{0}, size_t{1}, HeadTailFile::kWholeLen, HeadTailFile::kWholeLen + 1,
                        HeadTailFile::kHeadLen * 3 + 12345}) {
        const std::vector<uint8_t> bytes = numbered_bytes(size);
        const std::string path = dir.file("f" + std::to_string(size));
        test_support::write_file(path, bytes);
        auto file = HeadTailFile::open(path);
        ASSERT_TRUE(file) << file.error().text();
        EXPECT_EQ((*file)->length(), size);
        auto source = (*file)->source();
        // Reads of every length from random places, then the whole file from the start.
        for (int i = 0; i < 300; ++i) {
            // Positions run up to 9 bytes past the end, so seeking there must succeed and the read
            // that follows must give 0 bytes.
            const uint64_t at = size == 0 ? 0 : random() % (size + 10);
            std::vector<uint8_t> out(random() % (HeadTailFile::kMiddleLen + 5000));
            ASSERT_TRUE(source->seek_to(at));
            auto n = source->read(out);
            ASSERT_TRUE(n);
            // One read must fill the whole buffer unless the file ends first, even where it
            // crosses from one block to the next. With size 1, position 0 and a buffer of 50
            // bytes, 1 byte is expected.
            const size_t expected = at >= size ? 0 : std::min<size_t>(out.size(), size - at);
            ASSERT_EQ(*n, expected) << size << " at " << at;
            // A position past the end is pulled back to the end, so the iterator stays inside the
            // vector; n is 0 there and the compared range is empty.
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(*n), bytes.begin() + long(std::min<uint64_t>(at, size))))
                << size << " at " << at;
        }
        std::vector<uint8_t> whole(size + 3);
        ASSERT_TRUE(source->seek_to(0));
        ASSERT_EQ(*source->read(whole), size);
        whole.resize(size);
        EXPECT_EQ(whole, bytes);
    }
}

TEST(HeadTailFile, ReadersOfTheHeadAndTailShareOneReadOfEach) {
    test_support::TempDir dir;
    const std::string path = dir.file("big");
    test_support::write_file(path, numbered_bytes(HeadTailFile::kHeadLen * 4));
    auto file = HeadTailFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)->reads(), 0u);  // the open reads nothing
    for (int reader = 0; reader < 3; ++reader) {
        // A new source for each pass: blocks kept per source would be read again here and push the
        // count above 2.
        auto source = (*file)->source();
        uint8_t head[16], tail[128];
        ASSERT_TRUE(source->read_exact(head));
        ASSERT_TRUE(source->seek(orrisong::audio_format::SeekFrom::End, -128));
        ASSERT_TRUE(source->read_exact(tail));
    }
    // Three sources made six requests between them, yet the file was read once for the head and
    // once for the tail.
    EXPECT_EQ((*file)->reads(), 2u);

    // A small file is read whole by the first read.
    const std::string small = dir.file("small");
    test_support::write_file(small, numbered_bytes(HeadTailFile::kWholeLen));
    auto whole = HeadTailFile::open(small);
    ASSERT_TRUE(whole);
    auto source = (*whole)->source();
    uint8_t last[8];
    // The end is asked for before the start, so a first read that fetched the tail alone would
    // need a second one for the head.
    ASSERT_TRUE(source->seek(orrisong::audio_format::SeekFrom::End, -8));
    ASSERT_TRUE(source->read_exact(last));
    ASSERT_TRUE(source->seek_to(0));
    ASSERT_TRUE(source->read_exact(last));
    EXPECT_EQ((*whole)->reads(), 1u);
}

TEST(HeadTailFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    test_support::TempDir dir;
    const std::string fifo = dir.file("x.flac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // a blocking open would wait for a writer
    for (const std::string& path : {fifo, dir.path().string(), std::string("/dev/null")}) {
        auto file = HeadTailFile::open(path);
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error().io_kind(), IoErrorKind::InvalidInput) << path;
    }
    auto missing = HeadTailFile::open(dir.file("missing.flac"));
    ASSERT_FALSE(missing);
    // A missing path must give the same message as a plain open of it, so callers see one text
    // whichever way they open.
    EXPECT_EQ(missing.error().text(), BufferedSource::open_file(dir.file("missing.flac")).error().text());
}

TEST(HeadTailFile, AFileCutShortAfterTheOpenEndsWhereItNowEnds) {
    test_support::TempDir dir;
    const std::string path = dir.file("shrinks");
    const std::vector<uint8_t> bytes = numbered_bytes(HeadTailFile::kHeadLen * 3);
    test_support::write_file(path, bytes);
    auto file = HeadTailFile::open(path);
    ASSERT_TRUE(file);
    // The cut comes after the open and before any block is read, so the length found at the open
    // no longer holds.
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    auto source = (*file)->source();
    std::vector<uint8_t> all(bytes.size());
    auto n = source->read(all);
    ASSERT_TRUE(n);
    // The lost bytes show as a short count and not as an error.
    EXPECT_EQ(*n, 1000u);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 1000, bytes.begin()));
}

}  // namespace
