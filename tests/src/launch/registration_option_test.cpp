/*
 * Runs the registration options against fake shell callbacks and compares standard output,
 * standard error and the exit code. Each table row sets the arguments and whether the callback
 * succeeds; the callbacks note their calls in `called`, so the test also sees that exactly one
 * action ran.
 */
#include "launch/registration_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skiffdeck {
namespace {

TEST(RegistrationOption, PrintsTheOutcomeAndGivesTheExitCode) {
    struct Case {
        std::vector<std::string> args;
        bool succeeds;
        std::string out;
        std::string err;
        int exit_code;
    };
    // The register text comes from the callback without a newline, so `run_registration_option`
    // has to add it. In the row with both options `--register` comes last, and its outcome alone
    // is expected.
    const Case cases[] = {
        {{"--register"}, true, "registered for the current user\n", "", 0},
        {{"--register"}, false, "", "--register failed: reg: no access\n", 1},
        {{"--unregister", "--register"}, true, "registered for the current user\n", "", 0},
        {{"--unregister"}, true,
         "removed the desktop entry, its icon and the file-manager service menu for the current user.\n",
         "", 0},
        {{"--unregister"}, false, "", "--unregister failed: reg: no access\n", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> called;
        ShellIntegration integration{
            [&]() -> orrisong::Result<std::string> {
                called.push_back("register");
                if (!c.succeeds) return orrisong::fail("reg: no access");
                return std::string("registered for the current user");
            },
            [&]() -> orrisong::Status {
                called.push_back("unregister");
                if (!c.succeeds) return orrisong::fail("reg: no access");
                return {};
            },
        };
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both streams are captured before this call and drained after it, since gtest allows one
        // capture per stream at a time.
        int code = run_registration_option(parse_command_line(c.args), integration);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.exit_code) << c.args[0];
        EXPECT_EQ(out, c.out) << c.args[0];
        EXPECT_EQ(err, c.err) << c.args[0];
        EXPECT_EQ(called.size(), 1u);
    }
}

}  // namespace
}  // namespace skiffdeck
