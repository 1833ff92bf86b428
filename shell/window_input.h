// One window's input between two frames, gathered from window-system events and handed to the
// window's ImGui context at the start of its frame. Knows nothing of SDL: the shell's event
// translation and the headless harness both feed it.
//
// ImGui 1.86 reads input as state at NewFrame, so a press and release inside one frame would be
// lost; a press is therefore latched until the frame that first sees it, and its release reaches
// ImGui in the frame after (`holds_release`). That frame is input like any other: a widget acting
// on the release (a combo box opening its popup) needs the frame after it to show what it did.
// Likewise a press is seen where it happened: moves of the pointer that came after it, before the
// frame (frames are paced), reach ImGui in the frame after, so that a press on a small area that
// starts a drag at once (a resize corner) still lands on it. So is a release: a drag that ends
// outside the window, where the pointer leaves it right after the release, ends where the button
// came up, not at no position at all (a slider would then not know where it was let go).
#pragma once

#include <bitset>
#include <optional>
#include <string>

#include <imgui.h>

#include "shell/input.h"

namespace skiffdeck::shell {

class WindowInput {
public:
    static constexpr int kMouseButtons = 5;

    void pointer_moved(ImVec2 position_points) { mouse_pos_ = position_points; }
    void pointer_left();
    // 0 left, 1 right, 2 middle, 3 and 4 extra buttons.
    void mouse_button(int button, bool down);
    // Releases every button without a release event (the window manager took the pointer over).
    void release_mouse_buttons();
    void wheel(float dx, float dy);
    void key(Key key, Modifiers modifiers, bool down, bool repeat);
    void text(const char* utf8) { text_ += utf8; }
    void focus(bool focused);
    void modifiers(Modifiers m) { modifiers_ = m; }

    // The window's per-frame input for the program (key presses, drops, hover, close, screenshot).
    FrameInput& frame() { return frame_; }

    // Moves the gathered state into `io` before ImGui::NewFrame and clears the latches and the
    // queued text and wheel.
    void feed(ImGuiIO& io);
    // After ImGui::NewFrame: a window that lost the focus since the last frame closes its open
    // lists and menus (the language list, a context menu), as a desktop's own do when the user
    // clicks into another program.
    void after_new_frame();
    // The last `feed` gave ImGui a latched press whose release had already arrived, or a press or
    // release where it happened while the pointer had moved on: the rest waits for the next frame,
    // which the window owes the user.
    bool holds_release() const { return holds_release_; }
    // Clears what lives for one frame only (key presses, drops, close request, screenshot).
    void end_frame();

    // Prepares an ImGui context for this glue: key map, backend name and flags.
    static void configure(ImGuiIO& io);

private:
    ImVec2 mouse_pos_{-FLT_MAX, -FLT_MAX};
    std::optional<ImVec2> press_pos_;  // where the first press since the last feed happened
    std::optional<ImVec2> release_pos_;  // where the first release since the last feed happened
    bool buttons_down_[kMouseButtons] = {};
    bool buttons_latched_[kMouseButtons] = {};
    std::bitset<512> keys_down_;
    std::bitset<512> keys_latched_;
    float wheel_x_ = 0.0f;
    float wheel_y_ = 0.0f;
    std::string text_;
    bool holds_release_ = false;
    int focus_change_ = 0;  // +1 gained, -1 lost, 0 none
    bool focus_lost_ = false;  // the last feed handed ImGui a loss of focus
    Modifiers modifiers_;
    FrameInput frame_;
};

}  // namespace skiffdeck::shell
