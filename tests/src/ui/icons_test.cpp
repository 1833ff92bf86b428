#include "ui/icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "recording_painter.h"

namespace skiffdeck::ui {
namespace {

using K = ShapeKind;

// Stroke widths and radii as the icons define them, from the icon size G.
enum class W { None, Sw, Spoke, Ring, Logo };
enum class R { None, Units, WarningDot, LogoDot };

float width_for(W w, float g) {
    switch (w) {
        case W::None: return 0;
        case W::Sw: return std::max(0.09f * g, 1.2f);
        case W::Spoke: return std::max(0.13f * g, 1.6f);
        case W::Ring: return std::max(0.10f * g, 1.4f);
        case W::Logo: return g * 46.0f / 256.0f;
    }
    return 0;
}

// One expected shape, its points in units of G around the rectangle's centre.
struct Want {
    K kind;
    std::vector<ImVec2> unit;
    W width = W::None;
    R radius = R::None;
    float radius_units = 0;
    float corner = 0;
    bool mark = false;  // painted in the warning mark's colour instead of the requested one
    std::string text;
};

Want poly(std::vector<ImVec2> p) { return {K::Polygon, std::move(p)}; }
Want line(ImVec2 a, ImVec2 b) { return {K::Segment, {a, b}, W::Sw}; }
Want frect(float x0, float y0, float x1, float y1, float corner) {
    return {K::FilledRect, {{x0, y0}, {x1, y1}}, W::None, R::None, 0, corner};
}
Want orect(float x0, float y0, float x1, float y1, float corner) {
    return {K::RectOutline, {{x0, y0}, {x1, y1}}, W::Sw, R::None, 0, corner};
}
Want dot(ImVec2 c, float r) { return {K::Circle, {c}, W::None, R::Units, r}; }

Want arrow(ImVec2 base, ImVec2 dir, float size) {
    double len = std::hypot(dir.x, dir.y);
    double ux = dir.x / len, uy = dir.y / len, nx = -uy, ny = ux;
    return poly({{float(base.x + size * ux), float(base.y + size * uy)},
                 {float(base.x + 0.7 * size * nx), float(base.y + 0.7 * size * ny)},
                 {float(base.x - 0.7 * size * nx), float(base.y - 0.7 * size * ny)}});
}

Want wave(ImVec2 c, float r) {
    std::vector<ImVec2> p;
    for (int k = 0; k <= 10; ++k) {
        double t = -0.9 + 0.18 * k;
        p.push_back({float(c.x + r * std::cos(t)), float(c.y + r * std::sin(t))});
    }
    return {K::Polyline, p, W::Sw};
}

void arc(std::vector<Want>& out, double a0, double a1) {
    std::vector<ImVec2> p;
    for (int k = 0; k <= 12; ++k) {
        double t = a0 + (a1 - a0) * k / 12.0;
        p.push_back({float(0.42 * std::cos(t)), float(0.42 * std::sin(t))});
    }
    out.push_back({K::Polyline, p, W::Sw});
    out.push_back(arrow(p.back(), {float(-std::sin(a1)), float(std::cos(a1))}, 0.24f));
}

std::vector<Want> speaker() {
    return {poly({{-0.42f, -0.14f}, {-0.24f, -0.14f}, {-0.04f, -0.32f}, {-0.04f, 0.32f}, {-0.24f, 0.14f}, {-0.42f, 0.14f}})};
}

std::vector<Want> repeat() {
    std::vector<Want> out;
    arc(out, -150 * M_PI / 180, -35 * M_PI / 180);
    arc(out, 30 * M_PI / 180, 145 * M_PI / 180);
    return out;
}

std::vector<Want> logo() {
    std::vector<ImVec2> p;
    for (int i = 0; i < 48; ++i) {
        double x = 35 + 186.0 * i / 48, y = 124 + 60 * std::sin(M_PI * (x - 35) / 62);
        p.push_back({float((x - 128) / 256), float((y - 128) / 256)});
    }
    p.push_back({0.36328125f, -0.015625f});
    return {{K::Circle, {p.front()}, W::None, R::LogoDot}, {K::Circle, {p.back()}, W::None, R::LogoDot},
            {K::Polyline, p, W::Logo}};
}

std::vector<Want> settings() {
    std::vector<Want> out;
    for (int k = 0; k < 8; ++k) {
        double a = k * M_PI / 4;
        out.push_back({K::Segment,
                       {{float(0.24 * std::cos(a)), float(0.24 * std::sin(a))},
                        {float(0.40 * std::cos(a)), float(0.40 * std::sin(a))}},
                       W::Spoke});
    }
    out.push_back({K::CircleOutline, {{0, 0}}, W::Ring, R::Units, 0.24f});
    out.push_back({K::CircleOutline, {{0, 0}}, W::Sw, R::Units, 0.10f});
    return out;
}

template <class... Parts>
std::vector<Want> join(Parts... parts) {
    std::vector<Want> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

std::map<Icon, std::vector<Want>> expected_icons() {
    std::map<Icon, std::vector<Want>> m;
    m[Icon::Play] = {poly({{-0.26f, -0.34f}, {0.36f, 0}, {-0.26f, 0.34f}})};
    m[Icon::Pause] = {frect(-0.26f, -0.34f, -0.08f, 0.34f, 2), frect(0.08f, -0.34f, 0.26f, 0.34f, 2)};
    m[Icon::Previous] = {frect(-0.36f, -0.30f, -0.24f, 0.30f, 1), poly({{0.34f, -0.30f}, {0.34f, 0.30f}, {-0.16f, 0}})};
    m[Icon::Next] = {frect(0.24f, -0.30f, 0.36f, 0.30f, 1), poly({{-0.34f, -0.30f}, {-0.34f, 0.30f}, {0.16f, 0}})};
    m[Icon::VolumeMuted] = join(speaker(), std::vector{line({0.10f, -0.16f}, {0.36f, 0.16f}),
                                                       line({0.36f, -0.16f}, {0.10f, 0.16f})});
    m[Icon::VolumeLow] = join(speaker(), std::vector{wave({-0.04f, 0}, 0.22f)});
    m[Icon::VolumeHigh] = join(speaker(), std::vector{wave({-0.04f, 0}, 0.22f), wave({-0.04f, 0}, 0.38f)});
    m[Icon::Playlist] = {line({-0.34f, -0.26f}, {0.34f, -0.26f}), line({-0.34f, 0}, {0.34f, 0}),
                         line({-0.34f, 0.26f}, {0.10f, 0.26f}), poly({{0.20f, 0.14f}, {0.36f, 0.26f}, {0.20f, 0.38f}})};
    m[Icon::Artwork] = {orect(-0.35f, -0.31f, 0.35f, 0.31f, 2),
                        poly({{-0.28f, 0.22f}, {-0.08f, -0.04f}, {0.08f, 0.12f}, {0.16f, 0.04f}, {0.28f, 0.22f}}),
                        dot({0.14f, -0.14f}, 0.06f)};
    m[Icon::Pin] = {poly({{-0.20f, -0.30f}, {0.20f, -0.30f}, {0.14f, -0.02f}, {-0.14f, -0.02f}}),
                    frect(-0.22f, 0, 0.22f, 0.08f, 1), line({0, 0.08f}, {0, 0.36f})};
    m[Icon::Plus] = {line({-0.32f, 0}, {0.32f, 0}), line({0, -0.32f}, {0, 0.32f})};
    m[Icon::Minus] = {line({-0.32f, 0}, {0.32f, 0})};
    m[Icon::Trash] = {line({-0.34f, -0.24f}, {0.34f, -0.24f}), line({-0.10f, -0.34f}, {0.10f, -0.34f}),
                      orect(-0.24f, -0.20f, 0.24f, 0.34f, 2), line({-0.08f, -0.08f}, {-0.08f, 0.22f}),
                      line({0.08f, -0.08f}, {0.08f, 0.22f})};
    m[Icon::MusicNote] = {dot({-0.16f, 0.22f}, 0.14f), dot({0.22f, 0.12f}, 0.14f), line({-0.03f, 0.20f}, {-0.03f, -0.30f}),
                          line({0.35f, 0.10f}, {0.35f, -0.40f}), line({-0.03f, -0.30f}, {0.35f, -0.40f})};
    Want mark_line = line({0, -0.12f}, {0, 0.12f});
    mark_line.mark = true;
    m[Icon::Warning] = {poly({{0, -0.36f}, {0.40f, 0.32f}, {-0.40f, 0.32f}}), mark_line,
                        {K::Circle, {{0, 0.22f}}, W::None, R::WarningDot, 0, 0, true}};
    m[Icon::Stop] = {frect(-0.28f, -0.28f, 0.28f, 0.28f, 2)};
    m[Icon::Minimize] = {line({-0.30f, 0}, {0.30f, 0})};
    m[Icon::Close] = {line({-0.28f, -0.28f}, {0.28f, 0.28f}), line({0.28f, -0.28f}, {-0.28f, 0.28f})};
    m[Icon::Settings] = settings();
    m[Icon::Logo] = logo();
    m[Icon::Repeat] = repeat();
    m[Icon::RepeatOne] = join(repeat(), std::vector<Want>{{K::Text, {{0, 0}}, W::None, R::None, 0, 0, false, "1"}});
    m[Icon::Shuffle] = {{K::Polyline, {{-0.48f, -0.30f}, {-0.20f, -0.30f}, {0.12f, 0.30f}, {0.26f, 0.30f}}, W::Sw},
                        arrow({0.26f, 0.30f}, {1, 0}, 0.24f),
                        {K::Polyline, {{-0.48f, 0.30f}, {-0.20f, 0.30f}, {0.12f, -0.30f}, {0.26f, -0.30f}}, W::Sw},
                        arrow({0.26f, -0.30f}, {1, 0}, 0.24f)};
    return m;
}

constexpr Colour kRed = rgb(0xFF0000);

void expect_geometry(Icon icon, const ImRect& rect, const std::vector<Want>& want) {
    SCOPED_TRACE(testing::Message() << icon_name(icon) << " in " << rect.GetWidth() << "x" << rect.GetHeight());
    RecordingPainter painter;
    paint_icon(painter, rect, icon, kRed);
    ASSERT_EQ(painter.shapes.size(), want.size());
    const ImVec2 c = rect.GetCenter();
    const float g = std::min(rect.GetWidth(), rect.GetHeight());
    constexpr float kTolerance = 2e-3f;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "shape " << i);
        const Shape& got = painter.shapes[i];
        const Want& w = want[i];
        EXPECT_EQ(got.kind, w.kind);
        EXPECT_EQ(got.colour, w.mark ? palette::kWarningMark : kRed);
        ASSERT_EQ(got.points.size(), w.unit.size());
        for (size_t k = 0; k < w.unit.size(); ++k) {
            EXPECT_NEAR(got.points[k].x, c.x + g * w.unit[k].x, kTolerance) << "point " << k;
            EXPECT_NEAR(got.points[k].y, c.y + g * w.unit[k].y, kTolerance) << "point " << k;
        }
        EXPECT_FLOAT_EQ(got.width, width_for(w.width, g));
        EXPECT_EQ(got.corner, w.corner) << "corner radii are whole pixels at every size";
        float radius = w.radius == R::Units        ? w.radius_units * g
                       : w.radius == R::WarningDot ? std::max(0.05f * g, 1.0f)
                       : w.radius == R::LogoDot    ? g * 23.0f / 256.0f
                                                   : 0.0f;
        EXPECT_NEAR(got.radius, radius, 1e-4f);
        EXPECT_EQ(got.text, w.text);
        EXPECT_FLOAT_EQ(got.text_size, w.text.empty() ? 0.0f : 0.62f * g);
    }
}

TEST(Icons, EveryKindIsDrawnAsSpecifiedAtTwoSizes) {
    auto expected = expected_icons();
    ASSERT_EQ(expected.size(), kIconCount);
    // 10 x 10, where every stroke with a floor sits on it; and 64 x 40, which also centres a square
    // of the shorter side.
    const ImRect small(3, 5, 13, 15);
    const ImRect wide(100, 50, 164, 90);
    for (Icon icon : kAllIcons) {
        expect_geometry(icon, small, expected.at(icon));
        expect_geometry(icon, wide, expected.at(icon));
    }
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
