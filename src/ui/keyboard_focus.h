// Keyboard focus of the widgets of one native window. Tab moves it to the next area that reacts to a
// click, Shift+Tab to the previous one, in the order the last frame laid them out, wrapping around;
// the first Tab focuses the first area. A row laid out from its right edge (close, then minimise,
// then pin) is tabbed through as it is read, from its left: the areas of one such row, taken one
// after another, go in the order of their left edges, and those of a pop-up one of them opened
// follow it. Enter (the keypad's too) on the focused area counts as its click. ImGui's own keyboard
// navigation stays off: it would take the arrows and Space, which are the player's shortcuts. Those
// are taken out of the window's key presses before any widget runs, so a focused widget never hides
// one.
//
// The state lives with the window's ImGui context (one per native window), so each window keeps its
// own focus; it is made when the first area is added and freed with the context. A press of a pointer
// button moves the focus to the area it lands on, or clears it; a focus that the pointer gave shows
// no ring. An area not laid out in a frame loses the focus. While the focus came from the keyboard,
// the focused area gets a 2-point ring in the accent colour, drawn over its window's content when the
// frame ends.
//
// GUI thread only, inside a frame.
#pragma once

#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/ui_context.h"

namespace skiffdeck::ui {

class KeyboardFocus {
public:
    // The focus of the current ImGui context, made on first use.
    static KeyboardFocus& current();

    // Adds an area that can take the focus, in layout order (also one outside the clip rectangle:
    // Tab reaches a row scrolled half out of view, and brings it in). `right_to_left_row` names the
    // row laid out from its right edge that the area lies in, 0 for none. The first area of a frame
    // reads the frame's Tab and Enter presses from `ctx`'s input. Returns whether Enter activated
    // this area in this frame.
    bool add(shell::UiContext& ctx, ImGuiID id, const ImRect& rect, ImGuiID right_to_left_row = 0);

    // The focused area (0 for none), and whether its ring shows.
    ImGuiID focused() const { return focused_; }
    bool ring_shown() const { return focused_ != 0 && from_keyboard_; }

private:
    KeyboardFocus() = default;
    static void on_hook(ImGuiContext* context, ImGuiContextHook* hook);
    void begin_frame();
    void end_frame();
    void read_keys(shell::KeyQueue& keys);
    void move(bool backwards);

    struct Area {
        ImGuiID id = 0;
        ImGuiID right_to_left_row = 0;
        ImGuiID window = 0;  // a pop-up opened from a row goes with its opener
        float left = 0;  // in a pop-up opened from the row, its opener's
    };
    // Puts each run of areas of one right-to-left row in the order of their left edges, each with
    // the areas of a pop-up it opened after it.
    static void to_reading_order(std::vector<Area>& areas);

    struct Ring {
        ImDrawList* list = nullptr;  // the draw list of the area's window, for this frame
        ImRect rect;
        ImRect clip;
    };

    int keys_frame_ = -1;                 // the frame whose keys were read
    std::vector<Area> laid_out_;       // this frame's areas, in layout order
    std::vector<Area> last_laid_out_;  // the previous frame's, in Tab's order
    ImGuiID focused_ = 0;
    bool from_keyboard_ = false;  // the keyboard gave the focus (or activated it): the ring shows
    bool moved_ = false;          // Tab moved the focus in this frame: bring the area into view
    ImGuiID activated_ = 0;       // Enter's area in this frame
    std::optional<Ring> ring_;
};

}  // namespace skiffdeck::ui
