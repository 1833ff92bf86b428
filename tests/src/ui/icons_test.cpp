#include "ui/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "recording_painter.h"

namespace skiffdeck::ui {
namespace {

using K = ShapeKind;

constexpr Colour kRed = rgb(0xFF0000);

std::vector<Shape> painted(Icon icon, const ImRect& rect) {
    RecordingPainter painter;
    paint_icon(painter, rect, icon, kRed);
    return std::move(painter.shapes);
}

// A shape in units of the icon's size G around its centre, so that icons painted at different sizes
// and places compare. Corner radii stay in pixels: they are whole pixels at every size.
Shape in_units(Shape shape, const ImRect& rect) {
    const ImVec2 c = rect.GetCenter();
    const float g = std::min(rect.GetWidth(), rect.GetHeight());
    for (ImVec2& p : shape.points) p = ImVec2((p.x - c.x) / g, (p.y - c.y) / g);
    shape.width /= g;
    shape.radius /= g;
    shape.text_size /= g;
    return shape;
}

std::vector<Shape> unit_shapes(Icon icon, const ImRect& rect) {
    std::vector<Shape> shapes = painted(icon, rect);
    for (Shape& shape : shapes) shape = in_units(std::move(shape), rect);
    return shapes;
}

bool is_stroke(K kind) {
    return kind == K::Polyline || kind == K::Segment || kind == K::RectOutline || kind == K::CircleOutline;
}

bool near(ImVec2 a, ImVec2 b, float tolerance) {
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance;
}

// The same shape, whatever the order of its points (a mirrored outline runs the other way round).
// A rectangle is compared by its least and greatest corners, which a mirror image swaps.
bool same_shape(const Shape& a, const Shape& b, float tolerance = 1e-4f) {
    if (a.kind != b.kind || !(a.colour == b.colour) || a.text != b.text || a.corner != b.corner) return false;
    if (std::abs(a.width - b.width) > tolerance || std::abs(a.radius - b.radius) > tolerance ||
        std::abs(a.text_size - b.text_size) > tolerance || a.points.size() != b.points.size())
        return false;
    std::vector<ImVec2> pa = a.points, pb = b.points;
    if (a.kind == K::FilledRect || a.kind == K::RectOutline) {
        for (auto* corners : {&pa, &pb}) {
            const ImVec2 p = (*corners)[0], q = (*corners)[1];
            *corners = {ImVec2(std::min(p.x, q.x), std::min(p.y, q.y)), ImVec2(std::max(p.x, q.x), std::max(p.y, q.y))};
        }
    }
    std::vector<bool> used(pb.size(), false);
    for (const ImVec2& p : pa) {
        size_t k = 0;
        while (k < pb.size() && (used[k] || !near(p, pb[k], tolerance))) ++k;
        if (k == pb.size()) return false;
        used[k] = true;
    }
    return true;
}

// Whether every shape of `part` is in `whole`, each matched to a shape of its own, whatever the order.
bool contains_picture(const std::vector<Shape>& whole, const std::vector<Shape>& part) {
    std::vector<bool> used(whole.size(), false);
    for (const Shape& shape : part) {
        size_t k = 0;
        while (k < whole.size() && (used[k] || !same_shape(shape, whole[k]))) ++k;
        if (k == whole.size()) return false;
        used[k] = true;
    }
    return true;
}

// The same picture: the same shapes, whatever the order.
bool same_picture(const std::vector<Shape>& a, const std::vector<Shape>& b) {
    return a.size() == b.size() && contains_picture(a, b);
}

enum class Mirror { LeftRight, TopBottom, HalfTurn };

std::vector<Shape> mirrored(std::vector<Shape> shapes, Mirror mirror) {
    for (Shape& shape : shapes) {
        for (ImVec2& p : shape.points) {
            if (mirror != Mirror::TopBottom) p.x = -p.x;
            if (mirror != Mirror::LeftRight) p.y = -p.y;
        }
    }
    return shapes;
}

// The area a shape covers, stroke widths aside: its points, and a circle's radius around its centre.
ImRect extent(const std::vector<Shape>& shapes) {
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const Shape& shape : shapes) {
        for (const ImVec2& p : shape.points) {
            box.Add(ImVec2(p.x - shape.radius, p.y - shape.radius));
            box.Add(ImVec2(p.x + shape.radius, p.y + shape.radius));
        }
    }
    return box;
}

// Squares and oblongs both ways round, at sizes where every stroke is above its floor.
const ImRect kRects[] = {ImRect(100, 50, 164, 114), ImRect(100, 50, 164, 90), ImRect(7, 3, 47, 67),
                         ImRect(-300, 20, -100, 220)};

TEST(Icons, EveryIconFillsTheCentredSquareOfItsRectangleAndStaysInside) {
    for (const ImRect& rect : kRects) {
        for (Icon icon : kAllIcons) {
            SCOPED_TRACE(testing::Message() << icon_name(icon) << " in " << rect.GetWidth() << "x" << rect.GetHeight());
            const std::vector<Shape> shapes = unit_shapes(icon, rect);
            ASSERT_FALSE(shapes.empty());
            const ImRect box = extent(shapes);
            // Inside the square of side G around the centre (a hair for rounding).
            EXPECT_GE(box.Min.x, -0.5f - 1e-4f);
            EXPECT_GE(box.Min.y, -0.5f - 1e-4f);
            EXPECT_LE(box.Max.x, 0.5f + 1e-4f);
            EXPECT_LE(box.Max.y, 0.5f + 1e-4f);
            // Most of it used, and about its middle (the volume icons keep the speaker where it is
            // whatever the waves beside it, so the low one leans left).
            EXPECT_GE(std::max(box.GetWidth(), box.GetHeight()), 0.5f);
            EXPECT_NEAR(box.GetCenter().x, 0.0f, 0.15f);
            EXPECT_NEAR(box.GetCenter().y, 0.0f, 0.15f);
        }
    }
}

TEST(Icons, EveryIconScalesWithItsSizeAndKeepsWholePixelCorners) {
    for (Icon icon : kAllIcons) {
        SCOPED_TRACE(icon_name(icon));
        const std::vector<Shape> reference = unit_shapes(icon, kRects[0]);
        for (const ImRect& rect : kRects) {
            SCOPED_TRACE(testing::Message() << rect.GetWidth() << "x" << rect.GetHeight());
            const std::vector<Shape> shapes = unit_shapes(icon, rect);
            ASSERT_EQ(shapes.size(), reference.size());
            for (size_t i = 0; i < shapes.size(); ++i) {
                // In order: the painting order decides what covers what.
                EXPECT_TRUE(same_shape(shapes[i], reference[i])) << "shape " << i;
                EXPECT_EQ(shapes[i].corner, std::round(shapes[i].corner)) << "shape " << i;
            }
        }
    }
}

TEST(Icons, SymmetricIconsMatchTheirMirrorImages) {
    struct Case {
        Icon icon;
        std::vector<Mirror> mirrors;
    };
    const std::vector<Mirror> both = {Mirror::LeftRight, Mirror::TopBottom};
    const Case cases[] = {
        {Icon::Play, {Mirror::TopBottom}},        {Icon::Pause, both},
        {Icon::Previous, {Mirror::TopBottom}},    {Icon::Next, {Mirror::TopBottom}},
        {Icon::VolumeMuted, {Mirror::TopBottom}}, {Icon::VolumeLow, {Mirror::TopBottom}},
        {Icon::VolumeHigh, {Mirror::TopBottom}},  {Icon::Pin, {Mirror::LeftRight}},
        {Icon::Plus, both},                       {Icon::Minus, both},
        {Icon::Trash, {Mirror::LeftRight}},       {Icon::Warning, {Mirror::LeftRight}},
        {Icon::Stop, both},                       {Icon::Minimize, both},
        {Icon::Close, both},                      {Icon::Settings, both},
        {Icon::Repeat, {Mirror::HalfTurn}},       {Icon::Shuffle, {Mirror::TopBottom}},
    };
    const char* const names[] = {"left-right", "top-bottom", "half turn"};
    for (const Case& c : cases) {
        const std::vector<Shape> shapes = unit_shapes(c.icon, kRects[1]);
        for (Mirror mirror : c.mirrors)
            EXPECT_TRUE(same_picture(mirrored(shapes, mirror), shapes)) << icon_name(c.icon) << ", " << names[int(mirror)];
    }
    // Previous and Next are each other's mirror images; Play and Next point right.
    EXPECT_TRUE(same_picture(mirrored(unit_shapes(Icon::Previous, kRects[1]), Mirror::LeftRight),
                             unit_shapes(Icon::Next, kRects[1])));
    for (Icon icon : {Icon::Play, Icon::Next}) {
        SCOPED_TRACE(icon_name(icon));
        const std::vector<Shape> shapes = unit_shapes(icon, kRects[1]);
        const auto triangle = std::find_if(shapes.begin(), shapes.end(), [](const Shape& s) { return s.kind == K::Polygon; });
        ASSERT_NE(triangle, shapes.end());
        const auto tip = std::max_element(triangle->points.begin(), triangle->points.end(),
                                          [](ImVec2 a, ImVec2 b) { return a.x < b.x; });
        EXPECT_NEAR(tip->y, 0.0f, 1e-4f) << "the tip is on the middle line";
        for (const ImVec2& p : triangle->points) {
            if (&p != &*tip) {
                EXPECT_LT(p.x, tip->x - 0.3f) << "the tip points right";
            }
        }
        for (const Shape& bar : shapes) {
            if (bar.kind == K::FilledRect) {
                EXPECT_GE(bar.points[0].x, tip->x) << "the bar stands after the tip";
            }
        }
    }
}

TEST(Icons, NoTwoIconsDrawTheSamePicture) {
    for (size_t i = 0; i < kIconCount; ++i) {
        for (size_t j = i + 1; j < kIconCount; ++j) {
            EXPECT_FALSE(same_picture(unit_shapes(kAllIcons[i], kRects[0]), unit_shapes(kAllIcons[j], kRects[0])))
                << icon_name(kAllIcons[i]) << " and " << icon_name(kAllIcons[j]);
        }
    }
}

TEST(Icons, RelatedIconsShareTheirParts) {
    const ImRect& rect = kRects[0];
    // The speaker of the muted volume, one wave more for low, a wider one more for high.
    const std::vector<Shape> muted = unit_shapes(Icon::VolumeMuted, rect);
    const std::vector<Shape> low = unit_shapes(Icon::VolumeLow, rect);
    const std::vector<Shape> high = unit_shapes(Icon::VolumeHigh, rect);
    ASSERT_EQ(muted[0].kind, K::Polygon);
    ASSERT_EQ(low.size(), 2u);
    ASSERT_EQ(high.size(), 3u);
    EXPECT_TRUE(same_shape(low[0], muted[0]));
    EXPECT_TRUE(contains_picture(high, low));
    auto reach = [](const Shape& wave) {
        return std::max_element(wave.points.begin(), wave.points.end(), [](ImVec2 a, ImVec2 b) { return a.x < b.x; })->x;
    };
    EXPECT_GT(reach(high[2]), reach(high[1])) << "the second wave lies outside the first";
    EXPECT_EQ(high[2].kind, K::Polyline);

    // Repeat one: the repeat arrows and a "1" in the middle, no taller than the icon.
    const std::vector<Shape> repeat = unit_shapes(Icon::Repeat, rect);
    const std::vector<Shape> one = unit_shapes(Icon::RepeatOne, rect);
    ASSERT_EQ(one.size(), repeat.size() + 1);
    EXPECT_TRUE(contains_picture(one, repeat));
    const Shape& text = one.back();
    EXPECT_EQ(text.kind, K::Text);
    EXPECT_EQ(text.text, "1");
    EXPECT_TRUE(near(text.points[0], ImVec2(0, 0), 1e-5f));
    EXPECT_GT(text.text_size, 0.3f);
    EXPECT_LE(text.text_size, 1.0f);
}

TEST(Icons, StrokesShareOneWidthAndTheColourIsTheOneAsked) {
    const ImRect& rect = kRects[0];
    const float g = rect.GetWidth();
    // The plainest stroke sets the width; only the settings gear and the logo draw heavier ones.
    const float standard = painted(Icon::Minus, rect).at(0).width;
    EXPECT_FLOAT_EQ(standard, 0.09f * g);
    for (Icon icon : kAllIcons) {
        SCOPED_TRACE(icon_name(icon));
        const bool heavier_allowed = icon == Icon::Settings || icon == Icon::Logo;
        const std::vector<Shape> shapes = painted(icon, rect);
        for (size_t i = 0; i < shapes.size(); ++i) {
            const Shape& shape = shapes[i];
            if (!is_stroke(shape.kind)) {
                EXPECT_EQ(shape.width, 0.0f) << "shape " << i << " is filled";
            } else if (heavier_allowed) {
                EXPECT_GE(shape.width, standard) << "shape " << i;
            } else {
                EXPECT_FLOAT_EQ(shape.width, standard) << "shape " << i;
            }
            // Only the warning's mark (its bar and dot) has a colour of its own.
            const bool mark = icon == Icon::Warning && i > 0;
            EXPECT_EQ(shape.colour, mark ? palette::kWarningMark : kRed) << "shape " << i;
        }
    }
    // The gear's spokes and outer ring are heavier than its inner ring, which is the standard.
    const std::vector<Shape> gear = painted(Icon::Settings, rect);
    EXPECT_GT(gear.front().width, standard);
    EXPECT_FLOAT_EQ(gear.back().width, standard);
    // The warning's mark stands inside its triangle.
    const std::vector<Shape> warning = unit_shapes(Icon::Warning, rect);
    ASSERT_EQ(warning.size(), 3u);
    const std::vector<ImVec2>& triangle = warning[0].points;
    ASSERT_EQ(triangle.size(), 3u);
    auto inside = [&](ImVec2 p) {
        float sign = 0;
        for (size_t k = 0; k < 3; ++k) {
            const ImVec2 a = triangle[k], b = triangle[(k + 1) % 3];
            const float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            if (sign == 0) sign = cross;
            if (cross * sign <= 0) return false;
        }
        return true;
    };
    for (size_t i = 1; i < warning.size(); ++i)
        for (const ImVec2& p : warning[i].points) EXPECT_TRUE(inside(p)) << "shape " << i;
}

TEST(Icons, FloorsApplyToSmallIconsOnly) {
    struct Case {
        Icon icon;
        size_t shape;
        float width_at_10, radius_at_10;
    };
    const Case cases[] = {
        {Icon::Minus, 0, 1.2f, 0},           // 0.9 would be below the floor
        {Icon::Settings, 0, 1.6f, 0},        // spoke
        {Icon::Settings, 8, 1.4f, 2.4f},     // outer ring
        {Icon::Warning, 2, 0, 1.0f},         // the mark's dot
        {Icon::Logo, 2, 1.796875f, 0},       // no floor
        {Icon::Logo, 0, 0, 0.8984375f},      // no floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(icon_name(c.icon));
        RecordingPainter painter;
        paint_icon(painter, ImRect(0, 0, 10, 10), c.icon, kRed);
        ASSERT_GT(painter.shapes.size(), c.shape);
        EXPECT_FLOAT_EQ(painter.shapes[c.shape].width, c.width_at_10);
        EXPECT_FLOAT_EQ(painter.shapes[c.shape].radius, c.radius_at_10);
    }
}

TEST(Icons, ArrowheadsAreFilledAndReachBeyondTheArcByTheirSize) {
    RecordingPainter painter;
    paint_arc_arrow(painter, ImVec2(0, 0), 10, 0.0f, float(M_PI / 2), 4, Stroke{0, kRed});
    ASSERT_EQ(painter.shapes.size(), 2u);
    EXPECT_EQ(painter.shapes[0].width, 0) << "the arc keeps its empty stroke";
    ASSERT_EQ(painter.shapes[1].kind, K::Polygon);
    const ImVec2 end = painter.shapes[0].points.back();
    const ImVec2 tip = painter.shapes[1].points[0];
    EXPECT_NEAR(end.x, 0, 1e-5);
    EXPECT_NEAR(end.y, 10, 1e-5);
    EXPECT_NEAR(tip.x, -4, 1e-5) << "growing angle at 90 degrees points to -x";
    EXPECT_NEAR(tip.y, 10, 1e-5);

    // A zero direction is left as it is: all three corners collapse onto the base.
    RecordingPainter flat;
    paint_arrow_head(flat, ImVec2(5, 5), ImVec2(0, 0), 3, kRed);
    for (const ImVec2& p : flat.shapes.at(0).points) {
        EXPECT_EQ(p.x, 5);
        EXPECT_EQ(p.y, 5);
    }
}

TEST(Icons, UnusableRectanglesPaintNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ImRect rects[] = {ImRect(0, 0, nan, 10), ImRect(0, 0, 10, nan), ImRect(0, 0, inf, inf),
                            ImRect(10, 10, 0, 0), ImRect(0, 0, 1e9f, 1e9f)};
    for (const ImRect& rect : rects) {
        for (Icon icon : kAllIcons) {
            RecordingPainter painter;
            paint_icon(painter, rect, icon, kRed);
            EXPECT_TRUE(painter.shapes.empty()) << icon_name(icon);
        }
    }
    RecordingPainter painter;
    paint_icon(painter, ImRect(5, 5, 5, 5), Icon::Play, kRed);
    EXPECT_EQ(painter.shapes.size(), 1u) << "an empty rectangle still paints, at a point";
}

// ImGui's draw list, inside a frame of a context of its own.
class DrawListFrame : public testing::Test {
protected:
    void SetUp() override {
        unsigned char* pixels;
        int w, h;
        atlas_.AddFontDefault();
        atlas_.GetTexDataAsAlpha8(&pixels, &w, &h);
        context_ = ImGui::CreateContext(&atlas_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        ImGui::NewFrame();
        ImGui::Begin("icons");
        list_ = ImGui::GetWindowDrawList();
    }
    void TearDown() override {
        ImGui::End();
        ImGui::Render();
        ImGui::DestroyContext(context_);
    }
    ImFontAtlas atlas_;
    ImGuiContext* context_ = nullptr;
    ImDrawList* list_ = nullptr;
};

TEST_F(DrawListFrame, EveryIconAddsTrianglesAndEmptyStrokesAddNone) {
    DrawListPainter painter(*list_);
    for (Icon icon : kAllIcons) {
        int before = list_->VtxBuffer.Size;
        paint_icon(painter, ImRect(20, 20, 44, 44), icon, palette::kPrimaryText);
        EXPECT_GT(list_->VtxBuffer.Size, before) << icon_name(icon);
    }
    int before = list_->VtxBuffer.Size;
    const ImVec2 points[] = {{0, 0}, {10, 10}, {20, 0}};
    for (float width : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        painter.polyline(points, Stroke{width, palette::kAccent});
        painter.line_segment(points[0], points[1], Stroke{width, palette::kAccent});
        painter.rounded_rect_outline(ImRect(0, 0, 10, 10), 2, Stroke{width, palette::kAccent});
        painter.circle_outline(points[0], 5, Stroke{width, palette::kAccent});
    }
    EXPECT_EQ(list_->VtxBuffer.Size, before);
}

// The area the vertices of what `paint` adds cover, anti-aliasing fringe included.
ImRect added_extent(ImDrawList& list, const std::function<void()>& paint) {
    const int first = list.VtxBuffer.Size;
    paint();
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int i = first; i < list.VtxBuffer.Size; ++i) box.Add(list.VtxBuffer[i].pos);
    return box;
}

void expect_same_extent(const ImRect& found, const ImRect& expected) {
    EXPECT_NEAR(found.Min.x, expected.Min.x, 1e-3f);
    EXPECT_NEAR(found.Min.y, expected.Min.y, 1e-3f);
    EXPECT_NEAR(found.Max.x, expected.Max.x, 1e-3f);
    EXPECT_NEAR(found.Max.y, expected.Max.y, 1e-3f);
}

// An outline's stroke lies inside the rectangle's edge: each side is where a straight stroke of the
// same width runs half a width inside that edge, neither further in nor out.
TEST_F(DrawListFrame, OutlinesLieJustInsideTheirRectangle) {
    DrawListPainter painter(*list_);
    const ImRect rect(20, 20, 60, 50);
    for (float width : {1.0f, 1.2f, 4.0f}) {
        for (float corner : {0.0f, 2.0f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", corner " << corner);
            const ImRect outline = added_extent(
                *list_, [&] { painter.rounded_rect_outline(rect, corner, Stroke{width, palette::kBorder}); });
            const float h = width * 0.5f;
            auto side = [&](ImVec2 a, ImVec2 b) {
                const ImVec2 points[] = {a, b};
                return added_extent(*list_, [&] { painter.polyline(points, Stroke{width, palette::kBorder}); });
            };
            const ImRect top = side({rect.Min.x + h, rect.Min.y + h}, {rect.Max.x - h, rect.Min.y + h});
            const ImRect bottom = side({rect.Min.x + h, rect.Max.y - h}, {rect.Max.x - h, rect.Max.y - h});
            const ImRect left = side({rect.Min.x + h, rect.Min.y + h}, {rect.Min.x + h, rect.Max.y - h});
            const ImRect right = side({rect.Max.x - h, rect.Min.y + h}, {rect.Max.x - h, rect.Max.y - h});
            expect_same_extent(outline, ImRect(left.Min.x, top.Min.y, right.Max.x, bottom.Max.y));
        }
    }
}

TEST_F(DrawListFrame, BothWindingsFillTheSameArea) {
    DrawListPainter painter(*list_);
    auto painted_extent = [&](std::span<const ImVec2> points) {
        int first = list_->VtxBuffer.Size;
        painter.convex_polygon(points, palette::kAccent);
        // The opaque vertices are the shape; the transparent ones its anti-aliasing fringe outside.
        float min_x = 1e9f, max_x = -1e9f;
        for (int i = first; i < list_->VtxBuffer.Size; ++i) {
            if ((list_->VtxBuffer[i].col >> IM_COL32_A_SHIFT) != 0) continue;
            min_x = std::min(min_x, list_->VtxBuffer[i].pos.x);
            max_x = std::max(max_x, list_->VtxBuffer[i].pos.x);
        }
        return max_x - min_x;
    };
    const ImVec2 clockwise[] = {{0, 0}, {20, 10}, {0, 20}};
    const ImVec2 counter[] = {{0, 0}, {0, 20}, {20, 10}};
    float cw = painted_extent(clockwise);
    EXPECT_GT(cw, 20.0f) << "the fringe lies outside the shape";
    EXPECT_FLOAT_EQ(painted_extent(counter), cw);
}

}  // namespace
}  // namespace skiffdeck::ui
