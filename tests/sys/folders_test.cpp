/*
 * Checks how the data, system data, temporary and runtime folders are derived from environment
 * variables. Fake environments stand in for the process's own, so the results do not depend on the
 * session running the tests. The lookups of the first two tests work on paths that need not exist.
 * The last two make a real folder and change its mode between calls, because the answer depends on
 * the state of the folder at the time of the call.
 */
#include "sys/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_environment.h"
#include "support/test_support.h"

namespace skiffdeck::sys {
namespace {

using test_support::fake_environment;

TEST(Folders, LocalAppDataFollowsTheXdgRules) {
    EXPECT_EQ(local_app_data_dir(fake_environment({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})), "/d");
    // A relative value counts as unset, and so does the empty one below; the answer then comes
    // from HOME.
    EXPECT_EQ(local_app_data_dir(fake_environment({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}})), "/h/.local/share");
    EXPECT_EQ(local_app_data_dir(fake_environment({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}})), "/h/.local/share");
    // A relative HOME leaves no absolute base, so there is no answer rather than a path under the
    // working directory.
    EXPECT_EQ(local_app_data_dir(fake_environment({{"HOME", "h"}})), std::nullopt);
    EXPECT_EQ(local_app_data_dir(fake_environment({})), std::nullopt);
}

TEST(Folders, SystemDataDirsKeepTheAbsoluteEntriesInOrder) {
    using Dirs = std::vector<std::filesystem::path>;
    // The value splits into /a, rel, an empty entry and /b/. The second and third are dropped, and
    // /b/ keeps its slash, since std::filesystem::path compares /b and /b/ as different.
    EXPECT_EQ(system_data_dirs(fake_environment({{"XDG_DATA_DIRS", "/a:rel::/b/"}})), (Dirs{"/a", "/b/"}));
    EXPECT_EQ(system_data_dirs(fake_environment({{"XDG_DATA_DIRS", "rel:"}})), (Dirs{"/usr/local/share", "/usr/share"}));
    EXPECT_EQ(system_data_dirs(fake_environment({})), (Dirs{"/usr/local/share", "/usr/share"}));
}

TEST(Folders, TemporaryDirPrefersTheUsersRuntimeDir) {
    test_support::TempDir root;
    const std::filesystem::path run = root.path() / "run";
    // The mode of a new folder depends on the umask, so it is set explicitly before the folder can
    // qualify.
    std::filesystem::create_directory(run);
    ::chmod(run.c_str(), 0700);
    EXPECT_EQ(temporary_dir(fake_environment({{"XDG_RUNTIME_DIR", run.string()}, {"TMPDIR", "/t"}})), run);
    EXPECT_EQ(temporary_dir(fake_environment({{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "/t"}})), "/t");
    EXPECT_EQ(temporary_dir(fake_environment({})), "/tmp");
    // Named but missing (a session without its runtime folder), or open to others: the fallback,
    // where the restart state and the hand-off file can still be written.
    EXPECT_EQ(temporary_dir(fake_environment({{"XDG_RUNTIME_DIR", (root.path() / "gone").string()}, {"TMPDIR", "/t"}})), "/t");
    ::chmod(run.c_str(), 0755);
    // TMPDIR is unset here, so the refused folder leads straight to /tmp.
    EXPECT_EQ(temporary_dir(fake_environment({{"XDG_RUNTIME_DIR", run.string()}})), "/tmp");
}

TEST(Folders, TheRuntimeDirCountsOnlyWhenNobodyElseMayEnterIt) {
    test_support::TempDir root;
    const std::filesystem::path dir = root.path() / "run";
    std::filesystem::create_directory(dir);
    test_support::write_text(root.file("file"), "");
    auto runtime = [](const std::string& value) {
        return private_runtime_dir(fake_environment({{"XDG_RUNTIME_DIR", value}}));
    };
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(runtime(dir.string()), dir);
    for (mode_t open_to_others : {0750, 0705, 0770, 0701}) {
        ::chmod(dir.c_str(), open_to_others);
        EXPECT_EQ(runtime(dir.string()), std::nullopt) << std::oct << open_to_others;
    }
    // Nor does one its user cannot write to: every launch would fail to claim the socket there.
    for (mode_t not_writable : {0500, 0300, 0600, 0100}) {
        ::chmod(dir.c_str(), not_writable);
        // The owner needs all three bits: 0500 lacks write, 0300 read, 0600 search, and 0100 both
        // read and write.
        EXPECT_EQ(runtime(dir.string()), std::nullopt) << std::oct << not_writable;
    }
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(runtime("run"), std::nullopt);
    EXPECT_EQ(runtime(""), std::nullopt);
    EXPECT_EQ(runtime(root.file("missing")), std::nullopt);
    EXPECT_EQ(runtime(root.file("file")), std::nullopt);
    EXPECT_EQ(private_runtime_dir(fake_environment({})), std::nullopt);
    // Changing the owner needs root. The mode is still 0700, so the owner alone causes the
    // refusal.
    if (::geteuid() == 0) {  // a folder of another user
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_EQ(runtime(dir.string()), std::nullopt);
    }
}

}  // namespace
}  // namespace skiffdeck::sys
