// The player's pictograms, drawn from painter primitives at any size and in one colour: no icon
// images, no icon font. An icon fills the largest square centred in the rectangle it is given, so it
// scales with its widget and takes the colour of the widget's state.
//
// Geometry is in screen coordinates (y down); an angle θ points along (cos θ, sin θ), so positive
// angles turn clockwise on screen. Nothing is kept between calls. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ui/painter.h"

namespace skiffdeck::ui {

enum class Icon : uint8_t {
    Play,
    Pause,
    Previous,
    Next,
    VolumeMuted,
    VolumeLow,
    VolumeHigh,
    Playlist,
    Artwork,
    Pin,
    Plus,
    Minus,
    Trash,
    MusicNote,
    Warning,
    Stop,
    Minimize,
    Close,
    Settings,
    Logo,
    Repeat,
    RepeatOne,
    Shuffle,
};

inline constexpr size_t kIconCount = 23;

// Every kind in value order, and its name (for tests and the icon sheet).
extern const std::array<Icon, kIconCount> kAllIcons;
std::string_view icon_name(Icon icon);

// Paints the icon centred in the rectangle. Its size G is the rectangle's smaller side; a rectangle
// whose G is not a number from 0 to kMaxIconSize, or whose centre is not finite (inverted, infinite,
// NaN, absurdly large) paints nothing: ImGui's circle tessellation turns radii into integers and
// array indices.
void paint_icon(Painter& painter, const ImRect& rect, Icon icon, Colour colour);
inline constexpr float kMaxIconSize = 16384.0f;

// A filled triangle: the tip at base + size·u, then base ± 0.7·size·n, where u is the direction
// normalised (left as it is when its length is 0) and n = (−u.y, u.x).
void paint_arrow_head(Painter& painter, ImVec2 base, ImVec2 direction, float size, Colour colour);
// An open polyline of 11 points on the circle, from θ = −0.9 to +0.9 rad in steps of 0.18.
void paint_sound_wave(Painter& painter, ImVec2 centre, float radius, Stroke stroke);
// An open polyline of 13 points on the circle from angle a0 to a1 (radians), then an arrowhead at its
// end pointing along growing angle, filled with the stroke's colour even when its width is 0.
void paint_arc_arrow(Painter& painter, ImVec2 centre, float radius, float a0, float a1, float arrow_size,
                     Stroke stroke);

}  // namespace skiffdeck::ui
