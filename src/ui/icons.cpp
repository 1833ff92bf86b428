/*
 * Draws the interface's icons as vector shapes through a Painter, and names them. paint_icon fits
 * a square Frame to the middle of the given rectangle, rejects unusable sizes, and draws one icon
 * by its case, calling the shared helpers for speakers, waves, arcs and arrow heads. Coordinates
 * are fractions of the square's side, so shapes scale with the rectangle, while corner radii and
 * the minimum stroke widths are fixed lengths. Nothing is kept between calls; within an icon,
 * later shapes are painted over earlier ones.
 */
#include "ui/icons.h"

#include <cmath>

namespace skiffdeck::ui {

// Lists the icons in the same order as kIconNames. An array with too few initialisers still
// compiles and repeats the zero value at its end, so a new icon has to be added here by hand.
const std::array<Icon, kIconCount> kAllIcons = {
    Icon::Play,      Icon::Pause,    Icon::Previous, Icon::Next,     Icon::VolumeMuted, Icon::VolumeLow,
    Icon::VolumeHigh, Icon::Playlist, Icon::Artwork,  Icon::Pin,      Icon::Plus,        Icon::Minus,
    Icon::Trash,     Icon::MusicNote, Icon::Warning, Icon::Stop,     Icon::Minimize,    Icon::Close,
    Icon::Settings,  Icon::Logo,     Icon::Repeat,   Icon::RepeatOne, Icon::Shuffle,
};

namespace {

// icon_name indexes this by the enum's value, so each name must stand at its icon's position.
constexpr std::array<std::string_view, kIconCount> kIconNames = {
    "Play",  "Pause",   "Previous",  "Next",    "VolumeMuted", "VolumeLow", "VolumeHigh", "Playlist",
    "Artwork", "Pin",   "Plus",      "Minus",   "Trash",       "MusicNote", "Warning",    "Stop",
    "Minimize", "Close", "Settings", "Logo",    "Repeat",      "RepeatOne", "Shuffle",
};
// Ties kIconCount to Shuffle being the last icon. It checks neither the order of the names nor how
// many are written out.
static_assert(kIconNames.size() == static_cast<size_t>(Icon::Shuffle) + 1);

constexpr float kPi = 3.14159265358979f;

// Maps the icon's unit coordinates (multiples of G around the centre) to the screen.
struct Frame {
    // c is the centre on screen and g the side of the square, so the square's edges lie at -0.5
    // and 0.5. y grows downwards: with c = (50, 50) and g = 20, at(0.25, -0.5) is (55, 40).
    ImVec2 c;
    float g;
    ImVec2 at(float x, float y) const { return ImVec2(c.x + g * x, c.y + g * y); }
    ImRect box(float x0, float y0, float x1, float y1) const { return ImRect(at(x0, y0), at(x1, y1)); }
};

void paint_speaker(Painter& p, const Frame& f, Colour colour) {
    const ImVec2 body[] = {f.at(-0.42f, -0.14f), f.at(-0.24f, -0.14f), f.at(-0.04f, -0.32f),
                           f.at(-0.04f, 0.32f),  f.at(-0.24f, 0.14f),  f.at(-0.42f, 0.14f)};
    p.convex_polygon(body, colour);
}

void paint_repeat_arcs(Painter& p, const Frame& f, float sw, Colour colour) {
    const Stroke stroke{sw, colour};
    // With y downwards, growing angles run clockwise. This arc goes from -150 to -35 degrees over
    // the top, the next from 30 to 145 degrees under the bottom; the two gaps of 65 degrees leave
    // room for the arrow heads.
    paint_arc_arrow(p, f.c, 0.42f * f.g, -2.6179938f, -0.6108652f, 0.24f * f.g, stroke);
    paint_arc_arrow(p, f.c, 0.42f * f.g, 0.5235988f, 2.5307274f, 0.24f * f.g, stroke);
}

// A wave of one and a half periods on a 256-unit design grid centred on c, a dot at each end.
void paint_logo(Painter& p, const Frame& f, Colour colour) {
    constexpr int kSteps = 48;
    std::array<ImVec2, kSteps + 1> points;
    for (int i = 0; i < kSteps; ++i) {
        float x = 35.0f + 186.0f * static_cast<float>(i) / 48.0f;
        // One period is 124 design units, and the 186 units of x make one and a half. The first
        // swing goes down on screen: at i = 8, x is 66 and y is 124 + 60 = 184.
        float y = 124.0f + 60.0f * std::sin(kPi * (x - 35.0f) / 62.0f);
        points[i] = f.at((x - 128.0f) / 256.0f, (y - 128.0f) / 256.0f);
    }
    points[kSteps] = f.at(0.36328125f, -0.015625f);  // design point (221, 124), written exactly
    // Half the line's width of 46, so that the dots round off its ends without bulging.
    const float dot = f.g * 23.0f / 256.0f;
    p.circle(points.front(), dot, colour);
    p.circle(points.back(), dot, colour);
    p.polyline(points, Stroke{f.g * 46.0f / 256.0f, colour});
}

}  // namespace

std::string_view icon_name(Icon icon) {
    size_t index = static_cast<size_t>(icon);
    // A value outside the enum gives "?" instead of reading past the table.
    return index < kIconNames.size() ? kIconNames[index] : std::string_view("?");
}

// The tip lies `size` ahead of the base along the direction, and the base is 1.4 times `size`
// wide. With base (10, 10), direction (2, 0) and size 5, the corners are (15, 10), (10, 13.5) and
// (10, 6.5). The direction may have any length; a zero one is left undivided, and the three
// corners then fall together on the base.
void paint_arrow_head(Painter& painter, ImVec2 base, ImVec2 direction, float size, Colour colour) {
    ImVec2 u = direction;
    float length = std::sqrt(u.x * u.x + u.y * u.y);
    if (length > 0.0f) u = ImVec2(u.x / length, u.y / length);
    const ImVec2 n(-u.y, u.x);
    const ImVec2 corners[] = {
        ImVec2(base.x + size * u.x, base.y + size * u.y),
        ImVec2(base.x + 0.7f * size * n.x, base.y + 0.7f * size * n.y),
        ImVec2(base.x - 0.7f * size * n.x, base.y - 0.7f * size * n.y),
    };
    painter.convex_polygon(corners, colour);
}

void paint_sound_wave(Painter& painter, ImVec2 centre, float radius, Stroke stroke) {
    std::array<ImVec2, 11> points;
    for (size_t k = 0; k < points.size(); ++k) {
        // Eleven points from -0.9 to 0.9 radians, about 103 degrees in all, opening to the right.
        float theta = -0.9f + 0.18f * static_cast<float>(k);
        points[k] = ImVec2(centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta));
    }
    painter.polyline(points, stroke);
}

void paint_arc_arrow(Painter& painter, ImVec2 centre, float radius, float a0, float a1, float arrow_size,
                     Stroke stroke) {
    std::array<ImVec2, 13> points;
    for (size_t k = 0; k < points.size(); ++k) {
        // The last point takes a1 itself, not a rounded sum, so the arrow head sits exactly where
        // its direction is computed.
        float theta = k + 1 == points.size() ? a1 : a0 + (a1 - a0) * static_cast<float>(k) / 12.0f;
        points[k] = ImVec2(centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta));
    }
    painter.polyline(points, stroke);
    // This is the tangent towards growing angles, so the head continues the stroke only when a1 is
    // greater than a0.
    paint_arrow_head(painter, points.back(), ImVec2(-std::sin(a1), std::cos(a1)), arrow_size, stroke.colour);
}

void paint_icon(Painter& p, const ImRect& rect, Icon icon, Colour colour) {
    const float width = rect.GetWidth();
    const float height = rect.GetHeight();
    const float g = height < width ? height : width;  // the width when unordered
    const ImVec2 centre = rect.GetCenter();
    // Written as a negated range so that a NaN size fails it too. A NaN height alone leaves g as
    // the width, but then the centre is not finite and the second test catches it. An inverted
    // rectangle gives a negative g and draws nothing.
    if (!(g >= 0.0f && g <= kMaxIconSize) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return;
    const Frame f{centre, g};
    // The floor of 1.2 keeps lines visible in small icons and applies below g of about 13.3: g =
    // 10 gives 1.2 instead of 0.9, g = 20 gives 1.8.
    const float sw = std::fmax(0.09f * g, 1.2f);
    const Stroke stroke{sw, colour};

    // There is no default case, so a value outside the enum draws nothing.
    switch (icon) {
        case Icon::Play: {
            // The triangle reaches further right than left, which brings its centroid to about
            // 0.05 g left of the centre; centring its box would put it 0.10 g left.
            const ImVec2 tri[] = {f.at(-0.26f, -0.34f), f.at(0.36f, 0.0f), f.at(-0.26f, 0.34f)};
            p.convex_polygon(tri, colour);
            break;
        }
        case Icon::Pause:
            p.rounded_rect(f.box(-0.26f, -0.34f, -0.08f, 0.34f), 2.0f, colour);
            p.rounded_rect(f.box(0.08f, -0.34f, 0.26f, 0.34f), 2.0f, colour);
            break;
        case Icon::Previous: {
            // Previous and Next mirror each other in x, so a change to one belongs in the other.
            // The gap between bar and tip is 0.08 g.
            p.rounded_rect(f.box(-0.36f, -0.30f, -0.24f, 0.30f), 1.0f, colour);
            const ImVec2 tri[] = {f.at(0.34f, -0.30f), f.at(0.34f, 0.30f), f.at(-0.16f, 0.0f)};
            p.convex_polygon(tri, colour);
            break;
        }
        case Icon::Next: {
            p.rounded_rect(f.box(0.24f, -0.30f, 0.36f, 0.30f), 1.0f, colour);
            const ImVec2 tri[] = {f.at(-0.34f, -0.30f), f.at(-0.34f, 0.30f), f.at(0.16f, 0.0f)};
            p.convex_polygon(tri, colour);
            break;
        }
        case Icon::VolumeMuted:
            paint_speaker(p, f, colour);
            p.line_segment(f.at(0.10f, -0.16f), f.at(0.36f, 0.16f), stroke);
            p.line_segment(f.at(0.36f, -0.16f), f.at(0.10f, 0.16f), stroke);
            break;
        case Icon::VolumeLow:
            paint_speaker(p, f, colour);
            // Waves are centred on the speaker's right edge, x = -0.04. VolumeHigh repeats this
            // one and adds a second around the same point.
            paint_sound_wave(p, f.at(-0.04f, 0.0f), 0.22f * g, stroke);
            break;
        case Icon::VolumeHigh:
            paint_speaker(p, f, colour);
            paint_sound_wave(p, f.at(-0.04f, 0.0f), 0.22f * g, stroke);
            paint_sound_wave(p, f.at(-0.04f, 0.0f), 0.38f * g, stroke);
            break;
        case Icon::Playlist: {
            p.line_segment(f.at(-0.34f, -0.26f), f.at(0.34f, -0.26f), stroke);
            p.line_segment(f.at(-0.34f, 0.0f), f.at(0.34f, 0.0f), stroke);
            // Stops at 0.10 to leave room for the triangle, which begins at 0.20.
            p.line_segment(f.at(-0.34f, 0.26f), f.at(0.10f, 0.26f), stroke);
            const ImVec2 tri[] = {f.at(0.20f, 0.14f), f.at(0.36f, 0.26f), f.at(0.20f, 0.38f)};
            p.convex_polygon(tri, colour);
            break;
        }
        case Icon::Artwork: {
            p.rounded_rect_outline(f.box(-0.35f, -0.31f, 0.35f, 0.31f), 2.0f, stroke);
            const ImVec2 hills[] = {f.at(-0.28f, 0.22f), f.at(-0.08f, -0.04f), f.at(0.08f, 0.12f),
                                    f.at(0.16f, 0.04f), f.at(0.28f, 0.22f)};
            p.convex_polygon(hills, colour);
            p.circle(f.at(0.14f, -0.14f), 0.06f * g, colour);
            break;
        }
        case Icon::Pin: {
            const ImVec2 head[] = {f.at(-0.20f, -0.30f), f.at(0.20f, -0.30f), f.at(0.14f, -0.02f),
                                   f.at(-0.14f, -0.02f)};
            p.convex_polygon(head, colour);
            p.rounded_rect(f.box(-0.22f, 0.0f, 0.22f, 0.08f), 1.0f, colour);
            p.line_segment(f.at(0.0f, 0.08f), f.at(0.0f, 0.36f), stroke);
            break;
        }
        case Icon::Plus:
            p.line_segment(f.at(-0.32f, 0.0f), f.at(0.32f, 0.0f), stroke);
            p.line_segment(f.at(0.0f, -0.32f), f.at(0.0f, 0.32f), stroke);
            break;
        case Icon::Minus:
            p.line_segment(f.at(-0.32f, 0.0f), f.at(0.32f, 0.0f), stroke);
            break;
        case Icon::Trash:
            p.line_segment(f.at(-0.34f, -0.24f), f.at(0.34f, -0.24f), stroke);
            p.line_segment(f.at(-0.10f, -0.34f), f.at(0.10f, -0.34f), stroke);
            p.rounded_rect_outline(f.box(-0.24f, -0.20f, 0.24f, 0.34f), 2.0f, stroke);
            p.line_segment(f.at(-0.08f, -0.08f), f.at(-0.08f, 0.22f), stroke);
            p.line_segment(f.at(0.08f, -0.08f), f.at(0.08f, 0.22f), stroke);
            break;
        case Icon::MusicNote:
            p.circle(f.at(-0.16f, 0.22f), 0.14f * g, colour);
            p.circle(f.at(0.22f, 0.12f), 0.14f * g, colour);
            // The stems stand just inside the right edges of the heads, so that they join: the
            // first head ends at -0.16 + 0.14 = -0.02 and its stem is at -0.03.
            p.line_segment(f.at(-0.03f, 0.20f), f.at(-0.03f, -0.30f), stroke);
            p.line_segment(f.at(0.35f, 0.10f), f.at(0.35f, -0.40f), stroke);
            p.line_segment(f.at(-0.03f, -0.30f), f.at(0.35f, -0.40f), stroke);
            break;
        case Icon::Warning: {
            const ImVec2 tri[] = {f.at(0.0f, -0.36f), f.at(0.40f, 0.32f), f.at(-0.40f, 0.32f)};
            p.convex_polygon(tri, colour);
            // The mark needs its own colour and must follow the triangle, which is filled with
            // `colour` and would hide it.
            p.line_segment(f.at(0.0f, -0.12f), f.at(0.0f, 0.12f), Stroke{sw, palette::kWarningMark});
            p.circle(f.at(0.0f, 0.22f), std::fmax(0.05f * g, 1.0f), palette::kWarningMark);
            break;
        }
        case Icon::Stop:
            p.rounded_rect(f.box(-0.28f, -0.28f, 0.28f, 0.28f), 2.0f, colour);
            break;
        case Icon::Minimize:
            p.line_segment(f.at(-0.30f, 0.0f), f.at(0.30f, 0.0f), stroke);
            break;
        case Icon::Close:
            p.line_segment(f.at(-0.28f, -0.28f), f.at(0.28f, 0.28f), stroke);
            p.line_segment(f.at(0.28f, -0.28f), f.at(-0.28f, 0.28f), stroke);
            break;
        case Icon::Settings: {
            // The floors keep the order of widths in a small icon: 1.6 for the spokes, 1.4 for the
            // outer ring, 1.2 for the inner one.
            const Stroke spoke{std::fmax(0.13f * g, 1.6f), colour};
            for (int k = 0; k < 8; ++k) {
                float angle = static_cast<float>(k) * kPi / 4.0f;
                float x = std::cos(angle), y = std::sin(angle);
                p.line_segment(f.at(0.24f * x, 0.24f * y), f.at(0.40f * x, 0.40f * y), spoke);
            }
            // Painted at the radius where the spokes begin, so the ring covers their inner ends.
            p.circle_outline(f.c, 0.24f * g, Stroke{std::fmax(0.10f * g, 1.4f), colour});
            p.circle_outline(f.c, 0.10f * g, stroke);
            break;
        }
        case Icon::Logo:
            paint_logo(p, f, colour);
            break;
        case Icon::Repeat:
            paint_repeat_arcs(p, f, sw, colour);
            break;
        case Icon::RepeatOne:
            paint_repeat_arcs(p, f, sw, colour);
            // At g = 20 the digit's size is 12.4, within the 15 left between the arcs' inner edges
            // (16.8 less a stroke of 1.8).
            p.centred_text(f.c, "1", 0.62f * g, colour);
            break;
        case Icon::Shuffle: {
            const ImVec2 down[] = {f.at(-0.48f, -0.30f), f.at(-0.20f, -0.30f), f.at(0.12f, 0.30f), f.at(0.26f, 0.30f)};
            p.polyline(down, stroke);
            // The line ends at 0.26 and the head adds 0.24, so the tip touches the square's edge
            // at 0.50; a longer line or head would leave the icon's square.
            paint_arrow_head(p, f.at(0.26f, 0.30f), ImVec2(1.0f, 0.0f), 0.24f * g, colour);
            const ImVec2 up[] = {f.at(-0.48f, 0.30f), f.at(-0.20f, 0.30f), f.at(0.12f, -0.30f), f.at(0.26f, -0.30f)};
            p.polyline(up, stroke);
            paint_arrow_head(p, f.at(0.26f, -0.30f), ImVec2(1.0f, 0.0f), 0.24f * g, colour);
            break;
        }
    }
}

}  // namespace skiffdeck::ui
