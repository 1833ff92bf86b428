// Viewports: the native windows of the shell, how the program describes them and the commands it
// sends them. All coordinates and sizes are points; the shell multiplies them by the window's
// content scale (pixels per point) where it talks to the window system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <imgui.h>

namespace skiffdeck::shell {

struct Rect {
    ImVec2 min;
    ImVec2 max;

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 size() const { return {width(), height()}; }
    bool contains(ImVec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
    friend bool operator==(const Rect& a, const Rect& b) {
        return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
    }
};

// Names a viewport. The player window is root(); a second window is named by a stable hash of a
// text, the same for its description and for the commands addressed to it.
struct ViewportId {
    uint64_t value = 0;

    static constexpr ViewportId root() { return ViewportId{0x5eed'0000'0000'0001ull}; }
    // FNV-1a of the name: stable across runs and builds.
    static constexpr ViewportId from_name(std::string_view name) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (char c : name) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        return ViewportId{h};
    }
    friend constexpr bool operator==(ViewportId, ViewportId) = default;
    friend constexpr bool operator<(ViewportId a, ViewportId b) { return a.value < b.value; }
};

enum class WindowLevel : uint8_t { Normal, AlwaysOnTop };

// Which edge or corner an interactive resize drags, in the window manager's own order.
enum class ResizeDirection : uint8_t { North, South, East, West, NorthEast, SouthEast, NorthWest, SouthWest };

enum class CursorShape : uint8_t {
    Default,
    Text,
    PointingHand,
    Grab,
    ResizeHorizontal,
    ResizeVertical,
    ResizeNwSe,
    ResizeNeSw,
    Move,
    NotAllowed,
};

// Commands to a viewport. They are queued while a frame runs and carried out after it, in the
// order sent.
namespace command {
struct Close {};
struct Minimized { bool minimized = true; };
struct Focus {};
struct InnerSize { ImVec2 size; };
struct MinInnerSize { ImVec2 size; };
struct MaxInnerSize { ImVec2 size; };
struct Level { WindowLevel level = WindowLevel::Normal; };
struct OuterPosition { ImVec2 position; };
// Hands an interactive resize from the given edge to the window manager (the mouse button that
// started it is held).
struct BeginResize { ResizeDirection direction = ResizeDirection::SouthEast; };
// Hands an interactive move to the window manager.
struct StartDrag {};
// Reads back the window's pixels after the frame is drawn; they arrive in the next frame's input.
struct Screenshot {};
}  // namespace command

using ViewportCommand =
    std::variant<command::Close, command::Minimized, command::Focus, command::InnerSize, command::MinInnerSize,
                 command::MaxInnerSize, command::Level, command::OuterPosition, command::BeginResize,
                 command::StartDrag, command::Screenshot>;

// What the shell knows of a viewport at the start of a frame. Fields are absent where the window
// system has not told them (an embedded viewport has no rectangles of its own).
struct ViewportInfo {
    std::optional<Rect> inner_rect;  // screen points
    std::optional<Rect> outer_rect;  // screen points, frame included
    std::optional<bool> minimized;
    // Nobody can see it: minimized, unmapped, or covered entirely by other windows. The shell draws
    // no frames while every window is hidden; the program's logic still runs when woken.
    std::optional<bool> hidden;
    std::optional<bool> focused;
    // Screen points: the usable area of the screen the window is on (under its centre, else the
    // nearest screen's).
    std::optional<Rect> work_area;
    // The screens changed (the one it was on went away or shrank) and left none of the window
    // in the usable area of any screen. Cleared when the window moves or changes its size.
    std::optional<bool> off_screen;
    float pixels_per_point = 1.0f;
};

// The description of a native window: the player window's options at start and a second window's
// description each frame it is shown.
struct ViewportBuilder {
    std::string title;
    std::string app_id;  // WM_CLASS on X11
    std::optional<ImVec2> position;  // outer top-left, screen points; the window system places it when absent
    std::optional<ImVec2> inner_size;
    std::optional<ImVec2> min_inner_size;
    std::optional<ImVec2> max_inner_size;
    bool decorations = true;
    bool drag_and_drop = true;
    bool taskbar = true;
    bool utility = false;  // X11 window type "utility"
    WindowLevel level = WindowLevel::Normal;
};

// How a second viewport's content is shown: in its own native window, or inside the player window
// where no second native window can be made.
enum class ViewportClass : uint8_t { Immediate, Embedded };

}  // namespace skiffdeck::shell
