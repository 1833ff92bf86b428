#include "common/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orrisong {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(Files, ReadsOnlyRegularFilesUpToTheCap) {
    TempDir dir;
    test_support::write_text(dir.file("exact"), std::string(5000, 'a'));
    test_support::write_text(dir.file("over"), std::string(5001, 'a'));
    test_support::write_text(dir.file("empty"), "");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // a plain open for reading would block
    fs::create_directory(dir.path() / "folder");

    auto exact = read_regular_file(dir.file("exact"), 5000);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(*exact, std::string(5000, 'a'));
    EXPECT_EQ(read_regular_file(dir.file("empty"), 5000).value_or("x"), "");

    struct Case { std::string path; FileError error; };
    const Case refused[] = {
        {dir.file("over"), {EFBIG, "file is larger than 5000 bytes"}},
        {dir.file("fifo"), {0, "not a regular file"}},
        {dir.file("folder"), {EISDIR, errno_text(EISDIR)}},
        {dir.file("missing"), {ENOENT, errno_text(ENOENT)}},
    };
    for (const auto& c : refused) {
        auto r = read_regular_file(c.path, 5000);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
}

TEST(Files, ReplaceWritesPiecesInOrderThroughTheTemporaryFile) {
    TempDir dir;
    const fs::path target = dir.path() / "target.bin", temp = dir.path() / "target.part";
    test_support::write_text(target.string(), "old");
    const std::string a = "first piece ", b(70000, 'b'), c = " last";
    const std::span<const uint8_t> pieces[] = {
        {reinterpret_cast<const uint8_t*>(a.data()), a.size()},
        {reinterpret_cast<const uint8_t*>(b.data()), b.size()},
        {},
        {reinterpret_cast<const uint8_t*>(c.data()), c.size()},
    };
    ASSERT_TRUE(replace_file(target, temp, pieces));
    auto written = read_regular_file(target, 1 << 20);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, a + b + c);
    EXPECT_FALSE(fs::exists(temp));

    // A failed rename leaves the target as it was and removes the temporary file.
    auto failing = replace_file(target, temp, pieces, [](const char*, const char*) { errno = EXDEV; return -1; });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().text(), "rename: " + errno_text(EXDEV));
    EXPECT_EQ(*read_regular_file(target, 1 << 20), a + b + c);
    EXPECT_FALSE(fs::exists(temp));
}

// Two programs saving the same file at once (two players closing together) share its temporary
// file: the target must hold one of the texts whole, never the start of one and the end of the other.
TEST(Files, ReplaceByTwoWritersAtOnceLeavesOneWholeText) {
    TempDir dir;
    const fs::path target = dir.path() / "settings.json", temp = dir.path() / "settings.json.tmp";
    const std::string texts[] = {std::string(300, 's'), std::string(200000, 'L')};
    std::atomic<int> torn{0}, failed{0};
    auto writer = [&](const std::string& text) {
        for (int round = 0; round < 400; ++round) {
            if (!replace_file(target, temp, text)) ++failed;
            auto now = read_regular_file(target, 1 << 20);
            if (now && *now != texts[0] && *now != texts[1]) ++torn;
        }
    };
    std::thread other(writer, texts[1]);
    writer(texts[0]);
    other.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    auto last = read_regular_file(target, 1 << 20);
    ASSERT_TRUE(last);
    EXPECT_TRUE(*last == texts[0] || *last == texts[1]);
    EXPECT_FALSE(fs::exists(temp));
}

// A program that holds the temporary file (stopped in the middle of its own save) does not hold
// this one for good: the replace gives up after a short wait, leaving both files as they are.
TEST(Files, ReplaceGivesUpOnATemporaryFileHeldByAnotherWriter) {
    TempDir dir;
    const fs::path target = dir.path() / "settings.json", temp = dir.path() / "settings.json.tmp";
    test_support::write_text(target.string(), "old");
    test_support::write_text(temp.string(), "half of anoth");
    const int held = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto replaced = replace_file(target, temp, std::string("new"));
    ::close(held);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().text(), "create " + temp.string() + ": in use by another program");
    EXPECT_EQ(*read_regular_file(target, 100), "old");
    EXPECT_EQ(*read_regular_file(temp, 100), "half of anoth");
    ASSERT_TRUE(replace_file(target, temp, std::string("new")));  // once it is free
    EXPECT_EQ(*read_regular_file(target, 100), "new");
}

}  // namespace
}  // namespace orrisong
