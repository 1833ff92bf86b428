// The open-files dialog through stand-in zenity and kdialog scripts found in a PATH of the test's
// own: the arguments they get, how their answers are split, cancelling, and no program at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_environment.h"
#include "support/test_support.h"
#include "sys/file_dialog.h"
#include "sys/process/spawn.h"

namespace skiffdeck::sys {
namespace {

const FileDialogRequest kRequest{"Open audio files", "Audio", {"mp3", "m3u8"}};

// A script named `name` in `folder` that records its arguments (one per line, with the descriptors
// it holds) into `name`.args and then runs `body`.
void write_program(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder / (name + ".args")).string() << "'\n"
        << "ls /proc/$$/fd > '" << (folder / (name + ".fds")).string() << "'\n"
        << body << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

EnvLookup path_env(const std::string& path) { return test_support::fake_environment({{"PATH", path}}); }

TEST(FileDialog, ZenityIsAskedForSeveralFilesAndItsAnswerIsSplit) {
    test_support::TempDir bin;
    // A file name holding a line break and a "|" still comes back whole.
    write_program(bin.path(), "zenity", "printf '/m/a b.mp3///m/line\\nbreak|x.mp3\\n'");
    write_program(bin.path(), "kdialog", "exit 9");
    // A descriptor this process holds without close-on-exec must not reach the dialog.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    const int leaked = ::dup2(null_fd, 50);
    ::close(null_fd);
    ASSERT_EQ(leaked, 50);
    auto chosen = open_files_dialog(kRequest, path_env("relative:" + bin.path().string() + ":/usr/bin"));
    ::close(leaked);
    ASSERT_TRUE(chosen) << chosen.error().text();
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ(**chosen, (std::vector<std::string>{"/m/a b.mp3", "/m/line\nbreak|x.mp3"}));
    EXPECT_EQ(lines_of(bin.path() / "zenity.args"),
              (std::vector<std::string>{"--file-selection", "--multiple", "--title=Open audio files", "--separator=//",
                                        "--file-filter=Audio | *.mp3 *.MP3 *.m3u8 *.M3U8"}));
    const auto fds = lines_of(bin.path() / "zenity.fds");
    EXPECT_EQ(std::count(fds.begin(), fds.end(), "50"), 0);
}

TEST(FileDialog, KdialogServesWhenZenityIsMissing) {
    test_support::TempDir bin;
    write_program(bin.path(), "kdialog", "printf '/m/a.mp3\\n/m/b.m3u8\\n'");
    auto chosen = open_files_dialog(kRequest, path_env(bin.path().string()));
    ASSERT_TRUE(chosen) << chosen.error().text();
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ(**chosen, (std::vector<std::string>{"/m/a.mp3", "/m/b.m3u8"}));
    EXPECT_EQ(lines_of(bin.path() / "kdialog.args"),
              (std::vector<std::string>{"--title", "Open audio files", "--getopenfilename", "--multiple",
                                        "--separate-output", "", "Audio (*.mp3 *.MP3 *.m3u8 *.M3U8)"}));
}

TEST(FileDialog, CancellingOrAFailingDialogChoosesNothing) {
    for (const char* body : {"exit 1", "printf '/m/a.mp3\\n'; exit 5", "exit 0", "kill -9 $$"}) {
        SCOPED_TRACE(body);
        test_support::TempDir bin;
        write_program(bin.path(), "zenity", body);
        auto chosen = open_files_dialog(kRequest, path_env(bin.path().string()));
        ASSERT_TRUE(chosen) << chosen.error().text();
        EXPECT_FALSE(chosen->has_value());
    }
}

TEST(FileDialog, WithoutADialogProgramTheCallFails) {
    test_support::TempDir bin;
    // Neither a folder named like the program nor a file that cannot run counts.
    std::filesystem::create_directory(bin.path() / "zenity");
    std::ofstream(bin.path() / "kdialog") << "#!/bin/sh\n";
    auto chosen = open_files_dialog(kRequest, path_env(bin.path().string()));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text(), "no open-files dialog program (zenity or kdialog) found");
    EXPECT_FALSE(open_files_dialog(kRequest, test_support::fake_environment({})));
}

TEST(RunForOutput, TheOutputIsCappedAndTheRestDrained) {
    auto result = run_for_output("/bin/sh", {"-c", "head -c 100000 /dev/zero; exit 4"}, 1000);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->exit_code, 4);
    EXPECT_EQ(result->output.size(), 1000u);
    EXPECT_TRUE(result->truncated);
    EXPECT_FALSE(run_for_output("/nonexistent/program", {}, 10));
}

// The caller's wait goes on between looks at the program (a window answering its window manager
// while a dialog is open), until the program's output ends; the output is read whole.
TEST(RunForOutput, WhileWaitingIsCalledUntilTheProgramEnds) {
    int calls = 0;
    auto result = run_for_output("/bin/sh", {"-c", "sleep 0.5; echo chosen"}, 1000, OutputOn::StandardOutput,
                                 [&calls] { ++calls; return true; });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->output, "chosen\n");
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_GE(calls, 3);

    test_support::TempDir bin;
    write_program(bin.path(), "zenity", "sleep 0.5; printf '/m/a.mp3\\n'");
    FileDialogRequest request = kRequest;
    int open_calls = 0;
    request.while_open = [&open_calls] { ++open_calls; return true; };
    auto chosen = open_files_dialog(request, path_env(bin.path().string() + ":/usr/bin:/bin"));
    ASSERT_TRUE(chosen) << chosen.error().text();
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ(**chosen, std::vector<std::string>{"/m/a.mp3"});
    EXPECT_GE(open_calls, 3);
}

// A caller that stops waiting (the window asked to close) ends the program there: a dialog left open
// ends at once, one that ignores SIGTERM after the grace; either counts as cancelled.
TEST(RunForOutput, AWaitGivenUpEndsTheProgram) {
    struct Case {
        const char* name;
        const char* script;
        int exit_code;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "printf partial; exec sleep 30", 128 + SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; while :; do sleep 0.05; done", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const auto from = std::chrono::steady_clock::now();
        auto result = run_for_output("/bin/sh", {"-c", c.script}, 1000, OutputOn::StandardOutput,
                                     [&calls] { return ++calls < 3; });
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_TRUE(result->stopped);
        EXPECT_EQ(result->exit_code, c.exit_code);
        EXPECT_EQ(calls, 3);
        EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(20)) << "the wait was not given up";
    }

    test_support::TempDir bin;
    write_program(bin.path(), "zenity", "printf '/m/a.mp3\\n'; exec sleep 30");
    FileDialogRequest request = kRequest;
    request.while_open = [] { return false; };
    auto chosen = open_files_dialog(request, path_env(bin.path().string() + ":/usr/bin:/bin"));
    ASSERT_TRUE(chosen) << chosen.error().text();
    EXPECT_FALSE(chosen->has_value()) << "a dialog closed by the window is cancelled, whatever it wrote";
}

}  // namespace
}  // namespace skiffdeck::sys
