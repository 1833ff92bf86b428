// The user's requests: apply_action is the one place where a UiAction changes the App; the keys
// become the same values in view_model/keyboard.h.
//
// GUI thread only, inside the frame. The work that leaves the frame: the file-manager label refresh
// after a language change (a thread of its own) and the main application's launch for the hand-off
// (a separate process). The open-files dialog holds the frame until it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/input.h"
#include "shell/ui_context.h"
#include "view_model/keyboard.h"
#include "view_model/ui_action.h"

namespace skiffdeck {

class App;

// Previous restarts the current entry past this position and goes back one at or below it.
inline constexpr uint64_t kRestartThresholdMs = 3000;
// The playlist window opens this far to the right of the player window.
inline constexpr float kPlaylistGap = 8.0f;
// The extra height of the expanded window over its width when it opens for the first time.
inline constexpr float kExpandedExtraHeight = 154.0f;

// What keyboard_actions needs of the App.
KeyboardSnapshot keyboard_snapshot(const App& app);

// Applies one action. Every failure is handled inside (logged, and shown where the user must know).
// Indices are checked here: an index the queue no longer has plays or removes nothing.
void apply_action(App& app, shell::UiContext& ctx, UiAction action);

}  // namespace skiffdeck
