/*
 * Starts real programs and follows them to their end: where their standard streams point, how
 * their names are found, and how their exit is collected. A child's exit status can be collected
 * once, so each started process is either waited for or handed to the background reaper, not both.
 * Failures to start come back from the spawn call itself and leave nothing to wait for.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "sys/process/spawn.h"

namespace skiffdeck::sys {
namespace {

TEST(ChildProcess, NullStreamsPointEveryStandardStreamAtDevNull) {
    SpawnOptions options;
    options.null_stdout = true;
    options.null_stderr = true;
    auto pid = spawn_process("/bin/sleep", {"30"}, options);
    ASSERT_TRUE(pid) << pid.error().text();
    const std::filesystem::path fds = "/proc/" + std::to_string(*pid) + "/fd";
    // The exe link in /proc shows the resolved file, while /bin/sleep may be reached through
    // symbolic links.
    const auto sleep_program = std::filesystem::canonical("/bin/sleep");
    // The descriptors are in place once the program runs (its exe is no longer this test's).
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            std::error_code error;
            // With an error code the call returns an empty path on failure instead of throwing, so
            // the polling simply goes on.
            return std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error) == sleep_program;
        },
        std::chrono::seconds(10)));
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(std::filesystem::read_symlink(fds / fd), "/dev/null") << fd;
    ::kill(*pid, SIGKILL);
    // Death by a signal is reported the way a shell does it, here 128 + 9 = 137. A failed wait
    // becomes -1, which cannot match.
    EXPECT_EQ(wait_for_exit(*pid).value_or(-1), 128 + SIGKILL);
}

TEST(ChildProcess, ProgramNamesAreLookedUpInPathOnlyWhenAsked) {
    SpawnOptions options;
    options.search_path = true;
    auto found = spawn_process("sh", {"-c", "exit 3"}, options);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(wait_for_exit(*found).value_or(-1), 3);

    // Without the search the name is a path relative to the working directory, where no sh is
    // expected.
    auto not_searched = spawn_process("sh", {"-c", "exit 0"});
    ASSERT_FALSE(not_searched);
    EXPECT_EQ(not_searched.error().text(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, WaitGivesTheExitCodeOrTheSignal) {
    auto killed = spawn_process("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(wait_for_exit(*killed).value_or(-1), 128 + 9);

    // The first wait has already collected the child, so the kernel no longer knows it as one.
    auto twice = wait_for_exit(*killed);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "No child processes (os error 10)");
}

TEST(ChildProcess, AChildReapedInTheBackgroundLeavesNoZombie) {
    auto pid = spawn_process("/bin/true", {});
    ASSERT_TRUE(pid);
    reap_in_background(*pid);
    // Once collected the process entry is gone; a zombie would keep /proc/<pid> in place.
    const std::string entry = "/proc/" + std::to_string(*pid);
    EXPECT_TRUE(test_support::wait_until([&] { return !std::filesystem::exists(entry); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace skiffdeck::sys
