// The player window's layout. The window has no native frame: the program draws its title bar, lays
// the body out by mode (the settings view; the expanded mode with the controls at the bottom and the
// cover art above; the compact mode with the controls alone), then invisible resize zones along the
// edges and corners, and, while files are dragged over the window, a drop overlay on top.
//
// Each panel is a borderless ImGui window of its own; the resize zones (resize_zones.h) are kept in
// front of them.
//
// GUI thread only, inside the player window's frame.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/ui_context.h"
#include "ui/fonts.h"
#include "ui/widget_ui.h"
#include "view_model/player_view.h"
#include "view_model/ui_action.h"

namespace skiffdeck::ui {

inline constexpr float kTitlePanelHeight = 26.0f;
inline constexpr float kControlsPanelHeight = 128.0f;

// What the layout draws besides the snapshot.
struct PlayerWindowFrame {
    const PlayerView* view = nullptr;
    std::optional<std::string_view> title_subtitle;  // the loaded title, for the title bar
    std::string_view pin_tooltip;
    bool settings_open = false;
    // The settings view's content, drawn into the settings panel while it is open.
    std::function<void(Ui&, std::vector<UiAction>&)> settings_body;
};

// Draws the whole player window for this frame and appends the actions of its views.
void player_window(shell::UiContext& ctx, const Fonts* fonts, const PlayerWindowFrame& frame,
                   std::vector<UiAction>& actions);

}  // namespace skiffdeck::ui
