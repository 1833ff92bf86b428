// The keyboard shortcuts: each key press becomes the UiAction of the matching button, so that a key
// and the matching button always do the same thing. GUI thread only, inside the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/input.h"
#include "shell/ui_context.h"
#include "view_model/ui_action.h"

namespace skiffdeck {

// The seek step of the arrow keys, and with Shift held.
inline constexpr int64_t kArrowSeekMs = 5000;
inline constexpr int64_t kArrowSeekShiftMs = 30000;
// The volume step of the up and down keys.
inline constexpr float kVolumeKeyStep = 0.05f;

// What keyboard_actions needs of the App (app/actions.h fills it in).
struct KeyboardSnapshot {
    std::optional<uint64_t> duration_ms;  // of the loaded track
    uint64_t position_ms = 0;             // current_position_ms
    float volume = 0.0f;                  // the volume setting
};

// Takes the shortcuts out of this frame's key presses and appends their actions, each shortcut at
// most once per frame however often its key was pressed, in the table's order.
void keyboard_actions(shell::KeyQueue& keys, const KeyboardSnapshot& snapshot, std::vector<UiAction>& out);
// The same for the current viewport's input.
void keyboard_actions(shell::UiContext& ctx, const KeyboardSnapshot& snapshot, std::vector<UiAction>& out);

}  // namespace skiffdeck
