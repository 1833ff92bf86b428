/*
 * Sends the window commands that bring the root window in line with the settings, and does the
 * rectangle arithmetic for screens too small for a window or no longer showing it. Nothing is
 * remembered here between calls: each function works from its arguments alone. The size test only
 * answers a question for callers that store sizes, while the position arithmetic feeds the command
 * that brings a lost player back.
 */
#include "app/app.h"

#include <algorithm>
#include <cmath>

namespace skiffdeck {

void apply_window_mode(App& app, shell::UiContext& ctx, bool resize) {
    namespace cmd = shell::command;
    const Settings& s = app.settings;
    // The order of the two limits keeps the minimum below the maximum at every step, whichever way
    // the mode changes.
    if (s.expanded) {
        ctx.send_viewport_cmd(cmd::MaxInnerSize{ImVec2(8192, 8192)});
        ctx.send_viewport_cmd(cmd::MinInnerSize{ImVec2(320, 234)});
        // A caller that changes only the level, as restart_for_pin does, passes false, so the size
        // the user dragged stays.
        if (resize) ctx.send_viewport_cmd(cmd::InnerSize{ImVec2(s.expanded_size.width, s.expanded_size.height)});
    } else {
        ctx.send_viewport_cmd(cmd::MinInnerSize{ImVec2(320, kCompactHeight)});
        ctx.send_viewport_cmd(cmd::MaxInnerSize{ImVec2(8192, kCompactHeight)});
        if (resize) ctx.send_viewport_cmd(cmd::InnerSize{ImVec2(s.compact_width, kCompactHeight)});
    }
    ctx.send_viewport_cmd(cmd::Level{s.always_on_top ? shell::WindowLevel::AlwaysOnTop : shell::WindowLevel::Normal});
}

// True when `size` is what remains of `saved` after each axis is capped at the work area, within
// one unit. Saved 400 x 900 on a 1920 x 800 area gives 400 x 800, so a reported 400 x 799.5 counts
// as cut, and apply_playlist_report then keeps the larger saved size.
bool is_saved_size_cut_to_screen(ImVec2 size, ImVec2 saved, const std::optional<shell::Rect>& work_area) {
    if (!work_area) return false;
    const ImVec2 area = work_area->size();
    if (saved.x <= area.x && saved.y <= area.y) return false;
    return std::fabs(size.x - std::min(saved.x, area.x)) <= 1.0f && std::fabs(size.y - std::min(saved.y, area.y)) <= 1.0f;
}

ImVec2 moved_into(const shell::Rect& window, const shell::Rect& area) {
    const auto axis = [](float start, float length, float low, float high) {
        // A window longer than the area is aligned to its low edge; this also keeps std::clamp
        // from getting bounds in reverse order, which is undefined. With start 900, length 300 and
        // area 0 to 1000, the result is 700.
        return high - length < low ? low : std::clamp(start, low, high - length);
    };
    const ImVec2 size = window.size();
    return ImVec2(axis(window.min.x, size.x, area.min.x, area.max.x), axis(window.min.y, size.y, area.min.y, area.max.y));
}

void keep_player_on_screen(shell::UiContext& ctx, const shell::ViewportInfo& info) {
    // An unknown off-screen state counts as on screen, so the window is moved only on a definite
    // report.
    if (!info.off_screen.value_or(false) || !info.work_area || !info.outer_rect || info.minimized.value_or(false))
        return;
    ctx.send_viewport_cmd_to(shell::ViewportId::root(),
                             shell::command::OuterPosition{moved_into(*info.outer_rect, *info.work_area)});
}

}  // namespace skiffdeck
