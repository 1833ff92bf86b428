/*
 * Checks two ways to get at a file's bytes, reading it whole under a size limit and mapping it:
 * both must give the exact content, and both must refuse what is not a regular file with the same
 * error text.
 */
#include "sys/files/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace skiffdeck::sys {
namespace {

using test_support::TempDir;

TEST(FileReading, WholeFilesAndMappingsHoldTheBytes) {
    TempDir dir;
    std::vector<uint8_t> bytes(10000);
    // Runs through all 256 byte values before repeating; index 37, for example, holds 259 - 256 =
    // 3.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    test_support::write_file(dir.file("f"), bytes);

    // The limit equals the file's size, which must still be accepted.
    auto read = read_regular_file(dir.file("f"), bytes.size());
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, bytes);

    auto mapped = MappedFile::open(dir.file("f"));
    ASSERT_TRUE(mapped.has_value()) << mapped.error().text();
    // The bytes are read through the moved-to object, so the mapping has to survive a move.
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(std::vector<uint8_t>(moved.bytes().begin(), moved.bytes().end()), bytes);

    // mmap refuses a length of zero, yet an empty file must open as an empty range.
    test_support::write_file(dir.file("empty"), {});
    auto empty = MappedFile::open(dir.file("empty"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes().empty());
}

TEST(FileReading, RefusesWhatIsNotASmallRegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // One byte over the limit of 100 used below.
    test_support::write_file(dir.file("big"), std::vector<uint8_t>(101));
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.file("fifo"), "not a regular file"},  // opening it must not wait for a writer
        {dir.path().string(), "not a regular file"},
        {dir.file("missing"), "No such file or directory"},
        {dir.file("big"), "larger than 100 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = read_regular_file(c.path, 100);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), c.error);
        // Mapping takes no limit, so the big file is no error there.
        if (c.error != "larger than 100 bytes") {
            auto mapped = MappedFile::open(c.path);
            ASSERT_FALSE(mapped.has_value());
            EXPECT_EQ(mapped.error().text(), c.error);
        }
    }
}

}  // namespace
}  // namespace skiffdeck::sys
