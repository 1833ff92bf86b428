#include "ui/painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/fonts.h"

namespace skiffdeck::ui {
namespace {

bool paints(const Stroke& stroke) { return stroke.width > 0.0f; }

}  // namespace

void DrawListPainter::convex_polygon(std::span<const ImVec2> points, Colour fill) {
    if (points.size() < 3) return;
    // ImGui's anti-aliased fill puts its fringe outside only for clockwise points on screen (y down):
    // a positive shoelace sum in these coordinates.
    float twice_area = 0.0f;
    for (size_t i = 0; i < points.size(); ++i) {
        const ImVec2& a = points[i];
        const ImVec2& b = points[(i + 1) % points.size()];
        twice_area += a.x * b.y - b.x * a.y;
    }
    if (twice_area >= 0.0f) {
        list_.AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), fill.packed());
        return;
    }
    std::vector<ImVec2> reversed(points.rbegin(), points.rend());
    list_.AddConvexPolyFilled(reversed.data(), static_cast<int>(reversed.size()), fill.packed());
}

void DrawListPainter::polyline(std::span<const ImVec2> points, Stroke stroke) {
    if (!paints(stroke) || points.size() < 2) return;
    list_.AddPolyline(points.data(), static_cast<int>(points.size()), stroke.colour.packed(), ImDrawFlags_None,
                      stroke.width);
}

void DrawListPainter::line_segment(ImVec2 from, ImVec2 to, Stroke stroke) {
    if (!paints(stroke)) return;
    list_.AddLine(from, to, stroke.colour.packed(), stroke.width);
}

void DrawListPainter::rounded_rect(const ImRect& rect, float corner_radius, Colour fill) {
    list_.AddRectFilled(rect.Min, rect.Max, fill.packed(), corner_radius);
}

void DrawListPainter::rounded_rect_outline(const ImRect& rect, float corner_radius, Stroke stroke) {
    if (!paints(stroke)) return;
    // ImGui centres the stroke on the path: move the path half a width inwards. Through the path,
    // not AddRect, which moves its corners another half point inwards.
    const float half = stroke.width * 0.5f;
    list_.PathRect(ImVec2(rect.Min.x + half, rect.Min.y + half), ImVec2(rect.Max.x - half, rect.Max.y - half),
                   std::max(corner_radius - half, 0.0f), ImDrawFlags_None);
    list_.PathStroke(stroke.colour.packed(), ImDrawFlags_Closed, stroke.width);
}

void DrawListPainter::circle(ImVec2 centre, float radius, Colour fill) {
    list_.AddCircleFilled(centre, radius, fill.packed());
}

void DrawListPainter::circle_outline(ImVec2 centre, float radius, Stroke stroke) {
    if (!paints(stroke)) return;
    list_.AddCircle(centre, radius, stroke.colour.packed(), 0, stroke.width);
}

void DrawListPainter::centred_text(ImVec2 centre, std::string_view text, float size, Colour colour) {
    // An icon's text is sized by the icon (0.62 × 11.04 points for the digit of repeat one): drawn at
    // the nearest half point, a size the fonts bake, it keeps its strokes rather than being scaled.
    size = std::round(size * 2.0f) / 2.0f;
    ImFont* font = fonts_ ? fonts_->pick(FontFace::Regular, size, text) : ImGui::GetFont();
    if (!font || text.empty()) return;
    const char* begin = text.data();
    const char* end = begin + text.size();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
    list_.AddText(font, size, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f), colour.packed(), begin,
                  end);
}

}  // namespace skiffdeck::ui
