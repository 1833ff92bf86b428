// The views that fill the player window's panels: the title panel's bar, the three control rows
// (time, title and spectrum; seek and volume; transport and view toggles) shown in both window modes,
// and the cover-art area of the expanded mode. Each reads the frame's PlayerView, draws with the
// player's widgets and appends UiActions to the frame's list; none keeps state between frames.
//
// GUI thread only, inside a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/widget_ui.h"
#include "view_model/player_view.h"
#include "view_model/ui_action.h"

namespace skiffdeck::ui {

// --- sizes shared with the layout and the tests ---
inline const ImVec2 kTimeBlockSize{78, 50};
inline constexpr float kTimeFontSize = 26.0f;
inline constexpr float kDurationFontSize = 11.5f;
inline constexpr float kSpectrumWidth = 112.0f;
inline constexpr float kSpectrumBarGap = 1.5f;
inline constexpr float kSmallestTitleBlock = 60.0f;
inline constexpr float kSeekRowRight = 72.0f + 30.0f;  // the volume slider and its speaker button
inline constexpr float kSmallestSeekSlider = 40.0f;
inline constexpr float kSmallestArtworkArea = 40.0f;
// Heights of the three control rows: the time and title block, the seek slider with the speaker
// button beside it, and the transport buttons.
inline constexpr float kInfoRowHeight = 50.0f;
inline constexpr float kSeekRowHeight = 22.0f;
inline constexpr float kTransportRowHeight = 26.0f;

// The duration when it is known and not 0.
std::optional<uint64_t> known_duration(const PlayerView& view);
// The position the time block shows: while the seek slider is dragged (and the duration is known)
// the dragged position, else the playing one. Saturates at both ends.
uint64_t shown_position(const PlayerView& view, std::optional<uint64_t> known);

// The level of a spectrum bar as its fill colour: #059669 at the lowest level to #34D399 at full.
Colour spectrum_bar_colour(float level);
// The bars of `bands` bands across `rect`: each band's left edge and the bar width.
struct SpectrumBars {
    float bar_width = 0;
    float step = 0;  // from one band's left edge to the next
};
SpectrumBars spectrum_bars(float width, size_t bands);

// The image rectangle of a cover of `texture_px` pixels in `area`: scaled to fit whole, centred; none
// when the area is under 40 points on a side or the image would be under a point on a side.
std::optional<ImRect> artwork_rect(const ImRect& area, ImVec2 texture_px);

// The title panel's bar: title, subtitle (the loaded title), pin, minimize, settings and close.
void main_title_bar(Ui& ui, const Texts& texts, std::optional<std::string_view> title_subtitle, bool always_on_top,
                    std::string_view pin_tooltip, bool settings_open, std::vector<UiAction>& actions);

void controls_panel(Ui& ui, const PlayerView& view, std::vector<UiAction>& actions);
void controls_block(Ui& ui, const PlayerView& view, std::vector<UiAction>& actions);
void track_info_row(Ui& row, const PlayerView& view, uint64_t position_ms, std::optional<uint64_t> duration_ms,
                    std::vector<UiAction>& actions);
void seek_row(Ui& row, std::optional<uint64_t> duration_ms, const PlayerView& view, std::vector<UiAction>& actions);
void transport_row(Ui& row, const PlayerView& view, std::vector<UiAction>& actions,
                   std::optional<uint64_t> duration_ms, uint64_t position_ms);
void artwork_view(Ui& ui, const PlayerView& view);

}  // namespace skiffdeck::ui
