// The engine a launch starts beside the window: adopted by the App's first engine need, its failure
// reported as a failed start, never leaking a thread or an exception.
#include "app/engine_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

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
        auto [event_tx, event_rx] = orrisong::unbounded<audio::EngineEvent>();
        auto shared = std::make_shared<audio::PlaybackShared>();
        state->engine = FakeEngine{std::move(command_rx), std::move(event_tx), shared};
        return std::make_unique<audio::Engine>(std::move(command_tx), std::move(event_rx), shared, std::thread(),
                                               audio::OutputControl());
    };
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
        p->open_now(kTwo);
        EXPECT_FALSE(p->app->engine);
        EXPECT_FALSE(p->app->engine_ahead);
        ASSERT_TRUE(p->app->status);
        EXPECT_EQ(p->app->status->text, c.shown);
        EXPECT_EQ(log.count("audio engine unavailable"), 1u);
        EXPECT_EQ(p->engine_starts, 0);
        // The next Play starts an engine of its own.
        play_index(*p->app, 0, 0, true, false);
        EXPECT_EQ(p->engine_starts, 1);
        EXPECT_TRUE(p->app->engine);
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
            return std::make_unique<audio::Engine>(commands, std::move(event_rx), shared, std::thread(),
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
