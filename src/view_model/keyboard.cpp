// The keyboard shortcuts: each key press becomes the UiAction of the matching button.
#include <array>

#include "view_model/keyboard.h"

namespace skiffdeck {
namespace {

using shell::Key;

struct Shortcut {
    Key key;
    bool ctrl;  // Ctrl must be held (Ctrl+O) or must not be (every other shortcut)
};

// Takes out every press of the shortcut's key (Shift and Alt do not matter); whether there was one,
// and whether Shift was held on any of them.
struct Taken {
    bool pressed = false;
    bool shift = false;
};
Taken take_all(shell::KeyQueue& keys, Shortcut shortcut) {
    Taken taken;
    const auto accept = [shortcut](const shell::Modifiers& m) { return m.ctrl == shortcut.ctrl; };
    while (auto press = keys.consume(shortcut.key, accept)) {
        taken.pressed = true;
        taken.shift = taken.shift || press->modifiers.shift;
    }
    return taken;
}

// The arrow keys seek like the slider: a fraction of the duration. Without a duration the fraction
// is 0, which the Seek action ignores.
float arrow_seek_fraction(const KeyboardSnapshot& snapshot, int64_t step_ms) {
    if (!snapshot.duration_ms || *snapshot.duration_ms == 0) return 0.0f;
    const uint64_t duration = *snapshot.duration_ms;
    // Position + step within [0, duration - 1], worked out without a signed overflow.
    uint64_t target;
    if (step_ms < 0) {
        const uint64_t back = static_cast<uint64_t>(-step_ms);
        target = snapshot.position_ms > back ? snapshot.position_ms - back : 0;
    } else {
        const uint64_t forward = static_cast<uint64_t>(step_ms);
        target = snapshot.position_ms > UINT64_MAX - forward ? UINT64_MAX : snapshot.position_ms + forward;
    }
    if (target > duration - 1) target = duration - 1;
    return static_cast<float>(target) / static_cast<float>(duration);
}

}  // namespace

void keyboard_actions(shell::KeyQueue& keys, const KeyboardSnapshot& snapshot, std::vector<UiAction>& out) {
    struct Plain {
        Key key;
        UiAction action;
    };
    const std::array<Plain, 9> plain{{
        {Key::Space, UiAction::PlayPause{}},
        {Key::N, UiAction::Next{}},
        {Key::P, UiAction::Previous{}},
        {Key::L, UiAction::TogglePlaylist{}},
        {Key::S, UiAction::ToggleSpectrum{}},
        {Key::A, UiAction::ToggleArtwork{}},
        {Key::T, UiAction::ToggleAlwaysOnTop{}},
        {Key::R, UiAction::CycleRepeat{}},
        {Key::H, UiAction::ToggleShuffle{}},
    }};
    for (const Plain& shortcut : plain)
        if (take_all(keys, {shortcut.key, false}).pressed) out.push_back(shortcut.action);
    if (take_all(keys, {Key::O, true}).pressed) out.push_back(UiAction::OpenFiles{});

    if (const Taken right = take_all(keys, {Key::ArrowRight, false}); right.pressed)
        out.push_back(UiAction::Seek{arrow_seek_fraction(snapshot, right.shift ? kArrowSeekShiftMs : kArrowSeekMs)});
    if (const Taken left = take_all(keys, {Key::ArrowLeft, false}); left.pressed)
        out.push_back(UiAction::Seek{arrow_seek_fraction(snapshot, left.shift ? -kArrowSeekShiftMs : -kArrowSeekMs)});
    // The sum is not clamped here: SetVolume does that.
    if (take_all(keys, {Key::ArrowUp, false}).pressed) out.push_back(UiAction::SetVolume{snapshot.volume + kVolumeKeyStep});
    if (take_all(keys, {Key::ArrowDown, false}).pressed)
        out.push_back(UiAction::SetVolume{snapshot.volume - kVolumeKeyStep});
}

void keyboard_actions(shell::UiContext& ctx, const KeyboardSnapshot& snapshot, std::vector<UiAction>& out) {
    keyboard_actions(ctx.input().keys, snapshot, out);
}

}  // namespace skiffdeck
