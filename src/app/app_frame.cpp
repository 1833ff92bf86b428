// The shell's per-frame entries. App::logic draws nothing: it brings the App up to date with what
// happened since the previous frame, in a fixed order, without ever waiting on a channel.
#include <imgui.h>

#include <cmath>

#include "app/actions.h"
#include "app/app.h"
#include "app/open_paths.h"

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

// The player window's size goes into the settings (saved with the next save).
void record_window_size(App& app, const shell::ViewportInfo& info) {
    if (!info.inner_rect) return;
    const float width = info.inner_rect->width();
    const float height = info.inner_rect->height();
    if (!std::isfinite(width) || !std::isfinite(height) || width < kSmallestRecordedWidth) return;
    if (app.settings.expanded) {
        if (height > kSmallestRecordedExpandedHeight) app.settings.expanded_size = {width, height};
    } else {
        app.settings.compact_width = width;
    }
}

// The playlist window follows the player window into and out of the minimized state.
void follow_minimized(App& app, shell::UiContext& ctx, const shell::ViewportInfo& info) {
    if (!info.minimized || *info.minimized == app.minimized) return;
    app.minimized = *info.minimized;
    if (app.settings.show_playlist)
        ctx.send_viewport_cmd_to(shell::ViewportId::from_name(kPlaylistViewportName),
                                 shell::command::Minimized{app.minimized});
}

}  // namespace

void App::logic(shell::UiContext& ctx) {
    // The window's size limits and level of its mode, once, without a resize.
    if (!first_frame_done) {
        first_frame_done = true;
        apply_window_mode(*this, ctx, false);
    }
    drain_engine_events(*this);
    drain_library_events(*this);
    receive_incoming_files(*this, ctx);
    receive_update_status(*this);
    open_dropped_files(*this, ctx);
    // The shortcuts of the player window, applied as the matching buttons would be.
    std::vector<UiAction> keyboard;
    keyboard_actions(ctx, keyboard_snapshot(*this), keyboard);
    for (UiAction& action : keyboard) apply_action(*this, ctx, std::move(action));
    if (auto info = ctx.viewport_info(shell::ViewportId::root())) {
        record_window_size(*this, *info);
        follow_minimized(*this, ctx, *info);
    }
    if (capture) capture_step(*capture, ctx);
    expire_status(*this);
    follow_bitrate(*this);
    schedule_repaint(*this, step_spectrum(*this));
}

void App::ui(shell::UiContext& ctx) {
    (void)ctx;
    // Until the player's views are drawn: the window's panel, the track's title and the status line.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0x1A, 0x1A, 0x1A, 0xFF));
    ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    if (current_id) {
        if (auto index = queue.index_of(*current_id)) {
            const QueueEntry& entry = queue.entries()[*index];
            const std::string title = entry.meta && entry.meta->title ? *entry.meta->title : entry.path;
            ImGui::TextUnformatted(title.c_str());
        }
    }
    if (status) ImGui::TextUnformatted(status->text.c_str());
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace skiffdeck
