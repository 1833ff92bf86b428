// The player's own controls: a plain icon button, a framed icon button with an on/off look, a thin
// slider and the title bar of both frameless windows. Each takes plain values, draws itself with the
// palette and the icons, and returns what happened; none changes application state (the views turn
// the results into UiActions).
//
// GUI thread only, inside a frame. No state of their own: hover, press and drag are ImGui's, kept per
// widget identifier (automatic from the layout, except where noted).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "texts/texts.h"
#include "ui/icons.h"
#include "ui/widget_ui.h"

namespace skiffdeck::ui {

// --- sizes the callers and tests share ---
inline constexpr float kIconButtonSide = 22.0f;
inline constexpr float kIconButtonInset = 5.28f;  // icon square 11.44 in the 22-point button
inline const ImVec2 kToggleSize{34, 26};                // transport row and view toggles
inline const ImVec2 kToolbarToggleSize{30, 24};  // playlist toolbar
inline constexpr float kSliderHeight = 18.0f;
inline constexpr float kSliderInset = 6.0f;           // the track stops this far from each end
inline constexpr float kTitleFontSize = 12.5f;
inline constexpr float kSubtitleFontSize = 11.5f;

// A 22 × 22 button showing only its icon; a hover or press shows its background. `active` gives the
// icon the accent colour.
Response icon_button(Ui& ui, Icon icon, std::string_view tooltip, bool active);

// A framed button of width × height. A disabled one never reports a click or a press but still shows
// its tooltip (its hover is registered under an identifier derived from the automatic one).
Response icon_toggle_button(Ui& ui, Icon icon, float width, float height, std::string_view tooltip, bool enabled,
                            bool active);

// The result of slim_slider: fractions in [0, 1] of the pointer along the track.
struct SliderResponse {
    std::optional<float> dragging;  // every frame of a drag
    std::optional<float> released;  // the frame a drag ends, or a click
    bool hovered = false;           // enabled and under the pointer
};

// A thin horizontal slider, width × 18. Enabled, it takes an automatic identifier; disabled, it only
// registers its hover under `id` within the region's scope and shows its grey track.
SliderResponse slim_slider(Ui& ui, std::string_view id, float value, float width, bool enabled);

// The fraction of the track under pointer x for a slider laid over `rect`; never outside [0, 1], and
// defined for tracks of any length, even 0.
float slider_fraction(const ImRect& rect, float pointer_x);

// Where a clicked link goes: the player opens it in the user's web browser; tests record it.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual void open_link(std::string_view address) = 0;
};

// Link text in `colour`, underlined while hovered; a click hands `address` to the opener.
Response hyperlink(Ui& ui, std::string_view text, const TextFont& font, Colour colour, std::string_view address,
                   LinkOpener& links);

// A check box with its text beside it; the whole row toggles it. Returns whether it was toggled this
// frame (the caller reports !checked).
bool check_box(Ui& ui, bool checked, std::string_view text, const TextFont& font, Colour colour);

// ImGui's own selectable items (the language list's entries, a context menu's entries) light their
// row with square corners and no border. `item`, one such item, runs with that light turned off,
// and the item's row is lit under it with the theme's corner radius: the selection fill while
// `selected`, the hovered fill and border under the pointer, the pressed ones while the button is
// held on it. Returns what `item` returns.
bool themed_item(bool selected, const std::function<bool()>& item);

enum class TitleBarButton : uint8_t { Pin = 0, Minimize = 1, Close = 2, Settings = 3 };

struct PinEntry {
    bool active = false;
    std::string_view tooltip;
};
struct SettingsEntry {
    bool active = false;
};

// The title bar over the whole region: the logo, the title, the buttons from the right (Close, then
// Minimize, Pin and Settings when asked for) and the subtitle in the space between. Dragging on its
// empty area or on the title hands the window move to the window system (once per drag). Returns the
// button clicked, if any.
std::optional<TitleBarButton> title_bar(Ui& ui, const Texts& texts, std::string_view title,
                                        std::optional<std::string_view> subtitle, std::optional<PinEntry> pin,
                                        bool show_minimize, std::optional<SettingsEntry> settings);

}  // namespace skiffdeck::ui
