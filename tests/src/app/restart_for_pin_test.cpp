// Restart for the pin: in place when the display mode stays; otherwise a private restart-state file
// and a new copy of the program started with it, or, on a failure, the pin turned back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "common/log.h"
#include "launch/restart.h"
#include "src/app/app_player_harness.h"
#include "support/test_support.h"

using namespace app_test;
using audio::PlaybackState;

namespace {

const std::vector<std::string> kThree{"/m/1.flac", "/m/2.flac", "/m/3.flac"};

// A player whose settings and restart files go to folders of its own, and whose "own executable"
// is a script that records its arguments and the descriptors it holds.
class RestartForPin : public ::testing::Test {
protected:
    // The environment is changed before the Player is built, so that whatever it reads or writes
    // from then on finds the test's folders and not the user's.
    void SetUp() override {
        // An unset variable is kept as nullopt, not as an empty string, so that TearDown can unset
        // it again. The else belongs to the if, not to the loop.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v); else saved_env_.emplace_back(name, std::nullopt);
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ::chmod(runtime_.path().c_str(), 0700);  // as a session's runtime folder is: only the user's
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        exe_ = bin_.path() / "orrisong-skiffdeck";
        std::ofstream script(exe_);
        // Records its arguments and its descriptors ("<number> <target>" per line), each file written
        // under a name of its own and then renamed, so that a reader never sees half of it.
        script << "#!/usr/bin/python3\n"
               << "import os, sys\n"
               << "folder = '" << bin_.path().string() << "'\n"
               << "fds = []\n"
               << "for n in sorted(os.listdir('/proc/self/fd'), key=int):\n"
               << "    try: fds.append(n + ' ' + os.readlink('/proc/self/fd/' + n))\n"
               << "    except OSError: pass  # the listing's own descriptor, closed by now\n"
               << "for name, lines in (('fds', fds), ('args', sys.argv[1:])):\n"
               << "    part = f'{folder}/{name}.{os.getpid()}'\n"
               << "    with open(part, 'w') as f: f.write(''.join(line + '\\n' for line in lines))\n"
               << "    os.rename(part, f'{folder}/{name}')\n";
        // Closing flushes the script and ends the write access to it: Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        ::chmod(exe_.c_str(), 0755);
        p_ = std::make_unique<Player>();
        // The callback holds a pointer to the fixture, so the Player must not outlive it; TearDown
        // drops the Player first.
        p_->app->services.own_executable = [this]() -> orrisong::Result<std::string> { return exe_.string(); };
        p_->app->no_xwayland = true;  // a pin that asks for the other display mode relaunches
    }
    void TearDown() override {
        // The Player goes while the variables still name the temporary folders, so nothing it does
        // on its way out can reach the user's own.
        p_.reset();
        for (auto& [name, value] : saved_env_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    // Lists whatever is in the runtime folder, whatever its name, so a half-written or oddly named
    // leftover fails the checks for an empty folder too. The order is unspecified, which is why
    // callers first check that there is just one name.
    std::vector<std::string> restart_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(runtime_.path())) names.push_back(e.path().filename());
        return names;
    }
    // The script runs in a process of its own, so its file may come late. Since the script renames
    // it into place when complete, its mere existence is enough to read it. On a timeout the check
    // fails but the test goes on with an empty list, so callers compare sizes before they index.
    std::vector<std::string> lines(const std::string& name) {
        EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(bin_.path() / name); },
                                             std::chrono::seconds(20)));
        std::ifstream in(bin_.path() / name);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    Player& p() { return *p_; }
    App& app() { return *p_->app; }

    // Members are destroyed in reverse order, so the Player, declared last, goes before the
    // folders even if TearDown has not dropped it.
    test_support::TempDir config_, runtime_, bin_;
    std::filesystem::path exe_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::unique_ptr<Player> p_;
};

TEST_F(RestartForPin, TheSameDisplayModeAppliesThePinInPlaceWithoutAFile) {
    // The third argument is the wanted pin. The fourth is true here, for a display mode that
    // stays, and false in the tests that relaunch.
    restart_for_pin(app(), p().ctx, true, true);
    EXPECT_TRUE(app().settings.always_on_top);
    EXPECT_TRUE(load_settings().always_on_top);
    // std::get throws if the last command to the root window is of another kind, which fails the
    // test as well.
    EXPECT_EQ(std::get<shell::command::Level>(p().ctx.commands_to(shell::ViewportId::root()).back()).level,
              shell::WindowLevel::AlwaysOnTop);
    EXPECT_TRUE(restart_files().empty());
    EXPECT_FALSE(app().restarting);
}

TEST_F(RestartForPin, ARelaunchWritesThePrivateFileAndStartsTheProgramWithItAndNothingElse) {
    orrisong::log::Capture log;
    p().open_now(kThree);
    play_index(app(), 1, 0, true, false);
    p().opened_and_playing(100000);
    // 61.5 s lies inside the 100 s track opened above; the same number must come back in the file
    // and in the log.
    p().engine->shared->position_base_ms = 61500;
    app().state = PlaybackState::Paused;
    // Takes out the commands sent by the setup, so that the check after the restart sees the Stop
    // alone.
    p().commands();

    restart_for_pin(app(), p().ctx, true, false);

    const auto names = restart_files();
    ASSERT_EQ(names.size(), 1u);
    const std::string prefix = "orrisong-skiffdeck-restart-" + std::to_string(::getpid()) + "-";
    // The name is the prefix, 16 hex digits and the 5 characters of ".json". With process 4242 the
    // prefix has 32 characters, so the whole name has 53.
    ASSERT_EQ(names[0].size(), prefix.size() + 16 + 5);
    EXPECT_EQ(names[0].substr(0, prefix.size()), prefix);
    // The first character that is no lower-case hex digit must be the dot right after the 16
    // digits: index 48 for a prefix of 32.
    EXPECT_EQ(names[0].find_first_not_of("0123456789abcdef", prefix.size()), prefix.size() + 16);
    EXPECT_EQ(names[0].substr(prefix.size() + 16), ".json");
    const auto file = runtime_.path() / names[0];
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the file would fail the
    // regular-file check below.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    // Stream buffer iterators skip no white space, so even a stray newline at the end would show
    // in the comparison.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content,
              R"({"paths":["/m/1.flac","/m/2.flac","/m/3.flac"],"index":1,"position_ms":61500,"loaded":true,"playing":false})");

    EXPECT_EQ(lines("args"),
              (std::vector<std::string>{"--after-pid", std::to_string(::getpid()), "--restart-state", file.string()}));
    // Standard input from /dev/null, output and error inherited, and no other descriptor (the
    // single-instance socket above all).
    const auto fds = lines("fds");
    // Stops the test before a short list is indexed. The script sorts the descriptors by number,
    // so entry 0 is descriptor 0; what 1 and 2 point to depends on how the tests are run, so only
    // their numbers are compared.
    ASSERT_EQ(fds.size(), 3u) << testing::PrintToString(fds);
    EXPECT_EQ(fds[0], "0 /dev/null");
    EXPECT_EQ(fds[1].substr(0, 2), "1 ");
    EXPECT_EQ(fds[2].substr(0, 2), "2 ");

    EXPECT_TRUE(app().restarting);
    EXPECT_TRUE(load_settings().always_on_top);
    auto commands = p().commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].as<audio::EngineCommand::Stop>(), nullptr);
    EXPECT_TRUE(std::holds_alternative<shell::command::Close>(p().ctx.commands_to(shell::ViewportId::root()).back()));
    auto info = log.find("restarting for the pin", kAppTarget);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].field("position_ms"), "61500");
    EXPECT_EQ(info[0].field("playing"), "false");
    EXPECT_EQ(info[0].field("pinned"), "true");
}

TEST_F(RestartForPin, TheRecordFollowsThePlayState) {
    struct Case {
        const char* name;
        std::function<void(Player&)> setup;
        std::string json;
    };
    const Case cases[] = {
        {"stopped with entry 1 current",
         [](Player& p) {
             p.open_now(kThree, false);
             p.app->queue.set_current(1);
         },
         R"({"paths":["/m/1.flac","/m/2.flac","/m/3.flac"],"index":1,"position_ms":0,"loaded":false,"playing":false})"},
        {"empty queue", [](Player&) {}, R"({"paths":[],"index":null,"position_ms":0,"loaded":false,"playing":false})"},
        {"loading at 30 s, asked to play",
         [](Player& p) {
             p.open_now({"/m/1.flac"}, false);
             play_index(*p.app, 0, 30000, true, false);
         },
         R"({"paths":["/m/1.flac"],"index":0,"position_ms":30000,"loaded":true,"playing":true})"},
        {"a path with a quote, a backslash and control characters",
         [](Player& p) { p.open_now({"/m/a\"b\\c\n\x01\x7f.flac"}, false); },
         R"({"paths":["/m/a\"b\\c\u000a\u0001\u007f.flac"],"index":null,"position_ms":0,"loaded":false,"playing":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's folder serves all the cases, so the file of the case before must go, or
        // two names would be found.
        for (const auto& name : restart_files()) std::filesystem::remove(runtime_.path() / name);
        Player player;
        // A program that ends at once and leaves the file alone, so that it can be read below.
        player.app->services.own_executable = []() -> orrisong::Result<std::string> { return std::string("/bin/true"); };
        player.app->no_xwayland = true;
        c.setup(player);
        restart_for_pin(*player.app, player.ctx, true, false);
        const auto names = restart_files();
        ASSERT_EQ(names.size(), 1u);
        std::ifstream in(runtime_.path() / names[0]);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, c.json);
        // The reader takes back what the writer wrote.
        auto parsed = parse_resume(content);
        ASSERT_TRUE(parsed) << parsed.error().text();
        // Parsing and writing again must give the same bytes. A writer's error becomes an empty
        // string, which matches none of the expected records.
        EXPECT_EQ(resume_json(*parsed).value_or(""), c.json);
    }
}

TEST_F(RestartForPin, AFailedRelaunchTurnsThePinBackLeavesNoFileAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(App&)> setup;
        std::string error;
        // In place of the test's own runtime folder, and of $TMPDIR, where the player turns when
        // the runtime folder is missing.
        std::optional<std::string> runtime_dir = std::nullopt;
    };
    // The cases fail at different points: no folder for the file, a path that JSON cannot hold
    // (the byte 0xff never occurs in UTF-8), no program path, and a program that does not start.
    // The outcome checked below is the same for all four.
    const Case cases[] = {
        {"a temporary folder that does not exist", [](App&) {}, "No such file or directory (os error 2)",
         (runtime_.path() / "missing").string()},
        {"a path that is not UTF-8", [](App& a) { a.queue.append("/m/\xff.flac"); },
         "path contains invalid UTF-8 characters"},
        {"no executable",
         [](App& a) {
             a.services.own_executable = []() -> orrisong::Result<std::string> {
                 return orrisong::fail("Permission denied (os error 13)");
             };
         },
         "Permission denied (os error 13)"},
        {"an executable that cannot start",
         [](App& a) {
             a.services.own_executable = []() -> orrisong::Result<std::string> { return std::string("/nonexistent/exe"); };
         },
         "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orrisong::log::Capture log;
        Player player;
        // A setting that would succeed, made before the case's setup so that the setup can replace
        // it: just the one fault under test remains.
        player.app->services.own_executable = []() -> orrisong::Result<std::string> { return std::string("/bin/true"); };
        player.app->no_xwayland = true;
        c.setup(*player.app);
        const char* tmpdir = std::getenv("TMPDIR");
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // after the setenv below.
        const std::optional<std::string> old_tmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", c.runtime_dir.value_or(runtime_.path().string()).c_str(), 1);
        // Without this the player would turn to a working temporary folder and the relaunch would
        // succeed. The fixture does not save TMPDIR, so it is put back here, before the first
        // check that could leave the test early.
        if (c.runtime_dir) ::setenv("TMPDIR", c.runtime_dir->c_str(), 1);
        restart_for_pin(*player.app, player.ctx, true, false);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        if (old_tmpdir) ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else ::unsetenv("TMPDIR");
        EXPECT_FALSE(player.app->settings.always_on_top);
        EXPECT_FALSE(load_settings().always_on_top);
        EXPECT_FALSE(player.app->restarting);
        EXPECT_TRUE(restart_files().empty());
        ASSERT_TRUE(player.app->status);
        EXPECT_EQ(player.app->status->text, "Cannot restart Skiffdeck: " + c.error);
        auto errors = log.find("restarting for the pin failed", kAppTarget);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].field("err"), c.error);
    }
}

TEST_F(RestartForPin, ANameAlreadyTakenIsNeverOverwritten) {
    test_support::TempDir folder;
    const auto taken = folder.path() / restart_file_name(static_cast<uint64_t>(::getpid()), 0xabc);
    // The link points nowhere, so a check that follows links would call the name free, and a plain
    // create would go through to the target. Only an exclusive create refuses it, with error 17.
    std::filesystem::create_symlink("/nonexistent/target", taken);
    auto written = write_restart_state("{}", folder.path(), 0xabc);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "File exists (os error 17)");
    // The number is padded to 16 hex digits: 0xabc gives 13 zeros and then abc.
    EXPECT_EQ(restart_file_name(42, 0xabc), "orrisong-skiffdeck-restart-42-0000000000000abc.json");
}

}  // namespace

// The old player of the end-to-end test tests/e2e/player_restart.sh, which runs it alone: playing
// SKIFFDECK_RELAUNCH_TRACK 3 s in, it restarts for the pin into SKIFFDECK_RELAUNCH_EXE (the real
// program) and ends, as the old window would. Skipped in ordinary runs.
TEST(RestartForPinRelaunch, DISABLED_OldPlayer) {
    const char* track = std::getenv("SKIFFDECK_RELAUNCH_TRACK");
    const char* exe = std::getenv("SKIFFDECK_RELAUNCH_EXE");
    if (track == nullptr || exe == nullptr) GTEST_SKIP() << "run by tests/e2e/player_restart.sh";
    // No fixture here: the settings and the restart file go wherever the caller's environment
    // points, so the script that runs this has to set those folders.
    Player p;
    p.app->services.own_executable = [exe]() -> orrisong::Result<std::string> { return std::string(exe); };
    p.app->no_xwayland = true;
    p.open_now({track});
    p.opened_and_playing(8000);
    p.engine->shared->position_base_ms = 3000;
    restart_for_pin(*p.app, p.ctx, true, false);
    // A failed restart leaves its reason in the status line, which is shown if there is one.
    ASSERT_TRUE(p.app->restarting) << (p.app->status ? p.app->status->text : "");
}
