#include "app/playlist_host.h"

#include <gtest/gtest.h>

#include "src/app/app_player_harness.h"
#include "support/test_support.h"
#include "ui/playlist_window.h"

using namespace skiffdeck;
using app_test::Player;

namespace {

const shell::ViewportId kPlaylist = shell::ViewportId::from_name("skiffdeck.playlist");

shell::Rect player_at(float x, float y) { return shell::Rect{ImVec2(x, y), ImVec2(x + 420, y + 154)}; }

// One followed frame: where the player and the playlist are, and what is sent.
struct Frame {
    shell::Rect player;
    ImVec2 playlist;
    bool minimized;
    std::optional<ImVec2> sent;
    const char* what;
};

void run_frames(PlaylistFollow& follow, std::initializer_list<Frame> frames) {
    for (const Frame& f : frames) {
        const std::optional<ImVec2> sent = follow_player(follow, f.player, f.playlist, f.minimized);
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
    ASSERT_TRUE(follow.offset);
    EXPECT_EQ(follow.offset->x, 8);
    EXPECT_EQ(follow.offset->y, 50);
}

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
    EXPECT_FALSE(follow.last_player_anchor);
    // After restoring, the first frame records the anchor only; the next move is followed.
    run_frames(follow, {{player_at(200, 50), ImVec2(528, 50), false, std::nullopt, "restored"},
                        {player_at(210, 50), ImVec2(528, 50), false, ImVec2(638, 50), "moved after restoring"}});
}

TEST(PlaylistFollow, ShownAgainReturnsToTheRememberedOffset) {
    PlaylistFollow follow;
    follow.attached = true;
    run_frames(follow, {{player_at(100, 50), ImVec2(528, 50), false, std::nullopt, "first"},
                        {player_at(100, 50), ImVec2(528, 150), false, std::nullopt, "the user's move"}});
    release_playlist(follow);
    EXPECT_TRUE(follow.replace);
    EXPECT_FALSE(follow.attached || follow.last_player_anchor || follow.last_playlist_pos || follow.sent_playlist_pos);
    run_frames(follow, {{player_at(100, 50), ImVec2(528, 50), false, ImVec2(528, 150), "back at the offset"},
                        {player_at(100, 50), ImVec2(528, 150), false, std::nullopt, "arrived"}});
    EXPECT_FALSE(follow.replace);
    EXPECT_EQ(follow.offset->y, 100);
}

TEST(PlaylistHost, ViewportDescription) {
    const shell::ViewportBuilder b = playlist_viewport(ImVec2(528, 50), ImVec2(340, 420));
    EXPECT_EQ(b.title, "Playlist \xC2\xB7 Orrisong Skiffdeck");
    EXPECT_EQ(b.app_id, "app.orrisong.skiffdeck");
    ASSERT_TRUE(b.position && b.inner_size && b.min_inner_size);
    EXPECT_EQ(b.position->x, 528);
    EXPECT_EQ(b.inner_size->y, 420);
    EXPECT_EQ(b.min_inner_size->x, 240);
    EXPECT_EQ(b.min_inner_size->y, 160);
    EXPECT_FALSE(b.decorations || b.taskbar);
    EXPECT_TRUE(b.drag_and_drop && b.utility);
    EXPECT_FALSE(playlist_viewport(std::nullopt, ImVec2(340, 420)).position);
}

class PlaylistReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_config_ = saved;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        p_ = std::make_unique<Player>();
        p_->app->settings.show_playlist = true;
        p_->ctx.viewport(shell::ViewportId::root()).info.outer_rect = player_at(100, 50);
    }
    void TearDown() override {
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
    report.inner_size = ImVec2(239, 500);
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_EQ(app().settings.playlist_size, (WindowSize{340, 420}));
    report.inner_size = ImVec2(240, 160);
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_EQ(app().settings.playlist_size, (WindowSize{240, 160}));
}

TEST_F(PlaylistReport, CloseRequestHidesAndSavesAtOnce) {
    ui::PlaylistWindowReport report;
    report.close_requested = true;
    report.outer_rect = shell::Rect{ImVec2(0, 0), ImVec2(340, 420)};
    apply_playlist_report(app(), p_->ctx, report);
    EXPECT_FALSE(app().settings.show_playlist);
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
    ASSERT_EQ(sent.size(), 1u);
    const auto* moved = std::get_if<shell::command::OuterPosition>(&sent[0]);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->position.x, 528);
    EXPECT_EQ(moved->position.y, 50);

    // Hidden: the follow memory is released, the offset kept.
    app().settings.show_playlist = false;
    std::vector<UiAction> actions;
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
    ASSERT_EQ(p_->scans.size(), 1u);
    p_->run_scan();
    p_->frame();
    ASSERT_EQ(app().queue.size(), 2u);
    EXPECT_EQ(app().queue.entries()[0].path, "/music/a.flac");
}
