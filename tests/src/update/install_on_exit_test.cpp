/*
 * Checks what happens to a downloaded update when the program closes: the installer is started,
 * skipped or reported as failed. The first test runs a fake installer that leaves its arguments in
 * a file, the second passes in a starter that counts its calls, and the third names a package that
 * does not exist. The call hands no result back to these tests, so they read the outcome from
 * captured log records, and each capture is set up before the call.
 */
#include "update/install_on_exit.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/fake_installer.h"
#include "support/test_support.h"

namespace skiffdeck::update {
namespace {

namespace fs = std::filesystem;
namespace log = orrisong::log;
using test_support::TempDir;

fs::path make_fake_installer(const TempDir& dir) {
    return test_support::write_fake_installer(dir.path(), "skiffdeck-1.7.0-setup.exe");
}

std::string read_text(const fs::path& path) {
    auto bytes = test_support::read_file(path.string());
    return {bytes.begin(), bytes.end()};
}

TEST(InstallOnExit, StartsTheReadyInstallerSilentlyAndDoesNotWaitForIt) {
    TempDir dir;
    fs::path installer = make_fake_installer(dir);
    log::Capture logs;
    install_on_exit(UpdateStatus::Ready{"1.7.0", installer, InstallKind::Windows{}}, false);

    auto info = logs.find("installing the update", kLogTarget);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].field("version"), "1.7.0");
    EXPECT_EQ(info[0].field("install"), "Windows");
    fs::path args = dir.path() / "installer-args";
    // The call returns without waiting for the installer, so its argument file may appear later.
    // The test polls for up to 20 seconds.
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(args); }, std::chrono::seconds(20)));
    EXPECT_EQ(read_text(args), "/S\n/NS\n");
    EXPECT_EQ(logs.count("the update could not be installed"), 0u);
}

TEST(InstallOnExit, InstallsNothingWithoutAnUpdateOrWhenClosingForThePinRestart) {
    TempDir dir;
    fs::path installer = make_fake_installer(dir);
    // Either reason alone is enough to install nothing. The last case has a ready package, so only
    // the restart flag holds it back.
    struct Case { std::optional<UpdateStatus::Ready> ready; bool restarting; };
    const Case cases[] = {
        {std::nullopt, false},
        {std::nullopt, true},
        {UpdateStatus::Ready{"1.7.0", installer, InstallKind::Windows{}}, true},
    };
    for (const auto& c : cases) {
        log::Capture logs;
        int started = 0;
        // The counting starter replaces the real process start and reports success, so an unwanted
        // start would show in the count and not as an error.
        install_on_exit(c.ready, c.restarting, [&](const fs::path&, const std::vector<std::string>&) {
            ++started;
            return orrisong::Status{};
        });
        EXPECT_EQ(started, 0);
        EXPECT_TRUE(logs.records().empty());
    }
    EXPECT_TRUE(fs::exists(installer));  // the package stays in the cache for the next check
}

TEST(InstallOnExit, AMissingPackageIsLoggedAndTheExitGoesOn) {
    TempDir dir;
    log::Capture logs;
    // The folder exists but the file was never created, so the start fails with the system's own
    // error for a missing file.
    install_on_exit(UpdateStatus::Ready{"1.7.0", dir.path() / "deleted.exe", InstallKind::Windows{}}, false);
    EXPECT_EQ(logs.count("installing the update", kLogTarget), 1u);
    auto failed = logs.find("the update could not be installed", "orrisong_skiffdeck::app");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::Error);
    EXPECT_EQ(failed[0].field("err"), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace skiffdeck::update
