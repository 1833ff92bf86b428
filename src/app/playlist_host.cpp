#include "app/playlist_host.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/actions.h"
#include "app/app.h"
#include "app/open_paths.h"
#include "common/log.h"
#include "desktop/app_identity.h"
#include "texts/texts.h"
#include "ui/playlist_rows.h"
#include "ui/playlist_window.h"

namespace skiffdeck {
namespace {

namespace log = orrisong::log;
constexpr std::string_view kPlatformTarget = "orrisong_skiffdeck::platform";

bool same_point(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

bool same_rect(const shell::Rect& a, const shell::Rect& b) { return same_point(a.min, b.min) && same_point(a.max, b.max); }

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// On this platform the shell makes the playlist the player's transient window when it creates it
// (WM_TRANSIENT_FOR, no taskbar entry): the window manager keeps it above the player and minimizes
// it along. What is left here is the record that it happened.
void attach(PlaylistFollow& follow) {
    if (follow.attached) return;
    follow.attached = true;
    log::debug(kPlatformTarget, "playlist window attached to the player");
}

// The characters of the rows just built are baked into the font atlas in the next frame's logic.
void note_shown_rows(App& app, ui::RowRange rows) {
    if (!app.fonts) return;
    const std::vector<QueueEntry>& entries = app.queue.entries();
    for (size_t i = rows.first; i < rows.end && i < entries.size(); ++i) {
        app.fonts->note_text(ui::row_title(entries[i]));
        app.fonts->note_text(ui::row_second_line(entries[i]));
    }
    if (app.fonts->has_pending() && app.ctx) app.ctx->request_repaint();
}

}  // namespace

ImVec2 fit_playlist(ImVec2 wanted, ImVec2 size, const shell::Rect& player, const std::optional<shell::Rect>& screen) {
    if (!screen) return wanted;
    const shell::Rect& s = *screen;
    // A coordinate of the playlist's near edge kept within [low, high], or at `low` when the screen
    // is smaller than the playlist.
    const auto clamp = [](float v, float low, float high) { return high < low ? low : std::clamp(v, low, high); };
    const auto fits = [&](ImVec2 p) {
        const bool on_screen = p.x >= s.min.x && p.y >= s.min.y && p.x + size.x <= s.max.x && p.y + size.y <= s.max.y;
        const bool clear = p.x >= player.max.x || p.x + size.x <= player.min.x || p.y >= player.max.y ||
                           p.y + size.y <= player.min.y;
        return on_screen && clear;
    };
    if (fits(wanted)) return wanted;
    const float y = clamp(wanted.y, s.min.y, s.max.y - size.y);
    const float x = clamp(wanted.x, s.min.x, s.max.x - size.x);
    const ImVec2 places[] = {
        {player.max.x + kPlaylistGap, y},           // right of the player
        {player.min.x - kPlaylistGap - size.x, y},  // left of it
        {x, player.max.y + kPlaylistGap},           // under it
        {x, player.min.y - kPlaylistGap - size.y},  // over it
    };
    for (const ImVec2& place : places)
        if (fits(place)) return place;
    return ImVec2(x, y);
}

std::optional<ImVec2> follow_player(PlaylistFollow& follow, const shell::Rect& player_outer,
                                    const shell::Rect& playlist_outer, bool minimized,
                                    const std::optional<shell::Rect>& screen, bool playlist_off_screen) {
    const ImVec2 anchor(player_outer.max.x, player_outer.min.y);
    const ImVec2 p = playlist_outer.min;
    std::optional<ImVec2> send;
    const auto send_to = [&](ImVec2 target) {
        send = target;
        follow.sent_playlist_pos = target;
    };
    // Where the offset puts the playlist, kept on the screen and off the player.
    const auto place = [&](ImVec2 offset) {
        return fit_playlist(add(anchor, offset), playlist_outer.size(), player_outer, screen);
    };

    // 1. A minimized player, or a window parked far outside the screen: nothing is followed.
    if (player_outer.min.x < kParkedBeyond || minimized || p.x < kParkedBeyond) {
        follow.last_player_anchor.reset();
        follow.last_player_size.reset();
        return std::nullopt;
    }
    const ImVec2 player_size = player_outer.size();
    if (follow.offset && follow.last_player_anchor && !same_point(*follow.last_player_anchor, anchor)) {
        // 2. The player moved (or changed its width): the playlist goes along.
        send_to(place(*follow.offset));
    } else if (follow.offset && follow.last_player_size && !same_point(*follow.last_player_size, player_size)) {
        // The player changed its height only (the expanded mode, its bottom edge dragged): a playlist
        // placed under it would be covered by a taller player, or left far below a shorter one.
        const ImVec2 target = place(*follow.offset);
        if (distance(p, target) > kFollowTolerance) send_to(target);
    } else if (follow.offset && (playlist_off_screen || (follow.last_screen && screen &&
                                                         !same_rect(*follow.last_screen, *screen)))) {
        // The screens changed under a player that stayed where it was: a playlist on screen space
        // that went away would stay there, out of sight.
        const ImVec2 target = place(*follow.offset);
        if (distance(p, target) > kFollowTolerance) send_to(target);
    } else if (!follow.offset) {
        // 3. The first followed frame: beside the player's right edge.
        follow.offset = ImVec2(kPlaylistGap, 0);
        const ImVec2 target = place(*follow.offset);
        if (distance(p, target) > kFollowTolerance) send_to(target);
    } else if (follow.replace) {
        // 4. Shown again: back where it was relative to the player.
        follow.replace = false;
        const ImVec2 target = place(*follow.offset);
        if (distance(p, target) > kFollowTolerance) send_to(target);
    } else if (!follow.last_playlist_pos || !same_point(*follow.last_playlist_pos, p)) {
        // 5. The playlist moved: by our own command when it arrived near the position sent, else by
        //    the user, whose placement becomes the new offset.
        const std::optional<ImVec2> sent = follow.sent_playlist_pos;
        follow.sent_playlist_pos.reset();
        if (!sent || distance(p, *sent) > kFollowTolerance) follow.offset = ImVec2(p.x - anchor.x, p.y - anchor.y);
    }
    // 6.
    follow.last_player_anchor = anchor;
    follow.last_player_size = player_size;
    follow.last_playlist_pos = p;
    follow.last_screen = screen;
    return send;
}

void release_playlist(PlaylistFollow& follow) {
    if (!follow.attached) return;
    follow.attached = false;
    follow.replace = true;
    follow.last_player_anchor.reset();
    follow.last_player_size.reset();
    follow.last_playlist_pos.reset();
    follow.sent_playlist_pos.reset();
    follow.last_screen.reset();
}

shell::ViewportBuilder playlist_viewport(std::optional<ImVec2> placement, ImVec2 size) {
    shell::ViewportBuilder builder;
    builder.title = std::string(kPlaylistTitle);
    builder.app_id = std::string(kApplicationId);
    builder.position = placement;
    builder.inner_size = size;
    builder.min_inner_size = kPlaylistMinSize;
    builder.decorations = false;
    builder.drag_and_drop = true;
    builder.taskbar = false;
    builder.utility = true;
    return builder;
}

void apply_playlist_report(App& app, shell::UiContext& ctx, const ui::PlaylistWindowReport& report) {
    if (report.inner_size) {
        const ImVec2 size = *report.inner_size;
        const ImVec2 saved(app.settings.playlist_size.width, app.settings.playlist_size.height);
        const std::optional<shell::ViewportInfo> playlist =
            ctx.viewport_info(shell::ViewportId::from_name(kPlaylistViewportName));
        const bool cut = playlist && is_saved_size_cut_to_screen(size, saved, playlist->work_area);
        if (std::isfinite(size.x) && std::isfinite(size.y) && size.x >= kPlaylistMinSize.x &&
            size.y >= kPlaylistMinSize.y && !cut)
            app.settings.playlist_size = WindowSize{size.x, size.y};
    }
    if (!report.dropped_paths.empty()) open_paths(app, report.dropped_paths, true);
    if (report.close_requested) {
        app.settings.show_playlist = false;
        save_settings(app.settings);
        return;
    }
    if (!report.outer_rect) return;
    attach(app.playlist_follow);
    const std::optional<shell::ViewportInfo> player = ctx.viewport_info(shell::ViewportId::root());
    if (!player || !player->outer_rect) return;
    const std::optional<shell::ViewportInfo> playlist =
        ctx.viewport_info(shell::ViewportId::from_name(kPlaylistViewportName));
    const bool off_screen = playlist && playlist->off_screen.value_or(false);
    if (const std::optional<ImVec2> target = follow_player(app.playlist_follow, *player->outer_rect, *report.outer_rect,
                                                           app.minimized, player->work_area, off_screen))
        ctx.send_viewport_cmd_to(shell::ViewportId::from_name(kPlaylistViewportName),
                                 shell::command::OuterPosition{*target});
}

void show_playlist_window(App& app, shell::UiContext& ctx, std::vector<UiAction>& actions) {
    if (!app.settings.show_playlist) {
        release_playlist(app.playlist_follow);
        return;
    }
    ui::PlaylistWindowInput input;
    input.queue = &app.queue;
    input.texts = &TEXTS[app.language];
    input.selection = app.selection;
    input.key_snapshot = keyboard_snapshot(app);
    ui::PlaylistWindowReport report;
    const ImVec2 size(app.settings.playlist_size.width, app.settings.playlist_size.height);
    shell::ViewportBuilder builder = playlist_viewport(app.playlist_placement, size);
    // At the player's level: a pinned player pins its playlist too. A window manager need not give a
    // transient window its owner's layer (jwm does when the pin changes, not when both windows open
    // pinned), and a playlist left at the normal level sinks below the pinned player it belongs to.
    builder.level = app.settings.always_on_top ? shell::WindowLevel::AlwaysOnTop : shell::WindowLevel::Normal;
    ctx.show_viewport_immediate(shell::ViewportId::from_name(kPlaylistViewportName), builder,
                                [&](shell::UiContext& viewport, shell::ViewportClass viewport_class) {
                                    report.close_requested = ui::playlist_window_ui(
                                        viewport, app.fonts.get(), viewport_class, input, report, actions);
                                });
    note_shown_rows(app, report.shown_rows);
    apply_playlist_report(app, ctx, report);
}

}  // namespace skiffdeck
