/*
 * Tests how a playback state is handed to another process: it is turned into one line of JSON,
 * written to a new file that only its owner can read, and named on a command line. The file name
 * is built from the process id, a stamp and an attempt number, and the writer moves on to the next
 * attempt when a name is taken. Each test that writes uses its own temporary folder, so leftovers
 * and collisions are under its control.
 */
#include "handoff/handoff_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace orrisong::handoff {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    const auto bytes = test_support::read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// A default-made directory_iterator is the end marker, so the distance is the number of entries.
size_t files_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(HandoffFile, IsCompactJsonWithTheKeysInOrder) {
    HandoffState state;
    state.paths = {"/music/a.flac", "/music/b.mp3"};
    state.index = 1;
    state.position_ms = 83000;
    state.playing = true;
    // Compared as text, because parsing it would hide a change of key order or added spaces.
    EXPECT_EQ(*handoff_json(state),
              R"({"version":1,"paths":["/music/a.flac","/music/b.mp3"],"index":1,"position_ms":83000,"playing":true})");
    EXPECT_EQ(*handoff_json(HandoffState{}), R"({"version":1,"paths":[],"index":0,"position_ms":0,"playing":false})");
}

TEST(HandoffFile, AwkwardPathsComeBackUnchangedThroughAJsonReader) {
    test_support::TempDir dir;
    HandoffState state;
    state.paths = {"C:\\Music\\back\\slash.flac", "/m/\"quoted\".mp3", "/m/ünïcødé/音楽.opus",
                   "/m/control\x01\t\n.wav", "/m/emoji 🎵.m4a", "/m/slash/ and space"};
    state.index = 5;
    // 2^64 - 1 does not fit a double exactly, so it comes back intact only if it is written and
    // read as an integer.
    state.position_ms = UINT64_MAX;
    auto path = write_handoff_file(state, dir.path());
    ASSERT_TRUE(path) << path.error().text();
    const std::string text = read_text(*path);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line, control characters escaped";
    // Each backslash of the path is doubled in the JSON text; the raw string shows it as it stands
    // in the file.
    EXPECT_NE(text.find(R"("C:\\Music\\back\\slash.flac")"), std::string::npos) << text;

    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.at("version").get<uint32_t>(), 1u);
    EXPECT_EQ(json.at("paths").get<std::vector<std::string>>(), state.paths);
    EXPECT_EQ(json.at("index").get<uint64_t>(), 5u);
    EXPECT_EQ(json.at("position_ms").get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(json.at("playing").get<bool>(), false);
}

TEST(HandoffFile, IsCreatedPrivateUnderItsNamePattern) {
    test_support::TempDir dir;
    const mode_t old_mask = ::umask(0);  // even a permissive umask gives no one else access
    // A fixed stamp makes the whole name predictable: process id, stamp, then 0 for the first
    // attempt.
    auto path = write_handoff_file(HandoffState{}, dir.path(), 1234567890123456789u);
    ::umask(old_mask);
    // Asserted only once the old mask is back, since a failed ASSERT leaves the test and would
    // keep the mask at 0.
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(path->parent_path(), dir.path());
    EXPECT_EQ(path->filename(), "orrisong-handoff-" + std::to_string(::getpid()) + "-1234567890123456789-0.json");
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(HandoffFile, TakenNamesAreSkippedUpToTheSeventeenthAttempt) {
    test_support::TempDir dir;
    const uint64_t stamp = 42;
    // A link under the first name, pointing at a file that must stay untouched.
    test_support::write_text(dir.file("victim"), "keep");
    // An open that followed the link would write into victim; creating the file exclusively treats
    // the link as a taken name.
    fs::create_symlink(dir.path() / "victim", dir.path() / handoff_file_name(stamp, 0));
    // Attempt 0 is the link and this loop takes 1 up to the one before the last, so a single name
    // stays free.
    for (uint32_t attempt = 1; attempt < kLastHandoffAttempt; ++attempt) {
        test_support::write_text((dir.path() / handoff_file_name(stamp, attempt)).string(), "taken");
    }
    auto last = write_handoff_file(HandoffState{}, dir.path(), stamp);
    ASSERT_TRUE(last) << last.error().text();
    EXPECT_EQ(last->filename(), handoff_file_name(stamp, kLastHandoffAttempt));
    EXPECT_EQ(read_text(dir.path() / "victim"), "keep");

    // The call above used up the last name, so the same stamp now fails with the error of the
    // final attempt.
    auto none_left = write_handoff_file(HandoffState{}, dir.path(), stamp);
    ASSERT_FALSE(none_left);
    EXPECT_EQ(none_left.error().text(), "File exists (os error 17)");
}

TEST(HandoffFile, FailuresLeaveNoFileBehind) {
    test_support::TempDir dir;
    HandoffState state;
    // The bytes 0xff and 0xfe never occur in UTF-8. The first path is valid, so one bad entry must
    // fail the whole list.
    state.paths = {"/ok.flac", std::string("/bad\xff\xfe.flac")};
    auto invalid = write_handoff_file(state, dir.path());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text(), "path contains invalid UTF-8 characters");
    // The folder must be empty after the failure, without even a partly written file.
    EXPECT_EQ(files_in(dir.path()), 0u);

    auto no_folder = write_handoff_file(HandoffState{}, dir.path() / "missing");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().text(), "No such file or directory (os error 2)");
}

TEST(HandoffFile, ArgumentsNameTheFile) {
    // The flag and the path are two separate arguments, so a path with spaces needs no quoting.
    EXPECT_EQ(handoff_args("/run/user/1/orrisong-handoff-1-2-0.json"),
              (std::vector<std::string>{"--handoff", "/run/user/1/orrisong-handoff-1-2-0.json"}));
}

}  // namespace
}  // namespace orrisong::handoff
