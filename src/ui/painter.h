// Painter: the few drawing primitives that the icons and custom widgets are made of, behind an
// interface so that tests can record shapes instead of drawing them. DrawListPainter draws them into
// an ImGui draw list.
//
// GUI thread only, inside a frame (a draw list is valid only while its frame is built).
#pragma once

#include <span>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/theme.h"

namespace skiffdeck::ui {

class Fonts;

class Painter {
public:
    virtual ~Painter() = default;

    // A closed convex polygon, filled, without outline. Points in either winding order.
    virtual void convex_polygon(std::span<const ImVec2> points, Colour fill) = 0;
    // An open polyline; a stroke whose width is not above 0 paints nothing (so for every stroke below).
    virtual void polyline(std::span<const ImVec2> points, Stroke stroke) = 0;
    virtual void line_segment(ImVec2 from, ImVec2 to, Stroke stroke) = 0;
    virtual void rounded_rect(const ImRect& rect, float corner_radius, Colour fill) = 0;
    // An outline whose stroke lies inside the rectangle's edge.
    virtual void rounded_rect_outline(const ImRect& rect, float corner_radius, Stroke stroke) = 0;
    virtual void circle(ImVec2 centre, float radius, Colour fill) = 0;
    virtual void circle_outline(ImVec2 centre, float radius, Stroke stroke) = 0;
    // One line of text in the proportional family, centred on `centre` both ways.
    virtual void centred_text(ImVec2 centre, std::string_view text, float size, Colour colour) = 0;
};

class DrawListPainter final : public Painter {
public:
    // `fonts` picks the baked font for text; without it the context's current font is scaled.
    explicit DrawListPainter(ImDrawList& list, const Fonts* fonts = nullptr) : list_(list), fonts_(fonts) {}

    void convex_polygon(std::span<const ImVec2> points, Colour fill) override;
    void polyline(std::span<const ImVec2> points, Stroke stroke) override;
    void line_segment(ImVec2 from, ImVec2 to, Stroke stroke) override;
    void rounded_rect(const ImRect& rect, float corner_radius, Colour fill) override;
    void rounded_rect_outline(const ImRect& rect, float corner_radius, Stroke stroke) override;
    void circle(ImVec2 centre, float radius, Colour fill) override;
    void circle_outline(ImVec2 centre, float radius, Stroke stroke) override;
    void centred_text(ImVec2 centre, std::string_view text, float size, Colour colour) override;

private:
    ImDrawList& list_;
    const Fonts* fonts_;
};

}  // namespace skiffdeck::ui
