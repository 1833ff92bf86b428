// App::logic, play_index, ensure_engine and the queue edits, driven on a fake clock with a fake
// engine and fake scan threads.
#include <gtest/gtest.h>

#include "src/app/app_player_harness.h"
#include "app/actions.h"
#include "app/player_snapshot.h"
#include "common/log.h"
#include "support/fake_audio.h"
#include "support/test_support.h"
#include "texts/texts.h"

using namespace app_test;
using namespace std::chrono_literals;
using audio::EngineCommand;
using audio::EngineEvent;
using audio::PlaybackState;
using library::LibraryEvent;

namespace {

const std::vector<std::string> kThree{"/m/1.flac", "/m/2.flac", "/m/3.flac"};

// The engine's next spectrum frame, every band at `level`, from the start of the track.
void push_bars(Player& p, float level) {
    audio::PlaybackShared& shared = *p.engine->shared;
    std::lock_guard lock(shared.spectrum.mutex);
    audio::SpectrumFrame frame;
    frame.levels.fill(level);
    shared.spectrum.push(frame);
}

}  // namespace

TEST(AppEngineStart, AFailedStartIsLoggedShownAndTriedAgainOnTheNextPlay) {
    orrisong::log::Capture log;
    Player p;
    p.engine_failure = "no default audio output device";
    p.open_now(kThree);

    EXPECT_EQ(p.engine_starts, 1);
    EXPECT_FALSE(p.app->engine);
    EXPECT_FALSE(p.app->queue.current().has_value());  // nothing moved
    EXPECT_EQ(p.app->play_generation, 0u);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, "Audio unavailable: no default audio output device");
    auto errors = log.find("audio engine unavailable", kAppTarget);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, orrisong::log::Level::Error);
    EXPECT_EQ(errors[0].field("err"), "no default audio output device");

    // The sound server is back: the next Play starts a new engine.
    p.engine_failure.reset();
    play_index(*p.app, 0, 0, true, false);
    EXPECT_EQ(p.engine_starts, 2);
    ASSERT_TRUE(p.app->engine);
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/1.flac"});
    EXPECT_EQ(log.count("audio engine started"), 1u);
}

TEST(AppEngineStart, TheFailureIsShownInTheInterfaceLanguage) {
    Settings settings = Player::quiet_settings();
    settings.language = "fr";
    Player p(settings);
    p.engine_failure = "no default audio output device";
    EXPECT_EQ(ensure_engine(*p.app), nullptr);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, fill_placeholders(TEXTS[Language::Fr].audio_unavailable,
                                                     {{"e", "no default audio output device"}}));
}

TEST(AppEngineStart, ARunningEngineIsReturnedAsItIsAndANewOneGetsTheSavedVolumeAndSpectrumFlag) {
    orrisong::log::Capture log;
    Settings settings = Player::quiet_settings();
    settings.volume = 0.25f;
    settings.show_spectrum = false;
    Player p(settings);
    p.app->xruns_seen = 7;
    audio::CommandSink* first = ensure_engine(*p.app);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(p.last_options->volume, 0.25f);
    EXPECT_FALSE(p.last_options->show_spectrum);
    EXPECT_EQ(p.app->xruns_seen, 0u);
    EXPECT_EQ(ensure_engine(*p.app), first);
    EXPECT_EQ(p.engine_starts, 1);
    EXPECT_EQ(log.count("audio engine started"), 1u);
    EXPECT_TRUE(p.commands().empty());
}

TEST(AppEngineStart, TheRealEngineTakesTheSavedVolumeFirst) {
    // The default start over the fake output layer: the decoder thread's first command is the
    // volume, so the shared volume shows it once the thread has taken it.
    Settings settings = Player::quiet_settings();
    settings.volume = 0.25f;
    Player p(settings);
    auto host = std::make_shared<test_support::FakeAudioHost>();
    p.app->services.start_engine = [host](audio::EngineStartOptions options) {
        options.host = host;
        return audio::start_engine(std::move(options));
    };
    ASSERT_NE(ensure_engine(*p.app), nullptr);
    audio::Engine* engine = p.app->engine.get();
    ASSERT_NE(engine, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (engine->shared()->volume.load() != 0.25f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(engine->shared()->volume.load(), 0.25f);
    EXPECT_EQ(engine->device(), std::optional<std::string>("Fake Speakers"));
}

TEST(AppEngineStart, TheDeviceNameIsLoggedInDebugFormWithItsQuotesEscaped) {
    // Both the output's "output stream opened" and the App's "audio engine started" show the name
    // as Some("...") or None: a quote or a control character in the name must not end it early.
    struct Case {
        std::optional<std::string> description;
        std::string shown;
    };
    const Case cases[] = {
        {"Fake Speakers", R"(Some("Fake Speakers"))"},
        {"Desk \"Left\" \\ speakers\tB", R"(Some("Desk \"Left\" \\ speakers\tB"))"},
        {"line\x01" "end", R"(Some("line\u{1}end"))"},
        {std::nullopt, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        orrisong::log::Capture log;
        Player p;
        auto host = std::make_shared<test_support::FakeAudioHost>(test_support::FakeAudioOptions{.description = c.description});
        p.app->services.start_engine = [host](audio::EngineStartOptions options) {
            options.host = host;
            return audio::start_engine(std::move(options));
        };
        ASSERT_NE(ensure_engine(*p.app), nullptr);
        const auto opened = log.find("output stream opened");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].field("device"), c.shown);
        const auto started = log.find("audio engine started", kAppTarget);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].field("device"), c.shown);
    }
}

TEST(AppPlayIndex, AStartOpensANewGenerationAndResetsTheTrackState) {
    Player p;
    p.open_now(kThree);
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/1.flac"});
    EXPECT_EQ(p.app->play_generation, 1u);
    EXPECT_EQ(p.app->state, PlaybackState::Loading);
    EXPECT_EQ(p.app->selection, std::optional<size_t>(0));
    EXPECT_EQ(p.app->current_id, p.app->queue.entries()[0].id);
    p.opened_and_playing();
    p.app->track.kbps = 320;
    p.app->track.seek_preview = 0.5f;

    // Paused at 61 s: Loading until the engine reports the track opened.
    play_index(*p.app, 2, 61000, false, false);
    EXPECT_EQ(p.app->play_generation, 2u);
    EXPECT_EQ(p.app->state, PlaybackState::Loading);
    EXPECT_FALSE(p.app->track.kbps || p.app->track.seek_preview || p.app->track.stream_format || p.app->track.duration_ms);
    EXPECT_EQ(current_position_ms(*p.app), 61000u);
    auto commands = p.commands();
    ASSERT_EQ(commands.size(), 1u);
    const auto* play = commands[0].as<EngineCommand::Play>();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->request.path, "/m/3.flac");
    EXPECT_EQ(play->request.generation, 2u);
    EXPECT_EQ(play->request.start_ms, 61000u);
    EXPECT_FALSE(play->request.play);

    // An index past the end changes nothing.
    play_index(*p.app, 3, 0, true, false);
    EXPECT_EQ(p.app->play_generation, 2u);
    EXPECT_TRUE(p.commands().empty());
}

TEST(AppPlayIndex, RestartingTheCurrentEntryKeepsTheHistoryAndIgnoresTheOldEnd) {
    Player p;
    p.open_now(kThree);
    p.opened_and_playing();
    const auto history = p.app->queue.history();
    play_index(*p.app, 0, 0, true, true);
    EXPECT_EQ(p.app->queue.history(), history);
    EXPECT_EQ(p.app->play_generation, 2u);
    p.commands();
    p.engine_says(EngineEvent::TrackEnded{1});  // the earlier generation's end
    p.frame();
    EXPECT_EQ(p.app->state, PlaybackState::Loading);
    EXPECT_TRUE(p.commands().empty());
}

TEST(AppPlayIndex, TheCoverIsAskedForOnceAndNotWhileItIsHeld) {
    Player p;
    p.open_now(kThree);
    auto first = p.artwork_requests->try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/m/1.flac");
    EXPECT_EQ(p.app->cover_request_id, first->id);
    // Unanswered: a restart asks nothing.
    play_index(*p.app, 0, 0, true, true);
    EXPECT_FALSE(p.artwork_requests->try_recv());
    // Answered and held: nothing either.
    p.library_says(LibraryEvent::Artwork{library::RgbaImage{1, 1, {1, 2, 3, 4}}, first->id});
    p.frame();
    EXPECT_EQ(p.app->cover_id, first->id);
    EXPECT_FALSE(p.app->cover_request_id);
    play_index(*p.app, 0, 0, true, true);
    EXPECT_FALSE(p.artwork_requests->try_recv());
    EXPECT_TRUE(p.app->cover) << "the held cover outlives a restart of its entry";
    EXPECT_EQ(p.app->cover_id, first->id);
    // Another entry is asked for.
    play_index(*p.app, 1, 0, true, false);
    auto second = p.artwork_requests->try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, "/m/2.flac");
}

TEST(AppEngineEvents, TracksEndInTurnAndTheLastEndStopsTheEngine) {
    Player p;
    p.open_now(kThree);
    std::vector<std::string> played = p.played_paths();
    for (int i = 0; i < 3; ++i) {
        p.opened_and_playing();
        p.engine_says(EngineEvent::TrackEnded{p.app->play_generation});
        p.frame();
        auto paths = p.played_paths();
        played.insert(played.end(), paths.begin(), paths.end());
    }
    EXPECT_EQ(played, kThree);
    EXPECT_EQ(p.app->state, PlaybackState::Ended);
    // The last end sent Stop (already taken above with the commands); nothing more.
    EXPECT_TRUE(p.commands().empty());
}

TEST(AppEngineEvents, TheLastEndSendsStop) {
    Player p;
    p.open_now({"/m/1.flac"});
    p.opened_and_playing();
    p.commands();
    p.engine_says(EngineEvent::TrackEnded{p.app->play_generation});
    p.frame();
    auto commands = p.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].as<EngineCommand::Stop>(), nullptr);
    EXPECT_EQ(p.app->state, PlaybackState::Ended);
}

TEST(AppEngineEvents, RepeatOneRestartsTheCurrentEntryAndWithoutOneFallsThroughToNext) {
    Settings settings = Player::quiet_settings();
    settings.repeat = RepeatMode::One;
    Player p(settings);
    p.open_now(kThree);
    p.opened_and_playing();
    p.commands();
    p.engine_says(EngineEvent::TrackEnded{p.app->play_generation});
    p.frame();
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/1.flac"});
    EXPECT_EQ(p.app->queue.history().size(), 1u);  // a revisit, not a new start

    // The current slot removed under it: no current entry, so next decides.
    p.app->queue.remove(0);
    p.app->queue.remove(0);
    p.app->queue.remove(0);
    p.app->queue.append("/m/4.flac");
    p.engine_says(EngineEvent::TrackEnded{p.app->play_generation});
    p.frame();
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/4.flac"});
}

TEST(AppEngineEvents, OpenedFillsTheDurationAndFormatClearsTheStatusAndKeepsADurationOfZeroOut) {
    Player p;
    p.open_now(kThree);
    set_status(*p.app, "something earlier");
    const uint64_t id = p.app->queue.entries()[0].id;
    library::TrackMeta meta;
    meta.duration_ms = 900;
    p.library_says(LibraryEvent::Metadata{meta, id});
    p.frame();
    EXPECT_EQ(p.app->track.duration_ms, std::optional<uint64_t>(900));  // from the tags while it opens

    p.engine_says(EngineEvent::Opened{1234, "FLAC", p.app->play_generation});
    p.frame();
    EXPECT_EQ(p.app->track.duration_ms, std::optional<uint64_t>(1234));
    EXPECT_EQ(p.app->queue.entries()[0].meta->duration_ms, std::optional<uint64_t>(1234));
    EXPECT_EQ(p.app->track.stream_format, std::optional<std::string>("FLAC"));
    EXPECT_EQ(p.app->opened_generation, p.app->play_generation);
    EXPECT_FALSE(p.app->status);

    p.engine_says(EngineEvent::Opened{0, std::nullopt, p.app->play_generation});
    p.frame();
    EXPECT_EQ(p.app->track.duration_ms, std::optional<uint64_t>(1234));
    EXPECT_FALSE(p.app->track.stream_format);

    // An older generation's open changes nothing.
    p.engine_says(EngineEvent::Opened{5, "MP3", p.app->play_generation - 1});
    p.frame();
    EXPECT_EQ(p.app->track.duration_ms, std::optional<uint64_t>(1234));
}

TEST(AppEngineEvents, AStateOfThePreviousTrackDoesNotOverrideANewLoad) {
    Player p;
    p.open_now(kThree);
    p.opened_and_playing();
    play_index(*p.app, 1, 0, true, false);
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Playing});
    p.frame();
    EXPECT_EQ(p.app->state, PlaybackState::Loading);
    p.opened_and_playing();
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Paused});
    p.frame();
    EXPECT_EQ(p.app->state, PlaybackState::Paused);
}

TEST(AppEngineEvents, AFailedTrackIsMarkedShownAndTheNextPlays) {
    orrisong::log::Capture log;
    Player p;
    p.open_now(kThree);
    p.commands();
    p.engine_says(EngineEvent::TrackFailed{p.app->play_generation, "probe: no audio track"});
    p.frame();
    EXPECT_EQ(p.app->queue.entries()[0].failure, std::optional<std::string>("probe: no audio track"));
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, "Cannot play: probe: no audio track");
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/2.flac"});
    EXPECT_EQ(log.find("track failed", kAppTarget).at(0).field("message"), "probe: no audio track");
    // An opened track resets the count and clears the status.
    p.opened_and_playing();
    EXPECT_EQ(p.app->failures, 0u);
    EXPECT_FALSE(p.app->status);
    // A failure without a generation, or of an older one, is ignored.
    p.engine_says(EngineEvent::TrackFailed{std::nullopt, "x"});
    p.engine_says(EngineEvent::TrackFailed{p.app->play_generation - 1, "x"});
    p.frame();
    EXPECT_EQ(p.app->state, PlaybackState::Playing);
}

TEST(AppEngineEvents, FailuresInARowStopOnceEveryEntryHasFailed) {
    for (size_t entries : {1u, 3u}) {
        Player p;
        std::vector<std::string> paths(kThree.begin(), kThree.begin() + static_cast<std::ptrdiff_t>(entries));
        p.open_now(paths);
        std::vector<std::string> tried = p.played_paths();
        for (size_t i = 0; i < entries; ++i) {
            p.engine_says(EngineEvent::TrackFailed{p.app->play_generation, "damaged"});
            p.frame();
            auto more = p.played_paths();
            tried.insert(tried.end(), more.begin(), more.end());
        }
        EXPECT_EQ(tried, paths) << entries;
        EXPECT_EQ(p.app->state, PlaybackState::Stopped);
        EXPECT_EQ(p.app->failures, entries);
        EXPECT_EQ(p.app->status->text, "Cannot play: damaged");
    }
}

// Tracks that end without a sound (or fail) on repeat go round once, not forever: once every entry
// of a cycle (the one entry of repeat-one) gave nothing, playback stops and the status says why.
// An entry that sounds, and a start of the user's, begin the count again.
TEST(AppEngineEvents, ACycleWithoutSoundStopsInsteadOfGoingRoundAgain) {
    // Each step: the current track ends silently ('s'), ends with sound ('a') or fails ('f').
    struct Case {
        const char* name;
        RepeatMode repeat;
        std::string steps;
        size_t starts;          // Play commands sent in all, the user's first one included
        const char* status;     // at the end; nullptr: none
    };
    const Case cases[] = {
        {"repeat all, all silent", RepeatMode::All, "sss", 3, "Cannot play: no track has any sound"},
        {"repeat one, silent", RepeatMode::One, "s", 1, "Cannot play: the track has no sound"},
        {"repeat all, silent and failed", RepeatMode::All, "sfs", 3, "Cannot play: no track has any sound"},
        {"repeat all, one sounds", RepeatMode::All, "ssass", 6, nullptr},
        {"repeat one, sounds", RepeatMode::One, "aaas", 4, "Cannot play: the track has no sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = Player::quiet_settings();
        settings.repeat = c.repeat;
        Player p(settings);
        p.open_now(kThree);
        size_t starts = p.played_paths().size();
        for (char step : c.steps) {
            ASSERT_EQ(p.app->state, PlaybackState::Loading);
            p.opened_and_playing();
            if (step == 'f')
                p.engine_says(EngineEvent::TrackFailed{p.app->play_generation, "damaged"});
            else
                p.engine_says(EngineEvent::TrackEnded{p.app->play_generation, step == 'a'});
            p.frame();
            starts += p.played_paths().size();
        }
        EXPECT_EQ(starts, c.starts);
        if (c.status) {
            EXPECT_NE(p.app->state, PlaybackState::Loading);
            ASSERT_TRUE(p.app->status);
            EXPECT_EQ(p.app->status->text, c.status);
        } else {
            EXPECT_EQ(p.app->state, PlaybackState::Loading);
        }
    }

    // A start of the user's after the stop goes round once more.
    Settings settings = Player::quiet_settings();
    settings.repeat = RepeatMode::All;
    Player p(settings);
    p.open_now({"/m/1.flac", "/m/2.flac"});
    for (int round = 0; round < 2; ++round) {
        size_t starts = p.played_paths().size();
        for (int i = 0; i < 2; ++i) {
            p.opened_and_playing();
            p.engine_says(EngineEvent::TrackEnded{p.app->play_generation, false});
            p.frame();
            starts += p.played_paths().size();
        }
        EXPECT_EQ(starts, 2u);
        EXPECT_EQ(p.app->state, PlaybackState::Ended);
        play_index(*p.app, 0, 0, true, false);
    }
}

// Frames on the fake clock, a retry interval apart, until the App has an engine again (the start
// after a lost output runs on a thread of its own), for at most 10 s of real time.
bool frames_until_engine(Player& p) {
    return test_support::wait_until(
        [&] {
            p.ctx.advance(kOutputRetry);
            p.frame();
            return p.app->engine != nullptr;
        },
        std::chrono::seconds(10));
}

TEST(AppEngineEvents, ALostOutputReleasesTheEngineAndDropsTheRestOfTheBatch) {
    orrisong::log::Capture log;
    Player p;
    p.open_now(kThree);
    p.opened_and_playing();
    p.engine_says(EngineEvent::OutputLost{"the audio device was removed"});
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Playing});
    p.engine->shared->samples_played = 48000 * 2 * 3;  // 3 s heard
    p.engine_failure = "no default audio output device";  // the server is away for now
    p.frame();
    EXPECT_FALSE(p.app->engine);
    EXPECT_EQ(log.count("output stream lost, releasing the engine"), 1u);
    // The track stays loaded where it was heard, paused there, and the status says so in full.
    EXPECT_EQ(p.app->state, PlaybackState::Paused);
    EXPECT_EQ(current_position_ms(*p.app), 3000u);
    EXPECT_EQ(p.app->status->text, "Sound output lost; paused here");
    // While the server stays away, the starts made again in the background fail quietly: the
    // position stays.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test_support::wait_until(
            [&, starts = p.engine_starts.load()] {
                p.ctx.advance(kOutputRetry);
                p.frame();
                return p.engine_starts > starts;
            },
            std::chrono::seconds(10)));
    }
    // (The status line expires after its lifetime; it is not replaced meanwhile.)
    EXPECT_TRUE(!p.app->status || p.app->status->text == "Sound output lost; paused here");
    EXPECT_EQ(current_position_ms(*p.app), 3000u);
    EXPECT_EQ(log.count("audio engine unavailable"), 0u);
    // It comes back: the same track goes on from there by itself, as the engine's first play.
    p.engine_failure.reset();
    ASSERT_TRUE(frames_until_engine(p));
    auto commands = p.commands();
    ASSERT_FALSE(commands.empty());
    const auto* play = commands.back().as<audio::EngineCommand::Play>();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->request.path, "/m/1.flac");
    EXPECT_EQ(play->request.start_ms, 3000u);
    EXPECT_TRUE(play->request.play);
    EXPECT_EQ(play->request.generation, p.app->play_generation);
    EXPECT_FALSE(p.app->lost_output);
}

TEST(AppEngineEvents, AfterALostOutputWhilePausedPlayGoesOnFromThePositionAndStopForgetsIt) {
    Player p;
    p.open_now(kThree);
    p.opened_and_playing();
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Paused});
    p.frame();
    p.engine->shared->samples_played = 48000 * 2 * 2;
    p.engine_says(EngineEvent::OutputLost{"gone"});
    p.frame();
    ASSERT_FALSE(p.app->engine);
    // Paused when lost: nothing starts by itself.
    for (int i = 0; i < 3; ++i) {
        p.ctx.advance(kOutputRetry);
        p.frame();
    }
    EXPECT_EQ(p.engine_starts, 1);
    // A seek meanwhile moves where it goes on from; Play goes on from there.
    const int starts = p.engine_starts;
    p.app->track.duration_ms = 10000;
    apply_action(*p.app, p.ctx, UiAction::Seek{0.5f});
    EXPECT_EQ(current_position_ms(*p.app), 5000u);
    apply_action(*p.app, p.ctx, UiAction::PlayPause{});
    ASSERT_TRUE(frames_until_engine(p));
    EXPECT_EQ(p.engine_starts, starts + 1);
    auto commands = p.commands();
    ASSERT_FALSE(commands.empty());
    const auto* play = commands.back().as<audio::EngineCommand::Play>();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->request.start_ms, 5000u);

    // Lost again, then stopped: Stop forgets the place and nothing starts by itself.
    p.engine_says(EngineEvent::OutputLost{"gone again"});
    p.frame();
    apply_action(*p.app, p.ctx, UiAction::Stop{});
    EXPECT_FALSE(p.app->lost_output);
    EXPECT_EQ(p.app->state, PlaybackState::Stopped);
    EXPECT_EQ(current_position_ms(*p.app), 0u);
}

TEST(AppEngineEvents, NewXrunsAreLoggedOnce) {
    orrisong::log::set_filter("info,orrisong_skiffdeck::app=debug");
    orrisong::log::Capture log;
    Player p;
    ensure_engine(*p.app);
    p.engine->shared->xruns = 3;
    p.frame();
    p.frame();
    orrisong::log::set_filter(orrisong::log::kDefaultFilter);
    auto found = log.find("audio xrun, the stream carried on", kAppTarget);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].field("total"), "3");
}

// ---- The scan pipeline

namespace {

std::vector<std::string> queue_paths_of(const App& app) {
    std::vector<std::string> out;
    for (const auto& e : app.queue.entries()) out.push_back(e.path);
    return out;
}

}  // namespace

TEST(AppScans, ResultsAreAppliedInRequestOrderWhateverOrderTheyFinishIn) {
    Player p;
    open_paths(*p.app, {"/a.flac"}, false);
    open_paths(*p.app, {"/b.flac"}, false);
    open_paths(*p.app, {"/c.flac"}, false);
    ASSERT_EQ(p.scans.size(), 3u);
    p.run_scan_at(2);
    p.run_scan_at(1);
    p.frame();
    EXPECT_TRUE(p.app->queue.empty());  // a is still the head, and it is not 2 s yet
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths_of(*p.app), (std::vector<std::string>{"/a.flac", "/b.flac", "/c.flac"}));
    EXPECT_EQ(p.app->library.scans_running, 0u);
    EXPECT_TRUE(p.app->library.scan_order.empty());
    // Every entry was asked about, with its id.
    for (const auto& entry : p.app->queue.entries()) {
        auto request = p.metadata_requests->try_recv();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->id, entry.id);
        EXPECT_EQ(request->path, entry.path);
    }
}

TEST(AppScans, AHangingHeadHoldsLaterResultsForTwoSecondsAndItsLateResultIsAppendedAfter) {
    Player p;
    open_paths(*p.app, {"/a.flac"}, false);  // becomes head and starts now
    p.ctx.advance(500ms);
    open_paths(*p.app, {"/b.flac"}, false);
    p.run_scan_at(1);  // b done, a hangs
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_TRUE(p.app->queue.empty());
    // A frame is asked for when the two seconds of the head are over.
    EXPECT_EQ(p.ctx.repaints().earliest(), p.app->library.scan_head_since + 2s);
    p.ctx.advance(1499ms);
    p.frame();
    EXPECT_TRUE(p.app->queue.empty());
    p.ctx.advance(1ms);
    p.frame();
    EXPECT_EQ(queue_paths_of(*p.app), std::vector<std::string>{"/b.flac"});
    // a's result comes late, in the same epoch: appended after b.
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths_of(*p.app), (std::vector<std::string>{"/b.flac", "/a.flac"}));
}

TEST(AppScans, AClockThatWentBackwardsHoldsTheOrder) {
    Player p;
    open_paths(*p.app, {"/a.flac"}, false);
    open_paths(*p.app, {"/b.flac"}, false);
    p.run_scan_at(1);
    p.app->library.scan_head_since = p.ctx.now() + 10s;
    p.frame();
    EXPECT_TRUE(p.app->queue.empty());
}

TEST(AppScans, NineJobsStartEightThreadsAndTheNinthWhenOneReports) {
    Player p;
    for (int i = 0; i < 9; ++i) open_paths(*p.app, {"/" + std::to_string(i) + ".flac"}, false);
    EXPECT_EQ(p.scans.size(), 8u);
    EXPECT_EQ(p.app->library.scans_running, 8u);
    EXPECT_EQ(p.app->library.scan_waiting.size(), 1u);
    p.frame();
    EXPECT_EQ(p.scans.size(), 8u);
    p.run_scan();
    p.frame();
    EXPECT_EQ(p.scans.size(), 8u);  // the ninth started in the frame that took the first result
    EXPECT_TRUE(p.app->library.scan_waiting.empty());
    while (!p.scans.empty()) p.run_scan();
    p.frame();
    std::vector<std::string> expected;
    for (int i = 0; i < 9; ++i) expected.push_back("/" + std::to_string(i) + ".flac");
    EXPECT_EQ(queue_paths_of(*p.app), expected);
}

TEST(AppScans, ScansThatCannotStartRunHereAndKeepTheirTurn) {
    orrisong::log::Capture log;
    Player p;
    // A thread that cannot start when opening: scanned here at once, id not used.
    p.refused_threads = {"skiffdeck-scan"};
    open_paths(*p.app, {"/here.flac"}, false);
    EXPECT_EQ(queue_paths_of(*p.app), std::vector<std::string>{"/here.flac"});
    EXPECT_EQ(p.app->library.next_scan_id, 0u);
    EXPECT_EQ(log.find("scan thread failed to start; scanning here", kAppTarget).at(0).field("err"),
              "Resource temporarily unavailable");

    // Waiting jobs whose thread cannot start are scanned in the frame and still wait their turn.
    p.refused_threads.clear();
    for (int i = 0; i < 9; ++i) open_paths(*p.app, {"/" + std::to_string(i) + ".flac"}, false);
    p.refused_threads = {"skiffdeck-scan"};
    p.run_scan_at(7);  // job 7 done: a thread is free for the ninth, which cannot start
    p.frame();
    EXPECT_EQ(log.count("scan thread failed to start; scanning here", library::kLibraryTarget), 1u);
    EXPECT_EQ(p.app->library.scan_results.size(), 2u);  // 7 and 8 wait for 0..6
    while (!p.scans.empty()) p.run_scan();
    p.frame();
    std::vector<std::string> expected{"/here.flac"};
    for (int i = 0; i < 9; ++i) expected.push_back("/" + std::to_string(i) + ".flac");
    EXPECT_EQ(queue_paths_of(*p.app), expected);
}

TEST(AppScans, AScanThatThrowsStillAnswersSoItsSlotIsFreed) {
    orrisong::log::Capture log;
    auto [tx, rx] = orrisong::unbounded<library::LibraryEvent>();
    int repaints = 0;
    library::scan_thread(tx, library::ScanJob{{"/x"}, 4, 2, true}, [&] { ++repaints; },
                         [](const std::vector<std::string>&) -> library::ScanResult { throw std::bad_alloc(); });
    auto done = rx.try_recv();
    ASSERT_TRUE(done);
    const auto* scan = done->as<LibraryEvent::ScanDone>();
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->items.empty());
    EXPECT_EQ(scan->id, 4u);
    EXPECT_EQ(scan->epoch, 2u);
    EXPECT_TRUE(scan->play);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(log.count("scan failed", library::kLibraryTarget), 1u);
}

TEST(AppScans, ClearingTheQueueDropsTheResultsOfEarlierJobs) {
    Player p;
    open_paths(*p.app, {"/old.flac"}, true);
    clear_queue(*p.app);
    EXPECT_EQ(p.app->scan_epoch, 1u);
    p.run_scan();
    p.frame();
    EXPECT_TRUE(p.app->queue.empty());
    EXPECT_EQ(p.app->library.scans_running, 0u);
    p.open_now({"/new.flac"});
    EXPECT_EQ(queue_paths_of(*p.app), std::vector<std::string>{"/new.flac"});
    // Ids keep counting across the clear.
    EXPECT_EQ(p.app->queue.entries()[0].id, 1u);
}

TEST(AppScans, AFolderShowsScanningUntilItsResultAndAnEmptyResultSaysSo) {
    test_support::TempDir dir;
    Player p;
    open_paths(*p.app, {"/m/one.flac"}, false);
    EXPECT_FALSE(p.app->status);
    open_paths(*p.app, {dir.path().string()}, false);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, TEXTS[Language::En].scanning_folders);
    p.run_scan();
    p.frame();
    EXPECT_FALSE(p.app->status);  // removed by the first result
    // The folder "found" only itself here; a scan that finds nothing reports it.
    p.app->services.scan_thread = [](library::ScanJob job, orrisong::Sender<LibraryEvent> events, RepaintCallback) {
        events.send(LibraryEvent::ScanDone{{}, job.id, job.epoch, job.play});
    };
    open_paths(*p.app, {"/m/nothing.txt"}, true);
    p.run_scan();
    p.run_scan();
    p.frame();
    EXPECT_EQ(p.app->status->text, TEXTS[Language::En].no_supported_files);
}

TEST(AppScans, APlaylistCutShortSaysHowManyEntriesWereLeftOut) {
    Player p;
    // From a scan thread, after the result's tracks.
    p.app->services.scan_thread = [](library::ScanJob job, orrisong::Sender<LibraryEvent> events, RepaintCallback) {
        events.send(LibraryEvent::ScanDone{{"/m/a.flac"}, job.id, job.epoch, job.play, 12});
    };
    open_paths(*p.app, {"/lists/big.m3u"}, false);
    p.run_scan();
    p.frame();
    EXPECT_EQ(queue_paths_of(*p.app), std::vector<std::string>{"/m/a.flac"});
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, "Playlist too long: 12 entries left out");

    // From a scan run here because no thread could start, in the interface language.
    p.app->status.reset();
    p.app->language = Language::De;
    p.refused_threads = {"skiffdeck-scan"};
    p.app->services.scan_paths = [](const std::vector<std::string>&) {
        return library::ScanResult{{"/m/b.flac"}, 3};
    };
    open_paths(*p.app, {"/lists/big.m3u"}, false);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, fill_placeholders(TEXTS[Language::De].playlist_cut_short, {{"n", "3"}}));

    // One entry left out is said in the singular.
    p.app->status.reset();
    p.app->language = Language::En;
    p.app->services.scan_paths = [](const std::vector<std::string>&) {
        return library::ScanResult{{"/m/c.flac"}, 1};
    };
    open_paths(*p.app, {"/lists/big.m3u"}, false);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, "Playlist too long: 1 entry left out");

    // A result that left nothing out says nothing.
    p.app->status.reset();
    p.refused_threads.clear();
    p.app->services.scan_thread = [](library::ScanJob job, orrisong::Sender<LibraryEvent> events, RepaintCallback) {
        events.send(LibraryEvent::ScanDone{{"/m/c.flac"}, job.id, job.epoch, job.play});
    };
    open_paths(*p.app, {"/m/c.flac"}, false);
    p.run_scan();
    p.frame();
    EXPECT_FALSE(p.app->status);
}

TEST(AppScans, AppendingWhilePlayingOnlyAppendsAndWhileStoppedStartsTheFirstNewEntry) {
    Player p;
    p.open_now({"/m/1.flac"});
    p.opened_and_playing();
    p.commands();
    p.open_now({"/m/2.flac"});
    EXPECT_TRUE(p.commands().empty());
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Stopped});
    p.frame();
    p.open_now({"/m/3.flac"});
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/3.flac"});
}

TEST(AppClearQueue, ClearingStopsARunningEngineAndStartsNone) {
    Player p;
    clear_queue(*p.app);
    EXPECT_EQ(p.engine_starts, 0);
    p.open_now(kThree);
    p.opened_and_playing();
    p.commands();
    p.app->cover_id = 5;
    clear_queue(*p.app);
    EXPECT_TRUE(p.app->queue.empty());
    EXPECT_FALSE(p.app->current_id || p.app->selection || p.app->track.duration_ms || p.app->cover_id);
    EXPECT_EQ(p.app->state, PlaybackState::Stopped);
    auto commands = p.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].as<EngineCommand::Stop>(), nullptr);
    // The cleared track's end is of an older generation.
    p.engine_says(EngineEvent::TrackEnded{p.app->play_generation - 1});
    p.frame();
    EXPECT_EQ(p.app->state, PlaybackState::Stopped);
}

// ---- Worker answers

TEST(AppLibraryAnswers, MetadataIsMatchedByIdAndDroppedForAnEntryThatHasGone) {
    Player p;
    p.open_now(kThree);
    const uint64_t second = p.app->queue.entries()[1].id;
    library::TrackMeta meta;
    meta.title = "Second";
    meta.duration_ms = 4000;
    p.library_says(LibraryEvent::Metadata{meta, second});
    p.library_says(LibraryEvent::Metadata{meta, 999});
    p.frame();
    EXPECT_EQ(p.app->queue.entries()[1].meta->title, std::optional<std::string>("Second"));
    EXPECT_FALSE(p.app->track.duration_ms);  // not the loaded entry
    EXPECT_FALSE(p.app->queue.entries()[0].meta);
}

TEST(AppLibraryAnswers, CoversAreShownForTheLoadedEntryOnlyAndABadSizeIsRefused) {
    orrisong::log::Capture log;
    Player p;
    p.open_now(kThree);
    const uint64_t first = p.app->queue.entries()[0].id;
    const uint64_t third = p.app->queue.entries()[2].id;

    // Not loaded, not current: dropped, but the matching request is cleared.
    p.app->cover_request_id = third;
    p.library_says(LibraryEvent::Artwork{library::RgbaImage{1, 1, {0, 0, 0, 255}}, third});
    p.frame();
    EXPECT_FALSE(p.app->cover_request_id);
    EXPECT_FALSE(p.app->cover);

    // Pixels that do not match the size: WARN, nothing shown.
    p.library_says(LibraryEvent::Artwork{library::RgbaImage{2, 2, {0, 0, 0, 255}}, first});
    p.frame();
    EXPECT_FALSE(p.app->cover);
    EXPECT_EQ(log.count("cover picture does not match its size, ignored"), 1u);

    p.library_says(LibraryEvent::Artwork{library::RgbaImage{1, 1, {9, 8, 7, 255}}, first});
    p.frame();
    ASSERT_TRUE(p.app->cover);
    EXPECT_EQ(p.app->cover_id, first);
    ASSERT_EQ(p.ctx.uploads().size(), 1u);
    EXPECT_EQ(p.ctx.uploads()[0].name, "skiffdeck-cover");
    // Without a picture the cover goes.
    p.library_says(LibraryEvent::Artwork{std::nullopt, first});
    p.frame();
    EXPECT_FALSE(p.app->cover);
    EXPECT_EQ(p.app->cover_id, first);
}

// ---- Display: spectrum and repaints

TEST(AppRepaints, PlayingAsksThirtyFramesASecondWithTheSpectrumAndFourWithout) {
    for (bool spectrum : {true, false}) {
        Settings settings = Player::quiet_settings();
        settings.show_spectrum = spectrum;
        Player p(settings);
        p.open_now({"/m/1.flac"});
        p.opened_and_playing();
        p.ctx.repaints().clear();
        p.frame();
        EXPECT_EQ(p.ctx.repaints().earliest(), p.ctx.now() + (spectrum ? 33ms : 250ms)) << spectrum;
    }
}

TEST(AppRepaints, WhileNobodySeesThePlayerWindowNothingAnimatesAndTheSpectrumIsNotAnalysed) {
    test_support::TempDir dir;
    const std::string track = dir.file("song.flac");
    test_support::write_text(dir.file("song.lrc"), "[00:00.50]One\n[00:02.50]Two\n");
    Player p;
    p.open_now({track});
    p.opened_and_playing();
    ASSERT_TRUE(p.app->track.lyrics);
    audio::PlaybackShared& shared = *p.engine->shared;
    EXPECT_TRUE(shared.spectrum_enabled.load());

    // Minimized, or covered by other windows: the frame asks for nothing, not even the next lyric.
    for (auto hide : {+[](shell::ViewportInfo& i) { i.minimized = true; i.hidden = true; },
                      +[](shell::ViewportInfo& i) { i.minimized = false; i.hidden = true; }}) {
        hide(p.ctx.viewport(shell::ViewportId::root()).info);
        p.ctx.repaints().clear();
        p.frame();
        EXPECT_EQ(p.ctx.repaints().count(), 0u);
        EXPECT_FALSE(shared.spectrum_enabled.load());
        // A worker's message still gets its frame, which asks for nothing either.
        p.ctx.advance(1s);
        p.frame();
        EXPECT_EQ(p.ctx.repaints().count(), 0u);
    }
    // Seen again: thirty frames a second, and the spectrum analysed.
    auto& info = p.ctx.viewport(shell::ViewportId::root()).info;
    info.minimized = false;
    info.hidden = false;
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_TRUE(shared.spectrum_enabled.load());
    EXPECT_EQ(p.ctx.repaints().earliest(), p.ctx.now() + 33ms);
}

TEST(AppRepaints, WhileTheSettingsTakeTheSpectrumsPlaceItIsNeitherAnalysedNorAnimated) {
    Player p;
    p.open_now({"/m/1.flac"});
    p.opened_and_playing();
    audio::PlaybackShared& shared = *p.engine->shared;
    ASSERT_TRUE(shared.spectrum_enabled.load());
    // Open: four frames a second, as without the spectrum, for the rest of the window.
    apply_action(*p.app, p.ctx, UiAction::ToggleSettings{});
    EXPECT_FALSE(shared.spectrum_enabled.load());
    for (int i = 0; i < 3; ++i) {
        p.ctx.repaints().clear();
        p.frame();
        EXPECT_EQ(p.ctx.repaints().earliest(), p.ctx.now() + 250ms);
        p.ctx.advance(250ms);
    }
    // Closed: the spectrum is analysed and moves again.
    apply_action(*p.app, p.ctx, UiAction::ToggleSettings{});
    EXPECT_TRUE(shared.spectrum_enabled.load());
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_EQ(p.ctx.repaints().earliest(), p.ctx.now() + 33ms);
}

TEST(AppRepaints, AnIdlePlayerAsksNothingAndPausedBarsFallUntilTheySettle) {
    Player p;
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_EQ(p.ctx.repaints().count(), 0u);

    p.open_now({"/m/1.flac"});
    p.opened_and_playing();
    push_bars(p, 0.8f);
    p.ctx.advance(100ms);
    p.frame();
    EXPECT_GT(p.app->spectrum_shown[0], 0.5f);
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Paused});
    int frames = 0;
    while (true) {
        p.ctx.repaints().clear();
        p.ctx.advance(33ms);
        p.frame();
        ++frames;
        if (p.ctx.repaints().count() == 0) break;
        ASSERT_EQ(p.ctx.repaints().earliest(), p.ctx.now() + 33ms);
        ASSERT_LT(frames, 200);
    }
    EXPECT_EQ(p.app->spectrum_shown, (std::array<float, kSpectrumBands>{}));
    EXPECT_GT(frames, 10);  // a fall of 0.16 s time constant takes a while
}

// The shell keeps one repaint deadline, the earliest asked for, and drops it when a frame runs. With
// frames run that way and no input, a status line that came while the bars moved must still go six
// seconds after it came: the frames asked for sooner must not take the place of the one removing it.
TEST(AppRepaints, AStatusThatCameWhileTheBarsMovedStillGoesAfterSixSecondsWithoutInput) {
    Player p;
    p.open_now({"/m/1.flac"});
    p.opened_and_playing();
    push_bars(p, 0.8f);
    p.ctx.advance(100ms);
    p.frame();
    // A later launch hands over a file that is no track; then the user pauses.
    open_paths(*p.app, {"/m/notes.txt"}, false);
    p.run_scan();
    p.ctx.repaints().clear();
    p.frame();
    ASSERT_TRUE(p.app->status.has_value());
    const shell::Instant set_at = p.app->status->set_at;
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Paused});

    // The frames the shell runs from here on: each at the deadline the frames before it left.
    int frames = 0;
    while (const auto deadline = p.ctx.repaints().earliest()) {
        p.ctx.repaints().clear();
        if (*deadline > p.ctx.now()) p.ctx.advance(*deadline - p.ctx.now());
        p.frame();
        ASSERT_LT(++frames, 1000);
    }
    EXPECT_FALSE(p.app->status.has_value());
    EXPECT_GE(p.ctx.now(), set_at + 6s);
    EXPECT_LT(p.ctx.now(), set_at + 6100ms);
    EXPECT_EQ(p.app->spectrum_shown, (std::array<float, kSpectrumBands>{}));
}

TEST(AppRepaints, TheFirstStepAfterALongGapIsCappedAtATenthOfASecond) {
    Player p;
    p.app->spectrum_shown.fill(1.0f);
    p.ctx.advance(60s);
    p.frame();
    EXPECT_NEAR(p.app->spectrum_shown[0], std::exp(-0.1 / 0.16), 1e-5);
}

TEST(AppFrame, AFrameWithEveryChannelEmptyIsCheap) {
    Player p;
    p.open_now(kThree);
    p.opened_and_playing();
    const int frames = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) p.app->logic(p.ctx);
    const auto per_frame = (std::chrono::steady_clock::now() - start) / frames;
    EXPECT_LT(per_frame, 1ms);
}

TEST(AppFrame, TheWindowSizeIsRecordedFromThreeHundredTwentyPointsAndMinimizingFollowsThePlaylist) {
    Settings settings = Player::quiet_settings();
    settings.show_playlist = true;
    Player p(settings);
    auto& info = p.ctx.viewport(shell::ViewportId::root()).info;
    info.inner_rect = shell::Rect{{0, 0}, {319, 154}};
    p.frame();
    EXPECT_EQ(p.app->settings.compact_width, 420.0f);
    info.inner_rect = shell::Rect{{0, 0}, {500, 154}};
    p.frame();
    EXPECT_EQ(p.app->settings.compact_width, 500.0f);
    p.app->settings.expanded = true;
    info.inner_rect = shell::Rect{{0, 0}, {600, 194}};
    p.frame();
    EXPECT_EQ(p.app->settings.expanded_size, (WindowSize{420.0f, 574.0f}));
    info.inner_rect = shell::Rect{{0, 0}, {600, 195}};
    p.frame();
    EXPECT_EQ(p.app->settings.expanded_size, (WindowSize{600.0f, 195.0f}));

    info.minimized = true;
    p.frame();
    const auto playlist = shell::ViewportId::from_name("skiffdeck.playlist");
    ASSERT_EQ(p.ctx.commands_to(playlist).size(), 1u);
    EXPECT_TRUE(std::get<shell::command::Minimized>(p.ctx.commands_to(playlist)[0]).minimized);
}

TEST(AppFrame, TheSavedSizeCutToASmallerScreenStaysSavedAndAnyOtherSizeIsRecorded) {
    const shell::Rect screen{{0, 0}, {1280, 999}};
    struct Case {
        const char* name;
        bool expanded;
        WindowSize saved;     // compact: the width alone
        ImVec2 window;
        WindowSize recorded;
    };
    const Case cases[] = {
        {"expanded, cut both ways", true, {8192, 8192}, {1280, 999}, {8192, 8192}},
        {"expanded, cut in width", true, {8192, 574}, {1280, 574}, {8192, 574}},
        {"expanded, cut within a point", true, {8192, 8192}, {1279.5f, 998.4f}, {8192, 8192}},
        {"expanded, the user's size", true, {8192, 8192}, {1080, 799}, {1080, 799}},
        {"expanded, the user's size as large as the screen", true, {600, 500}, {1280, 999}, {1280, 999}},
        {"compact, cut", false, {4096, kCompactHeight}, {1280, kCompactHeight}, {4096, kCompactHeight}},
        {"compact, the user's width", false, {4096, kCompactHeight}, {900, kCompactHeight}, {900, kCompactHeight}},
        {"compact, cut, the frame after leaving expanded mode", false, {4096, kCompactHeight}, {1280, 999},
         {4096, kCompactHeight}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = Player::quiet_settings();
        settings.expanded = c.expanded;
        if (c.expanded)
            settings.expanded_size = c.saved;
        else
            settings.compact_width = c.saved.width;
        Player p(settings);
        auto& info = p.ctx.viewport(shell::ViewportId::root()).info;
        info.work_area = screen;
        info.inner_rect = shell::Rect{{0, 0}, c.window};
        p.frame();
        if (c.expanded)
            EXPECT_EQ(p.app->settings.expanded_size, c.recorded);
        else
            EXPECT_EQ(p.app->settings.compact_width, c.recorded.width);
    }
}

TEST(AppFrame, ACloseRequestFromOutsideClosesThePlayerWindowOnce) {
    // Made before the App existed (a signal during the start): the first frame closes the window.
    auto early = std::make_shared<CloseRequest>();
    early->request();
    Player first(Player::quiet_settings(), [&](LaunchValues& launch) { launch.close_request = early; });
    first.frame();
    const auto is_close = [](const shell::ViewportCommand& c) { return std::holds_alternative<shell::command::Close>(c); };
    const auto& sent = first.ctx.commands_to(shell::ViewportId::root());
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), is_close), 1);

    // Made while the App runs: it asks for a frame, which closes the window, and only once.
    auto later = std::make_shared<CloseRequest>();
    Player p(Player::quiet_settings(), [&](LaunchValues& launch) { launch.close_request = later; });
    p.frame();
    const auto& commands = p.ctx.commands_to(shell::ViewportId::root());
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), is_close), 0);
    p.ctx.repaints().clear();
    later->request();
    EXPECT_EQ(p.ctx.repaints().count(), 1u);
    p.frame();
    p.frame();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), is_close), 1);
}

TEST(AppFrame, DroppedFilesAreOpenedToPlay) {
    Player p;
    p.ctx.input().dropped_files = {"/m/dropped.flac", ""};
    p.frame();
    p.run_scan();
    p.frame();
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/dropped.flac"});
}

TEST(AppScans, ALargeResultIsAppendedOverSeveralFramesInOrderAndStartsItsFirstTrack) {
    Player p;
    std::vector<std::string> many;
    for (size_t i = 0; i < kAppendsPerFrame * 2 + 5; ++i) many.push_back("/m/" + std::to_string(i) + ".flac");
    open_paths(*p.app, many, true);
    open_paths(*p.app, {"/m/after.flac"}, false);
    p.run_scan();
    p.run_scan();
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_EQ(p.app->queue.size(), kAppendsPerFrame);
    EXPECT_EQ(p.played_paths(), std::vector<std::string>{"/m/0.flac"});
    EXPECT_EQ(p.ctx.repaints().earliest(), p.ctx.now());  // the rest at once
    p.frame();
    p.frame();
    ASSERT_EQ(p.app->queue.size(), many.size() + 1);
    EXPECT_EQ(p.app->queue.entries()[many.size() - 1].path, many.back());
    EXPECT_EQ(p.app->queue.entries()[many.size()].path, "/m/after.flac");
    EXPECT_TRUE(p.played_paths().empty());  // later shares start nothing
    // Clearing drops what was still to come.
    open_paths(*p.app, many, false);
    p.run_scan();
    p.frame();
    clear_queue(*p.app);
    p.frame();
    EXPECT_TRUE(p.app->queue.empty());
}

TEST(AppLibraryAnswers, AFloodOfAnswersIsTakenAShareAFrame) {
    Player p;
    p.open_now({"/m/1.flac"});
    const uint64_t id = p.app->queue.entries()[0].id;
    for (size_t i = 0; i < kLibraryEventsPerFrame + 1; ++i) {
        library::TrackMeta meta;
        meta.title = std::to_string(i);
        p.library_says(LibraryEvent::Metadata{meta, id});
    }
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_EQ(p.app->queue.entries()[0].meta->title, std::to_string(kLibraryEventsPerFrame - 1));
    EXPECT_EQ(p.ctx.repaints().earliest(), p.ctx.now());
    p.frame();
    EXPECT_EQ(p.app->queue.entries()[0].meta->title, std::to_string(kLibraryEventsPerFrame));
}

TEST(AppLibraryAnswers, MetadataIsAskedInQueueOrderWithABoundedNumberUnanswered) {
    Player p;
    std::vector<std::string> paths;
    for (size_t i = 0; i < kMetadataRequestsInFlight * 2 + 100; ++i) paths.push_back("/m/" + std::to_string(i) + ".flac");
    p.open_now(paths, false);
    p.frame();
    p.frame();
    ASSERT_EQ(p.app->queue.size(), paths.size());
    // Entries cleared before they were asked about never are; an entry appended later is, once
    // answers have made room.
    std::vector<library::MetadataRequest> asked;
    size_t unanswered = 0;
    for (int round = 0; round < 20 && p.app->library.metadata_in_flight > 0; ++round) {
        while (auto request = p.metadata_requests->try_recv()) {
            asked.push_back(std::move(*request));
            ++unanswered;
        }
        ASSERT_LE(unanswered, kMetadataRequestsInFlight);
        if (round == 0) {
            EXPECT_EQ(unanswered, kMetadataRequestsInFlight);  // no more than that, however many wait
            clear_queue(*p.app);                               // the answers of these still come
            p.open_now({"/m/later.flac"}, false);
            EXPECT_FALSE(p.metadata_requests->try_recv());     // not while the window is full
        }
        // The worker answers half of what it holds; the App asks about as many more.
        for (size_t i = asked.size() - unanswered, n = (unanswered + 1) / 2; n > 0; ++i, --n, --unanswered)
            p.library_says(LibraryEvent::Metadata{library::TrackMeta{.title = asked[i].path}, asked[i].id});
        p.frame();
    }
    std::vector<std::string> expected(paths.begin(), paths.begin() + kMetadataRequestsInFlight);
    expected.push_back("/m/later.flac");
    std::vector<std::string> asked_paths;
    for (const auto& request : asked) asked_paths.push_back(request.path);
    EXPECT_EQ(asked_paths, expected);
    ASSERT_EQ(p.app->queue.size(), 1u);
    EXPECT_EQ(p.app->queue.entries()[0].id, asked.back().id);
    EXPECT_EQ(p.app->queue.entries()[0].meta->title, "/m/later.flac");
}

TEST(AppLibraryAnswers, ABurstIsTakenInAsFastAsTheFramesTimeAllowsAndInOrder) {
    Player p;
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i) paths.push_back("/m/" + std::to_string(i) + ".flac");
    p.open_now(paths, false);
    ASSERT_EQ(p.app->queue.size(), paths.size());
    for (const auto& entry : p.app->queue.entries()) {
        library::TrackMeta meta;
        meta.title = entry.path;
        p.library_says(LibraryEvent::Metadata{meta, entry.id});
    }
    // The clock moves 0.5 ms at each reading (one every 64 answers): the frame stops taking answers
    // once 4 ms are spent, and asks for the next frame at once.
    p.ctx.tick_on_every_reading(500us);
    p.ctx.repaints().clear();
    p.frame();
    const auto answered = [&] {
        const auto& entries = p.app->queue.entries();
        return size_t(std::find_if(entries.begin(), entries.end(), [](const QueueEntry& e) { return !e.meta; }) -
                      entries.begin());
    };
    const size_t first = answered();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, paths.size());
    ASSERT_TRUE(p.ctx.repaints().earliest());
    EXPECT_LE(*p.ctx.repaints().earliest(), p.ctx.now());
    int frames = 1;
    while (answered() < paths.size() && frames < 100) {
        p.frame();
        ++frames;
    }
    EXPECT_EQ(answered(), paths.size());
    for (const auto& entry : p.app->queue.entries()) EXPECT_EQ(entry.meta->title, entry.path);
}

TEST(AppLyrics, AStartLoadsTheSideCarAndAFrameIsAskedForJustAfterTheNextLine) {
    test_support::TempDir dir;
    const std::string track = dir.file("song.flac");
    const std::string lrc = "[00:01.00]One\n[00:02.50]Two\n";
    test_support::write_file(dir.file("song.lrc"), std::vector<uint8_t>(lrc.begin(), lrc.end()));
    Player p;
    p.open_now({track, "/m/other.flac"});
    ASSERT_TRUE(p.app->track.lyrics);
    p.opened_and_playing();
    p.engine->shared->samples_played = 48000 * 2 * 2;  // 2 s heard
    p.ctx.repaints().clear();
    p.frame();
    const auto asked = p.ctx.repaints().requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), p.ctx.now() + 505ms), asked.end());
    // Another track without a side-car drops them; so does clearing.
    play_index(*p.app, 1, 0, true, false);
    EXPECT_FALSE(p.app->track.lyrics);
    play_index(*p.app, 0, 0, true, false);
    EXPECT_TRUE(p.app->track.lyrics);
    clear_queue(*p.app);
    EXPECT_FALSE(p.app->track.lyrics);
}

// The decoder thread moves to a seek's target without an event. While paused, the frames that the
// key or click gave may all come before that: frames are asked for until the new position, and its
// lyric line, can be drawn, and no longer.
TEST(AppLyrics, APausedSeekIsDrawnOnceTheEngineHasMovedThere) {
    test_support::TempDir dir;
    const std::string track = dir.file("song.flac");
    test_support::write_text(dir.file("song.lrc"), "[00:00.00]Start\n[00:05.00]Five\n[00:20.00]Twenty\n");
    const auto shown_line = [](Player& p) -> std::string {
        const auto line = build_player_view(*p.app, p.ctx.now()).lyric_line;
        return line ? std::string(line->text) : "(none)";
    };
    struct Case {
        const char* name;
        float fraction;
        uint64_t target_ms;
        const char* line;
    };
    // Back to the start: the position counts from 0 before the seek as after it.
    for (const Case& c : {Case{"forward", 0.5f, 20000, "Twenty"}, Case{"back to the start", 0.0f, 0, "Start"}}) {
        SCOPED_TRACE(c.name);
        Player p;
        p.open_now({track});
        p.opened_and_playing(40000);
        audio::PlaybackShared& shared = *p.engine->shared;
        shared.samples_played = 6 * 48000 * 2;  // 6 s heard
        p.engine_says(EngineEvent::StateChanged{PlaybackState::Paused});
        p.frame();
        ASSERT_EQ(shown_line(p), "Five");

        apply_action(*p.app, p.ctx, UiAction::Seek{c.fraction});
        p.ctx.repaints().clear();
        p.frame();  // the engine has not moved yet
        EXPECT_EQ(shown_line(p), "Five");
        ASSERT_TRUE(p.ctx.repaints().earliest()) << "no frame would show the seek";
        EXPECT_LE(*p.ctx.repaints().earliest(), p.ctx.now() + 20ms);

        shared.reset(c.target_ms);
        p.ctx.advance(15ms);
        p.ctx.repaints().clear();
        p.frame();
        EXPECT_EQ(shown_line(p), c.line);
        EXPECT_FALSE(p.ctx.repaints().earliest()) << "paused and shown: nothing more to draw";
    }

    // An engine that never gets there is waited for one second.
    Player p;
    p.open_now({track});
    p.opened_and_playing(40000);
    p.engine_says(EngineEvent::StateChanged{PlaybackState::Paused});
    p.frame();
    apply_action(*p.app, p.ctx, UiAction::Seek{0.5f});
    p.ctx.advance(500ms);
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_TRUE(p.ctx.repaints().earliest());
    p.ctx.advance(501ms);
    p.ctx.repaints().clear();
    p.frame();
    EXPECT_FALSE(p.ctx.repaints().earliest());
}

TEST(AppScans, APlaylistShowsScanningToo) {
    Player p;
    open_paths(*p.app, {"/m/one.flac", "/lists/Mix.M3U8"}, false);
    ASSERT_TRUE(p.app->status);
    EXPECT_EQ(p.app->status->text, TEXTS[Language::En].scanning_folders);
}
