#include "sys/folders.h"

#include <gtest/gtest.h>

#include "support/fake_environment.h"

namespace skiffdeck::sys {
namespace {

using test_support::fake_environment;

TEST(Folders, LocalAppDataFollowsTheXdgRules) {
    EXPECT_EQ(local_app_data_dir(fake_environment({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})), "/d");
    EXPECT_EQ(local_app_data_dir(fake_environment({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}})), "/h/.local/share");
    EXPECT_EQ(local_app_data_dir(fake_environment({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}})), "/h/.local/share");
    EXPECT_EQ(local_app_data_dir(fake_environment({{"HOME", "h"}})), std::nullopt);
    EXPECT_EQ(local_app_data_dir(fake_environment({})), std::nullopt);
}

TEST(Folders, SystemDataDirsKeepTheAbsoluteEntriesInOrder) {
    using Dirs = std::vector<std::filesystem::path>;
    EXPECT_EQ(system_data_dirs(fake_environment({{"XDG_DATA_DIRS", "/a:rel::/b/"}})), (Dirs{"/a", "/b/"}));
    EXPECT_EQ(system_data_dirs(fake_environment({{"XDG_DATA_DIRS", "rel:"}})), (Dirs{"/usr/local/share", "/usr/share"}));
    EXPECT_EQ(system_data_dirs(fake_environment({})), (Dirs{"/usr/local/share", "/usr/share"}));
}

TEST(Folders, TemporaryDirPrefersTheUsersRuntimeDir) {
    EXPECT_EQ(temporary_dir(fake_environment({{"XDG_RUNTIME_DIR", "/run/user/1"}, {"TMPDIR", "/t"}})), "/run/user/1");
    EXPECT_EQ(temporary_dir(fake_environment({{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "/t"}})), "/t");
    EXPECT_EQ(temporary_dir(fake_environment({})), "/tmp");
}

}  // namespace
}  // namespace skiffdeck::sys
