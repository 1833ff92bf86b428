#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.h"
#include "shell/testing/headless_ui.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

// The App's real lookup seam on its real thread: the main application named by the environment
// reaches the App's cell, and only then the App is asked to repaint.
TEST(AppMainAppLookup, TheLookupThreadFillsTheCellWithTheEnvironmentsCopy) {
    test_support::TempDir dir;
    const std::string exe = dir.file("orrisong");
    test_support::write_text(exe, "#!/bin/sh\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    ASSERT_EQ(::setenv("SKIFFDECK_ORRISONG", exe.c_str(), 1), 0);

    shell::testing::HeadlessUi ui;
    Settings settings;
    settings.check_updates = false;
    auto app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, default_app_services());
    EXPECT_TRUE(test_support::wait_until([&] { return app->main_app->is_set(); }, std::chrono::seconds(20)));
    ::unsetenv("SKIFFDECK_ORRISONG");
    EXPECT_EQ(app->main_app->exe(), exe);
}

}  // namespace
}  // namespace skiffdeck
