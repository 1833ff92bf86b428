// Invisible resize zones along the edges and corners of a window without a native frame. Each zone
// is a small borderless ImGui window kept in front of the window's panels, so that at the rim it
// takes the pointer before the panels' widgets; it shows the resize cursor while hovered, and a drag
// that starts in it hands the resize to the window manager (BeginResize to the current viewport).
//
// GUI thread only, inside the frame of the viewport whose native window the zones resize.
#pragma once

#include <cstddef>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/ui_context.h"
#include "ui/fonts.h"

namespace skiffdeck::ui {

inline constexpr float kResizeEdge = 5.0f;     // how deep the edge zones reach into the window
inline constexpr float kResizeCorner = 10.0f;  // the corner zones' side; edges stop this far short

// One resize zone, in the order the zones are laid.
struct ResizeZone {
    size_t index = 0;  // position in the full table (0 West ... 7 SouthEast): its identifier
    shell::ResizeDirection direction = shell::ResizeDirection::SouthEast;
    ImRect rect;
    shell::CursorShape cursor = shell::CursorShape::Default;
};

// The zones of a window on `window` (screen points): West, East, North, South, NorthWest, NorthEast,
// SouthWest, SouthEast; North and South only when the window's height can change.
std::vector<ResizeZone> resize_zones(const ImRect& window, bool vertical);

// Lays the zones of `window` (clipped to it) in the current viewport and starts a resize of that
// viewport's native window when a drag begins in one of them.
void resize_zones_ui(shell::UiContext& ctx, const Fonts* fonts, const ImRect& window, bool vertical);

}  // namespace skiffdeck::ui
