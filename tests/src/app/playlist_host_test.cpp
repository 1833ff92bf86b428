/*
 * Checks how the playlist window keeps its place next to the player and how its reports change the
 * App. The follow tests feed one PlaylistFollow a series of frames, each with the rectangles of
 * both windows, and compare the position that follow_player sends back, if there is one. The state
 * carries over between calls, so the order of frames matters: a sent position has to be reported
 * as reached in a later frame, or the difference reads as the user's own move. The placement test
 * calls fit_playlist directly with fixed rectangles. The PlaylistReport tests pass window reports
 * to a whole App and read the commands recorded by its context.
 */
#include "app/playlist_host.h"

#include <gtest/gtest.h>

#include "src/app/app_player_harness.h"
#include "support/test_support.h"
#include "ui/playlist_window.h"

using namespace skiffdeck;
using app_test::Player;

namespace {

// Has to be built from the same name as the id the commands are sent to. With a different name the
// check for an empty command list would pass without proving anything.
const shell::ViewportId kPlaylist = shell::ViewportId::from_name("skiffdeck.playlist");

// The compact player, 420 × 154. Its anchor is (x + 420, y), and with the default gap of 8 the
// playlist belongs at (x + 428, y).
shell::Rect player_at(float x, float y) { return shell::Rect{ImVec2(x, y), ImVec2(x + 420, y + 154)}; }

// One followed frame: where the player and the playlist are, and what is sent.
struct Frame {
    shell::Rect player;
    ImVec2 playlist;
    bool minimized;
    // Empty when the frame must send nothing. That differs from sending the current position
    // again, which would count as a command.
    std::optional<ImVec2> sent;
    const char* what;
};

// Nothing here moves the playlist: each frame states where it stands, so a test also plays the
// window system's part and can let a window arrive slightly off. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void run_frames(PlaylistFollow& follow, std::initializer_list<Frame> frames) {
    for (const Frame& f : frames) {
        const shell::Rect playlist{f.playlist, ImVec2(f.playlist.x + 340, f.playlist.y + 420)};
        const std::optional<ImVec2> sent = follow_player(follow, f.player, playlist, f.minimized);
        ASSERT_EQ(sent.has_value(), f.sent.has_value()) << f.what;
        if (sent) {
            EXPECT_EQ(sent->x, f.sent->x) << f.what;
            EXPECT_EQ(sent->y, f.sent->y) << f.what;
        }
    }
}

}  // namespace

TEST(PlaylistFollow, FollowsThePlayerAndLearnsTheUsersPlacement) {
    PlaylistFollow follow;
    // The player's anchor (its outer top-right corner) starts at (520, 50).
    run_frames(follow, {
        {player_at(100, 50), ImVec2(528, 50), false, std::nullopt, "opened in place: only the offset is learnt"},
        {player_at(130, 70), ImVec2(528, 50), false, ImVec2(558, 70), "the player moved: the same delta"},
        {player_at(130, 70), ImVec2(559, 71), false, std::nullopt, "arrived within 2: our own move"},
        {player_at(160, 70), ImVec2(559, 71), false, ImVec2(588, 70), "the offset is still (8, 0)"},
        {player_at(160, 70), ImVec2(588, 70), false, std::nullopt, "arrived"},
        {player_at(160, 70), ImVec2(588, 120), false, std::nullopt, "the user drops it 50 lower"},
        {player_at(170, 70), ImVec2(588, 120), false, ImVec2(598, 120), "moves keep (8, 50)"},
    });
    // Only a playlist moved while the player stands still changes the offset. In the last frame
    // the anchor is already at 590 and the playlist still at 588, yet the gap of -2 is not learnt:
    // the place stays 590 + 8 = 598 across and 70 + 50 = 120 down.
    ASSERT_TRUE(follow.offset);
    EXPECT_EQ(follow.offset->x, 8);
    EXPECT_EQ(follow.offset->y, 50);
}

// Without a remembered offset the place is 8 points right of the anchor: 520 + 8 = 528. A window
// at (0, 0) is sent there, while one at (529.5, 51) is off by 1.5 and 1, inside the tolerance of
// 2, and is left alone.
TEST(PlaylistFollow, FirstFollowedFrameSendsOnlyWhenAwayFromThePlace) {
    PlaylistFollow follow;
    run_frames(follow, {{player_at(100, 50), ImVec2(0, 0), false, ImVec2(528, 50), "placed elsewhere"},
                        {player_at(100, 50), ImVec2(528, 50), false, std::nullopt, "arrived"}});
    PlaylistFollow near;
    run_frames(near, {{player_at(100, 50), ImVec2(529.5f, 51), false, std::nullopt, "within 2 points"}});
}

TEST(PlaylistFollow, MinimizedPlayerIsNotFollowed) {
    PlaylistFollow follow;
    run_frames(follow, {
        {player_at(100, 50), ImVec2(528, 50), false, std::nullopt, "placed"},
        {player_at(-32000, -32000), ImVec2(528, 50), false, std::nullopt, "parked far away"},
        {player_at(100, 50), ImVec2(-32000, -32000), false, std::nullopt, "the playlist parked"},
        {player_at(200, 50), ImVec2(528, 50), true, std::nullopt, "the minimized flag"},
    });
    // Forgetting the anchor keeps the jump to or from the parking position from being read as a
    // player move, which would send the playlist thousands of points away.
    EXPECT_FALSE(follow.last_player_anchor);
    // After restoring, the first frame records the anchor only; the next move is followed.
    run_frames(follow, {{player_at(200, 50), ImVec2(528, 50), false, std::nullopt, "restored"},
                        {player_at(210, 50), ImVec2(528, 50), false, ImVec2(638, 50), "moved after restoring"}});
}

TEST(PlaylistFollow, ShownAgainReturnsToTheRememberedOffset) {
    PlaylistFollow follow;
    // Set by hand so that the release below has a flag to clear; in the App a report with the
    // window's rectangle sets it.
    follow.attached = true;
    run_frames(follow, {{player_at(100, 50), ImVec2(528, 50), false, std::nullopt, "first"},
                        {player_at(100, 50), ImVec2(528, 150), false, std::nullopt, "the user's move"}});
    // Clears everything tied to the old window position but keeps the offset, now (8, 100). The
    // replace flag makes the next frame send the playlist to 520 + 8 and 50 + 100, instead of
    // taking the place where the window reopened as the user's choice.
    release_playlist(follow);
    EXPECT_TRUE(follow.replace);
    EXPECT_FALSE(follow.attached || follow.last_player_anchor || follow.last_playlist_pos || follow.sent_playlist_pos);
    run_frames(follow, {{player_at(100, 50), ImVec2(528, 50), false, ImVec2(528, 150), "back at the offset"},
                        {player_at(100, 50), ImVec2(528, 150), false, std::nullopt, "arrived"}});
    EXPECT_FALSE(follow.replace);
    EXPECT_EQ(follow.offset->y, 100);
}

// A 1280 × 1024 screen, and the playlist at its default size.
const shell::Rect kScreen{ImVec2(0, 0), ImVec2(1280, 1024)};
const ImVec2 kPlaylistSize{340, 420};

// The wanted place wins if it is on the screen and clear of the player. Otherwise the order is
// right, left, under and over the player, each with a gap of 8, and as a last resort a place on
// the screen that may cover the player.
TEST(PlaylistPlacement, BesideThePlayerWhereTheScreenHasRoomNeverOverIt) {
    struct Case {
        const char* what;
        shell::Rect player;
        ImVec2 wanted;
        ImVec2 placed;
    };
    const auto player = [](float x0, float y0, float x1, float y1) { return shell::Rect{ImVec2(x0, y0), ImVec2(x1, y1)}; };
    // Worked numbers: on the left, 400 - 8 - 340 = 52. Under the player, 214 + 8 = 222, with x
    // held at 1280 - 340 = 940. A player ending at 714 would put the playlist's bottom at 714 + 8
    // + 420 = 1142, past 1024, so it goes above at 560 - 8 - 420 = 132. Lifting a low one gives
    // 1024 - 420 = 604.
    const Case cases[] = {
        {"room on the right: where it is wanted", player(40, 60, 460, 214), ImVec2(468, 60), ImVec2(468, 60)},
        {"the user's place below the player stays", player(40, 60, 460, 214), ImVec2(468, 300), ImVec2(468, 300)},
        {"widened to the screen's edge: on the left", player(400, 60, 1280, 214), ImVec2(1288, 60), ImVec2(52, 60)},
        {"no room on either side: under it, as far right as the screen lets it", player(40, 60, 1140, 214),
         ImVec2(1148, 60), ImVec2(940, 222)},
        {"under it would leave the screen: over it", player(40, 560, 1140, 714), ImVec2(1148, 560),
         ImVec2(940, 132)},
        {"a wanted place over the player: beside it instead", player(40, 60, 460, 214), ImVec2(300, 100),
         ImVec2(468, 100)},
        {"too low for the screen: beside, lifted onto it", player(40, 800, 460, 954), ImVec2(468, 800),
         ImVec2(468, 604)},
        {"a screen too small for anything: moved onto it", player(0, 0, 1280, 1000), ImVec2(1288, 0), ImVec2(940, 0)},
    };
    for (const Case& c : cases) {
        const ImVec2 placed = fit_playlist(c.wanted, kPlaylistSize, c.player, kScreen);
        EXPECT_EQ(placed.x, c.placed.x) << c.what;
        EXPECT_EQ(placed.y, c.placed.y) << c.what;
    }
    // Without a known screen, where it is wanted.
    const ImVec2 anywhere = fit_playlist(ImVec2(1288, 60), kPlaylistSize, player(180, 60, 1280, 214), std::nullopt);
    // With no screen there is no edge to keep to: 1288 is the player's right edge plus 8, and it
    // stays although it lies beyond the 1280 used elsewhere.
    EXPECT_EQ(anywhere.x, 1288);
}

TEST(PlaylistFollow, WideningThePlayerNeverPushesThePlaylistOffTheScreenOrOverThePlayer) {
    PlaylistFollow follow;
    // The player's left edge stays at 40, so a change of width moves the anchor: 460 at a width of
    // 420, 1140 at 1100.
    const auto frame = [&](float player_width, ImVec2 playlist) {
        const shell::Rect player{ImVec2(40, 60), ImVec2(40 + player_width, 214)};
        const shell::Rect outer{playlist, ImVec2(playlist.x + 340, playlist.y + 420)};
        return follow_player(follow, player, outer, false, kScreen);
    };
    EXPECT_FALSE(frame(420, ImVec2(468, 60))) << "opened beside the player";
    // The wanted x of 1140 + 8 = 1148 would end at 1488, past the screen's 1280, and 40 points on
    // the left are too few for a width of 340. That leaves the place under the player at 214 + 8.
    auto sent = frame(1100, ImVec2(468, 60));
    ASSERT_TRUE(sent) << "widened to 1100";
    EXPECT_EQ(sent->y, 222) << "no room beside: under it";
    EXPECT_EQ(sent->x, 940);
    // Arrival is judged against the position sent, not the wanted one. Taken as a user's move, it
    // would store (940 - 1140, 222 - 60) = (-200, 162) as the offset, and narrowing the player
    // would no longer bring the playlist back.
    EXPECT_FALSE(frame(1100, *sent)) << "arrived: our own move, nothing learnt";
    sent = frame(420, *sent);
    ASSERT_TRUE(sent) << "narrowed again";
    EXPECT_EQ(sent->x, 468) << "back beside the player, at the offset it keeps";
    EXPECT_EQ(sent->y, 60);
    EXPECT_EQ(follow.offset->x, 8);
    EXPECT_EQ(follow.offset->y, 0);
}

// Only the player's height changes (the expanded mode with a short saved size, a drag of its bottom
// edge): its top-right corner stays, yet a playlist under it must stay clear of it. An 800-wide
// player at (200, 100) leaves no room beside it on the 1280-point screen.
TEST(PlaylistFollow, APlayerGrowingOrShrinkingInHeightKeepsItsPlaylistClear) {
    PlaylistFollow follow;
    // The anchor stays at (1000, 100) for each height, so a follow that watched only the anchor
    // would send nothing in the later frames.
    const auto frame = [&](float player_height, ImVec2 playlist) {
        const shell::Rect player{ImVec2(200, 100), ImVec2(1000, 100 + player_height)};
        const shell::Rect outer{playlist, ImVec2(playlist.x + 340, playlist.y + 420)};
        return follow_player(follow, player, outer, false, kScreen);
    };
    // The wanted place (1008, 100) would end at 1348, past the screen, so the playlist goes under
    // the player: 100 + 154 + 8 = 262.
    auto sent = frame(154, ImVec2(1008, 100));
    ASSERT_TRUE(sent) << "opened: under the compact player";
    EXPECT_EQ(sent->x, 940);
    EXPECT_EQ(sent->y, 262);
    EXPECT_FALSE(frame(154, *sent)) << "arrived";
    // The player's bottom is now at 400, over the playlist at 262, so the new place is 400 + 8 =
    // 408. It ends at 828, still on the screen.
    sent = frame(300, *sent);
    ASSERT_TRUE(sent) << "the player grew over the playlist";
    EXPECT_EQ(sent->x, 940);
    EXPECT_EQ(sent->y, 408);
    EXPECT_FALSE(frame(300, *sent)) << "arrived: our own move, nothing learnt";
    sent = frame(154, *sent);
    ASSERT_TRUE(sent) << "the player shrank again";
    EXPECT_EQ(sent->y, 262);
    EXPECT_FALSE(frame(154, *sent));
    // The playlist stands at (-60, 162) from the anchor, but that place was forced by the screen,
    // so the remembered offset is unchanged.
    EXPECT_EQ(follow.offset->x, 8);
    EXPECT_EQ(follow.offset->y, 0);

    // Beside a player with room on its right, a change of height leaves the playlist where it is.
    PlaylistFollow beside;
    const shell::Rect outer{ImVec2(528, 50), ImVec2(868, 470)};
    EXPECT_FALSE(follow_player(beside, player_at(100, 50), outer, false, kScreen));
    // Grown from 154 to 574 points in height with the same top-right corner. The place at (528,
    // 50) is still clear of the player and on the screen, so there is no reason to send anything.
    const shell::Rect taller{ImVec2(100, 50), ImVec2(520, 624)};
    EXPECT_FALSE(follow_player(beside, taller, outer, false, kScreen));
}

// The screens change while the player stays where it is: the screen shrinks from 1280 × 1024 to
// 800 × 600 under a playlist beside the player, or a second monitor on the right, where the user put
// the playlist, is turned off. Either way the playlist comes back to its offset, kept on the
// player's screen and off the player; a work area that only stays the same sends nothing.
TEST(PlaylistFollow, ScreensThatShrinkOrGoPlaceThePlaylistAgainOnThePlayersScreen) {
    const auto outer = [](ImVec2 at) { return shell::Rect{at, ImVec2(at.x + 340, at.y + 420)}; };
    const shell::Rect player = player_at(360, 100);  // anchor (780, 100)
    const shell::Rect small{ImVec2(0, 0), ImVec2(800, 575)};

    PlaylistFollow shrunk;
    EXPECT_FALSE(follow_player(shrunk, player, outer(ImVec2(788, 100)), false, kScreen)) << "beside the player";
    EXPECT_FALSE(follow_player(shrunk, player, outer(ImVec2(788, 100)), false, kScreen)) << "the same screen";
    // At 788 the playlist would end at 1128, past the new edge of 800. On the left there is just
    // room: 360 - 8 - 340 = 12.
    const std::optional<ImVec2> sent = follow_player(shrunk, player, outer(ImVec2(788, 100)), false, small);
    ASSERT_TRUE(sent) << "the screen shrank under the playlist";
    EXPECT_EQ(sent->x, 12) << "no room on the player's right any more: on its left";
    EXPECT_EQ(sent->y, 100);
    EXPECT_FALSE(follow_player(shrunk, player, outer(*sent), false, small)) << "arrived: our own move";
    EXPECT_EQ(shrunk.offset->x, 8) << "the offset stays for a larger screen";
    EXPECT_EQ(shrunk.offset->y, 0);

    // The user put the playlist on the monitor right of the player's; that monitor goes, and no
    // screen shows the playlist any more. The player's screen is unchanged.
    PlaylistFollow gone;
    EXPECT_FALSE(follow_player(gone, player, outer(ImVec2(788, 100)), false, kScreen));
    // A place outside the given screen is accepted as the user's choice, since another monitor may
    // show it. The offset becomes 1500 - 780 = 720.
    EXPECT_FALSE(follow_player(gone, player, outer(ImVec2(1500, 100)), false, kScreen)) << "the user's move";
    EXPECT_EQ(gone.offset->x, 720);
    // The last argument says that no screen shows the playlist. Neither window nor the player's
    // screen has changed since the frame before, so this flag alone causes the new placement. The
    // remembered 720 does not fit on the player's screen, and the place beside the player, 780 +
    // 8, is used.
    const std::optional<ImVec2> back = follow_player(gone, player, outer(ImVec2(1500, 100)), false, kScreen, true);
    ASSERT_TRUE(back) << "on no screen";
    EXPECT_EQ(back->x, 788) << "beside the player, on its screen";
    EXPECT_EQ(back->y, 100);
    EXPECT_FALSE(follow_player(gone, player, outer(*back), false, kScreen)) << "arrived";
}

TEST(PlaylistHost, ViewportDescription) {
    const shell::ViewportBuilder b = playlist_viewport(ImVec2(528, 50), ImVec2(340, 420));
    EXPECT_EQ(b.title, "Playlist \xC2\xB7 Orrisong Skiffdeck");
    EXPECT_EQ(b.app_id, "app.orrisong.skiffdeck");
    // Stops before the optionals are read below.
    ASSERT_TRUE(b.position && b.inner_size && b.min_inner_size);
    EXPECT_EQ(b.position->x, 528);
    EXPECT_EQ(b.inner_size->y, 420);
    EXPECT_EQ(b.min_inner_size->x, 240);
    EXPECT_EQ(b.min_inner_size->y, 160);
    EXPECT_FALSE(b.decorations || b.taskbar);
    EXPECT_TRUE(b.drag_and_drop && b.utility);
    // Without a position to give, the field stays empty; it does not turn into a place such as (0,
    // 0).
    EXPECT_FALSE(playlist_viewport(std::nullopt, ImVec2(340, 420)).position);
}

class PlaylistReport : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before the variable is replaced, because setenv may invalidate the
        // pointer that getenv returned.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_config_ = saved;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        // Built only after the variable points to the temporary directory, so settings loaded or
        // saved during a test do not touch the user's own.
        p_ = std::make_unique<Player>();
        p_->app->settings.show_playlist = true;
        // Following needs the player's rectangle. This one puts the anchor at (520, 50) and the
        // playlist's place at (528, 50).
        p_->ctx.viewport(shell::ViewportId::root()).info.outer_rect = player_at(100, 50);
    }
    void TearDown() override {
        // The player goes first, while the variable still names the temporary directory, so its
        // destruction cannot reach the user's settings either.
        p_.reset();
        if (saved_config_)
            ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    App& app() { return *p_->app; }
    std::vector<shell::ViewportCommand> commands() { return p_->ctx.commands_to(kPlaylist); }

    test_support::TempDir config_;
    std::optional<std::string> saved_config_;
    std::unique_ptr<Player> p_;
};

TEST_F(PlaylistReport, SizeIsStoredOnlyFromTheSmallestSizeOn) {
    ui::PlaylistWindowReport report;
    // One side below the minimum of 240 × 160 rejects the whole size: the valid height of 500 is
    // not stored either, and the default 340 × 420 stays. Exactly the minimum is accepted.
    report.inner_size = ImVec2(239, 500);
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_EQ(app().settings.playlist_size, (WindowSize{340, 420}));
    report.inner_size = ImVec2(240, 160);
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_EQ(app().settings.playlist_size, (WindowSize{240, 160}));
}

TEST_F(PlaylistReport, TheSavedSizeCutToASmallerScreenStaysSavedAndTheUsersSizeIsStored) {
    app().settings.playlist_size = WindowSize{4096, 4096};
    // The saved 4096 × 4096 cut to this area is 1280 × 999. A report of just that size is the cut
    // one and not a choice, so storing it would lose the larger size for a bigger screen. 1080 ×
    // 799 differs from the cut, so the user chose it.
    p_->ctx.viewport(kPlaylist).info.work_area = shell::Rect{ImVec2(0, 0), ImVec2(1280, 999)};
    ui::PlaylistWindowReport report;
    report.inner_size = ImVec2(1280, 999);
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_EQ(app().settings.playlist_size, (WindowSize{4096, 4096}));
    report.inner_size = ImVec2(1080, 799);
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_EQ(app().settings.playlist_size, (WindowSize{1080, 799}));
}

TEST_F(PlaylistReport, CloseRequestHidesAndSavesAtOnce) {
    ui::PlaylistWindowReport report;
    report.close_requested = true;
    // The rectangle would normally attach the playlist and send it beside the player. It is given
    // here to prove that a close request ends the handling before that.
    report.outer_rect = shell::Rect{ImVec2(0, 0), ImVec2(340, 420)};
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_FALSE(app().settings.show_playlist);
    // Reads the settings back from disk, so the save must have happened within the call, not at a
    // later frame.
    EXPECT_FALSE(load_settings().show_playlist);
    EXPECT_FALSE(app().playlist_follow.attached) << "nothing else in that frame";
    EXPECT_TRUE(commands().empty());
}

TEST_F(PlaylistReport, WithItsRectangleThePlaylistIsAttachedAndSentBesideThePlayer) {
    ui::PlaylistWindowReport report;
    report.outer_rect = shell::Rect{ImVec2(0, 0), ImVec2(340, 420)};
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_TRUE(app().playlist_follow.attached);
    const std::vector<shell::ViewportCommand> sent = commands();
    // Checked before the first command is read. One report must give one move, and get_if returns
    // null if that command is of another kind.
    ASSERT_EQ(sent.size(), 1u);
    const auto* moved = std::get_if<shell::command::OuterPosition>(&sent[0]);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->position.x, 528);
    EXPECT_EQ(moved->position.y, 50);

    // Hidden: the follow memory is released, the offset kept.
    app().settings.show_playlist = false;
    std::vector<UiAction> actions;
    // With the setting off, this call releases the follow state, so that showing the window again
    // returns it to its offset.
    show_playlist_window(app(), p_->ctx, actions);
    EXPECT_FALSE(app().playlist_follow.attached);
    EXPECT_TRUE(app().playlist_follow.replace);
    EXPECT_TRUE(app().playlist_follow.offset);
    EXPECT_FALSE(p_->ctx.viewport(kPlaylist).builder) << "no window described while hidden";
}

TEST_F(PlaylistReport, DroppedFilesAreOpenedToPlay) {
    ui::PlaylistWindowReport report;
    report.dropped_paths = {"/music/a.flac", "/music/b.flac"};
    apply_playlist_report(app(), p_->ctx, report);
    // Both paths go into one scan, which the harness holds back. The queue is checked only after
    // run_scan() has done the work and frame() has let the App take the result.
    ASSERT_EQ(p_->scans.size(), 1u);
    p_->run_scan();
    p_->frame();
    ASSERT_EQ(app().queue.size(), 2u);
    EXPECT_EQ(app().queue.entries()[0].path, "/music/a.flac");
}
