#include "sys/process/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace skiffdeck::sys {
namespace {

int wait_for(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Spawn, ChildGetsItsArgumentsNullInputAndNoOtherDescriptor) {
    test_support::TempDir dir;
    // A descriptor without close-on-exec, which the child must not see anyway.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    std::string out = dir.file("report");
    auto pid = spawn_process("/bin/sh", {"-c",
                                         "{ printf '%s|' \"$@\"; echo; ls /proc/self/fd; "
                                         "readlink /proc/self/fd/0; } > \"$0\" 2>&1",
                                         out, "a b", "/S", ""});
    ::close(leaked);
    ASSERT_TRUE(pid) << pid.error().text();
    EXPECT_EQ(wait_for(*pid), 0);

    auto bytes = test_support::read_file(out);
    std::string report(bytes.begin(), bytes.end());
    // Arguments arrive unchanged, one by one; no shell splits them.
    EXPECT_TRUE(report.starts_with("a b|/S||\n")) << report;
    // ls itself opens a descriptor for /proc/self/fd (3); nothing else beyond 0-2 is open.
    EXPECT_NE(report.find("0\n1\n2\n3\n/dev/null\n"), std::string::npos) << report;
}

TEST(Spawn, FailsWithTheSystemErrorWhenTheProgramCannotStart) {
    test_support::TempDir dir;
    auto missing = spawn_process(dir.file("missing"), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    test_support::write_text(dir.file("not-executable"), "#!/bin/sh\n");
    auto denied = spawn_process(dir.file("not-executable"), {});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().text(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace skiffdeck::sys
