// The user's requests: apply_action is the one place where a UiAction changes the App, and
// keyboard_actions turns the frame's key presses into the same values, so that a key and the
// matching button always do the same thing.
//
// GUI thread only, inside the frame. The work that leaves the frame: the file-manager label refresh
// after a language change (a thread of its own) and the main application's launch for the hand-off
// (a separate process). The open-files dialog holds the frame until it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/ui_action.h"
#include "shell/input.h"
#include "shell/ui_context.h"

namespace skiffdeck {

class App;

// The seek step of the arrow keys, and with Shift held.
inline constexpr int64_t kArrowSeekMs = 5000;
inline constexpr int64_t kArrowSeekShiftMs = 30000;
// The volume step of the up and down keys.
inline constexpr float kVolumeKeyStep = 0.05f;
// Previous restarts the current entry past this position and goes back one at or below it.
inline constexpr uint64_t kRestartThresholdMs = 3000;
// The playlist window opens this far to the right of the player window.
inline constexpr float kPlaylistGap = 8.0f;
// The extra height of the expanded window over its width when it opens for the first time.
inline constexpr float kExpandedExtraHeight = 154.0f;

// What keyboard_actions needs of the App.
struct KeyboardSnapshot {
    std::optional<uint64_t> duration_ms;  // of the loaded track
    uint64_t position_ms = 0;             // current_position_ms
    float volume = 0.0f;                  // the volume setting
};
KeyboardSnapshot keyboard_snapshot(const App& app);

// Takes the shortcuts out of this frame's key presses and appends their actions, each shortcut at
// most once per frame however often its key was pressed, in the table's order.
void keyboard_actions(shell::KeyQueue& keys, const KeyboardSnapshot& snapshot, std::vector<UiAction>& out);
// The same for the current viewport's input.
void keyboard_actions(shell::UiContext& ctx, const KeyboardSnapshot& snapshot, std::vector<UiAction>& out);

// Applies one action. Every failure is handled inside (logged, and shown where the user must know).
// Indices are checked here: an index the queue no longer has plays or removes nothing.
void apply_action(App& app, shell::UiContext& ctx, UiAction action);

}  // namespace skiffdeck
