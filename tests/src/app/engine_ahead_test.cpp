// The engine a launch starts beside the window: adopted by the App's first engine need, its failure
// reported as a failed start, never leaking a thread or an exception.
#include "app/engine_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/actions.h"
#include "app/window_run.h"
#include "audio/playback_track.h"
#include "common/log.h"
#include "src/app/app_player_harness.h"
#include "support/fake_audio.h"
#include "support/test_support.h"

using namespace app_test;
using audio::EngineCommand;

namespace {

const std::vector<std::string> kTwo{"/m/1.flac", "/m/2.flac"};

// What the start run on the ahead thread saw and made; read only after the App adopted it (take()
// joins that thread).
struct AheadStart {
    int starts = 0;
    std::optional<std::string> failure;  // the start fails with this text
    bool throws = false;
    std::optional<audio::EngineStartOptions> options;
    std::optional<FakeEngine> engine;
};

EngineAhead::Start fake_start(const std::shared_ptr<AheadStart>& state) {
    return [state](audio::EngineStartOptions options) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
        ++state->starts;
        state->options = options;
        if (state->throws) throw std::runtime_error("boom");
        if (state->failure) return orrisong::fail(*state->failure);
        auto [command_tx, command_rx] = orrisong::unbounded<EngineCommand>();
        // As the real start: the first play is queued before anything else.
        if (options.first_play) (void)command_tx.send(EngineCommand::Play{*options.first_play});
        auto [event_tx, event_rx] = orrisong::unbounded<audio::EngineEvent>();
        auto shared = std::make_shared<audio::PlaybackShared>();
        state->engine = FakeEngine{std::move(command_rx), std::move(event_tx), shared};
        return std::make_unique<audio::Engine>(std::move(command_tx), std::move(event_rx), shared, nullptr,
                                               audio::OutputControl());
    };
}

// Whether the start has ended within the tests' limit (the fake starts end at once).
bool start_ended(EngineAhead& ahead) {
    return test_support::wait_until([&] { return ahead.ended(); }, std::chrono::seconds(10));
}

// A Player whose App was created with an engine started ahead with this volume and spectrum flag.
std::unique_ptr<Player> player_with_ahead(const Settings& settings, const std::shared_ptr<AheadStart>& state,
                                          float volume, bool show_spectrum) {
    return std::make_unique<Player>(settings, [&](LaunchValues& values) {
        audio::EngineStartOptions options;
        options.volume = volume;
        options.show_spectrum = show_spectrum;
        values.engine_ahead = EngineAhead::begin(fake_start(state), std::move(options));
        ASSERT_TRUE(values.engine_ahead);
        ASSERT_TRUE(start_ended(*values.engine_ahead));
    });
}

}  // namespace

TEST(EngineAhead, TheFirstPlayAdoptsTheEngineStartedAheadAndStartsNoOther) {
    orrisong::log::Capture log;
    Settings settings = Player::quiet_settings();
    settings.volume = 0.25f;
    settings.show_spectrum = false;
    auto state = std::make_shared<AheadStart>();
    auto p = player_with_ahead(settings, state, 0.25f, false);
    EXPECT_EQ(log.count("audio engine started"), 0u);  // logged when adopted, as a start on demand is
    p->app->xruns_seen = 3;
    p->open_now(kTwo);

    ASSERT_TRUE(p->app->engine);
    EXPECT_FALSE(p->app->engine_ahead);
    EXPECT_EQ(state->starts, 1);
    EXPECT_EQ(p->engine_starts, 0);
    EXPECT_EQ(log.count("audio engine started"), 1u);
    EXPECT_EQ(p->app->xruns_seen, 0u);
    EXPECT_FALSE(p->app->engine->shared()->spectrum_enabled.load());
    // It started with the saved volume: the play is all that is sent.
    p->engine = std::move(state->engine);
    const auto sent = p->commands();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].as<EngineCommand::Play>());
    EXPECT_EQ(sent[0].as<EngineCommand::Play>()->request.path, "/m/1.flac");
    // Its events now wake the App's GUI thread.
    const size_t before = p->ctx.repaints().count();
    state->options->repaint();
    EXPECT_EQ(p->ctx.repaints().count(), before + 1);
    // Later needs get the same engine.
    EXPECT_EQ(ensure_engine(*p->app), p->app->engine.get());
    EXPECT_EQ(p->engine_starts, 0);
}

TEST(EngineAhead, SettingsThatDifferFromTheStartAreAppliedWhenAdopted) {
    Settings settings = Player::quiet_settings();
    settings.volume = 0.5f;
    settings.show_spectrum = true;
    auto state = std::make_shared<AheadStart>();
    auto p = player_with_ahead(settings, state, 1.0f, false);
    ASSERT_NE(ensure_engine(*p->app), nullptr);
    EXPECT_TRUE(p->app->engine->shared()->spectrum_enabled.load());
    p->engine = std::move(state->engine);
    const auto sent = p->commands();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].as<EngineCommand::SetVolume>());
    EXPECT_EQ(sent[0].as<EngineCommand::SetVolume>()->volume, 0.5f);
}

TEST(EngineAhead, AFailedOrThrowingStartIsAFailedStartAndTheNextPlayTriesAgain) {
    struct Case {
        bool throws;
        std::string failure, shown;
    };
    for (const Case& c : {Case{false, "no default audio output device", "Audio unavailable: no default audio output device"},
                          Case{true, "", "Audio unavailable: engine start failed: boom"}}) {
        orrisong::log::Capture log;
        auto state = std::make_shared<AheadStart>();
        state->throws = c.throws;
        if (!c.throws) state->failure = c.failure;
        auto p = player_with_ahead(Player::quiet_settings(), state, 1.0f, true);
        // Reported by the frame after its end, before anything needs the engine.
        p->frame();
        EXPECT_FALSE(p->app->engine);
        EXPECT_FALSE(p->app->engine_ahead);
        ASSERT_TRUE(p->app->status);
        EXPECT_EQ(p->app->status->text, c.shown);
        EXPECT_EQ(log.count("audio engine unavailable"), 1u);
        EXPECT_EQ(p->engine_starts, 0);
        // The next Play starts an engine of its own.
        p->open_now(kTwo);
        EXPECT_EQ(p->engine_starts, 1);
        EXPECT_TRUE(p->app->engine);
        EXPECT_EQ(p->played_paths(), std::vector<std::string>{"/m/1.flac"});
        EXPECT_EQ(state->starts, 1);
    }
}

// The window waits for the engine's start, and for the first play's first audio at the device,
// before its libraries load; never longer than it is willing to wait.
TEST(EngineAhead, WaitingUntilTheFirstSoundIsUnderWayEndsWhenItIsOrAtTheLimit) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = EngineAhead::begin(
        [released](audio::EngineStartOptions) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
            released.wait();
            return orrisong::fail("no default audio output device");
        },
        audio::EngineStartOptions(), audio::PlayRequest{"/m/1.flac", EngineAhead::kFirstPlayGeneration, 0, true});
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->wait_under_way(std::chrono::milliseconds(20)));
    release.set_value();
    EXPECT_TRUE(held->wait_under_way(std::chrono::seconds(10))) << "a failed start has ended";
    EXPECT_FALSE(held->take().has_value());

    // Started without a play: under way once started, the throwing start too.
    for (const bool throws : {false, true}) {
        auto state = std::make_shared<AheadStart>();
        state->throws = throws;
        auto ahead = EngineAhead::begin(fake_start(state), audio::EngineStartOptions());
        ASSERT_TRUE(ahead);
        EXPECT_TRUE(ahead->wait_under_way(std::chrono::seconds(10)));
        EXPECT_EQ(ahead->take().has_value(), !throws);
    }

    // Started with the play: under way once the device took its first audio.
    auto shared = std::make_shared<audio::PlaybackShared>();
    auto [command_tx, command_rx] = orrisong::unbounded<EngineCommand>();
    auto playing = EngineAhead::begin(
        [shared, commands = command_tx](audio::EngineStartOptions) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
            auto [event_tx, event_rx] = orrisong::unbounded<audio::EngineEvent>();
            return std::make_unique<audio::Engine>(commands, std::move(event_rx), shared, nullptr,
                                                   audio::OutputControl());
        },
        audio::EngineStartOptions(), audio::PlayRequest{"/m/1.flac", EngineAhead::kFirstPlayGeneration, 0, true});
    ASSERT_TRUE(playing);
    EXPECT_FALSE(playing->wait_under_way(std::chrono::milliseconds(20)));
    shared->output_started.store(true);
    EXPECT_TRUE(playing->wait_under_way(std::chrono::seconds(10)));
    EXPECT_TRUE(playing->take().has_value());
}

TEST(EngineAhead, ARealEngineNeverAdoptedIsShutDownAtExit) {
    // The real start over the fake output layer: the App closes before anything plays; its exit
    // joins the start and releases the device (the sanitizers see any thread or stream left over).
    auto host = std::make_shared<test_support::FakeAudioHost>();
    Player p(Player::quiet_settings(), [&](LaunchValues& values) {
        audio::EngineStartOptions options;
        options.host = host;
        options.opener = audio::playback_track_opener();
        values.engine_ahead = EngineAhead::begin(
            [](audio::EngineStartOptions o) { return audio::start_engine(std::move(o)); }, std::move(options));
    });
    ASSERT_TRUE(p.app->engine_ahead);
    p.app->on_exit();
    EXPECT_FALSE(p.app->engine_ahead);
    EXPECT_FALSE(p.app->engine);
}

// A start in two halves: the first runs on the calling thread, the second on the ahead thread; a
// launch's engine is started that way where the services have the two halves. Where the thread
// cannot start, the second half still runs (its engine is shut down) and there is no start ahead.
TEST(EngineAhead, ALaunchedStartRunsItsFirstHalfHereAndItsSecondOnTheThread) {
    auto state = std::make_shared<AheadStart>();
    std::thread::id launched_on, finished_on;
    auto launch = [&, start = fake_start(state)](audio::EngineStartOptions options) -> EngineAhead::Finish {
        launched_on = std::this_thread::get_id();
        return [&, start, options] {
            finished_on = std::this_thread::get_id();
            return start(options);
        };
    };
    auto ahead = EngineAhead::begin_launched(launch, audio::EngineStartOptions(),
                                             audio::PlayRequest{"/m/1.flac", EngineAhead::kFirstPlayGeneration, 0, true});
    ASSERT_TRUE(ahead);
    EXPECT_EQ(launched_on, std::this_thread::get_id());
    EXPECT_TRUE(ahead->take().has_value());
    EXPECT_NE(finished_on, std::thread::id());
    EXPECT_NE(finished_on, std::this_thread::get_id());
    ASSERT_TRUE(state->options);
    ASSERT_TRUE(state->options->first_play);  // the play reached the first half's options
    EXPECT_EQ(state->options->first_play->path, "/m/1.flac");

    int finished = 0;
    auto unstarted = EngineAhead::begin_launched(
        [&](audio::EngineStartOptions) -> EngineAhead::Finish {
            return [&] {
                ++finished;
                return orrisong::Result<std::unique_ptr<audio::Engine>>(orrisong::fail("none"));
            };
        },
        audio::EngineStartOptions(), std::nullopt,
        [](orrisong::ThreadGroup&, std::string, std::function<void()>) -> orrisong::Status { return orrisong::fail("no threads"); });
    EXPECT_FALSE(unstarted);
    EXPECT_EQ(finished, 1);

    AppServices services;
    services.start_engine = [](audio::EngineStartOptions) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
        ADD_FAILURE() << "the whole start ran where the two halves were there";
        return orrisong::fail("none");
    };
    int launches = 0;
    services.launch_engine = [&](audio::EngineStartOptions) -> EngineAhead::Finish {
        ++launches;
        return [] { return orrisong::Result<std::unique_ptr<audio::Engine>>(orrisong::fail("none here")); };
    };
    test_support::TempDir dir;
    const std::string file = dir.file("a.flac");
    test_support::write_text(file, "not really audio");
    LaunchPlan plan;
    plan.paths = {file};
    auto from_launch = start_engine_ahead(plan, Player::quiet_settings(), services);
    ASSERT_TRUE(from_launch);
    EXPECT_EQ(launches, 1);
    EXPECT_FALSE(from_launch->take());
}

TEST(EngineAhead, ALaunchStartsOneOnlyWithFilesAndNoRestartStateAndOpensAFileAhead) {
    test_support::TempDir dir;
    const std::string file = dir.file("a.flac");
    test_support::write_text(file, "not really audio");
    std::vector<audio::EngineStartOptions> seen;
    AppServices services;
    services.start_engine = [&seen](audio::EngineStartOptions options) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
        seen.push_back(options);
        return orrisong::fail("none here");
    };
    Settings settings = Player::quiet_settings();
    settings.volume = 0.75f;
    settings.show_spectrum = false;

    LaunchPlan none;
    EXPECT_FALSE(start_engine_ahead(none, settings, services));
    LaunchPlan restart;
    restart.paths = {file};
    restart.resume = Resume{};
    EXPECT_FALSE(start_engine_ahead(restart, settings, services));

    const std::string playlist = dir.file("list.m3u");
    test_support::write_text(playlist, file + "\n");
    const std::string not_a_track = dir.file("notes.txt");
    test_support::write_text(not_a_track, "words");
    struct Case {
        std::vector<std::string> paths;
        bool plays_ahead;  // the file opens and plays ahead
    };
    const std::vector<Case> cases{
        {{file, dir.path().string()}, true},
        {{dir.path().string(), file}, false},  // a folder is walked first: the default opener
        {{playlist, file}, false},             // and a playlist read first
        {{not_a_track, file}, false},          // a file the scan does not take is not a track
    };
    for (const Case& c : cases) {
        LaunchPlan plan;
        plan.paths = c.paths;
        auto ahead = start_engine_ahead(plan, settings, services);
        ASSERT_TRUE(ahead);
        EXPECT_FALSE(ahead->take());
        EXPECT_EQ(ahead->first_play().has_value(), c.plays_ahead) << c.paths[0];
        if (ahead->first_play()) {
            EXPECT_EQ(ahead->first_play()->path, file);
            EXPECT_EQ(ahead->first_play()->generation, EngineAhead::kFirstPlayGeneration);
            EXPECT_EQ(ahead->first_play()->start_ms, 0u);
            EXPECT_TRUE(ahead->first_play()->play);
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(bool(seen.back().opener), c.plays_ahead) << c.paths[0];
    }
    ASSERT_EQ(seen.size(), cases.size());
    EXPECT_EQ(seen[0].volume, 0.75f);
    EXPECT_FALSE(seen[0].show_spectrum);
}

// The launch that starts its engine ahead has its output layer connect first; that engine then
// starts on that layer. No other launch connects.
TEST(EngineAhead, ALaunchThatStartsOneConnectsItsOutputFirst) {
    test_support::TempDir dir;
    const std::string file = dir.file("a.flac");
    test_support::write_text(file, "not really audio");
    std::vector<audio::EngineStartOptions> seen;
    std::vector<std::shared_ptr<test_support::FakeAudioHost>> hosts;
    AppServices services;
    services.start_engine = [&seen](audio::EngineStartOptions options) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
        seen.push_back(options);
        return orrisong::fail("none here");
    };
    services.audio_host = [&hosts] { return hosts.emplace_back(std::make_shared<test_support::FakeAudioHost>()); };

    LaunchPlan none;
    EXPECT_FALSE(connect_ahead(none, services));
    LaunchPlan restart;
    restart.paths = {file};
    restart.resume = Resume{};
    EXPECT_FALSE(connect_ahead(restart, services));
    EXPECT_TRUE(hosts.empty());

    LaunchPlan plan;
    plan.paths = {file};
    std::shared_ptr<sys::AudioHost> host = connect_ahead(plan, services);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(host, hosts[0]);
    EXPECT_EQ(hosts[0]->control()->connects_ahead.load(), 1);
    auto ahead = start_engine_ahead(plan, Player::quiet_settings(), services, host);
    ASSERT_TRUE(ahead);
    EXPECT_FALSE(ahead->take());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, host);

    services.audio_host = nullptr;  // a launch without one starts on the default layer
    EXPECT_FALSE(connect_ahead(plan, services));
}

namespace {

// A Player created as a launch of `paths` would create it: the engine started ahead was sent
// `first_play`, and App::create opened the launch paths.
std::unique_ptr<Player> launched_with_play_ahead(const std::vector<std::string>& paths,
                                                 const std::shared_ptr<AheadStart>& state,
                                                 std::optional<audio::PlayRequest> first_play) {
    return std::make_unique<Player>(Player::quiet_settings(), [&](LaunchValues& values) {
        values.paths = paths;
        audio::EngineStartOptions options;
        options.volume = values.settings.volume;  // started with the saved volume: nothing more to send
        values.engine_ahead = EngineAhead::begin(fake_start(state), std::move(options), first_play);
        ASSERT_TRUE(values.engine_ahead);
        ASSERT_TRUE(start_ended(*values.engine_ahead));
    });
}

audio::PlayRequest ahead_request(const std::string& path) {
    return audio::PlayRequest{path, EngineAhead::kFirstPlayGeneration, 0, true};
}

}  // namespace

TEST(EngineAhead, TheLaunchTrackPlayedAheadIsClaimedByTheFirstPlayAndNotSentAgain) {
    auto state = std::make_shared<AheadStart>();
    auto p = launched_with_play_ahead(kTwo, state, ahead_request("/m/1.flac"));
    // The engine was sent the play as soon as it started, before the App's scan was applied.
    ASSERT_TRUE(p->app->engine_ahead);
    p->frame();  // the scan has not run: nothing is claimed or dropped
    EXPECT_TRUE(p->app->engine_ahead);

    p->run_scan();
    p->frame();
    ASSERT_TRUE(p->app->engine);
    p->engine = std::move(state->engine);
    const auto sent = p->commands();
    ASSERT_EQ(sent.size(), 1u);  // the play sent ahead, and no second one
    ASSERT_TRUE(sent[0].as<EngineCommand::Play>());
    EXPECT_EQ(sent[0].as<EngineCommand::Play>()->request.path, "/m/1.flac");
    EXPECT_EQ(sent[0].as<EngineCommand::Play>()->request.generation, EngineAhead::kFirstPlayGeneration);
    EXPECT_EQ(p->app->play_generation, EngineAhead::kFirstPlayGeneration);
    EXPECT_EQ(p->app->queue.current(), std::optional<size_t>(0));
    EXPECT_FALSE(p->app->ahead_play);

    // What the engine said about it before the claim counts now.
    p->engine_says(audio::EngineEvent{audio::EngineEvent::Opened{1000, "FLAC", EngineAhead::kFirstPlayGeneration}});
    p->engine_says(audio::EngineEvent{audio::EngineEvent::StateChanged{audio::PlaybackState::Playing}});
    p->frame();
    EXPECT_EQ(p->app->state, audio::PlaybackState::Playing);
    EXPECT_EQ(p->app->track.duration_ms, std::optional<uint64_t>(1000));
}

TEST(EngineAhead, EventsOfThePlayAheadWaitUntilItIsClaimed) {
    auto state = std::make_shared<AheadStart>();
    auto p = launched_with_play_ahead(kTwo, state, ahead_request("/m/1.flac"));
    // Something adopts the engine before the scan is applied; the engine has already opened the track.
    ASSERT_NE(ensure_engine(*p->app), nullptr);
    p->engine = std::move(state->engine);
    p->engine_says(audio::EngineEvent{audio::EngineEvent::Opened{2000, "FLAC", EngineAhead::kFirstPlayGeneration}});
    p->engine_says(audio::EngineEvent{audio::EngineEvent::StateChanged{audio::PlaybackState::Playing}});
    p->frame();
    EXPECT_EQ(p->app->state, audio::PlaybackState::Stopped);  // not claimed: they wait
    p->run_scan();
    const size_t repaints = p->ctx.repaints().count();
    p->frame();  // claimed: the next frame reads them
    EXPECT_GT(p->ctx.repaints().count(), repaints);
    p->frame();
    EXPECT_EQ(p->app->state, audio::PlaybackState::Playing);
    EXPECT_EQ(p->app->track.duration_ms, std::optional<uint64_t>(2000));
    ASSERT_EQ(p->commands().size(), 1u);
}

TEST(EngineAhead, APlayAheadTheQueueDoesNotStartWithIsReplacedOrStopped) {
    {  // The first play asks for another track: it is sent, under a newer generation.
        auto state = std::make_shared<AheadStart>();
        auto p = launched_with_play_ahead(kTwo, state, ahead_request("/m/other.flac"));
        p->run_scan();
        p->frame();
        p->engine = std::move(state->engine);
        const auto sent = p->commands();
        ASSERT_EQ(sent.size(), 2u);
        ASSERT_TRUE(sent[1].as<EngineCommand::Play>());
        EXPECT_EQ(sent[1].as<EngineCommand::Play>()->request.path, "/m/1.flac");
        EXPECT_GT(sent[1].as<EngineCommand::Play>()->request.generation, EngineAhead::kFirstPlayGeneration);
    }
    {  // The scan found nothing to play: the engine nobody adopted is let go.
        auto state = std::make_shared<AheadStart>();
        auto p = launched_with_play_ahead(kTwo, state, ahead_request("/m/1.flac"));
        clear_queue(*p->app);
        p->frame();
        EXPECT_FALSE(p->app->engine_ahead);
        EXPECT_FALSE(p->app->engine);
    }
    {  // ... and one already adopted is stopped, its waiting events dropped.
        auto state = std::make_shared<AheadStart>();
        auto p = launched_with_play_ahead(kTwo, state, ahead_request("/m/1.flac"));
        ASSERT_NE(ensure_engine(*p->app), nullptr);
        p->engine = std::move(state->engine);
        p->engine_says(audio::EngineEvent{audio::EngineEvent::StateChanged{audio::PlaybackState::Playing}});
        clear_queue(*p->app);
        p->frame();
        EXPECT_FALSE(p->app->ahead_play);
        const auto sent = p->commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().as<EngineCommand::Stop>());
        EXPECT_EQ(p->app->state, audio::PlaybackState::Stopped);
    }
}

namespace {

// A sound server that does not answer until the test lets it: each start waits for `answer` (at
// most 20 s, so that a GUI thread that waits for it too fails the test instead of hanging it), then
// fails with `failure` or starts a fake engine whose ends the test holds.
struct HeldServer {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::mutex mutex;
    std::optional<std::string> failure;  // guarded by mutex
    std::optional<FakeEngine> engine;    // guarded by mutex: the last engine started
    std::atomic<int> starts{0};

    EngineAhead::Start start() {
        return [this](audio::EngineStartOptions options) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
            ++starts;
            if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                return orrisong::fail("the test's server never answered");
            std::lock_guard lock(mutex);
            if (failure) return orrisong::fail(*failure);
            auto [command_tx, command_rx] = orrisong::unbounded<EngineCommand>();
            if (options.first_play) (void)command_tx.send(EngineCommand::Play{*options.first_play});
            auto [event_tx, event_rx] = orrisong::unbounded<audio::EngineEvent>();
            auto shared = std::make_shared<audio::PlaybackShared>();
            engine = FakeEngine{std::move(command_rx), std::move(event_tx), shared};
            return std::make_unique<audio::Engine>(std::move(command_tx), std::move(event_rx), shared, nullptr,
                                                   audio::OutputControl());
        };
    }
    std::optional<FakeEngine> take_engine() {
        std::lock_guard lock(mutex);
        return std::exchange(engine, std::nullopt);
    }
};

// The App's engine starts go to `server` on threads of their own, as the player's do.
void start_on_threads(Player& p, HeldServer& server) {
    p.app->services.start_engine = server.start();
    p.app->services.spawn_thread = [others = p.app->services.spawn_thread](
                                       orrisong::ThreadGroup& owner, std::string name,
                                       std::function<void()> body) -> orrisong::Status {
        if (name != EngineAhead::kThreadName) return others(owner, std::move(name), std::move(body));
        auto spawned = owner.spawn(std::move(name), std::move(body));
        if (!spawned) return orrisong::fail(spawned.error().message());
        return {};
    };
}

// Frames until `done` holds, as the window would draw them while the engine's end wakes it.
bool frames_until(Player& p, const std::function<bool()>& done) {
    return test_support::wait_until(
        [&] {
            p.frame();
            return done();
        },
        std::chrono::seconds(10));
}

}  // namespace

TEST(EngineStartInBackground, WhatIsSentWhileTheServerDoesNotAnswerReachesTheEngineInOrderOnceItDoes) {
    orrisong::log::Capture log;
    HeldServer server;
    Player p;
    start_on_threads(p, server);
    p.open_now(kTwo);  // returns while the server keeps the start waiting
    EXPECT_EQ(p.app->state, audio::PlaybackState::Loading);
    EXPECT_FALSE(p.app->engine);
    ASSERT_TRUE(p.app->engine_ahead);
    // The player goes on meanwhile: frames, the next track, a volume change.
    apply_action(*p.app, p.ctx, UiAction::Next{});
    apply_action(*p.app, p.ctx, UiAction::SetVolume{0.5f});
    for (int i = 0; i < 3; ++i) p.frame();
    EXPECT_FALSE(p.app->engine);
    ASSERT_TRUE(test_support::wait_until([&] { return server.starts.load() == 1; }, std::chrono::seconds(10)));

    const size_t repaints = p.ctx.repaints().count();
    server.answer.set_value();
    ASSERT_TRUE(test_support::wait_until([&] { return p.ctx.repaints().count() > repaints; }, std::chrono::seconds(10)))
        << "the end of the start wakes the window";
    p.frame();
    ASSERT_TRUE(p.app->engine);
    EXPECT_FALSE(p.app->engine_ahead);
    EXPECT_EQ(log.count("audio engine started"), 1u);
    p.engine = server.take_engine();
    ASSERT_TRUE(p.engine);
    const auto sent = p.commands();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(sent[0].as<EngineCommand::Play>());
    EXPECT_EQ(sent[0].as<EngineCommand::Play>()->request.path, "/m/1.flac");
    ASSERT_TRUE(sent[1].as<EngineCommand::Play>());
    EXPECT_EQ(sent[1].as<EngineCommand::Play>()->request.path, "/m/2.flac");
    EXPECT_EQ(sent[1].as<EngineCommand::Play>()->request.generation, p.app->play_generation);
    ASSERT_TRUE(sent[2].as<EngineCommand::SetVolume>());  // the volume chosen meanwhile
    EXPECT_EQ(sent[2].as<EngineCommand::SetVolume>()->volume, 0.5f);
    // Now commands go to the engine at once.
    apply_action(*p.app, p.ctx, UiAction::Stop{});
    const auto later = p.commands();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(later[0].as<EngineCommand::Stop>());
    EXPECT_EQ(server.starts.load(), 1);
}

TEST(EngineStartInBackground, AStartTheServerLetsFailSaysSoStopsAndTheNextPlayTriesAgain) {
    orrisong::log::Capture log;
    HeldServer server;
    server.failure = "pulseaudio: the server did not answer within 3 s";
    Player p;
    start_on_threads(p, server);
    p.open_now(kTwo);
    EXPECT_EQ(p.app->state, audio::PlaybackState::Loading);
    server.answer.set_value();
    ASSERT_TRUE(frames_until(p, [&] { return !p.app->engine_ahead; }));
    EXPECT_FALSE(p.app->engine);
    EXPECT_EQ(p.app->state, audio::PlaybackState::Stopped);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, "Audio unavailable: pulseaudio: the server did not answer within 3 s");
    EXPECT_EQ(log.count("audio engine unavailable"), 1u);

    {
        std::lock_guard lock(server.mutex);
        server.failure.reset();
    }
    apply_action(*p.app, p.ctx, UiAction::PlayPause{});
    ASSERT_TRUE(frames_until(p, [&] { return p.app->engine != nullptr; }));
    EXPECT_EQ(server.starts.load(), 2);
    p.engine = server.take_engine();
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/1.flac"});
}

TEST(EngineStartInBackground, QuittingWhileTheServerDoesNotAnswerDoesNotWaitAndTheLateEngineIsShutDown) {
    HeldServer server;
    auto p = std::make_unique<Player>();
    start_on_threads(*p, server);
    p->open_now(kTwo);
    ASSERT_TRUE(p->app->engine_ahead);
    p->app->on_exit();  // the server still holds the start: a wait here would last 20 s
    EXPECT_FALSE(p->app->engine_ahead);
    p.reset();
    // The server answers after all: the engine that starts then is shut down at once.
    server.answer.set_value();
    std::optional<FakeEngine> late;
    ASSERT_TRUE(test_support::wait_until([&] { return (late = server.take_engine()).has_value(); }, std::chrono::seconds(10)));
    bool shut_down = false;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            while (auto command = late->commands.try_recv())
                if (command->as<EngineCommand::Shutdown>()) shut_down = true;
            return shut_down;
        },
        std::chrono::seconds(10)));
}

TEST(EngineStartInBackground, TheLaunchPlayIsClaimedWhileItsStartStillWaitsAndNotSentTwice) {
    HeldServer server;
    auto p = std::make_unique<Player>(Player::quiet_settings(), [&](LaunchValues& values) {
        values.paths = kTwo;
        audio::EngineStartOptions options;
        options.volume = values.settings.volume;
        values.engine_ahead = EngineAhead::begin(server.start(), std::move(options), ahead_request("/m/1.flac"));
        ASSERT_TRUE(values.engine_ahead);
    });
    p->run_scan();
    p->frame();  // the first play claims the play sent ahead, without waiting for the start
    EXPECT_EQ(p->app->queue.current(), std::optional<size_t>(0));
    EXPECT_EQ(p->app->play_generation, EngineAhead::kFirstPlayGeneration);
    EXPECT_EQ(p->app->state, audio::PlaybackState::Loading);
    EXPECT_FALSE(p->app->engine);
    server.answer.set_value();
    ASSERT_TRUE(frames_until(*p, [&] { return p->app->engine != nullptr; }));
    EXPECT_FALSE(p->app->ahead_play);
    p->engine = server.take_engine();
    const auto sent = p->commands();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].as<EngineCommand::Play>());
    EXPECT_EQ(sent[0].as<EngineCommand::Play>()->request.generation, EngineAhead::kFirstPlayGeneration);
    // Its events count at once: nothing waits for a claim.
    p->engine_says(audio::EngineEvent::Opened{1000, "FLAC", EngineAhead::kFirstPlayGeneration});
    p->engine_says(audio::EngineEvent::StateChanged{audio::PlaybackState::Playing});
    p->frame();
    EXPECT_EQ(p->app->state, audio::PlaybackState::Playing);
}
