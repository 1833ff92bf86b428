// apply_action and the keyboard shortcuts, on the fake clock with the fake engine: what each action
// changes in the App, what it sends the engine, what it saves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/actions.h"
#include "common/log.h"
#include "desktop/integration.h"
#include "src/app/app_player_harness.h"
#include "support/test_support.h"
#include "texts/texts.h"

using namespace app_test;
using audio::EngineCommand;
using audio::EngineEvent;
using audio::PlaybackState;
using shell::Key;
using shell::Modifiers;

namespace {

// Three entries give a middle one, with an entry to step to on either side.
const std::vector<std::string> kThree{"/m/1.flac", "/m/2.flac", "/m/3.flac"};

// The kind of each command, as a short name.
std::vector<std::string> kinds(const std::vector<EngineCommand>& commands) {
    // The names stand in the order of the alternatives in the EngineCommand variant, because
    // index() picks them; a new alternative needs its name at the same place here.
    static const char* const kNames[] = {"Play", "Pause", "Resume", "Stop", "Seek", "SetVolume", "Shutdown"};
    std::vector<std::string> out;
    for (const auto& c : commands) out.emplace_back(kNames[c.value.index()]);
    return out;
}

// A player whose settings file lives in a folder of its own, so that saves can be read back.
class Actions : public ::testing::Test {
protected:
    // The variable has to point at the temporary folder before the Player is made, so that the
    // settings are read from and written to that folder from the start.
    void SetUp() override {
        // Kept as a copy, because the pointer from getenv may no longer hold once setenv changes
        // the variable.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_config_ = saved;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        p_ = std::make_unique<Player>();
    }
    void TearDown() override {
        // The Player goes while the variable still names the temporary folder, so nothing it might
        // write on its way out can reach the user's own settings.
        p_.reset();
        // A variable that was not set before is removed again, since an empty value is not the
        // same as none.
        if (saved_config_) ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
    }

    // Runs one action at once, outside any frame. Its changes to the App can be checked right
    // after, while a change that the engine has to report is not there yet.
    void apply(UiAction action) { apply_action(*p_->app, p_->ctx, std::move(action)); }
    Player& p() { return *p_; }
    App& app() { return *p_->app; }
    // Reads the settings file anew, so it shows what an action wrote and not what app().settings
    // holds in memory.
    static Settings saved() { return load_settings(); }

    // Declared before p_: members are destroyed in reverse order, so the folder outlives the
    // Player.
    test_support::TempDir config_;
    // Empty when the variable was not set before the test.
    std::optional<std::string> saved_config_;
    std::unique_ptr<Player> p_;
};

TEST_F(Actions, PlayPauseFollowsThePlaybackState) {
    // Stopped with nothing current: the first entry by Queue::next.
    p().open_now(kThree, false);
    // The queue was filled without playing, so nothing is current and the engine has no track to
    // resume.
    apply(UiAction::PlayPause{});
    // Reading the played paths also empties the list of commands, which is why the next check
    // finds Pause alone.
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/1.flac"});
    p().opened_and_playing();

    apply(UiAction::PlayPause{});
    EXPECT_EQ(kinds(p().commands()), std::vector<std::string>{"Pause"});
    EXPECT_EQ(app().state, PlaybackState::Playing);  // the engine reports the change

    // No event comes from the fake engine here, so the test puts the App in the paused state
    // itself. It clears play_when_ready as well, to show that the action sets it again.
    app().state = PlaybackState::Paused;
    app().play_when_ready = false;
    apply(UiAction::PlayPause{});
    EXPECT_EQ(kinds(p().commands()), std::vector<std::string>{"Resume"});
    EXPECT_TRUE(app().play_when_ready);

    // Stopped with a current entry: that entry again, from the start.
    app().state = PlaybackState::Stopped;
    apply(UiAction::PlayPause{});
    auto commands = p().commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].as<EngineCommand::Play>()->request.path, "/m/1.flac");
    EXPECT_EQ(commands[0].as<EngineCommand::Play>()->request.start_ms, 0u);
}

TEST_F(Actions, PlayPauseOnAnEmptyQueueDoesNothing) {
    apply(UiAction::PlayPause{});
    // The engine is started on demand, so an action with nothing to play must not open an audio
    // device.
    EXPECT_EQ(p().engine_starts, 0);
    EXPECT_EQ(app().state, PlaybackState::Stopped);
}

TEST_F(Actions, StopAdvancesTheGenerationEvenWithoutAnEngine) {
    p().open_now(kThree);
    p().opened_and_playing();
    // Takes the Play of open_now out of the list, so that the check after the action sees only
    // what the action sent.
    p().commands();
    app().track.seek_preview = 0.3f;
    // Engine events carry the generation of the play they belong to. A stop that moves the number
    // on sets late events of the stopped track apart from those of the next one.
    const uint64_t generation = app().play_generation;
    apply(UiAction::Stop{});
    EXPECT_EQ(kinds(p().commands()), std::vector<std::string>{"Stop"});
    EXPECT_EQ(app().play_generation, generation + 1);
    EXPECT_EQ(app().state, PlaybackState::Stopped);
    EXPECT_FALSE(app().track.seek_preview);

    // Without an engine, and with a new one unable to start, no command can be sent. The App's own
    // state must still change, so the generation goes up by one for each of the two stops.
    app().engine.reset();
    p().engine_failure = "no default audio output device";
    apply(UiAction::Stop{});
    EXPECT_EQ(app().play_generation, generation + 2);
    EXPECT_EQ(app().state, PlaybackState::Stopped);
}

TEST_F(Actions, NextPlaysTheNextEntryOrEnds) {
    p().open_now(kThree);
    p().opened_and_playing();
    p().commands();
    apply(UiAction::Next{});
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/2.flac"});
    apply(UiAction::Next{});
    // Takes out the Play of the third entry, so that the next check sees only what follows it.
    p().commands();
    const uint64_t generation = app().play_generation;
    apply(UiAction::Next{});  // past the last entry
    EXPECT_EQ(kinds(p().commands()), std::vector<std::string>{"Stop"});
    EXPECT_EQ(app().state, PlaybackState::Ended);
    // Running past the end keeps the generation, unlike the Stop action, which advances it, though
    // the engine gets a Stop in both cases.
    EXPECT_EQ(app().play_generation, generation);
}

TEST_F(Actions, PreviousGoesBackAtThreeSecondsAndRestartsPastThem) {
    struct Case {
        uint64_t position_ms;
        const char* expected;
    };
    // The limit itself still goes back: at 3000 ms the entry before index 1 plays, and one
    // millisecond later index 1 starts again.
    for (const Case& c : {Case{3000, "/m/1.flac"}, Case{3001, "/m/2.flac"}}) {
        SCOPED_TRACE(c.position_ms);
        // Each case has its own Player in place of the fixture's, so that queue, position and
        // commands of the first case don't reach the second.
        Player p;
        p.open_now(kThree);
        play_index(*p.app, 1, 0, true, false);
        p.opened_and_playing(10000);
        // With no samples played, the position is the base alone, exact to the millisecond.
        p.engine->shared->position_base_ms = c.position_ms;
        p.engine->shared->samples_played = 0;
        p.commands();
        apply_action(*p.app, p.ctx, UiAction::Previous{});
        auto commands = p.commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].as<EngineCommand::Play>()->request.path, c.expected);
    }
}

// From index 2 at 1000 ms, the first press goes to index 1. That track starts at 0 ms, again
// within the limit of three seconds, so the second press goes on to index 0.
TEST_F(Actions, PreviousPressedTwiceWhileATrackOpensStepsBackTwice) {
    p().open_now(kThree);
    play_index(app(), 2, 0, true, false);
    p().opened_and_playing(10000);
    p().engine->shared->position_base_ms = 1000;
    p().commands();
    apply(UiAction::Previous{});
    apply(UiAction::Previous{});  // the second compares the start position of the track still opening
    EXPECT_EQ(p().played_paths(), (std::vector<std::string>{"/m/2.flac", "/m/1.flac"}));
}

TEST_F(Actions, PreviousOnTheFirstEntryRestartsItAndWithoutAnyEntryDoesNothing) {
    apply(UiAction::Previous{});
    EXPECT_EQ(p().engine_starts, 0);
    p().open_now(kThree);
    p().commands();
    // There is no entry before the first, so it plays again instead of the press being lost.
    apply(UiAction::Previous{});
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/1.flac"});
}

TEST_F(Actions, SeekTakesAFractionOfTheDuration) {
    p().open_now(kThree);
    p().opened_and_playing(200000);
    p().commands();
    struct Case {
        float fraction;
        uint64_t target;
    };
    // The fraction is held between 0 and 1 and then multiplied by 200000 ms: 0.5 gives 100000, 2.0
    // and infinity give the end, and -1.0 and NaN give the start.
    for (const Case& c : {Case{1.0f, 200000}, Case{0.5f, 100000}, Case{2.0f, 200000}, Case{-1.0f, 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0},
                          Case{std::numeric_limits<float>::infinity(), 200000}}) {
        SCOPED_TRACE(c.fraction);
        // Set again for each case, so that the check shows this very seek dropping the preview.
        app().track.seek_preview = 0.25f;
        apply(UiAction::Seek{c.fraction});
        EXPECT_FALSE(app().track.seek_preview);
        auto commands = p().commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].as<EngineCommand::Seek>()->position_ms, c.target);
    }
}

TEST_F(Actions, SeekWhileStoppedStartsTheCurrentEntryThereAndWithoutDurationOnlyClearsThePreview) {
    p().open_now(kThree);
    p().opened_and_playing(200000);
    apply(UiAction::Stop{});
    p().commands();
    // The duration is set by hand, so that the fraction has something to be taken of while nothing
    // plays: 0.5 of 200000 ms is 100000 ms.
    app().track.duration_ms = 200000;
    apply(UiAction::Seek{0.5f});
    auto commands = p().commands();
    // A stopped engine has no track to seek in, so the seek becomes a Play that starts at the
    // target.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].as<EngineCommand::Play>()->request.start_ms, 100000u);
    EXPECT_TRUE(commands[0].as<EngineCommand::Play>()->request.play);

    // A fraction of an unknown duration is no position, so no command may go out. The preview
    // still has to go, or the display would stay at a place that was never reached.
    app().track.duration_ms.reset();
    app().track.seek_preview = 0.5f;
    apply(UiAction::Seek{0.5f});
    EXPECT_FALSE(app().track.seek_preview);
    EXPECT_TRUE(p().commands().empty());
}

TEST_F(Actions, ASeekWhileANewTrackOpensBecomesItsStartPosition) {
    p().open_now(kThree);
    p().opened_and_playing(200000);
    // The engine has not reported this track as open, so the App still counts it as opening when
    // the seek comes.
    play_index(app(), 1, 0, true, false);
    app().track.duration_ms = 200000;
    p().commands();
    apply(UiAction::Seek{0.25f});
    // 0.25 of 200000 ms. Until the track is open the App shows this pending start as the current
    // position, rather than one that belongs to the track before.
    EXPECT_EQ(app().pending_start_ms, 50000u);
    EXPECT_EQ(current_position_ms(app()), 50000u);
    // The engine gets a Seek for the track it is already opening, not a second Play.
    EXPECT_EQ(kinds(p().commands()), std::vector<std::string>{"Seek"});
}

TEST_F(Actions, SeekPreviewOnlyShowsThePosition) {
    p().open_now(kThree);
    p().commands();
    // The preview is kept as the fraction it was given and read by the display alone; the engine
    // hears of it only through a Seek.
    apply(UiAction::SeekPreview{0.75f});
    EXPECT_EQ(app().track.seek_preview, std::optional<float>(0.75f));
    EXPECT_TRUE(p().commands().empty());
}

TEST_F(Actions, VolumeIsClampedAndAValueThatIsNotFiniteChangesNothing) {
    app().settings.volume = 0.5f;
    apply(UiAction::SetVolume{0.7f});  // no engine: stored, nothing started
    EXPECT_EQ(app().settings.volume, 0.7f);
    EXPECT_EQ(p().engine_starts, 0);

    // From here on there is an engine, so an accepted volume also gives a command. Before, the
    // value was only stored, because a volume change must not start an engine.
    ASSERT_NE(ensure_engine(app()), nullptr);
    // Infinity is refused here and not held at the limit, unlike in a seek, where it means the end
    // of the track.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        apply(UiAction::SetVolume{bad});
        EXPECT_EQ(app().settings.volume, 0.7f);
        EXPECT_TRUE(p().commands().empty());
    }
    apply(UiAction::SetVolume{1.05f});
    EXPECT_EQ(app().settings.volume, 1.0f);
    apply(UiAction::SetVolume{-0.2f});
    EXPECT_EQ(app().settings.volume, 0.0f);
    auto commands = p().commands();
    // One command for each of the two finite values. They carry the clamped volume, so the engine
    // and the settings agree.
    ASSERT_EQ(kinds(commands), (std::vector<std::string>{"SetVolume", "SetVolume"}));
    EXPECT_EQ(commands[0].as<EngineCommand::SetVolume>()->volume, 1.0f);
    EXPECT_EQ(commands[1].as<EngineCommand::SetVolume>()->volume, 0.0f);
    EXPECT_EQ(saved().volume, Settings().volume);  // the volume is not saved by the action
}

TEST_F(Actions, ArtworkModeResizesTheWindowAndSaves) {
    app().settings.compact_width = 500.0f;
    app().settings.expanded_size = WindowSize{420.0f, 574.0f};
    apply(UiAction::ToggleArtwork{});
    EXPECT_TRUE(app().settings.expanded);
    // The width goes from 420 to the compact 500 and the height grows by the same 80 points, from
    // 574 to 654.
    EXPECT_EQ(app().settings.expanded_size, (WindowSize{500.0f, 654.0f}));
    // Other commands may go to the window as well, so the whole list is searched for its size.
    bool resized = false;
    for (const auto& c : p().ctx.commands_to(shell::ViewportId::root()))
        if (auto* size = std::get_if<shell::command::InnerSize>(&c)) resized = size->size.x == 500.0f && size->size.y == 654.0f;
    EXPECT_TRUE(resized);
    EXPECT_TRUE(saved().expanded);

    // A width within 1 point of the compact one keeps the expanded size.
    apply(UiAction::ToggleArtwork{});
    // The window is compact again here. 500.5 lies half a point from the compact width, so the
    // next switch leaves the height of 900 as it was.
    app().settings.expanded_size = WindowSize{500.5f, 900.0f};
    apply(UiAction::ToggleArtwork{});
    EXPECT_EQ(app().settings.expanded_size, (WindowSize{500.5f, 900.0f}));
}

TEST_F(Actions, ThePlaylistOpensBesideThePlayerAndKeepsItsFirstPlacement) {
    auto& root = p().ctx.viewport(shell::ViewportId::root());
    root.info.outer_rect = shell::Rect{ImVec2(100, 50), ImVec2(520, 230)};
    apply(UiAction::TogglePlaylist{});
    EXPECT_TRUE(app().settings.show_playlist);
    ASSERT_TRUE(app().playlist_placement);
    // The right edge of the player at 520 plus a gap of 8 points; the top edges are level at 50.
    EXPECT_EQ(app().playlist_placement->x, 528.0f);
    EXPECT_EQ(app().playlist_placement->y, 50.0f);
    EXPECT_TRUE(saved().show_playlist);

    apply(UiAction::HidePlaylist{});
    EXPECT_FALSE(app().settings.show_playlist);
    EXPECT_FALSE(saved().show_playlist);
    // The player has moved, so a placement made anew would give x = 10 + 8 = 18. The 528 below
    // shows that the first one is kept.
    root.info.outer_rect = shell::Rect{ImVec2(0, 0), ImVec2(10, 10)};
    apply(UiAction::TogglePlaylist{});
    EXPECT_EQ(app().playlist_placement->x, 528.0f);

    // Without a known rectangle no placement is made.
    Player other;
    // Some window systems do not tell a window its place, so the rectangle can be missing.
    other.ctx.viewport(shell::ViewportId::root()).info.outer_rect.reset();
    apply_action(*other.app, other.ctx, UiAction::TogglePlaylist{});
    EXPECT_FALSE(other.app->playlist_placement);
}

TEST_F(Actions, TheSpectrumSwitchReachesTheEngineAndDropsItsFrames) {
    ASSERT_NE(ensure_engine(app()), nullptr);
    auto shared = p().engine->shared;
    {
        // The frames are shared with the engine, hence the lock. The inner block gives it back
        // before the action runs, because the action clears the same frames.
        std::lock_guard lock(shared->spectrum.mutex);
        shared->spectrum.push(audio::SpectrumFrame{});
    }
    // Both arrays start away from zero, so that the zeros found afterwards must come from the
    // action. Without that reset the last bars would stay on screen while the spectrum is off.
    app().spectrum_shown.fill(0.5f);
    app().spectrum_target.fill(0.5f);
    apply(UiAction::ToggleSpectrum{});
    EXPECT_FALSE(app().settings.show_spectrum);
    EXPECT_FALSE(shared->spectrum_enabled.load());
    EXPECT_TRUE(shared->spectrum.entries.empty());
    EXPECT_EQ(app().spectrum_shown[31], 0.0f);
    EXPECT_EQ(app().spectrum_target[0], 0.0f);
    EXPECT_FALSE(saved().show_spectrum);
}

TEST_F(Actions, MinimizeTakesThePlaylistAlongOnlyWhenItIsShown) {
    const auto playlist = shell::ViewportId::from_name("skiffdeck.playlist");
    apply(UiAction::Minimize{});
    EXPECT_EQ(p().ctx.commands_to(shell::ViewportId::root()).size(), 1u);
    // The playlist is hidden, so the action must not even make its viewport known to the context.
    EXPECT_FALSE(p().ctx.has_viewport(playlist));
    // Set directly and not through TogglePlaylist, so that Minimize is the only action that can
    // have sent the playlist a command.
    app().settings.show_playlist = true;
    apply(UiAction::Minimize{});
    ASSERT_EQ(p().ctx.commands_to(playlist).size(), 1u);
    EXPECT_TRUE(std::get<shell::command::Minimized>(p().ctx.commands_to(playlist)[0]).minimized);

    apply(UiAction::Close{});
    // The list keeps the commands of the earlier actions, so the close is looked for at its end.
    EXPECT_TRUE(std::holds_alternative<shell::command::Close>(p().ctx.commands_to(shell::ViewportId::root()).back()));
}

TEST_F(Actions, ThePinIsSavedAndAppliedInPlace) {
    apply(UiAction::ToggleAlwaysOnTop{});
    EXPECT_TRUE(app().settings.always_on_top);
    EXPECT_TRUE(saved().always_on_top);
    const auto& commands = p().ctx.commands_to(shell::ViewportId::root());
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(std::get<shell::command::Level>(commands.back()).level, shell::WindowLevel::AlwaysOnTop);
    // The level changes by a command to the open window; the player does not have to start again
    // for it.
    EXPECT_FALSE(app().restarting);
    apply(UiAction::ToggleAlwaysOnTop{});
    EXPECT_FALSE(saved().always_on_top);
    EXPECT_EQ(std::get<shell::command::Level>(p().ctx.commands_to(shell::ViewportId::root()).back()).level,
              shell::WindowLevel::Normal);
}

TEST_F(Actions, RepeatCyclesShuffleTogglesAndBothAreSaved) {
    // The order from the default, Off: three presses go round once and end where they began.
    const RepeatMode expected[] = {RepeatMode::All, RepeatMode::One, RepeatMode::Off};
    for (RepeatMode mode : expected) {
        apply(UiAction::CycleRepeat{});
        EXPECT_EQ(app().settings.repeat, mode);
        // The settings and the queue each hold the mode. The queue's decides what plays next and
        // the settings' is what gets saved, so an action has to change both.
        EXPECT_EQ(app().queue.repeat(), mode);
        EXPECT_EQ(saved().repeat, mode);
    }
    apply(UiAction::ToggleShuffle{});
    EXPECT_TRUE(app().queue.shuffle());
    EXPECT_TRUE(saved().shuffle);
    apply(UiAction::ToggleSettings{});
    EXPECT_TRUE(app().settings_open);
}

TEST_F(Actions, SelectionAndIndicesThatNoLongerExistChangeNothing) {
    p().open_now(kThree);
    p().commands();
    apply(UiAction::Select{2});
    EXPECT_EQ(app().selection, std::optional<size_t>(2));
    // An index beyond the rows clears the selection; keeping row 2 would leave a row marked that
    // was not the one asked for.
    apply(UiAction::Select{7});
    EXPECT_FALSE(app().selection);
    apply(UiAction::Select{std::nullopt});
    EXPECT_FALSE(app().selection);

    const uint64_t generation = app().play_generation;
    // Index 3 is one past the last of three rows, the nearest index that must be refused.
    apply(UiAction::PlayIndex{3});
    apply(UiAction::Remove{3});
    // Nothing is selected at this point, so there is no row to remove.
    apply(UiAction::RemoveSelected{});
    EXPECT_EQ(app().queue.size(), 3u);
    // An unchanged generation shows that none of the three actions stopped or started a track,
    // beside the empty command list.
    EXPECT_EQ(app().play_generation, generation);
    EXPECT_TRUE(p().commands().empty());

    apply(UiAction::PlayIndex{2});
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/3.flac"});
}

TEST_F(Actions, RemovingThePlayingRowStopsItAndNextPlaysTheRowThatFollowed) {
    p().open_now(kThree);
    p().opened_and_playing();
    p().commands();
    // The selected row is also the one that plays, so removing it touches the selection, the queue
    // and the engine at once.
    app().selection = 0;
    const uint64_t generation = app().play_generation;
    apply(UiAction::RemoveSelected{});
    EXPECT_EQ(kinds(p().commands()), std::vector<std::string>{"Stop"});
    EXPECT_EQ(app().play_generation, generation + 1);
    EXPECT_EQ(app().state, PlaybackState::Stopped);
    // With its row gone, no entry is loaded: the id and the duration go too, so that nothing of
    // the removed track is still shown.
    EXPECT_FALSE(app().current_id);
    EXPECT_FALSE(app().track.duration_ms);
    EXPECT_EQ(app().selection, std::optional<size_t>(0));  // the row that took its place
    // The queue now holds 2.flac and 3.flac. A plain step on from index 0 would skip to 3.flac, so
    // the queue has to know that the row now at that index has not been played.
    apply(UiAction::Next{});
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/2.flac"});
}

TEST_F(Actions, TheSelectionFollowsItsRow) {
    struct Case {
        size_t selected;
        size_t removed;
        std::optional<size_t> after;
    };
    // Removing row 0 moves the selected row 2 up to 1, and removing a row below changes nothing.
    // When the selected row goes, its index stays for the row that moves up, unless it was the
    // last, where no row is left at that index.
    for (const Case& c : {Case{2, 0, 1}, Case{0, 2, 0}, Case{1, 1, 1}, Case{2, 2, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.selected << " " << c.removed);
        Player p;
        // Filled without playing, so that no current entry plays a part in the removal.
        p.open_now(kThree, false);
        p.app->selection = c.selected;
        apply_action(*p.app, p.ctx, UiAction::Remove{c.removed});
        EXPECT_EQ(p.app->selection, c.after);
        EXPECT_EQ(p.app->queue.size(), 2u);
    }
}

TEST_F(Actions, RemovingTheLastCurrentEntryMakesTheNewLastOneCurrentAndTheOnlyOneLeavesNone) {
    p().open_now(kThree);
    play_index(app(), 2, 0, true, false);
    apply(UiAction::Remove{2});
    // Two rows are left, so index 2 no longer exists and the current entry falls back to 1. The
    // selection is cleared in the same situation.
    EXPECT_EQ(app().queue.current(), std::optional<size_t>(1));
    apply(UiAction::ClearPlaylist{});
    EXPECT_TRUE(app().queue.empty());
    EXPECT_EQ(app().state, PlaybackState::Stopped);
    p().open_now({"/m/only.flac"});
    // No row is left to fall back to, so the queue has no current entry.
    apply(UiAction::Remove{0});
    EXPECT_FALSE(app().queue.current());
}

TEST_F(Actions, QueuePathsAreMadeAbsoluteWithoutTouchingTheFiles) {
    app().queue.append("relative/song.flac");
    // Joined to the working directory, an empty path would name that folder, so it has to stay
    // empty.
    app().queue.append("");
    app().queue.append("/abs/song.flac");
    const auto paths = queue_paths(app());
    ASSERT_EQ(paths.size(), 3u);
    // The path is joined to the working directory as text, with no look at the disk, so an entry
    // whose file is gone or on a drive that is not mounted keeps its path.
    EXPECT_EQ(paths[0], (std::filesystem::current_path() / "relative/song.flac").string());
    EXPECT_EQ(paths[1], "");
    EXPECT_EQ(paths[2], "/abs/song.flac");
}

TEST_F(Actions, TheLanguageIsStoredCanonicallyAndTheLabelsRefreshInTheBackground) {
    struct Case {
        const char* code;
        const char* stored;
    };
    // Codes are compared without regard to case and stored in one spelling, so "zh-cn" and "ZH-CN"
    // both give "zh-CN". An unknown code such as "xx" is stored just as "auto" is.
    for (const Case& c : {Case{"zh-cn", "zh-CN"}, Case{"ZH-CN", "zh-CN"}, Case{"fr", "fr"}, Case{"auto", ""},
                          Case{"", ""}, Case{"xx", ""}}) {
        SCOPED_TRACE(c.code);
        std::vector<std::string> threads;
        // Records the request and drops the work, so that no thread runs during the test; the
        // empty Status reports a successful start.
        app().services.spawn_thread = [&threads](orrisong::ThreadGroup&, std::string name, std::function<void()>) -> orrisong::Status {
            threads.push_back(name);
            return {};
        };
        apply(UiAction::SetLanguage{c.code});
        EXPECT_EQ(app().settings.language, c.stored);
        EXPECT_EQ(saved().language, c.stored);
        // The setting keeps the choice, while the App holds the language it resolves to, the one
        // the texts are taken from.
        EXPECT_EQ(app().language, resolve_language(c.stored));
        // The list is new for each case, so each change starts exactly one refresh, even the
        // second one, which stores the same "zh-CN" as the first.
        EXPECT_EQ(threads, std::vector<std::string>{""});
    }
}

TEST_F(Actions, SwitchingUpdateChecksOffDropsTheReadyPackage) {
    app().ready_update = update::UpdateStatus::Ready{"1.7.0", "/cache/p.deb", update::InstallKind{update::InstallKind::Elsewhere{}}};
    // Switching the checks on must leave a package that is already waiting alone; only switching
    // them off drops it.
    apply(UiAction::SetCheckUpdates{true});
    EXPECT_TRUE(app().ready_update);
    EXPECT_TRUE(saved().check_updates);
    apply(UiAction::SetCheckUpdates{false});
    EXPECT_FALSE(app().ready_update);
    EXPECT_FALSE(saved().check_updates);
}

// The open-files dialog through the App's seam.
TEST_F(Actions, TheOpenFilesDialogAsksForAudioAndAppendsWhatWasChosen) {
    std::vector<sys::FileDialogRequest> asked;
    // The Result says whether the dialog could run, and the optional inside it whether the user
    // chose anything. An empty optional is a cancelled dialog.
    std::optional<std::vector<std::string>> answer = std::vector<std::string>{"/m/a.flac", "/m/b.flac"};
    app().services.open_files_dialog = [&](const sys::FileDialogRequest& request)
        -> orrisong::Result<std::optional<std::vector<std::string>>> {
        asked.push_back(request);
        return answer;
    };
    apply(UiAction::OpenFiles{});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Open audio files");
    EXPECT_EQ(asked[0].filter_name, "Audio");
    // Compared with the order included. The list takes in the playlist files m3u and m3u8, which
    // can be chosen like audio files.
    EXPECT_EQ(asked[0].extensions,
              (std::vector<std::string>{"mp3", "flac", "wav", "aiff", "aif", "ogg", "oga", "opus", "m4a", "mp4", "aac",
                                        "wv", "ape", "dsf", "dff", "m3u", "m3u8"}));
    // The chosen paths are not put in the queue at once: they go through a scan, and the next
    // frame takes its result. Both steps are needed before the queue can be checked.
    p().run_scan();
    p().frame();
    EXPECT_EQ(app().queue.size(), 2u);
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/a.flac"});

    // Cancelled: nothing. A dialog that cannot start: nothing, and a warning. No dialog program:
    // the status line says which to install, in the interface's language.
    answer.reset();
    apply(UiAction::OpenFiles{});
    EXPECT_TRUE(p().scans.empty());
    orrisong::log::Capture log;
    // The seam below holds this string by reference, so a text assigned later changes the error
    // without setting the seam again.
    std::string failure = "Permission denied (os error 13)";
    app().services.open_files_dialog = [&](const sys::FileDialogRequest&)
        -> orrisong::Result<std::optional<std::vector<std::string>>> { return orrisong::fail(failure); };
    // A status that is already there shows that an ordinary failure goes to the log and leaves the
    // line alone.
    set_status(app(), "earlier");
    apply(UiAction::OpenFiles{});
    EXPECT_TRUE(p().scans.empty());
    EXPECT_EQ(log.count("open-files dialog unavailable", kAppTarget), 1u);
    EXPECT_EQ(app().status->text, "earlier");
    // The text of the error is what tells a missing dialog program from other failures; this one
    // the user can mend, so it is shown.
    failure = std::string(sys::kNoDialogProgram);
    for (Language language : {Language::En, Language::De}) {
        // The language changes between two otherwise equal attempts, so the text must be looked up
        // when the failure happens.
        app().language = language;
        apply(UiAction::OpenFiles{});
        ASSERT_TRUE(app().status);
        EXPECT_EQ(app().status->text, TEXTS[language].no_file_dialog);
    }
    EXPECT_EQ(TEXTS[Language::En].no_file_dialog, "Install zenity or kdialog to choose files here");
}

// A termination signal while the dialog is open: the dialog is told to close, so that the frame ends
// and the next one closes the window with its save.
TEST_F(Actions, ACloseRequestClosesTheOpenFilesDialog) {
    // One answer of while_open for each of the three dialogs opened below.
    std::vector<bool> keep_open;
    app().services.open_files_dialog = [&](const sys::FileDialogRequest& request)
        -> orrisong::Result<std::optional<std::vector<std::string>>> {
        // A dialog calls while_open again and again as it waits, and false tells it to close. The
        // fake asks once and then returns as if cancelled.
        keep_open.push_back(request.while_open());
        return std::optional<std::vector<std::string>>();
    };
    // This first dialog opens while the App has no close_request object at all, which has to count
    // as no request.
    apply(UiAction::OpenFiles{});
    app().close_request = std::make_shared<CloseRequest>();
    apply(UiAction::OpenFiles{});
    app().close_request->request();
    apply(UiAction::OpenFiles{});
    EXPECT_EQ(keep_open, (std::vector<bool>{true, true, false}));
}

// A track that ends while the dialog is open is followed by the next one then, not once the dialog
// closes: the engine's events are taken while the frame waits.
TEST_F(Actions, ATrackEndingWhileTheOpenFilesDialogIsOpenIsFollowedByTheNext) {
    p().open_now({"/m/a.flac", "/m/b.flac"});
    p().opened_and_playing();
    // Also takes the first Play out of the list, so that only the Play of the second entry can be
    // found later.
    EXPECT_EQ(p().played_paths(), std::vector<std::string>{"/m/a.flac"});
    std::vector<std::string> played_while_open;
    app().services.open_files_dialog = [&](const sys::FileDialogRequest& request)
        -> orrisong::Result<std::optional<std::vector<std::string>>> {
        EXPECT_TRUE(request.while_open());
        // The event carries the current generation, which marks it as belonging to the track that
        // is playing.
        p().engine_says(EngineEvent::TrackEnded{app().play_generation});
        // This second call is the one that takes the event and starts the next track; the first
        // ran before the event was there.
        EXPECT_TRUE(request.while_open());
        // Read inside the dialog on purpose: after it has closed, a Play would no longer show that
        // the track changed during the wait.
        played_while_open = p().played_paths();
        return std::optional<std::vector<std::string>>();
    };
    apply(UiAction::OpenFiles{});
    EXPECT_EQ(played_while_open, std::vector<std::string>{"/m/b.flac"});
    EXPECT_EQ(app().queue.current(), std::optional<size_t>(1));
}

// The hand-off to the main application, through a recording seam.
class HandOffAction : public Actions {
protected:
    void SetUp() override {
        // The base has to run first, because it makes the Player whose service is replaced here.
        Actions::SetUp();
        app().services.hand_off = [this](const std::string& exe, const orrisong::handoff::HandoffState& state) {
            // Recorded even when the hand-off is to fail, so a test can tell a failed attempt from
            // none.
            handed.emplace_back(exe, state);
            return failure ? orrisong::Status(orrisong::fail(*failure)) : orrisong::Status();
        };
    }
    std::vector<std::pair<std::string, orrisong::handoff::HandoffState>> handed;
    // The error the seam returns; empty means that the hand-off succeeds.
    std::optional<std::string> failure;
};

TEST_F(HandOffAction, NothingHappensBeforeTheLookupEndsWithoutAnApplicationOrWithAnEmptyQueue) {
    orrisong::log::Capture log;
    p().open_now(kThree);
    apply(UiAction::ContinueInMainApp{});  // lookup still running
    Player none;
    // The lookup has ended and found no application, which differs from the case above, where it
    // has no answer yet.
    none.app->main_app->set(std::nullopt);
    apply_action(*none.app, none.ctx, UiAction::ContinueInMainApp{});
    // Now the application is known, so the emptied queue is the only thing that holds the hand-off
    // back.
    app().main_app->set("/opt/Orrisong/orrisong");
    apply(UiAction::ClearPlaylist{});
    apply(UiAction::ContinueInMainApp{});
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(log.count("handed over to Orrisong"), 0u);
    EXPECT_EQ(log.count("handing over to Orrisong failed"), 0u);
    EXPECT_FALSE(app().status);
    // The player must stay open when nothing was handed over, or the user would be left with
    // neither program.
    for (const auto& command : p().ctx.commands_to(shell::ViewportId::root()))
        EXPECT_FALSE(std::holds_alternative<shell::command::Close>(command));
}

TEST_F(HandOffAction, TheQueueAndPositionAreHandedOverAndThePlayerCloses) {
    struct Case {
        PlaybackState state;
        bool play_when_ready;
        uint64_t position_ms;
        bool playing;
    };
    // A loading track is handed over at its start position, and plays if it was meant to play once
    // ready. A stopped one gives 0 ms, although the engine's counters still say 61500.
    for (const Case& c : {Case{PlaybackState::Playing, true, 61500, true}, Case{PlaybackState::Paused, false, 61500, false},
                          Case{PlaybackState::Loading, false, 30000, false}, Case{PlaybackState::Loading, true, 30000, true},
                          Case{PlaybackState::Stopped, false, 0, false}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        orrisong::log::Capture log;
        Player p;
        // This Player is made for the case and does not have the seam from SetUp, so it gets its
        // own, which writes to the same list.
        p.app->services.hand_off = [this](const std::string& exe, const orrisong::handoff::HandoffState& state) {
            handed.emplace_back(exe, state);
            return orrisong::Status();
        };
        p.app->main_app->set("/opt/Orrisong/orrisong");
        p.open_now(kThree);
        if (c.state == PlaybackState::Loading) {
            // Nothing reports the track as open, so it stays loading with 30000 ms as its start.
            play_index(*p.app, 1, 30000, c.play_when_ready, false);
        } else {
            play_index(*p.app, 1, 0, true, false);
            p.opened_and_playing(100000);
            p.engine->shared->position_base_ms = 61500;
            // Set last, because opened_and_playing leaves the state at Playing; the position above
            // stays the same for each state.
            p.app->state = c.state;
        }
        p.commands();
        // The list belongs to the fixture and still holds what the case before handed over.
        handed.clear();
        apply_action(*p.app, p.ctx, UiAction::ContinueInMainApp{});
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].first, "/opt/Orrisong/orrisong");
        const auto& state = handed[0].second;
        EXPECT_EQ(state.version, 1u);
        EXPECT_EQ(state.paths, kThree);
        // The index counts from 0, like the queue's, so 1 is the second path.
        EXPECT_EQ(state.index, 1u);
        EXPECT_EQ(state.position_ms, c.position_ms);
        EXPECT_EQ(state.playing, c.playing);
        // The player stops its own sound, so that the two programs don't play the same track at
        // once.
        EXPECT_EQ(kinds(p.commands()), std::vector<std::string>{"Stop"});
        EXPECT_TRUE(std::holds_alternative<shell::command::Close>(p.ctx.commands_to(shell::ViewportId::root()).back()));
        auto info = log.find("handed over to Orrisong", kAppTarget);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].field("position_ms"), std::to_string(c.position_ms));
    }
}

TEST_F(HandOffAction, AFailedHandOffIsShownAndThePlayerGoesOn) {
    orrisong::log::Capture log;
    app().main_app->set("/opt/Orrisong/orrisong");
    p().open_now(kThree);
    p().opened_and_playing();
    p().commands();
    // Set only after playback has begun, so that the hand-off is the one step that fails.
    failure = "No such file or directory (os error 2)";
    apply(UiAction::ContinueInMainApp{});
    ASSERT_TRUE(app().status);
    EXPECT_EQ(app().status->text, "Cannot open Orrisong: No such file or directory (os error 2)");
    auto errors = log.find("handing over to Orrisong failed", kAppTarget);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].field("exe"), "/opt/Orrisong/orrisong");
    // No Stop has gone out, so the hand-off comes before the stop: a failure finds the music still
    // playing.
    EXPECT_TRUE(p().commands().empty());
    EXPECT_EQ(app().state, PlaybackState::Playing);
}

// ---- Keyboard shortcuts

std::vector<UiAction> keys_to_actions(const std::vector<shell::KeyPress>& presses, KeyboardSnapshot snapshot = {}) {
    shell::KeyQueue keys;
    for (const auto& press : presses) keys.push(press);
    std::vector<UiAction> out;
    keyboard_actions(keys, snapshot, out);
    return out;
}

shell::KeyPress press(Key key, Modifiers modifiers = {}) { return shell::KeyPress{key, modifiers, false}; }
// The values follow the order of the fields in Modifiers, ctrl first and shift second.
Modifiers ctrl() { return Modifiers{true, false, false, false}; }
Modifiers shift() { return Modifiers{false, true, false, false}; }

TEST(KeyboardShortcuts, EachKeyGivesItsAction) {
    struct Case {
        Key key;
        Modifiers modifiers;
        // Empty for a key that, with these modifiers, must give no action.
        std::optional<UiAction> action;
    };
    const Case cases[] = {
        {Key::Space, {}, UiAction::PlayPause{}},
        {Key::N, {}, UiAction::Next{}},
        {Key::N, shift(), UiAction::Next{}},
        {Key::N, ctrl(), std::nullopt},
        {Key::P, {}, UiAction::Previous{}},
        {Key::L, {}, UiAction::TogglePlaylist{}},
        {Key::S, {}, UiAction::ToggleSpectrum{}},
        {Key::A, {}, UiAction::ToggleArtwork{}},
        {Key::T, {}, UiAction::ToggleAlwaysOnTop{}},
        {Key::R, {}, UiAction::CycleRepeat{}},
        {Key::H, {}, UiAction::ToggleShuffle{}},
        {Key::O, ctrl(), UiAction::OpenFiles{}},
        {Key::O, {}, std::nullopt},
        {Key::Q, {}, std::nullopt},
        {Key::ArrowUp, {}, UiAction::SetVolume{0.55f}},
        {Key::ArrowDown, {}, UiAction::SetVolume{0.45f}},
        {Key::ArrowRight, {}, UiAction::Seek{15000.0f / 100000.0f}},
        {Key::ArrowRight, shift(), UiAction::Seek{40000.0f / 100000.0f}},
        {Key::ArrowLeft, {}, UiAction::Seek{5000.0f / 100000.0f}},
        {Key::ArrowLeft, shift(), UiAction::Seek{0.0f}},
        {Key::ArrowLeft, ctrl(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.key) << " ctrl " << c.modifiers.ctrl);
        // The track is 100000 ms long and stands at 10000. An arrow moves 5000 ms, to 15000 or
        // 5000, and with Shift 30000 ms, to 40000, or to 0 where 10000 - 30000 would fall below
        // the start. The volume moves from 0.5 in steps of 0.05.
        const auto out = keys_to_actions({press(c.key, c.modifiers)}, KeyboardSnapshot{100000, 10000, 0.5f});
        if (c.action) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0], *c.action);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(KeyboardShortcuts, ArrowSeeksStayInsideTheTrack) {
    // 3000 + 5000 lies past the end, so the target is held at 4999, one millisecond short of it:
    // the key alone does not end the track.
    EXPECT_EQ(keys_to_actions({press(Key::ArrowRight)}, {5000, 3000, 1.0f}), std::vector<UiAction>{UiAction::Seek{4999.0f / 5000.0f}});
    EXPECT_EQ(keys_to_actions({press(Key::ArrowLeft)}, {5000, 3000, 1.0f}), std::vector<UiAction>{UiAction::Seek{0.0f}});
    // Without a duration, or with one of zero, there is nothing to divide by, so the fraction is
    // 0. Applying such a seek only clears the preview when the duration is unknown.
    EXPECT_EQ(keys_to_actions({press(Key::ArrowRight)}, {std::nullopt, 3000, 1.0f}), std::vector<UiAction>{UiAction::Seek{0.0f}});
    EXPECT_EQ(keys_to_actions({press(Key::ArrowRight)}, {0, 3000, 1.0f}), std::vector<UiAction>{UiAction::Seek{0.0f}});
    // The position plus 5000 would wrap past the largest value here; the check asks only that one
    // action still comes out.
    EXPECT_EQ(keys_to_actions({press(Key::ArrowRight)}, {UINT64_MAX, UINT64_MAX - 10, 1.0f}).size(), 1u);
    // The table does not clamp the volume, so 1.05 comes out; applying SetVolume brings it down to
    // 1.
    EXPECT_EQ(keys_to_actions({press(Key::ArrowUp)}, {std::nullopt, 0, 1.0f}), std::vector<UiAction>{UiAction::SetVolume{1.05f}});
}

TEST(KeyboardShortcuts, AKeyPressedTwiceInAFrameActsOnceAndTheActionsKeepTheTableOrder) {
    // Pressed in the order H, Space, Space, N. Space gives one action, for two would start and
    // pause again in the same frame, and Shuffle comes last although its key came first.
    const auto out = keys_to_actions({press(Key::H), press(Key::Space), press(Key::Space, shell::Modifiers{}), press(Key::N)});
    EXPECT_EQ(out, (std::vector<UiAction>{UiAction::PlayPause{}, UiAction::Next{}, UiAction::ToggleShuffle{}}));

    // Matched presses are taken out; others stay for the widgets.
    shell::KeyQueue keys;
    keys.push(press(Key::Space));
    keys.push(press(Key::Enter));
    std::vector<UiAction> actions;
    keyboard_actions(keys, {}, actions);
    ASSERT_EQ(keys.presses().size(), 1u);
    EXPECT_EQ(keys.presses()[0].key, Key::Enter);
}

TEST_F(Actions, TheFrameAppliesThePlayerWindowsShortcuts) {
    p().open_now(kThree);
    p().opened_and_playing(100000);
    p().commands();
    p().ctx.input().keys.push(press(Key::Space));
    p().ctx.input().keys.push(press(Key::ArrowUp));
    // Set after the keys were queued but before the frame, which reads the volume only when it
    // handles them: 0.5 + 0.05.
    app().settings.volume = 0.5f;
    p().frame();
    auto commands = p().commands();
    EXPECT_EQ(kinds(commands), (std::vector<std::string>{"Pause", "SetVolume"}));
    EXPECT_FLOAT_EQ(app().settings.volume, 0.55f);
}

// An arrow seek is a fraction of the track loaded when the key was read. Pressed in the frame that
// also changes the track (N and the right arrow within one frame), it must not carry the new track
// to that fraction: near the old track's end that played the new one for a moment only and went on
// to the one after it. Pressed beside a key that keeps the track, it still seeks.
TEST_F(Actions, AnArrowSeekInTheFrameOfATrackChangeStaysWithTheTrackItWasFor) {
    struct Case {
        Key other;
        std::vector<std::string> kinds;
        std::string path;       // of the loaded entry afterwards
        uint64_t position_ms;   // where it plays from
    };
    // With N the seek is dropped and 2.flac plays from 0. With Space both act, and the seek goes
    // from 10000 to 15000 ms, which is 0.75 of the track.
    for (const Case& c : {Case{Key::N, {"Play"}, "/m/2.flac", 0}, Case{Key::Space, {"Pause", "Seek"}, "/m/1.flac", 15000}}) {
        SCOPED_TRACE(static_cast<int>(c.other));
        // The old Player goes before the new one is made, so that there are never two at once on
        // the same settings folder.
        p_.reset();
        p_ = std::make_unique<Player>();
        p().open_now(kThree);
        library::TrackMeta meta;
        meta.duration_ms = 20000;
        // The first two entries get a known duration, the one N changes to included. Without it a
        // seek in the new track would have no effect anyway, and the case would prove nothing.
        for (size_t i = 0; i < 2; ++i) p().library_says(library::LibraryEvent::Metadata{meta, app().queue.entries()[i].id});
        p().opened_and_playing(20000);
        app().engine->shared()->position_base_ms.store(10000);
        p().commands();

        p().ctx.input().keys.push(press(c.other));
        p().ctx.input().keys.push(press(Key::ArrowRight));
        p().frame();
        const auto commands = p().commands();
        EXPECT_EQ(kinds(commands), c.kinds);
        EXPECT_EQ(p().current_path(), c.path);
        if (c.other == Key::N) {
            // Carried over, the fraction 0.75 would have put the new track at 15000 ms; the start
            // and the shown position must both be 0.
            EXPECT_EQ(commands.at(0).as<EngineCommand::Play>()->request.start_ms, c.position_ms);
            EXPECT_EQ(current_position_ms(app()), c.position_ms);
        } else {
            EXPECT_EQ(commands.at(1).as<EngineCommand::Seek>()->position_ms, c.position_ms);
        }
    }
}

}  // namespace
