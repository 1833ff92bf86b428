/*
 * Checks how the application is put together at launch, how its status line ages, and which sizes,
 * limits and positions are sent to its window. The tests build the app with App::create from
 * launch values and a set of replaceable services, then draw frames on a headless UI. Its clock is
 * moved by hand with advance(), so time limits are checked to the exact millisecond. Fake threads
 * run their bodies during the start call, which makes results visible as soon as creation or a
 * frame returns. The UI and the fake threads are declared before the app, so they outlive it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "app/player_snapshot.h"
#include "app/window_run.h"
#include "common/log.h"
#include "shell/testing/headless_ui.h"
#include "texts/texts.h"

using namespace skiffdeck;
using namespace std::chrono_literals;
using shell::testing::HeadlessUi;
namespace cmd = shell::command;

namespace {

// Thread starts, run at once on the calling thread; names listed in `refused` fail to start.
struct FakeThreads {
    std::vector<std::string> started;  // "" for unnamed threads
    // Matched by the whole name, so an entry of "" refuses the unnamed threads.
    std::vector<std::string> refused;

    // The returned services hold a pointer to this object through the spawn_thread lambda. Keep
    // the FakeThreads alive, and at the same address, for as long as an app can still start
    // threads; the update thread, for instance, is started from a frame and not from App::create.
    AppServices services() {
        AppServices s = default_app_services();
        // The workers' bodies would wait on their channels: threads here run at once.
        s.metadata_worker = s.artwork_worker = [](auto&&...) {};
        // A refused name returns before it is recorded, so `started` lists just the threads whose
        // bodies were run, in start order.
        s.spawn_thread = [this](orrisong::ThreadGroup&, std::string name, std::function<void()> body) -> orrisong::Status {
            if (std::find(refused.begin(), refused.end(), name) != refused.end())
                return orrisong::fail("Resource temporarily unavailable");
            started.push_back(name);
            // The body has finished by the time the start reports success. A body that waits for
            // something done later on this thread would hang the test.
            body();
            return {};
        };
        // A fixed answer keeps the lookup independent of what is installed on the machine running
        // the tests.
        s.find_main_app = [] { return std::optional<std::string>("/opt/Orrisong/orrisong"); };
        return s;
    }
};

// Base settings for the tests: with update checks off no unnamed thread joins the started list,
// and a set language gives the texts a known value. Tests that need either one override it on
// their copy.
Settings quiet_settings() {
    Settings s;
    s.check_updates = false;
    s.language = "en";
    return s;
}

}  // namespace

TEST(AppCreate, ALaunchWithoutPathsStartsAtRestWithItsThreeWorkers) {
    HeadlessUi ui;
    FakeThreads threads;
    auto app = App::create(ui.ctx(), LaunchValues{quiet_settings(), {}, false, false}, threads.services());

    // The vector comparison covers order and count as well as names, so an additional thread
    // started during creation fails here too.
    EXPECT_EQ(threads.started, (std::vector<std::string>{"skiffdeck-metadata", "skiffdeck-artwork", "skiffdeck-find-orrisong"}));
    EXPECT_FALSE(app->status.has_value());
    EXPECT_FALSE(app->last_play_request.has_value());
    EXPECT_FALSE(app->engine);
    EXPECT_FALSE(app->current_id || app->track.duration_ms || app->cover_id || app->cover_request_id || app->selection);
    EXPECT_FALSE(app->cover);
    EXPECT_EQ(app->state, audio::PlaybackState::Stopped);
    EXPECT_EQ(app->play_generation, 0u);
    EXPECT_EQ(app->opened_generation, 0u);
    EXPECT_EQ(app->failures, 0u);
    EXPECT_EQ(app->scan_epoch, 0u);
    EXPECT_EQ(app->spectrum_shown, (std::array<float, kSpectrumBands>{}));
    EXPECT_EQ(app->spectrum_target, (std::array<float, kSpectrumBands>{}));
    // Exact equality works because no time passes on the test clock during creation.
    EXPECT_EQ(app->spectrum_stepped_at, ui.ctx().now());
    EXPECT_FALSE(app->first_frame_done || app->minimized || app->settings_open || app->playlist_follow.attached ||
                 app->playlist_follow.replace || app->play_when_ready || app->restarting);
    EXPECT_EQ(app->language, Language::En);
    // The lookup ran (here at once), filled the cell and asked for a frame.
    EXPECT_EQ(app->main_app->exe(), std::optional<std::string>("/opt/Orrisong/orrisong"));
    // A lower bound, since other parts of the creation may ask for frames as well.
    EXPECT_GE(ui.ctx().repaints().count(), 1u);
}

TEST(AppCreate, LaunchPathsMarkAPlayRequestAndTheLanguageComesFromTheSettings) {
    HeadlessUi ui;
    FakeThreads threads;
    Settings settings = quiet_settings();
    settings.language = "de";
    auto app = App::create(ui.ctx(), LaunchValues{settings, {"/music/a.flac", "/music/b.mp3"}, false, false},
                           threads.services());
    // Comparing the optional with an instant also fails when it is empty, so this checks both that
    // the request was marked and when.
    EXPECT_EQ(app->last_play_request, ui.ctx().now());
    EXPECT_EQ(app->language, Language::De);
}

TEST(AppCreate, TheUpdateThreadRunsOnceTheFirstFrameIsShownAndOnlyWhenUpdateChecksAreOn) {
    for (bool on : {true, false}) {
        HeadlessUi ui;
        FakeThreads threads;
        Settings settings = quiet_settings();
        settings.check_updates = on;
        int checks = 0;
        AppServices services = threads.services();
        // Replaces the real update check with a counter. The lambda refers to `checks`, which
        // therefore has to be declared before the services and the app that hold it.
        services.update_thread = [&](orrisong::Sender<update::UpdateStatus>, RepaintCallback) { ++checks; };
        auto app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, services);
        // The receiving end exists right after creation, although the thread that feeds it starts
        // later.
        EXPECT_EQ(app->update_rx.has_value(), on) << on;
        EXPECT_EQ(checks, 0) << "started while the window is being made";

        // The first frame is drawn without it and asks for the next one at once, which starts it.
        auto first = ui.frame(*app);
        EXPECT_EQ(checks, 0) << on;
        if (on) {
            EXPECT_TRUE(std::count(first.repaints.begin(), first.repaints.end(), ui.ctx().now()));
        }
        // The first of these two frames starts the thread; the second shows that later frames do
        // not start it again.
        ui.frame(*app);
        ui.frame(*app);
        // The update thread is started without a name, so it is counted under "".
        EXPECT_EQ(std::count(threads.started.begin(), threads.started.end(), ""), on ? 1 : 0) << on;
        EXPECT_EQ(checks, on ? 1 : 0) << on;
    }
}

TEST(AppCreate, WorkersThatCannotStartAreLoggedAndTheLookupCountsAsNothingFound) {
    orrisong::log::Capture log;
    HeadlessUi ui;
    FakeThreads threads;
    threads.refused = {"skiffdeck-metadata", "skiffdeck-artwork", "skiffdeck-find-orrisong", ""};
    Settings settings = quiet_settings();
    settings.check_updates = true;
    auto app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, threads.services());
    ui.frame(*app);
    ui.frame(*app);  // the update thread's start

    for (const char* message : {"metadata thread failed to start", "artwork thread failed to start"}) {
        auto found = log.find(message, library::kLibraryTarget);
        ASSERT_EQ(found.size(), 1u) << message;
        EXPECT_EQ(found[0].level, orrisong::log::Level::Error);
        EXPECT_EQ(found[0].field("err"), "Resource temporarily unavailable");
    }
    EXPECT_EQ(log.count("update thread failed to start"), 1u);
    // The cell is set but empty, which tells a finished search without a result from one still
    // running. A failed start has to fill it as well, as no thread is left to do so.
    EXPECT_TRUE(app->main_app->is_set());
    EXPECT_FALSE(app->main_app->exe().has_value());
}

TEST(AppCreate, ALostRestartShowsItsStatusForSixSecondsAndClearsWithoutInput) {
    HeadlessUi ui;
    FakeThreads threads;
    Settings settings = quiet_settings();
    settings.language = "fr";
    // The third launch value, true here, reports the lost restart and makes creation set the
    // status. Its text follows the settings' language, French in this case.
    auto app = App::create(ui.ctx(), LaunchValues{settings, {}, true, false}, threads.services());
    ASSERT_TRUE(app->status.has_value());
    EXPECT_EQ(app->status->text, "Liste de lecture perdue au redémarrage");
    // set_status asked for the frame that removes it.
    EXPECT_EQ(ui.ctx().repaints().requests().back(), ui.ctx().now() + 6s);

    ui.ctx().advance(5900ms);
    ui.frame(*app);
    EXPECT_TRUE(app->status.has_value());
    // The player window's snapshot carries it to the title block.
    EXPECT_EQ(build_player_view(*app, ui.ctx().now()).status,
              std::optional<std::string_view>("Liste de lecture perdue au redémarrage"));
    // 5900 ms and 100 ms make exactly 6 s: the status is gone at the limit itself, not just after
    // it.
    ui.ctx().advance(100ms);
    ui.frame(*app);
    EXPECT_FALSE(app->status.has_value());
}

// The window keeps only its earliest repaint request and a frame uses it up: a frame drawn sooner
// (a failed track's status line has glyphs to bake, the pointer moves) takes the place of the one
// set_status asked for. Each frame while the line shows asks again, so that it goes without input.
TEST(AppStatus, EachFrameWhileTheLineShowsAsksAgainForTheFrameThatRemovesIt) {
    HeadlessUi ui;
    FakeThreads threads;
    auto app = App::create(ui.ctx(), LaunchValues{quiet_settings(), {}, false, false}, threads.services());
    set_status(*app, "Cannot play: probe: no suitable format reader found");
    // Taken before the clock moves, so it equals the end of the status set on the line above.
    const shell::Instant until = ui.ctx().now() + 6s;
    // Ages of the status, not steps between frames.
    for (const std::chrono::milliseconds after : {0ms, 16ms, 2000ms, 5999ms}) {
        SCOPED_TRACE(after.count());
        // Drops earlier requests, including the one from set_status, so that what is found below
        // was asked for by this frame.
        ui.ctx().repaints().clear();
        // Subtracts the age already reached from the wanted one: going from 16 ms to 2000 ms
        // advances the clock by 1984 ms.
        ui.ctx().advance(after - (ui.ctx().now() - (until - 6s)));
        ui.frame(*app);
        ASSERT_TRUE(app->status.has_value());
        const std::vector<shell::Instant> asked = ui.ctx().repaints().requests();
        EXPECT_GE(std::count(asked.begin(), asked.end(), until), 1) << "no request for the frame that removes it";
    }
    ui.ctx().advance(until - ui.ctx().now());
    ui.frame(*app);
    EXPECT_FALSE(app->status.has_value());
}

TEST(AppStatus, ANewStatusReplacesTheOldAndLivesSixSecondsFromItsOwnStart) {
    HeadlessUi ui;
    FakeThreads threads;
    auto app = App::create(ui.ctx(), LaunchValues{quiet_settings(), {}, false, false}, threads.services());
    set_status(*app, "first");
    ui.ctx().advance(4s);
    set_status(*app, "second");
    EXPECT_EQ(app->status->text, "second");
    // The clock is now 9 s past the first status and 5 s past the second. Had the replacement kept
    // the old start, the line would have ended at 6 s; it goes at 10 s instead.
    ui.ctx().advance(5s);
    expire_status(*app);
    ASSERT_TRUE(app->status.has_value());
    ui.ctx().advance(1s);
    expire_status(*app);
    EXPECT_FALSE(app->status.has_value());

    // The first argument is the start of the status and the second the current time. The end is
    // exclusive: 5999 ms still counts as live, 6 s does not.
    const shell::Instant t{std::chrono::seconds(100)};
    EXPECT_TRUE(status_is_live(t, t - 1s)) << "a clock that went backwards still shows it";
    EXPECT_TRUE(status_is_live(t, t + 5999ms));
    EXPECT_FALSE(status_is_live(t, t + 6s));
}

TEST(AppWindowMode, LimitsSizeAndLevelPerMode) {
    struct Case {
        bool expanded;
        bool always_on_top;
        // Whether the window is also given the mode's size; without it the limits and level are
        // sent but no InnerSize.
        bool resize;
        std::vector<shell::ViewportCommand> expected;
    };
    const auto above = shell::WindowLevel::AlwaysOnTop;
    const auto normal = shell::WindowLevel::Normal;
    // The order of the limits matters. Going compact lowers the minimum height (234 to 154) before
    // the maximum drops to 154; going expanded raises the maximum to 8192 before the minimum rises
    // to 234. Either way the minimum stays at or below the maximum between two commands. Equal
    // heights of 154 fix the compact height while the width may range from 320 to 8192.
    const Case cases[] = {
        {false, false, true,
         {cmd::MinInnerSize{ImVec2(320, 154)}, cmd::MaxInnerSize{ImVec2(8192, 154)}, cmd::InnerSize{ImVec2(480, 154)},
          cmd::Level{normal}}},
        {false, true, false, {cmd::MinInnerSize{ImVec2(320, 154)}, cmd::MaxInnerSize{ImVec2(8192, 154)}, cmd::Level{above}}},
        {true, false, true,
         {cmd::MaxInnerSize{ImVec2(8192, 8192)}, cmd::MinInnerSize{ImVec2(320, 234)}, cmd::InnerSize{ImVec2(420, 574)},
          cmd::Level{normal}}},
    };
    auto same = [](const shell::ViewportCommand& a, const shell::ViewportCommand& b) {
        // Must come first: std::get below throws when the two variants hold different kinds.
        if (a.index() != b.index()) return false;
        return std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                const T& y = std::get<T>(b);
                // Picks the comparison by what the command carries: a level, or any member called
                // `size`. Other kinds would count as equal on kind alone, but the table above
                // expects none.
                if constexpr (std::is_same_v<T, cmd::Level>) return x.level == y.level;
                else if constexpr (requires { x.size; }) return x.size.x == y.size.x && x.size.y == y.size.y;
                else return true;
            },
            a);
    };
    for (const Case& c : cases) {
        HeadlessUi ui;
        FakeThreads threads;
        Settings settings = quiet_settings();
        // Shows up as the 480 in the first case. The expanded case takes its 420 by 574 from the
        // settings' defaults.
        settings.compact_width = 480;
        settings.expanded = c.expanded;
        settings.always_on_top = c.always_on_top;
        auto app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, threads.services());
        apply_window_mode(*app, ui.ctx(), c.resize);
        const auto& sent = ui.ctx().commands_to(shell::ViewportId::root());
        // Stops the test on a mismatch, because the loop below indexes both lists. It also
        // requires that creation itself sent the root window no commands.
        ASSERT_EQ(sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(same(sent[i], c.expected[i])) << i;
    }
}

// A player window that no screen shows any more is sent into the usable area of the nearest one,
// moved no further than it must; one any screen shows, a minimized one, or one whose screens are
// not known is left where it is.
TEST(AppWindowMode, APlayerLeftOffEveryScreenIsMovedBackOntoTheNearest) {
    const shell::Rect area{ImVec2(0, 0), ImVec2(800, 575)};
    const auto window = [](float x, float y, float w, float h) { return shell::Rect{ImVec2(x, y), ImVec2(x + w, y + h)}; };
    struct Case {
        const char* what;
        shell::Rect outer;
        // Empty when the screens are not known, which is handled like a window still on screen: no
        // move.
        std::optional<bool> off_screen;
        bool minimized;
        // Expected new top left corner, or empty when no command may be sent.
        std::optional<ImVec2> sent;
    };
    // The furthest corner that still fits a 420 by 154 window is 800 - 420 = 380 and 575 - 154 =
    // 421, so (840, 820) becomes (380, 421), while a y of 300 already fits and stays. For the 700
    // high window 575 - 700 is negative, so the top edge wins and y is 0.
    const Case cases[] = {
        {"right of and below the area", window(840, 820, 420, 154), true, false, ImVec2(380, 421)},
        {"right of it only", window(1700, 300, 420, 154), true, false, ImVec2(380, 300)},
        {"above and left of it", window(-600, -400, 420, 154), true, false, ImVec2(0, 0)},
        {"taller than the area: at its top", window(900, 100, 420, 700), true, false, ImVec2(380, 0)},
        {"shown, if only in part", window(700, 500, 420, 154), false, false, std::nullopt},
        {"minimized", window(840, 820, 420, 154), true, true, std::nullopt},
        {"screens not known", window(840, 820, 420, 154), std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        HeadlessUi ui;
        shell::ViewportInfo info;
        info.outer_rect = c.outer;
        info.work_area = area;
        info.off_screen = c.off_screen;
        info.minimized = c.minimized;
        keep_player_on_screen(ui.ctx(), info);
        const auto& sent = ui.ctx().commands_to(shell::ViewportId::root());
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.what;
        // No command was sent in these cases, so there is no sent[0] to read.
        if (!c.sent) continue;
        const auto* moved = std::get_if<cmd::OuterPosition>(&sent[0]);
        ASSERT_NE(moved, nullptr) << c.what;
        EXPECT_EQ(moved->position.x, c.sent->x) << c.what;
        EXPECT_EQ(moved->position.y, c.sent->y) << c.what;
    }
}

TEST(AppWindowRun, WindowOptionsFollowTheSettings) {
    Settings compact;
    compact.compact_width = 420;
    auto c = window_options(compact).viewport;
    EXPECT_EQ(c.title, "Orrisong Skiffdeck");
    EXPECT_EQ(c.app_id, "app.orrisong.skiffdeck");
    EXPECT_EQ(c.inner_size->x, 420);
    EXPECT_EQ(c.inner_size->y, 154);
    EXPECT_EQ(c.min_inner_size->y, 154);
    // Same as the minimum height, so a compact window can be resized in width only.
    EXPECT_EQ(c.max_inner_size->y, 154);
    EXPECT_FALSE(c.decorations);
    EXPECT_TRUE(c.drag_and_drop);
    EXPECT_EQ(c.level, shell::WindowLevel::Normal);

    Settings expanded;
    expanded.expanded = true;
    expanded.expanded_size = {420, 574};
    expanded.always_on_top = true;
    auto e = window_options(expanded).viewport;
    EXPECT_EQ(e.inner_size->y, 574);
    EXPECT_EQ(e.min_inner_size->x, 320);
    EXPECT_EQ(e.min_inner_size->y, 154) << "until the first frame applies the expanded limits";
    EXPECT_EQ(e.max_inner_size->y, 8192);
    EXPECT_EQ(e.level, shell::WindowLevel::AlwaysOnTop);

    auto icon = decode_app_icon();
    // The streamed error is evaluated only on failure, when there is one to read; the assert also
    // guards the dereferences below.
    ASSERT_TRUE(icon.has_value()) << icon.error().text();
    EXPECT_EQ(icon->width, 128u);
    EXPECT_TRUE(icon->is_valid());
}

TEST(AppWindowRun, TheCreatorBuildsTheAppOnceAndLogsWindowReady) {
    orrisong::log::Capture log;
    HeadlessUi ui;
    FakeThreads threads;
    LaunchPlan plan;
    // Set 40 ms in the past, so the elapsed time has a known lower bound without sleeping. The
    // real clock keeps running, hence the check for at least 40.
    plan.start_instant = std::chrono::steady_clock::now() - 40ms;
    auto creator = make_app_creator(std::move(plan), quiet_settings(), threads.services());
    shell::CreationContext creation{ui.ctx()};
    auto app = creator(creation);
    ASSERT_TRUE(app);
    auto ready = log.find("window ready", kMainTarget);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_GE(std::stoll(ready[0].field("elapsed_ms")), 40);
}
