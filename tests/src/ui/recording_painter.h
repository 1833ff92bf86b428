// A Painter that records the shapes it is asked for, in order, for tests of geometry.
#pragma once

#include <string>
#include <vector>

#include "ui/painter.h"

namespace skiffdeck::ui {

// Turns each drawing call into one Shape appended to a single vector, so a shape's index is its
// place in the call order. The kind tells a test which of the other fields carry meaning; those a
// call has no value for stay zero or empty. Nothing here empties the vector, so shapes from
// successive draws pile up until the test clears it.
enum class ShapeKind { Polygon, Polyline, Segment, FilledRect, RectOutline, Circle, CircleOutline, Text };

// The overrides below fill this by position, so the field order matters: in {Circle, {c}, fill, 0,
// radius} the 0 stands for width. A field inserted in the middle would shift their values.
struct Shape {
    ShapeKind kind;
    std::vector<ImVec2> points;  // rectangles: min, max; circles and text: the centre
    Colour colour;
    float width = 0;         // strokes
    float radius = 0;        // circles
    float corner = 0;        // rectangles
    std::string text;
    float text_size = 0;
};

class RecordingPainter final : public Painter {
public:
    std::vector<Shape> shapes;

    void convex_polygon(std::span<const ImVec2> p, Colour fill) override {
        // Copies the points out of the span, so the shape stays valid after the caller's array is
        // gone.
        shapes.push_back({ShapeKind::Polygon, {p.begin(), p.end()}, fill});
    }
    void polyline(std::span<const ImVec2> p, Stroke s) override {
        shapes.push_back({ShapeKind::Polyline, {p.begin(), p.end()}, s.colour, s.width});
    }
    void line_segment(ImVec2 a, ImVec2 b, Stroke s) override {
        shapes.push_back({ShapeKind::Segment, {a, b}, s.colour, s.width});
    }
    void rounded_rect(const ImRect& r, float corner, Colour fill) override {
        shapes.push_back({ShapeKind::FilledRect, {r.Min, r.Max}, fill, 0, 0, corner});
    }
    void rounded_rect_outline(const ImRect& r, float corner, Stroke s) override {
        shapes.push_back({ShapeKind::RectOutline, {r.Min, r.Max}, s.colour, s.width, 0, corner});
    }
    void circle(ImVec2 c, float radius, Colour fill) override {
        shapes.push_back({ShapeKind::Circle, {c}, fill, 0, radius});
    }
    void circle_outline(ImVec2 c, float radius, Stroke s) override {
        shapes.push_back({ShapeKind::CircleOutline, {c}, s.colour, s.width, radius});
    }
    void centred_text(ImVec2 c, std::string_view text, float size, Colour colour) override {
        // The three zeros skip width, radius and corner; the view is copied into a string the
        // shape owns.
        shapes.push_back({ShapeKind::Text, {c}, colour, 0, 0, 0, std::string(text), size});
    }
};

}  // namespace skiffdeck::ui
