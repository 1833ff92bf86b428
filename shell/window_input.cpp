/*
 * Gathers window events between frames and hands them to ImGui's IO once per frame. The event
 * methods only store state. feed moves it into the IO, after_new_frame then acts on a focus loss
 * that feed noted, and end_frame drops what was meant for one frame. Latches keep a press visible
 * for one frame even when its release came before that frame.
 */
#include "shell/window_input.h"

#include <cfloat>

#include <imgui_internal.h>

namespace skiffdeck::shell {

void WindowInput::pointer_left() { mouse_pos_ = ImVec2(-FLT_MAX, -FLT_MAX); }

void WindowInput::mouse_button(int button, bool down) {
    if (button < 0 || button >= kMouseButtons) return;
    // Only the first press since the last feed sets the position, so a click lands where it began
    // even if the pointer moved on.
    if (down && !buttons_down_[button] && !press_pos_) press_pos_ = mouse_pos_;
    // Recorded only when no press is waiting: a drag let go at x = 50 before the pointer ran on to
    // x = 90 still ends at 50.
    if (!down && buttons_down_[button] && !press_pos_ && !release_pos_) release_pos_ = mouse_pos_;
    buttons_down_[button] = down;
    if (down) buttons_latched_[button] = true;
}

void WindowInput::release_mouse_buttons() {
    // The latches go too, or the next feed would still report a press.
    for (int i = 0; i < kMouseButtons; ++i) buttons_down_[i] = buttons_latched_[i] = false;
    press_pos_.reset();
    release_pos_.reset();
}

void WindowInput::wheel(float dx, float dy) {
    wheel_x_ += dx;
    wheel_y_ += dy;
}

void WindowInput::key(Key key, Modifiers modifiers, bool down, bool repeat) {
    modifiers_ = modifiers;
    const size_t index = size_t(key);
    if (key != Key::Unknown && index < keys_down_.size()) {
        keys_down_[index] = down;
        if (down) keys_latched_[index] = true;
    }
    // Modifier keys alone and keys without a name here are not presses a view can act on.
    if (down && key != Key::Unknown) frame_.keys.push(KeyPress{key, modifiers, repeat});
}

void WindowInput::focus(bool focused) {
    // The latest change wins: focus lost and regained between two feeds counts as a gain, and
    // popups stay open.
    focus_change_ = focused ? 1 : -1;
    if (!focused) {
        // Keys released while another window had the focus never reach us.
        keys_down_.reset();
    }
}

void WindowInput::feed(ImGuiIO& io) {
    if (focus_change_ != 0) io.AddFocusEvent(focus_change_ > 0);
    focus_lost_ = focus_change_ < 0;
    focus_change_ = 0;
    holds_release_ = false;
    const std::optional<ImVec2> seen_at = press_pos_ ? press_pos_ : release_pos_;
    if (seen_at) {
        io.MousePos = *seen_at;
        // Pressed at (10, 10) and moved to (40, 10): this frame shows the first point, and another
        // is needed to show the second.
        holds_release_ = seen_at->x != mouse_pos_.x || seen_at->y != mouse_pos_.y;
    } else {
        io.MousePos = mouse_pos_;
    }
    press_pos_.reset();
    release_pos_.reset();
    for (int i = 0; i < kMouseButtons; ++i) {
        io.MouseDown[i] = buttons_down_[i] || buttons_latched_[i];
        // A button pressed and released since the last feed reads as down now, so its release has
        // to wait for the next feed.
        holds_release_ |= buttons_latched_[i] && !buttons_down_[i];
        buttons_latched_[i] = false;
    }
    io.MouseWheel += wheel_y_;
    io.MouseWheelH += wheel_x_;
    wheel_x_ = wheel_y_ = 0.0f;
    for (size_t i = 0; i < keys_down_.size(); ++i) io.KeysDown[i] = keys_down_[i] || keys_latched_[i];
    // The same for keys tapped between two feeds.
    holds_release_ |= (keys_latched_ & ~keys_down_).any();
    keys_latched_.reset();
    io.KeyCtrl = modifiers_.ctrl;
    io.KeyShift = modifiers_.shift;
    io.KeyAlt = modifiers_.alt;
    io.KeySuper = modifiers_.command;
    if (!text_.empty()) io.AddInputCharactersUTF8(text_.c_str());
    text_.clear();
}

void WindowInput::after_new_frame() {
    if (!focus_lost_) return;
    focus_lost_ = false;
    ImGui::ClosePopupsExceptModals();
}

void WindowInput::end_frame() {
    frame_.keys.clear();
    frame_.dropped_files.clear();
    frame_.close_requested = false;
    frame_.screenshot.reset();
}

void WindowInput::configure(ImGuiIO& io) {
    io.BackendPlatformName = "skiffdeck_shell";
    io.BackendRendererName = "skiffdeck_shell::sdl_renderer";
    // The vertex offset flag lets ImGui emit meshes beyond 64K vertices with 16-bit indices, so
    // the renderer has to apply each draw command's offset.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    io.IniFilename = nullptr;  // ImGui's memory lives for the run; the program stores its own settings
    io.LogFilename = nullptr;
    // The map holds indices into KeysDown, which feed fills by Key value, so both must use the
    // same numbering.
    io.KeyMap[ImGuiKey_Tab] = int(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = int(Key::ArrowLeft);
    io.KeyMap[ImGuiKey_RightArrow] = int(Key::ArrowRight);
    io.KeyMap[ImGuiKey_UpArrow] = int(Key::ArrowUp);
    io.KeyMap[ImGuiKey_DownArrow] = int(Key::ArrowDown);
    io.KeyMap[ImGuiKey_PageUp] = int(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = int(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = int(Key::Home);
    io.KeyMap[ImGuiKey_End] = int(Key::End);
    io.KeyMap[ImGuiKey_Insert] = int(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = int(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = int(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = int(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = int(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = int(Key::Escape);
    // Both Enter keys share one Key, so ImGui sees them go down together.
    io.KeyMap[ImGuiKey_KeyPadEnter] = int(Key::Enter);
    io.KeyMap[ImGuiKey_A] = int(Key::A);
    io.KeyMap[ImGuiKey_C] = int(Key::C);
    io.KeyMap[ImGuiKey_V] = int(Key::V);
    io.KeyMap[ImGuiKey_X] = int(Key::X);
    io.KeyMap[ImGuiKey_Y] = int(Key::Y);
    io.KeyMap[ImGuiKey_Z] = int(Key::Z);
}

}  // namespace skiffdeck::shell
