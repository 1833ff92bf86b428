// The player's dark theme with its green accent: the palette every view paints with, the visuals of
// the toolkit's built-in widgets, and the spacing and text sizes that `apply_style` sets.
//
// The tables here are constant data; `install_theme` writes them into one ImGui context's style and
// must run once for each context (the player window and the playlist window have one each), on the
// GUI thread, before that context's first frame.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace skiffdeck::ui {

// An 8-bit sRGB colour with straight (not premultiplied) alpha, as ImGui blends.
struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;

    friend constexpr bool operator==(Colour, Colour) = default;

    // The packed form ImGui's draw lists take.
    constexpr ImU32 packed() const { return IM_COL32(r, g, b, a); }
    ImVec4 to_vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
    // The same colour with premultiplied alpha, each channel rounded to the nearest byte.
    constexpr Colour premultiplied() const {
        return Colour{premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    }

private:
    static constexpr uint8_t premultiply(uint8_t channel, uint8_t alpha) {
        return static_cast<uint8_t>((channel * alpha + 127) / 255);
    }
};

constexpr Colour rgb(uint32_t hex) {
    return Colour{static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8), static_cast<uint8_t>(hex), 255};
}
constexpr Colour rgba(uint32_t hex, uint8_t alpha) {
    Colour c = rgb(hex);
    c.a = alpha;
    return c;
}

struct Stroke {
    float width = 0.0f;
    Colour colour;
    friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
};

// The fixed colours of the views, named by their main role.
namespace palette {
inline constexpr Colour kCoverBackground = rgb(0x000000);
inline constexpr Colour kDeepest = rgb(0x0C0C0C);        // text fields and other sunken inputs
inline constexpr Colour kTitleBar = rgb(0x101010);       // title-bar fill, slider knob rim, drop overlay
inline constexpr Colour kWarningMark = rgb(0x121212);    // the exclamation mark of Icon::Warning
inline constexpr Colour kWindowFill = rgb(0x141414);     // also faint background, pressed framed buttons
inline constexpr Colour kPanelFill = rgb(0x1A1A1A);
inline constexpr Colour kSpectrumBack = rgb(0x222222);   // background column of a spectrum bar
inline constexpr Colour kTitleRule = rgb(0x242424);      // line under the title bar
inline constexpr Colour kWidgetFill = rgb(0x262626);     // idle widgets, separators, placeholders
inline constexpr Colour kHoveredFill = rgb(0x333333);
inline constexpr Colour kBorder = rgb(0x3A3A3A);
inline constexpr Colour kSliderTrack = rgb(0x444444);
inline constexpr Colour kHoveredBorder = rgb(0x4A4A4A);
inline constexpr Colour kHoveredButtonBorder = rgb(0x555555);
inline constexpr Colour kDimText = rgb(0x707070);        // subtitles, placeholders, disabled icons
inline constexpr Colour kSecondaryText = rgb(0xA8A8A8);  // artist line, time label, idle icons
inline constexpr Colour kPrimaryText = rgb(0xF2F2F2);
inline constexpr Colour kAccent = rgb(0x10B981);
inline constexpr Colour kLightAccent = rgb(0x34D399);    // hovered active icons, hyperlinks
inline constexpr Colour kDarkAccent = rgb(0x059669);     // built-in widget while pressed
inline constexpr Colour kSelectionFill = rgba(0x10B981, 89);
inline constexpr Colour kErrorText = rgb(0xF87171);      // status line, failed playlist entry
}  // namespace palette

// One interaction state of a built-in widget.
struct WidgetVisuals {
    Colour fill;       // background fill; the weak fill is the same colour in every state
    Stroke border;     // background stroke
    Stroke foreground; // text and marks
    float corner_radius = 3.0f;
    float expansion = 0.0f;  // growth on hover or press
    friend constexpr bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

// The colours and shapes of the built-in widgets. Shadows are absent: windows and pop-ups have none.
struct Visuals {
    Colour text_override;  // every text that carries no colour of its own
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;  // pressed
    WidgetVisuals open;    // an open combo box or menu button
    Stroke selection_stroke;
    Colour selection_fill;
    Colour hyperlink;
    Colour faint_background;
    Colour extreme_background;  // text fields, sunken areas
    Stroke window_stroke;
    float window_corner_radius;
    Colour window_fill;
    float menu_corner_radius;
    Colour panel_fill;
};

inline constexpr Visuals kVisuals = {
    .text_override = palette::kPrimaryText,
    .noninteractive = {palette::kWindowFill, {1, palette::kBorder}, {1, palette::kSecondaryText}},
    .inactive = {palette::kWidgetFill, {1, palette::kBorder}, {1, palette::kPrimaryText}},
    .hovered = {palette::kHoveredFill, {1, palette::kHoveredBorder}, {1, palette::kPrimaryText}},
    .active = {palette::kDarkAccent, {1, palette::kAccent}, {1, palette::kPrimaryText}},
    .open = {palette::kWidgetFill, {1, palette::kBorder}, {1, palette::kPrimaryText}},
    .selection_stroke = {1, palette::kAccent},
    .selection_fill = palette::kSelectionFill,
    .hyperlink = palette::kLightAccent,
    .faint_background = palette::kWindowFill,
    .extreme_background = palette::kDeepest,
    .window_stroke = {1, palette::kBorder},
    .window_corner_radius = 4,
    .window_fill = palette::kWindowFill,
    .menu_corner_radius = 4,
    .panel_fill = palette::kPanelFill,
};

// Text styles and their sizes in points, each in the proportional family.
enum class TextStyle : uint8_t { Small, Body, Button, Heading };

struct Spacing {
    float x, y;
};

// Spacing and interaction values shared by both windows. Values ImGui's style has no slot for (the
// minimum widget size, the menu margin, the tooltip delay, the text sizes) are read from here by the
// widgets that honour them.
struct StyleSizes {
    Spacing item_spacing{6, 4};
    Spacing button_padding{10, 4};   // between a button's frame and its content
    Spacing interact_size{24, 22};   // smallest interactive widget
    float window_margin = 6;         // inner margin of windows, every side
    float menu_margin = 4;           // inner margin of menus and pop-ups, every side
    float tooltip_delay_s = 0.4f;
    bool selectable_labels = false;  // label text can never be selected
    float small_text = 11, body_text = 13, button_text = 13, heading_text = 15;

    constexpr float text_size(TextStyle style) const {
        switch (style) {
            case TextStyle::Small: return small_text;
            case TextStyle::Body: return body_text;
            case TextStyle::Button: return button_text;
            case TextStyle::Heading: return heading_text;
        }
        return body_text;
    }
};

inline constexpr StyleSizes kStyle{};

// Writes kVisuals into the style's colours and shapes, over ImGui's dark colours.
void install_visuals(ImGuiStyle& style);
// Writes kStyle's spacing, margins and padding into the style; leaves colours alone.
void apply_style(ImGuiStyle& style);
// Both, in that order: what a new context needs before its first frame.
void install_theme(ImGuiStyle& style);

}  // namespace skiffdeck::ui
