// What the App does with the single-instance server it is given (files from later launches) and
// with a restart state.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "src/app/app_player_harness.h"
#include "common/files.h"
#include "common/log.h"
#include "support/test_support.h"
#include "texts/texts.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using audio::EngineCommand;
using audio::PlaybackState;

struct Inbox {
    orrisong::Sender<ipc::IncomingFiles> sender;
    std::shared_ptr<ipc::RepaintSlot> slot = std::make_shared<ipc::RepaintSlot>();

    std::function<void(LaunchValues&)> hand_to_app() {
        return [this](LaunchValues& values) {
            auto [tx, rx] = orrisong::bounded<ipc::IncomingFiles>(ipc::kInboxCapacity);
            sender = std::move(tx);
            values.server = ipc::IpcServer{std::move(rx), slot, "test"};
        };
    }
    void send(ipc::OpenMode mode, std::vector<std::string> paths) {
        ASSERT_EQ(sender.try_send(ipc::IncomingFiles{std::move(paths), mode}), orrisong::TrySendResult::Sent);
    }
};

size_t focus_commands(Player& p) {
    size_t n = 0;
    for (const auto& c : p.ctx.commands_to(shell::ViewportId::root()))
        if (std::holds_alternative<shell::command::Focus>(c)) ++n;
    return n;
}

TEST(AppInbox, TheServersRepaintSlotWakesTheWindow) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    ASSERT_TRUE(p.app->inbox);
    p.ctx.repaints().clear();
    inbox.slot->request_repaint();  // as a connection thread does after a delivery
    EXPECT_EQ(p.ctx.repaints().count(), 1u);
}

TEST(AppInbox, EnqueueAppendsAndPlayReplacesUnlessItFollowsTheLastPlayClosely) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    p.open_now({"/m/old.flac"});
    p.commands();
    p.ctx.advance(1s);

    inbox.send(ipc::OpenMode::Enqueue, {"/m/added.flac"});
    p.frame();
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/old.flac", "/m/added.flac"}));
    EXPECT_TRUE(p.played_paths().empty());
    EXPECT_EQ(focus_commands(p), 1u);

    // A Play clears the queue and plays; a second one 300 ms later adds to it.
    inbox.send(ipc::OpenMode::Play, {"/m/one.flac"});
    p.frame();
    p.ctx.advance(300ms);
    inbox.send(ipc::OpenMode::Play, {"/m/two.flac"});
    p.frame();
    p.run_scan();
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/one.flac", "/m/two.flac"}));
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/one.flac"});

    // A Play without paths never clears, but counts as the last Play.
    p.ctx.advance(1s);
    inbox.send(ipc::OpenMode::Play, {});
    p.frame();
    EXPECT_EQ(queue_paths(*p.app).size(), 2u);
    p.ctx.advance(400ms);
    inbox.send(ipc::OpenMode::Play, {"/m/three.flac"});
    p.frame();
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/one.flac", "/m/two.flac", "/m/three.flac"}));
}

// A "play" hand-off of nothing playable (a text file, a folder of documents) says so and leaves the
// queue and the track that plays alone; the first quick follow-up that finds a track replaces them.
TEST(AppInbox, APlayOfNothingPlayableKeepsTheQueue) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    p.open_now({"/m/1.flac", "/m/2.flac", "/m/3.flac"});
    p.opened_and_playing();
    p.commands();
    const uint64_t generation = p.app->play_generation;
    p.ctx.advance(1s);

    inbox.send(ipc::OpenMode::Play, {"/etc/hostname.txt"});
    p.frame();
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/1.flac", "/m/2.flac", "/m/3.flac"}));
    EXPECT_TRUE(p.commands().empty());  // no Stop, no Play
    EXPECT_EQ(p.app->state, PlaybackState::Playing);
    EXPECT_EQ(p.app->play_generation, generation);
    EXPECT_EQ(p.current_path(), "/m/1.flac");
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, TEXTS[Language::En].no_supported_files);

    // Two hand-offs 300 ms apart (a file manager opening a selection): the first finds nothing,
    // the second a track, which replaces the queue and plays; a third adds to it.
    p.ctx.advance(1s);
    inbox.send(ipc::OpenMode::Play, {"/m/notes.txt"});
    p.frame();
    p.ctx.advance(300ms);
    inbox.send(ipc::OpenMode::Play, {"/m/new.flac"});
    p.frame();
    p.ctx.advance(300ms);
    inbox.send(ipc::OpenMode::Play, {"/m/newer.flac"});
    p.frame();
    p.run_scan();
    p.run_scan();
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/new.flac", "/m/newer.flac"}));
    const auto commands = p.commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(commands[0].as<EngineCommand::Stop>());
    ASSERT_TRUE(commands[1].as<EngineCommand::Play>());
    EXPECT_EQ(commands[1].as<EngineCommand::Play>()->request.path, "/m/new.flac");
}

// Jobs made before a replacing hand-off never reach the new queue, whenever they end; jobs made
// after it are kept.
TEST(AppInbox, OnlyJobsAfterAReplacingHandOffAddToTheNewQueue) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    p.open_now({"/m/old.flac"});
    p.ctx.advance(1s);
    open_paths(*p.app, {"/m/slow-folder"}, false);  // job 1, still scanning
    inbox.send(ipc::OpenMode::Play, {"/m/new.flac"});  // job 2
    p.frame();
    open_paths(*p.app, {"/m/later.flac"}, false);  // job 3
    p.run_scan_at(1);
    p.run_scan_at(1);
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), std::vector<std::string>{"/m/old.flac"});  // job 1 holds them back
    p.ctx.advance(kScanHeadWait);
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/new.flac", "/m/later.flac"}));
    p.run_scan();  // job 1 ends at last
    p.frame();
    EXPECT_EQ(queue_paths(*p.app), (std::vector<std::string>{"/m/new.flac", "/m/later.flac"}));
}

// A replacing hand-off whose scan outlasts the head wait (a large folder, a launch of 25,000 files
// whose first message is the "play" one) lets later jobs go first; when it ends, it replaces what
// was there before it and keeps what those later jobs added, behind its own tracks.
TEST(AppInbox, ASlowReplacingHandOffKeepsWhatLaterJobsAddedMeanwhile) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    p.open_now({"/m/old.flac"});
    p.ctx.advance(1s);
    inbox.send(ipc::OpenMode::Play, {"/m/slow-folder"});  // job 1, still scanning
    p.frame();
    inbox.send(ipc::OpenMode::Enqueue, {"/m/added.flac"});  // job 2
    const std::vector<std::string> more{"/m/more/1.flac", "/m/more/2.flac"};
    inbox.send(ipc::OpenMode::Enqueue, more);  // job 3
    p.frame();
    p.run_scan_at(1);
    p.run_scan_at(1);
    p.ctx.advance(kScanHeadWait);
    p.frame();
    ASSERT_EQ(queue_paths(*p.app),
              (std::vector<std::string>{"/m/old.flac", "/m/added.flac", "/m/more/1.flac", "/m/more/2.flac"}));
    p.run_scan();  // job 1 ends at last
    p.frame();

    const std::vector<std::string> expected{"/m/slow-folder", "/m/added.flac", "/m/more/1.flac", "/m/more/2.flac"};
    EXPECT_EQ(queue_paths(*p.app), expected);
    EXPECT_EQ(p.played_paths().back(), "/m/slow-folder");
}

TEST(AppInbox, ATakenMessageBringsAMinimizedWindowBack) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    p.frame();
    EXPECT_EQ(focus_commands(p), 0u);  // nothing taken, nothing sent
    p.app->minimized = true;
    inbox.send(ipc::OpenMode::Enqueue, {"/m/a.flac"});
    inbox.send(ipc::OpenMode::Enqueue, {"/m/b.flac"});
    p.app->logic(p.ctx);
    const auto& sent = p.ctx.commands_to(shell::ViewportId::root());
    std::vector<size_t> kinds;
    for (const auto& c : sent) {
        if (const auto* m = std::get_if<shell::command::Minimized>(&c)) {
            EXPECT_FALSE(m->minimized);
            kinds.push_back(0);
        } else if (std::holds_alternative<shell::command::Focus>(c)) {
            kinds.push_back(1);
        }
    }
    EXPECT_EQ(kinds, (std::vector<size_t>{0, 1}));  // once per frame, restore before focus
    EXPECT_EQ(p.scans.size(), 2u);
}

TEST(AppInbox, AClosedInboxIsSimplyEmpty) {
    Inbox inbox;
    Player p(Player::quiet_settings(), inbox.hand_to_app());
    inbox.sender = {};
    p.frame();
    EXPECT_EQ(focus_commands(p), 0u);
}

TEST(AppResume, ALoadedStateReopensItsTrackWhereItWas) {
    orrisong::log::Capture log;
    Player p(Player::quiet_settings(), [](LaunchValues& v) {
        v.resume = Resume{{"/m/0.flac", "/m/1.flac", "/m/2.flac", "/m/3.flac", "/m/4.flac"}, 2, 61000, true, false};
    });
    EXPECT_EQ(queue_paths(*p.app).size(), 5u);
    const auto commands = p.commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto* play = commands[0].as<audio::EngineCommand::Play>();
    ASSERT_TRUE(play);
    EXPECT_EQ(play->request.path, "/m/2.flac");
    EXPECT_EQ(play->request.start_ms, 61000u);
    EXPECT_FALSE(play->request.play);
    const auto resumed = log.find("resuming after a restart for the pin", "orrisong_skiffdeck::app");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].field("tracks"), "5");
    EXPECT_EQ(resumed[0].field("index"), "Some(2)");
    EXPECT_EQ(resumed[0].field("position_ms"), "61000");
    EXPECT_EQ(resumed[0].field("playing"), "false");
}

// A closing player answers no later launch (they start a player of their own); files it answered
// after its last frame are not lost: a new launch of the program gets them, after this process.
TEST(AppInbox, ClosingStopsServingAndPassesFilesNotYetOpenedToANewLaunch) {
    struct Case {
        std::vector<ipc::IncomingFiles> waiting;
        std::string args;  // what the new launch is given, one per line; empty: no launch
    };
    const std::string pid = std::to_string(::getpid());
    const Case cases[] = {
        {{{{"/m/a.flac"}, ipc::OpenMode::Enqueue}, {{"/m/b c.flac", "-x.flac"}, ipc::OpenMode::Play}},
         "--after-pid\n" + pid + "\n--\n/m/a.flac\n/m/b c.flac\n-x.flac\n"},
        {{{{"/m/a.flac"}, ipc::OpenMode::Enqueue}}, "--after-pid\n" + pid + "\n--enqueue\n--\n/m/a.flac\n"},
        {{{{}, ipc::OpenMode::Play}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        const std::string launcher = dir.file("launcher"), args = dir.file("args");
        test_support::write_text(launcher, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + args + ".part && mv " + args +
                                               ".part " + args + "\n");
        ASSERT_EQ(::chmod(launcher.c_str(), 0700), 0);
        Inbox inbox;
        Player p(Player::quiet_settings(), inbox.hand_to_app());
        p.app->services.own_executable = [launcher]() -> orrisong::Result<std::string> { return launcher; };
        for (const ipc::IncomingFiles& files : c.waiting) inbox.send(files.mode, files.paths);

        orrisong::log::Capture log;
        p.app->on_exit();
        EXPECT_FALSE(p.app->inbox);
        EXPECT_EQ(inbox.sender.try_send(ipc::IncomingFiles{{"/m/late.flac"}, ipc::OpenMode::Play}),
                  orrisong::TrySendResult::Disconnected);
        if (c.args.empty()) {
            EXPECT_EQ(log.count("files that came while closing passed to a new launch"), 0u);
            std::this_thread::sleep_for(100ms);  // a launch would have written by now
            EXPECT_FALSE(std::filesystem::exists(args)) << c.args;
            continue;
        }
        EXPECT_EQ(log.count("files that came while closing passed to a new launch", "orrisong_skiffdeck::app"), 1u);
        ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(args); }, 20s)) << c.args;
        EXPECT_EQ(orrisong::read_regular_file(args, 4096).value_or(""), c.args);
    }
}

TEST(AppResume, AStateThatWasNotLoadedOnlySelectsAndABadIndexSelectsNothing) {
    Player selected(Player::quiet_settings(), [](LaunchValues& v) {
        v.resume = Resume{{"/m/0.flac", "/m/1.flac"}, 1, 5000, false, false};
    });
    EXPECT_EQ(selected.app->queue.current(), std::optional<size_t>(1));
    EXPECT_EQ(selected.app->selection, std::optional<size_t>(1));
    EXPECT_EQ(selected.engine_starts, 0);

    for (std::optional<uint64_t> index : {std::optional<uint64_t>(7), std::optional<uint64_t>()}) {
        Player none(Player::quiet_settings(), [index](LaunchValues& v) {
            v.resume = Resume{{"/m/0.flac", "/m/1.flac"}, index, 0, true, true};
        });
        EXPECT_EQ(none.app->queue.entries().size(), 2u);
        EXPECT_EQ(none.app->queue.current(), std::nullopt);
        EXPECT_EQ(none.app->selection, std::nullopt);
        EXPECT_EQ(none.engine_starts, 0);
    }
}

}  // namespace
}  // namespace app_test
