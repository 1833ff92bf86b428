/*
 * Covers reading the saved playback state after a restart: first the JSON parser alone, then the
 * file handling around it. `take_restart_state` is tested for three outcomes: a good file is
 * returned and deleted, a path that does not qualify is left in place with a warning, and a
 * qualifying file with bad or oversized content is deleted with a warning. The fixture gives a
 * test its own folders and log capture, and passing the folder as second argument keeps it away
 * from the real runtime folder, which the last test alone uses.
 */
#include "launch/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/log.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The name is made of a fixed prefix, a number, 16 hexadecimal digits and `.json`; the refusal
// test varies the prefix and the suffix.
constexpr const char* kGoodName = "orrisong-skiffdeck-restart-4242-00ff00ff00ff00ff.json";
constexpr const char* kGoodState = R"({"paths":["/m/a.flac","/m/b.mp3"],"index":1,"position_ms":61000,"loaded":true,"playing":false})";

Resume good_resume() { return Resume{{"/m/a.flac", "/m/b.mp3"}, 1, 61000, true, false}; }

TEST(ParseResume, AcceptsTheObjectAndTheArrayForm) {
    struct Case {
        std::string json;
        Resume resume;
    };
    const Case cases[] = {
        {kGoodState, good_resume()},
        {R"({"paths":[],"position_ms":0,"loaded":false,"playing":false})", Resume{}},
        {R"({"paths":[],"index":null,"position_ms":0,"loaded":false,"playing":false})", Resume{}},
        // Keys in any order; unknown keys skipped whatever their value, also twice.
        {R"( {"playing":true,"x":{"y":[1,{"z":null}]},"loaded":true,"x":2,"position_ms":5,"index":0,"paths":["a"]} )",
         Resume{{"a"}, 0, 5, true, true}},
        {R"([[],null,0,false,false])", Resume{}},
        {"\t\r\n[[\"q\\\"\\\\\\u00e9\"],3,18446744073709551615,true,true]\n", Resume{{"q\"\\\xC3\xA9"}, 3, UINT64_MAX, true, true}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_resume(c.json);
        ASSERT_TRUE(parsed) << c.json << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, c.resume) << c.json;
    }
}

TEST(ParseResume, RefusesAnythingElseWithTheReadersText) {
    struct Case {
        std::string json;
        std::string error;  // a part of the error text
    };
    // Numbers are judged by their spelling: 1.0 is refused as an index though it equals 1, and
    // 99999999999999999999 exceeds the 64-bit limit of 18446744073709551615, so it is reported as
    // a wrong type and not as a wrong value. The array form needs exactly five elements, and after
    // the closing brace nothing but white space may follow.
    const Case cases[] = {
        {"", "parse error"},
        {"   ", "parse error"},
        {R"({"paths":[],"position_ms":0,"loaded":false})", "missing field `playing`"},
        {R"({"index":1,"position_ms":0,"loaded":false,"playing":false})", "missing field `paths`"},
        {R"({"paths":[],"paths":[],"position_ms":0,"loaded":false,"playing":false})", "duplicate field `paths`"},
        {R"({"paths":[],"index":-1,"position_ms":0,"loaded":false,"playing":false})", "invalid value: integer `-1`"},
        {R"({"paths":[],"index":1.0,"position_ms":0,"loaded":false,"playing":false})", "invalid type: floating point"},
        {R"({"paths":[],"position_ms":1.5,"loaded":false,"playing":false})", "invalid type: floating point `1.5`"},
        {R"({"paths":[],"position_ms":null,"loaded":false,"playing":false})", "invalid type: null, expected u64"},
        {R"({"paths":[],"position_ms":-3,"loaded":false,"playing":false})", "invalid value: integer `-3`"},
        {R"({"paths":[],"position_ms":99999999999999999999,"loaded":false,"playing":false})", "invalid type"},
        {R"({"paths":[1],"position_ms":0,"loaded":false,"playing":false})", "invalid type: integer `1`, expected a string"},
        {R"({"paths":"a","position_ms":0,"loaded":false,"playing":false})", "expected a sequence"},
        {R"({"paths":[],"position_ms":0,"loaded":0,"playing":false})", "expected a boolean"},
        {R"([[],null,0,false])", "invalid length 4, expected struct Resume with 5 elements"},
        {R"([[],null,0,false,false,1])", "invalid length 6"},
        {R"("resume")", "expected struct Resume"},
        {R"(42)", "invalid type: integer `42`, expected struct Resume"},
        {kGoodState + std::string("x"), "parse error"},
        {kGoodState + std::string("{}"), "parse error"},
        {"{\"paths\":[\"\xFF\"],\"position_ms\":0,\"loaded\":false,\"playing\":false}", "parse error"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_resume(c.json);
        // Asserted, not just expected, because the error read below exists only for a failed
        // parse.
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_NE(parsed.error().text().find(c.error), std::string::npos) << c.json << ": " << parsed.error().text();
    }
}

// A private temporary folder for each test, standing for the user's runtime folder.
class RestartStateFile : public testing::Test {
protected:
    fs::path state(const std::string& name = kGoodName) const { return runtime.path() / name; }
    void write(const fs::path& path, const std::string& text) const { test_support::write_text(path.string(), text); }

    TempDir runtime;
    TempDir elsewhere;
    // Collects what is logged during the test, so that a silent success and a refusal with a
    // warning can be told apart.
    orrisong::log::Capture log;
};

TEST_F(RestartStateFile, AGoodStateIsReadOnceAndDeleted) {
    write(state(), kGoodState);
    EXPECT_EQ(take_restart_state(state(), runtime.path()), good_resume());
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_TRUE(log.records().empty());

    // A repeated launch with the same argument finds nothing.
    EXPECT_EQ(take_restart_state(state(), runtime.path()), std::nullopt);
    ASSERT_EQ(log.count("not a restart state, ignored"), 1u);  // its entry is gone: no metadata
}

TEST_F(RestartStateFile, TheFolderIsComparedByComponents) {
    // The extra `//./` changes the text of the path but not the folder, so comparing strings would
    // wrongly refuse it.
    const std::string spelled = runtime.path().string() + "//./" + kGoodName;
    write(state(), kGoodState);
    EXPECT_EQ(take_restart_state(spelled, runtime.path()), good_resume());
    EXPECT_FALSE(fs::exists(state()));
}

TEST_F(RestartStateFile, WhatIsNotARestartStateIsNeitherReadNorDeleted) {
    const fs::path good = state();
    write(good, kGoodState);
    // Name and content are right here; the folder alone disqualifies the file.
    const fs::path other_folder = elsewhere.path() / kGoodName;
    write(other_folder, kGoodState);
    const fs::path upper_suffix = state("orrisong-skiffdeck-restart-1-0000000000000000.JSON");
    write(upper_suffix, kGoodState);
    const fs::path upper_prefix = state("Orrisong-Skiffdeck-Restart-1-0000000000000000.json");
    write(upper_prefix, kGoodState);
    // Start and end look right, but the dash after `restart` and what should follow it are absent.
    const fs::path too_short = state("orrisong-skiffdeck-restart.json");
    write(too_short, kGoodState);
    const fs::path not_utf8 = state("orrisong-skiffdeck-restart-\xFF.json");
    write(not_utf8, kGoodState);
    const fs::path folder = state("orrisong-skiffdeck-restart-2-0000000000000000.json");
    fs::create_directory(folder);
    const fs::path link = state("orrisong-skiffdeck-restart-3-0000000000000000.json");
    // The link leads to a regular file with good content, so it is refused only if the check looks
    // at the link itself.
    fs::create_symlink(good, link);
    const fs::path fifo = state("orrisong-skiffdeck-restart-4-0000000000000000.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path foreign = state("orrisong-skiffdeck-restart-5-0000000000000000.json");
    write(foreign, kGoodState);
    // Without the privilege to give the file away it still belongs to the current user and would
    // count as a good state, so it joins the refused list only when the change succeeded.
    const bool can_chown = ::chown(foreign.c_str(), 65534, 65534) == 0;  // only as root

    std::vector<fs::path> refused = {other_folder, upper_suffix, upper_prefix, too_short, not_utf8, folder, link, fifo,
                                     state("orrisong-skiffdeck-restart-6-0000000000000000.json") /* missing */,
                                     kGoodName /* a bare name */, "/"};
    if (can_chown) refused.push_back(foreign);
    for (const fs::path& path : refused) {
        // Cleared for each path, so the single warning counted below belongs to this path alone.
        log.clear();
        // The FIFO has no writer: opening it must not wait for one.
        EXPECT_EQ(take_restart_state(path, runtime.path()), std::nullopt) << path;
        const auto warned = log.find("not a restart state, ignored", kRestartTarget);
        ASSERT_EQ(warned.size(), 1u) << path;
        EXPECT_EQ(warned[0].field("path"), path.string());
    }
    // The status is taken without following links or opening anything, so the FIFO cannot block
    // this check.
    for (const fs::path& path : {good, other_folder, upper_suffix, upper_prefix, too_short, not_utf8, folder, fifo})
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_symlink(link));
    if (can_chown) {
        EXPECT_TRUE(fs::exists(foreign));
    }
    // `good` is the target of the link: had the link been followed, this file could have been
    // consumed in its place.
    EXPECT_EQ(test_support::read_file(good.string()).size(), std::string(kGoodState).size());
}

TEST_F(RestartStateFile, AnUnreadableStateIsDeletedWithAWarning) {
    struct Case {
        std::string content;
        std::string error;
    };
    // These files pass the check of path and type, so they are consumed although parsing fails;
    // left in place, they would fail again at the next launch with the same argument.
    const Case cases[] = {
        {"", "parse error"},
        {R"({"paths":[],"index":-1,"position_ms":0,"loaded":false,"playing":false})", "invalid value"},
        {R"({"paths":[],"paths":[],"position_ms":0,"loaded":false,"playing":false})", "duplicate field `paths`"},
        {"[[],null,0]", "invalid length 3, expected struct Resume with 5 elements"},
    };
    for (const Case& c : cases) {
        log.clear();
        write(state(), c.content);
        EXPECT_EQ(take_restart_state(state(), runtime.path()), std::nullopt) << c.content;
        EXPECT_FALSE(fs::exists(state())) << c.content;
        const auto warned = log.find("restart state unreadable", kRestartTarget);
        ASSERT_EQ(warned.size(), 1u) << c.content;
        EXPECT_EQ(warned[0].field("path"), state().string());
        EXPECT_NE(warned[0].field("error").find(c.error), std::string::npos) << warned[0].field("error");
    }
}

TEST_F(RestartStateFile, AFileThatCannotBeReadIsMissingAndDeleted) {
    // Larger than any queue's state: refused unread (a sparse file costs no disk).
    write(state(), "");
    // One byte over the limit, so the test notices if the bound is loosened even slightly.
    fs::resize_file(state(), kMaxRestartStateBytes + 1);
    EXPECT_EQ(take_restart_state(state(), runtime.path()), std::nullopt);
    // A read failure logs `missing`, a parse failure `unreadable`. The distinction matters here
    // because the parser would also reject this file, which holds nothing but NUL bytes.
    const auto warned = log.find("restart state missing", kRestartTarget);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].field("error").find("large"), std::string::npos) << warned[0].field("error");
    EXPECT_FALSE(fs::exists(state()));
}

TEST_F(RestartStateFile, TheRealTemporaryFolderIsTheWritersFolder) {
    // The same rule the writer uses: $XDG_RUNTIME_DIR first.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    // The variable counts only as an absolute path, so an unset or relative value skips the test.
    if (!runtime_dir || runtime_dir[0] != '/') GTEST_SKIP() << "no runtime folder";
    const fs::path path = fs::path(runtime_dir) / "orrisong-skiffdeck-restart-7-1234567890abcdef.json";
    write(path, kGoodState);
    EXPECT_TRUE(is_restart_state_path(path));
    // Called without a folder, the function has to find the runtime folder by itself. It also
    // removes the file, which would otherwise stay behind in the real folder.
    EXPECT_EQ(take_restart_state(path), good_resume());
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace skiffdeck
