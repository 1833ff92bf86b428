// What a window received since the previous frame, beside the pointer and keyboard state that the
// shell hands to ImGui: key presses that views may consume, dropped files, files hovering over the
// window, a close request and a screenshot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/image.h"

namespace skiffdeck::shell {

// Logical keys (by the keyboard layout's meaning, not the physical position).
enum class Key : uint16_t {
    Unknown,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    Space, Enter, Escape, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
    Minus, Plus, Equals,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool command = false;  // the Super/Windows key

    static constexpr Modifiers none() { return {}; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyPress {
    Key key = Key::Unknown;
    Modifiers modifiers;
    bool repeat = false;
};

// This frame's key presses of one window, in the order typed. A view that acts on a press takes it
// out, so that no later view acts on it again.
class KeyQueue {
public:
    void push(KeyPress press) { presses_.push_back(press); }
    const std::vector<KeyPress>& presses() const { return presses_; }
    bool empty() const { return presses_.empty(); }
    void clear() { presses_.clear(); }

    // Takes out the first press of `key` whose modifiers `accept` allows.
    std::optional<KeyPress> consume(Key key, const std::function<bool(const Modifiers&)>& accept);
    // Takes out the first press of `key` with exactly these modifiers.
    bool consume_exact(Key key, Modifiers modifiers);

private:
    std::vector<KeyPress> presses_;
};

struct FrameInput {
    KeyQueue keys;
    std::vector<std::string> dropped_files;  // paths, in drop order
    bool files_hovering = false;             // a drag carrying files is over the window
    bool close_requested = false;            // the window system asked this window to close
    std::optional<RgbaImage> screenshot;     // answer to a Screenshot command of the previous frame
};

}  // namespace skiffdeck::shell
