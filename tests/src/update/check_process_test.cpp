// The update check run as a program of its own: the outcome it writes on descriptor 3 and what the
// player makes of it, with stand-in programs written as scripts.
#include "update/check_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "support/test_support.h"

namespace skiffdeck::update {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// decode_outcome has three results: an error, success without a status (up to date), and success
// with one. That is why the test checks `back` first and then the optional inside it.
TEST(UpdateCheckOutcome, EveryStatusComesBackAsItWasSent) {
    // The odd path holds a space and a line break on purpose: fields end at zero bytes, so both
    // must come through unchanged.
    const std::vector<UpdateStatus> sent{
        UpdateStatus::Available{"2.0.0"},
        UpdateStatus::Ready{"2.0.1", "/cache/updates/2.0.1/setup.exe", InstallKind::Windows{}},
        UpdateStatus::Ready{"3.0.0-rc.1+b7", "/a b/\nodd/p.AppImage", InstallKind::AppImage{"/home/u/Apps/x.AppImage"}},
        UpdateStatus::Ready{"2.0.0", "/c/p.dmg", InstallKind::MacApp{"/Applications/X.app"}},
        UpdateStatus::Ready{"2.0.0", "/c/p", InstallKind::Elsewhere{}},
    };
    for (const UpdateStatus& status : sent) {
        auto back = decode_outcome(encode_outcome(status));
        ASSERT_TRUE(back) << back.error().text();
        ASSERT_TRUE(back->has_value());
        if (const auto* a = status.as<UpdateStatus::Available>()) {
            ASSERT_TRUE((*back)->as<UpdateStatus::Available>());
            EXPECT_EQ((*back)->as<UpdateStatus::Available>()->version, a->version);
        } else {
            // Not checked for null because `sent` holds only Available and Ready; a further kind
            // in that list would need its own branch.
            const auto* r = status.as<UpdateStatus::Ready>();
            const auto* got = (*back)->as<UpdateStatus::Ready>();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->version, r->version);
            EXPECT_EQ(got->package, r->package);
            EXPECT_EQ(got->install, r->install);
        }
    }
    // Up to date: nothing to tell.
    EXPECT_EQ(encode_outcome(UpdateStatus::UpToDate{}), "");
    // No bytes at all is a valid outcome, unlike the single zero byte refused in the next test.
    auto none = decode_outcome("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST(UpdateCheckOutcome, AnythingElseIsMalformed) {
    // The `s` suffix keeps the zero bytes inside the strings, and the literals are split because
    // \0 followed by a digit would be read as one longer octal escape. A Ready has five fields:
    // word, version, kind, target, package. The cases break this with missing, empty or extra
    // fields, a target for windows, none for appimage, and an unknown kind.
    for (const std::string& bytes : {"available"s, "available\0"s, "available\0" "1\0" "2"s, "uptodate"s,
                                     "ready\0" "1.0\0windows\0/x\0/p"s, "ready\0" "1.0\0appimage\0\0/p"s,
                                     "ready\0" "1.0\0windows\0\0"s, "ready\0\0windows\0\0/p"s,
                                     "ready\0" "1.0\0other\0\0/p"s, "ready\0" "1.0\0windows\0\0/p\0"s, "\0"s}) {
        auto decoded = decode_outcome(bytes);
        ASSERT_FALSE(decoded) << testing::PrintToString(bytes);
        EXPECT_EQ(decoded.error().text(), "malformed update check outcome");
    }
}

// A stand-in for the update program: a shell script with `body`.
std::string stand_in(const test_support::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    // The first line lets the system start the text as a program, once the next statement has made
    // it executable.
    test_support::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

// What one check sent through the channel, and how often it asked for a repaint.
struct Ran {
    std::vector<UpdateStatus> sent;
    int repaints = 0;
};

Ran run(const std::string& program) {
    // `tx` lives to the end of this function, so the channel never closes while it is drained. The
    // loop uses try_recv, which stops when the queue is empty, and relies on everything being sent
    // before run_check_process returns.
    auto [tx, rx] = orrisong::unbounded<UpdateStatus>();
    Ran ran;
    run_check_process(program, tx, [&] { ++ran.repaints; });
    while (auto status = rx.try_recv()) ran.sent.push_back(std::move(*status));
    return ran;
}

TEST(UpdateCheckProcess, TheProgramIsLookedForBesideThePlayerOnly) {
    // Only the file name changes, the folder stays. A path that is absent, empty or without a
    // folder gives no program at all.
    EXPECT_EQ(update_program_beside(fs::path("/opt/sd/bin/orrisong-skiffdeck-player")),
              std::optional<std::string>("/opt/sd/bin/orrisong-skiffdeck-update"));
    // Without the player's own path (no /proc in a sandbox) there is nowhere safe to look: a bare
    // name would start whatever file of that name the current folder holds.
    for (const std::optional<fs::path>& unknown : {std::optional<fs::path>(), std::optional<fs::path>(""),
                                                   std::optional<fs::path>("orrisong-skiffdeck-player")})
        EXPECT_EQ(update_program_beside(unknown), std::nullopt) << (unknown ? unknown->string() : "none");
}

TEST(UpdateCheckProcess, WhatTheProgramFoundIsSentAndOneRepaintAsked) {
    test_support::TempDir dir;
    orrisong::log::Capture log;
    // What it prints on standard output is its log, not its outcome.
    const Ran ran = run(stand_in(dir, "found", "echo a log line; printf 'available\\0009.9.9' >&3"));
    // In the script \000 is the zero byte between the fields, and the 9 after it is already the
    // version.
    ASSERT_EQ(ran.sent.size(), 1u);
    ASSERT_TRUE(ran.sent[0].as<UpdateStatus::Available>());
    EXPECT_EQ(ran.sent[0].as<UpdateStatus::Available>()->version, "9.9.9");
    EXPECT_EQ(ran.repaints, 1);
    EXPECT_EQ(log.count("update check failed"), 0u);

    const Ran quiet = run(stand_in(dir, "nothing", "exit 0"));
    EXPECT_TRUE(quiet.sent.empty());
    // The repaint is asked for once per run whether or not anything was found; the failing
    // programs below show the same.
    EXPECT_EQ(quiet.repaints, 1);
    EXPECT_EQ(log.count("update check failed"), 0u);  // up to date, or the program said why
}

TEST(UpdateCheckProcess, AProgramThatFailsIsAFailedCheck) {
    test_support::TempDir dir;
    struct Case {
        std::string program;
        std::string error_has;
    };
    // The first program writes a valid outcome and then exits with 3: the status wins and the
    // outcome is dropped. Death by signal 9 is reported as 128 + 9 = 137. The third sends a Ready
    // with nothing after its version, the fourth 70000 bytes against a limit of 65536, and the
    // last path is never created.
    const std::vector<Case> cases{
        {stand_in(dir, "ends-badly", "printf 'available\\0009.9.9' >&3; exit 3"), "ended with status 3"},
        {stand_in(dir, "killed", "kill -9 $$"), "ended with status 137"},
        {stand_in(dir, "garbage", "printf 'ready\\0001' >&3"), "malformed update check outcome"},
        {stand_in(dir, "chatty", "head -c 70000 /dev/zero >&3"), "wrote more than 65536 bytes"},
        {dir.file("missing"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the count of one failure below is not mixed with
        // earlier cases.
        orrisong::log::Capture log;
        const Ran ran = run(c.program);
        EXPECT_TRUE(ran.sent.empty()) << c.program;
        EXPECT_EQ(ran.repaints, 1) << c.program;
        const auto failed = log.find("update check failed");
        // Must be an ASSERT, as the next line reads failed[0].
        ASSERT_EQ(failed.size(), 1u) << c.program;
        EXPECT_NE(failed[0].field("error").find(c.error_has), std::string::npos) << failed[0].field("error");
    }
}

}  // namespace
}  // namespace skiffdeck::update
