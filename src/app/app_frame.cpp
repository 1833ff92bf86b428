// The shell's per-frame entries. App::logic draws nothing: it brings the App up to date with what
// happened since the previous frame, in a fixed order, without ever waiting on a channel.
#include <imgui.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/actions.h"
#include "app/app.h"
#include "app/open_paths.h"
#include "app/player_snapshot.h"
#include "app/playlist_host.h"
#include "texts/texts.h"
#include "ui/browser_links.h"
#include "ui/widget_ui.h"
#include "ui/player_window.h"
#include "ui/settings_view.h"

namespace skiffdeck {

namespace {

constexpr float kSmallestRecordedWidth = 320.0f;
constexpr float kSmallestRecordedExpandedHeight = 194.0f;  // only heights above it are recorded

// Files dropped on the player window are added to the queue, and the first starts when idle.
void open_dropped_files(App& app, shell::UiContext& ctx) {
    std::vector<std::string> paths;
    for (const std::string& path : ctx.input().dropped_files)
        if (!path.empty()) paths.push_back(path);
    if (!paths.empty()) open_paths(app, paths, true);
}

// The player window's size goes into the settings (saved with the next save), unless it is the saved
// size cut to a smaller screen.
void record_window_size(App& app, const shell::ViewportInfo& info) {
    if (!info.inner_rect) return;
    const float width = info.inner_rect->width();
    const float height = info.inner_rect->height();
    if (!std::isfinite(width) || !std::isfinite(height) || width < kSmallestRecordedWidth) return;
    // In compact mode the width alone is saved: the height is the window's own, which for a frame
    // after the mode changes is still the expanded one.
    const Settings& s = app.settings;
    const ImVec2 saved = s.expanded ? ImVec2(s.expanded_size.width, s.expanded_size.height)
                                    : ImVec2(s.compact_width, height);
    if (is_saved_size_cut_to_screen(ImVec2(width, height), saved, info.work_area)) return;
    if (app.settings.expanded) {
        if (height > kSmallestRecordedExpandedHeight) app.settings.expanded_size = {width, height};
    } else {
        app.settings.compact_width = width;
    }
}

// Notes the texts of the loaded track and of the status line, so that their characters are baked
// into the font atlas before the next frame draws (a title in a new script shows one frame later).
void note_shown_texts(App& app, const ui::PlayerView& view) {
    if (!app.fonts) return;
    // What the views show of each text (its head, for a very long one): noting all of a megabyte
    // title took milliseconds a frame.
    app.fonts->note_text(ui::shown_text(view.title));
    if (view.artist) app.fonts->note_text(ui::shown_text(*view.artist));
    if (view.album) app.fonts->note_text(ui::shown_text(*view.album));
    if (view.status) app.fonts->note_text(ui::shown_text(*view.status));
    if (view.lyric_line) app.fonts->note_text(ui::shown_text(view.lyric_line->text));
    if (app.fonts->has_pending() && app.ctx) app.ctx->request_repaint();
}

// The playlist window follows the player window into and out of the minimized state.
void follow_minimized(App& app, shell::UiContext& ctx, const shell::ViewportInfo& info) {
    if (!info.minimized || *info.minimized == app.minimized) return;
    app.minimized = *info.minimized;
    if (app.settings.show_playlist)
        ctx.send_viewport_cmd_to(shell::ViewportId::from_name(kPlaylistViewportName),
                                 shell::command::Minimized{app.minimized});
}

// Applies a frame's actions in the order they were appended. A seek is a fraction of the track that
// was loaded when it was asked for: once an earlier action of the same list loaded another entry (N
// and the right arrow pressed within one frame), that fraction would land as far into the new
// track, at its very end for a seek near the old one's end, and the new track would be skipped. It
// is dropped: the new track starts where it was asked to.
void apply_actions(App& app, shell::UiContext& ctx, std::vector<UiAction>& actions) {
    const std::optional<uint64_t> asked_for = app.current_id;
    for (UiAction& action : actions) {
        if (action.get_if<UiAction::Seek>() && app.current_id != asked_for) continue;
        app.services.apply_action(app, ctx, std::move(action));
    }
}

}  // namespace

void App::logic(shell::UiContext& ctx) {
    // The window's size limits and level of its mode, once, without a resize.
    if (!first_frame_done) {
        first_frame_done = true;
        apply_window_mode(*this, ctx, false);
        // The update check waits for this frame to be shown: the next frame starts it.
        if (start_update_check) ctx.request_repaint();
    } else if (start_update_check) {
        std::exchange(start_update_check, nullptr)();
    }
    // A termination signal closes the window as its close button does; the frame still runs.
    if (close_request && close_request->requested() && !closing) {
        closing = true;
        ctx.send_viewport_cmd_to(shell::ViewportId::root(), shell::command::Close{});
    }
    follow_engine_start(*this);
    drain_engine_events(*this);
    follow_lost_output(*this);
    drain_library_events(*this);
    drop_unclaimed_ahead_play(*this);
    receive_incoming_files(*this, ctx);
    receive_update_status(*this);
    open_dropped_files(*this, ctx);
    // The shortcuts of the player window, applied as the matching buttons would be.
    std::vector<UiAction> keyboard;
    keyboard_actions(ctx, keyboard_snapshot(*this), keyboard);
    apply_actions(*this, ctx, keyboard);
    if (auto info = ctx.viewport_info(shell::ViewportId::root())) {
        record_window_size(*this, *info);
        keep_player_on_screen(ctx, *info);
        follow_minimized(*this, ctx, *info);
        follow_visibility(*this, info->hidden.value_or(info->minimized.value_or(false)));
    }
    if (capture) capture_step(*capture, ctx);
    expire_status(*this);
    // Characters noted by the previous frame's views are baked before this frame draws.
    if (fonts && fonts->has_pending()) (void)fonts->rebuild();
    follow_bitrate(*this);
    schedule_repaint(*this, step_spectrum(*this));
}

bool App::ready_to_show() const { return !fonts || !fonts->has_pending(); }

void App::ui(shell::UiContext& ctx) {
    // 1. The snapshot and the frame's empty action list; 2. the title bar's subtitle.
    const ui::PlayerView view = build_player_view(*this, ctx.now());
    std::vector<UiAction> actions;
    std::optional<std::string> title_subtitle;
    if (view.loaded) title_subtitle = std::string(ui::shown_text(view.title));
    note_shown_texts(*this, view);

    // 3. The player window: title panel, body by mode, resize zones, drop overlay.
    const Texts& texts = *view.texts;
    ui::PlayerWindowFrame frame;
    frame.view = &view;
    if (title_subtitle) frame.title_subtitle = *title_subtitle;
    frame.pin_tooltip = no_xwayland ? texts.pin_tip_to_wayland : texts.pin_tip;
    frame.settings_open = settings_open;
    const ui::SettingsSnapshot settings_snapshot{settings.language, available_version, settings.check_updates};
    ui::BrowserLinks links;
    frame.settings_body = [&](ui::Ui& ui, std::vector<UiAction>& out) {
        ui::settings_view(ui, texts, settings_snapshot, out, links);
    };
    // Nobody sees the player window while the playlist window shows: nothing is drawn into it, so
    // that its title and lyric line ask for no frames.
    if (!hidden) ui::player_window(ctx, fonts.get(), frame, actions);

    // 5. The playlist window, when shown: a second native window that follows the player.
    show_playlist_window(*this, ctx, actions);

    // 6. The actions of both windows, in the order they were appended.
    apply_actions(*this, ctx, actions);
}

}  // namespace skiffdeck
