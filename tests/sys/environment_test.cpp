/*
 * Checks that preparing the window environment changes what this process sees while the programs
 * it starts keep the user's values, and that it is refused once a second thread runs. Each trial
 * runs in a child process, so the test runner's own environment stays as it was. The outcome comes
 * back as an exit code and, in the first test, also through a pipe: one line with the process's
 * own values, then what a started program saw.
 */
#include "sys/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "sys/process/spawn.h"

namespace skiffdeck::sys {
namespace {

// The marker keeps an unset variable apart from one set to nothing, and keeps a null pointer out
// of std::string.
std::string value(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "<unset>";
}

// `env`'s lines for the variables the window start sets, as a started program sees them.
std::string seen_by_a_child() {
    auto ran = run_for_output("/usr/bin/env", {}, 1 << 20);
    if (!ran) return "<env failed>";
    std::string seen;
    size_t start = 0;
    while (start < ran->output.size()) {
        size_t end = ran->output.find('\n', start);
        if (end == std::string::npos) end = ran->output.size();
        const std::string line = ran->output.substr(start, end - start);
        for (const char* name : {"XCOMPOSEFILE=", "DBUS_SESSION_BUS_ADDRESS=", "SDL_VIDEO_X11_WMCLASS="})
            if (line.rfind(name, 0) == 0) seen += line + ";";
        start = end + 1;
    }
    return seen;
}

TEST(WindowEnvironment, TheProcessGetsTheWindowsVariablesWhileStartedProgramsGetTheUsers) {
    struct Case {
        const char* bus;           // the user's DBUS_SESSION_BUS_ADDRESS, none: unset
        const char* window_class;  // the user's SDL_VIDEO_X11_WMCLASS, none: unset
        const char* own;           // what the process then holds: compose file, bus, class
        const char* children;      // what a started program sees
    };
    // Without user values the bus becomes "disabled:" and the class the name passed in, and
    // neither reaches a started program; with them, both stay as the user set them. The compose
    // file is replaced in both cases, for this process alone.
    const Case cases[] = {
        {nullptr, nullptr, "/dev/null|disabled:|app.test", "XCOMPOSEFILE=/home/someone/.XCompose;"},
        {"unix:path=/run/bus", "Mine", "/dev/null|unix:path=/run/bus|Mine",
         "XCOMPOSEFILE=/home/someone/.XCompose;DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus;"
         "SDL_VIDEO_X11_WMCLASS=Mine;"},
    };
    for (const Case& c : cases) {
        std::string own, children;
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const int code = test_support::exit_code_in_child([&] {
            ::close(pipe_fds[0]);
            ::clearenv();
            // The environment was just cleared, so what is set from here on is the whole of the
            // user's environment in this case.
            setenv("PATH", "/usr/bin:/bin", 1);
            setenv("XCOMPOSEFILE", "/home/someone/.XCompose", 1);
            if (c.bus != nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", c.bus, 1);
            if (c.window_class != nullptr) setenv("SDL_VIDEO_X11_WMCLASS", c.window_class, 1);
            if (!prepare_window_environment("app.test")) return 1;
            const std::string report = value("XCOMPOSEFILE") + "|" + value("DBUS_SESSION_BUS_ADDRESS") + "|" +
                                       value("SDL_VIDEO_X11_WMCLASS") + "\n" + seen_by_a_child();
            // The parent reads after it has the exit code, so the report must fit in the pipe's
            // buffer or this write would block.
            return ::write(pipe_fds[1], report.data(), report.size()) == ssize_t(report.size()) ? 0 : 2;
        });
        ::close(pipe_fds[1]);
        // The parent's write end is closed by now; while it stayed open, the loop below would
        // never see the end of the data.
        std::string report;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(n));
        ::close(pipe_fds[0]);
        // 1 means the preparation was refused, 2 that the report was not written whole.
        ASSERT_EQ(code, 0) << c.own;
        const size_t line_end = report.find('\n');
        ASSERT_NE(line_end, std::string::npos) << report;
        EXPECT_EQ(report.substr(0, line_end), c.own);
        EXPECT_EQ(report.substr(line_end + 1), c.children);
    }
}

TEST(WindowEnvironment, NothingChangesOnceASecondThreadRuns) {
    const int code = test_support::exit_code_in_child([] {
        setenv("XCOMPOSEFILE", "/home/someone/.XCompose", 1);
        std::promise<void> release;
        // Waiting on the promise keeps this thread alive throughout the call below; the promise
        // must be fulfilled before the join, which would otherwise never return.
        std::thread other([done = release.get_future()]() mutable { done.wait(); });
        const bool prepared = prepare_window_environment("app.test");
        release.set_value();
        other.join();
        if (prepared) return 1;
        // Even after a refusal, child_environment() has to give something to start programs with.
        return value("XCOMPOSEFILE") == "/home/someone/.XCompose" && child_environment() != nullptr ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace skiffdeck::sys
