// The small controls at the right of the player's control rows: the view toggles with the time
// readout (transport row) and the volume slider with its speaker button (seek row). Both are called
// inside rows laid out from right to left, so the first item added is the rightmost.
//
// GUI thread only, inside a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/icons.h"
#include "ui/widget_ui.h"
#include "view_model/player_view.h"
#include "view_model/ui_action.h"

namespace skiffdeck::ui {

inline constexpr float kVolumeSliderWidth = 72.0f;
inline constexpr float kMutedVolume = 0.001f;     // at or below: muted
inline constexpr float kUnmuteVolume = 0.8f;      // what the speaker button restores

// Playlist and artwork toggles, the hand-off toggle when the main application is usable, and the
// time readout ("position" or "position / duration") centred in the space left.
void view_toggles(Ui& ui, const PlayerView& view, std::vector<UiAction>& actions, uint64_t position_ms,
                  std::optional<uint64_t> duration_ms);

// The "volume" slider of the given width and the speaker button beside it.
void volume_control(Ui& ui, const PlayerView& view, float slider_width, std::vector<UiAction>& actions);

// The speaker icon for a volume, and the volume as a whole percentage (half away from zero; below
// 0 or not a number gives 0).
Icon speaker_icon(float volume);
uint32_t volume_percent(float volume);

}  // namespace skiffdeck::ui
