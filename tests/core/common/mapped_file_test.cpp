/*
 * Checks that a mapped file shows the file's exact bytes, keeps them when the mapping is moved,
 * and reports an error for a path that is not a regular file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "support/test_support.h"

namespace orrisong {
namespace {

using test_support::TempDir;

TEST(MappedFile, HoldsTheBytesAcrossMoves) {
    TempDir dir;
    std::vector<uint8_t> bytes(10000);
    // The values wrap at 256, so byte 37 holds 259 - 256 = 3. Neighbouring bytes differ, which
    // exposes a shifted view.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    test_support::write_file(dir.file("f"), bytes);

    auto mapped = MappedFile::open(dir.file("f"));
    ASSERT_TRUE(mapped.has_value()) << mapped.error().message;
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(std::vector<uint8_t>(moved.bytes().begin(), moved.bytes().end()), bytes);
    // The moved-from object must give up its view, or two owners would refer to one mapping.
    EXPECT_TRUE(mapped->bytes().empty());

    test_support::write_file(dir.file("empty"), {});
    // mmap refuses a length of zero, so an empty file is a case of its own: it opens and has no
    // bytes.
    auto empty = MappedFile::open(dir.file("empty"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes().empty());
}

TEST(MappedFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("fifo"), "not a regular file"},  // opening it must not wait for a writer
        {dir.path().string(), errno_text(EISDIR)},
        {dir.file("missing"), errno_text(ENOENT)},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        auto mapped = MappedFile::open(path);
        ASSERT_FALSE(mapped.has_value());
        // The message is compared whole, so each refusal must give its own reason.
        EXPECT_EQ(mapped.error().message, error);
    }
}

}  // namespace
}  // namespace orrisong
