#include "shell/frame_damage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

using namespace skiffdeck::shell;

namespace {

constexpr uint64_t kAtlas = 1;
const PointRect kWindow{0, 0, 420, 154};

// Vertices and indices of one draw command, built as ImGui builds them.
struct Command {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;

    // A rectangle: four corners, two triangles (0 1 2, 0 2 3).
    Command& rect(ImVec2 a, ImVec2 b, ImU32 colour, ImVec2 uv_a = {0.5f, 0.5f}, ImVec2 uv_b = {0.5f, 0.5f},
                  ImU32 last_corner = 0) {
        const auto base = ImDrawIdx(vertices.size());
        vertices.push_back({a, uv_a, colour});
        vertices.push_back({ImVec2(b.x, a.y), ImVec2(uv_b.x, uv_a.y), colour});
        vertices.push_back({b, uv_b, colour});
        vertices.push_back({ImVec2(a.x, b.y), ImVec2(uv_a.x, uv_b.y), last_corner != 0 ? last_corner : colour});
        for (int i : {0, 1, 2, 0, 2, 3}) indices.push_back(ImDrawIdx(base + i));
        return *this;
    }
    Command& triangle(ImVec2 a, ImVec2 b, ImVec2 c, ImU32 colour) {
        const auto base = ImDrawIdx(vertices.size());
        for (ImVec2 p : {a, b, c}) vertices.push_back({p, ImVec2(0.5f, 0.5f), colour});
        for (int i : {0, 1, 2}) indices.push_back(ImDrawIdx(base + i));
        return *this;
    }
    std::vector<DrawUnit> units(uint64_t texture = kAtlas, uint64_t version = 1, PointRect clip = kWindow) const {
        std::vector<uint64_t> hashes;
        hash_vertices(vertices.data(), vertices.size(), hashes);
        std::vector<DrawUnit> out;
        split_into_units(vertices.data(), hashes.data(), uint32_t(vertices.size()), indices.data(),
                         uint32_t(indices.size()), ImVec2(0, 0), clip, texture, version, out);
        return out;
    }
};

constexpr ImU32 kGreen = IM_COL32(16, 185, 129, 255);
constexpr ImU32 kGrey = IM_COL32(40, 40, 40, 255);

TEST(SplitIntoUnits, PairsTrianglesIntoRectanglesAsTheSoftwareRendererDoes) {
    struct Case {
        const char* name;
        Command command;
        std::vector<uint32_t> counts;  // index count of each unit, in order
    } cases[] = {
        {"a rectangle", Command().rect({10, 10}, {50, 30}, kGreen), {6}},
        {"two rectangles", Command().rect({10, 10}, {50, 30}, kGreen).rect({60, 10}, {70, 30}, kGrey), {6, 6}},
        // A gradient (one corner of another colour) is two triangles to the renderer.
        {"a shaded rectangle", Command().rect({10, 10}, {50, 30}, kGreen, {0.5f, 0.5f}, {0.5f, 0.5f}, kGrey), {3, 3}},
        {"a triangle, then a rectangle",
         Command().triangle({0, 0}, {10, 0}, {5, 8}, kGreen).rect({10, 10}, {50, 30}, kGreen), {3, 6}},
        {"triangles of a fan", Command().triangle({0, 0}, {10, 0}, {5, 8}, kGreen).triangle({20, 0}, {30, 0}, {25, 8}, kGreen),
         {3, 3}},
    };
    for (const Case& c : cases) {
        const auto units = c.command.units();
        std::vector<uint32_t> counts;
        uint32_t next = 0;
        for (const DrawUnit& u : units) {
            counts.push_back(u.index_count);
            EXPECT_EQ(u.first_index, next) << c.name;
            next += u.index_count;
        }
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

TEST(SplitIntoUnits, OnlyATextureCopiedAsARectangleMustBeDrawnWhole) {
    const auto glyph = Command().rect({10, 10}, {18, 22}, kGreen, {0.1f, 0.1f}, {0.2f, 0.3f}).units();
    ASSERT_EQ(glyph.size(), 1u);
    EXPECT_TRUE(glyph[0].whole);
    // Filled from the atlas's white pixel, or without a texture: filled, cut exactly.
    EXPECT_FALSE(Command().rect({10, 10}, {18, 22}, kGreen).units()[0].whole);
    EXPECT_FALSE(Command().rect({10, 10}, {18, 22}, kGreen, {0.1f, 0.1f}, {0.2f, 0.3f}).units(0)[0].whole);
    // Bounds: the points touched with a point of margin, inside the clip rectangle.
    EXPECT_EQ(glyph[0].bounds, (PointRect{9, 9, 19, 23}));
    EXPECT_EQ(Command().rect({10.5f, 10}, {18, 22}, kGreen).units(kAtlas, 1, PointRect{0, 0, 15, 15})[0].bounds,
              (PointRect{9, 9, 15, 15}));
}

TEST(SplitIntoUnits, WhatAUnitDrawsIsInItsHash) {
    const auto base = Command().rect({10, 10}, {50, 30}, kGreen).units();
    EXPECT_EQ(Command().rect({10, 10}, {50, 30}, kGreen).units()[0].hash, base[0].hash);
    EXPECT_NE(Command().rect({10, 10}, {50, 30}, kGrey).units()[0].hash, base[0].hash);
    EXPECT_NE(Command().rect({10, 10}, {51, 30}, kGreen).units()[0].hash, base[0].hash);
    EXPECT_NE(Command().rect({10, 10}, {50, 30}, kGreen).units(kAtlas, 2)[0].hash, base[0].hash);  // texture redone
    EXPECT_NE(Command().rect({10, 10}, {50, 30}, kGreen).units(7)[0].hash, base[0].hash);
    EXPECT_NE(Command().rect({10, 10}, {50, 30}, kGreen).units(kAtlas, 1, PointRect{0, 0, 100, 100})[0].hash,
              base[0].hash);
}

// A frame of the shape of a player window: a background, a clock, 32 spectrum bars.
std::vector<DrawUnit> player_frame(int seconds, const std::vector<float>& bars) {
    Command c;
    c.rect({0, 0}, {420, 154}, kGrey);
    for (int digit = 0; digit < 4; ++digit) {
        const float u = float((seconds + digit) % 10) / 10.0f;
        c.rect({20.0f + 8 * digit, 120}, {27.0f + 8 * digit, 132}, kGreen, {u, 0.1f}, {u + 0.05f, 0.2f});
    }
    for (size_t i = 0; i < bars.size(); ++i) {
        const float x = 200.0f + 6 * float(i);
        c.rect({x, 100 - 40 * bars[i]}, {x + 4, 100}, kGreen);
    }
    return c.units();
}

TEST(FrameDamage, TheFirstFrameIsWholeAndAnUnchangedOneDrawsNothing) {
    FrameDamage damage;
    const std::vector<float> bars(32, 0.5f);
    EXPECT_TRUE(damage.plan(player_frame(0, bars), kWindow, 1).full);
    const DamagePlan same = damage.plan(player_frame(0, bars), kWindow, 1);
    EXPECT_FALSE(same.full);
    EXPECT_TRUE(same.rects.empty());
    // Another size, another state (the clear colour), or lost pixels: whole again.
    EXPECT_TRUE(damage.plan(player_frame(0, bars), PointRect{0, 0, 500, 154}, 1).full);
    EXPECT_TRUE(damage.plan(player_frame(0, bars), PointRect{0, 0, 500, 154}, 2).full);
    damage.invalidate();
    EXPECT_TRUE(damage.plan(player_frame(0, bars), PointRect{0, 0, 500, 154}, 2).full);
    EXPECT_TRUE(damage.plan(player_frame(0, bars), PointRect{0, 0, 500, 154}, 2).rects.empty());
}

TEST(FrameDamage, ChangedUnitsGiveDisjointRectanglesAroundThemOnly) {
    FrameDamage damage;
    std::vector<float> bars(32, 0.5f);
    damage.plan(player_frame(0, bars), kWindow, 1);
    // One bar rises: its old and new rectangle, nothing else.
    bars[3] = 0.9f;
    DamagePlan plan = damage.plan(player_frame(0, bars), kWindow, 1);
    ASSERT_FALSE(plan.full);
    ASSERT_EQ(plan.rects.size(), 1u);
    EXPECT_EQ(plan.rects[0], (PointRect{217, 63, 223, 101}));
    // The clock and the bars change together: two places apart, and the rectangles never overlap.
    bars[20] = 0.1f;
    plan = damage.plan(player_frame(1, bars), kWindow, 1);
    ASSERT_FALSE(plan.full);
    EXPECT_EQ(plan.rects.size(), 2u);
    for (size_t i = 0; i < plan.rects.size(); ++i)
        for (size_t j = i + 1; j < plan.rects.size(); ++j) EXPECT_FALSE(plan.rects[i].intersects(plan.rects[j]));
    long long area = 0;
    for (const PointRect& r : plan.rects) area += r.area();
    EXPECT_LT(area, kWindow.area() / 4);
}

TEST(FrameDamage, AnotherNumberOfUnitsComparesTheirCommonBeginningAndEnd) {
    FrameDamage damage;
    Command before;
    before.rect({0, 0}, {420, 154}, kGrey).rect({10, 10}, {20, 20}, kGreen).rect({300, 10}, {310, 20}, kGreen);
    damage.plan(before.units(), kWindow, 1);
    Command after;
    after.rect({0, 0}, {420, 154}, kGrey).rect({10, 10}, {20, 20}, kGreen).rect({30, 10}, {40, 20}, kGreen)
        .rect({300, 10}, {310, 20}, kGreen);
    const DamagePlan plan = damage.plan(after.units(), kWindow, 1);
    ASSERT_FALSE(plan.full);
    ASSERT_EQ(plan.rects.size(), 1u);
    EXPECT_EQ(plan.rects[0], (PointRect{29, 9, 41, 21}));
}

TEST(FrameDamage, UnitsDrawnSomePlacesLaterInTheListAreNotChanges) {
    // A label, a row of bars and a line of text far below. The label grows by a glyph while a bar
    // drops to nothing (it is not drawn): as many units as before, but those between moved in the
    // list. Only the new glyph and the bar that went are redrawn, not everything in between.
    const auto frame = [](int glyphs, bool last_bar) {
        Command c;
        c.rect({0, 0}, {420, 154}, kGrey);
        for (int g = 0; g < glyphs; ++g)
            c.rect({20.0f + 10 * g, 10}, {27.0f + 10 * g, 22}, kGreen, {0.1f * float(g), 0.1f}, {0.1f * float(g) + 0.05f, 0.2f});
        for (int i = 0; i < (last_bar ? 32 : 31); ++i) {
            const float x = 200.0f + 6 * float(i);
            c.rect({x, 60}, {x + 4, 100}, kGreen);
        }
        for (int g = 0; g < 20; ++g)
            c.rect({20.0f + 8 * g, 130}, {27.0f + 8 * g, 142}, kGreen, {0.5f, 0.1f}, {0.55f, 0.2f});
        return c.units();
    };
    FrameDamage damage;
    damage.plan(frame(3, true), kWindow, 1);
    const DamagePlan plan = damage.plan(frame(4, false), kWindow, 1);
    ASSERT_FALSE(plan.full);
    std::vector<PointRect> rects = plan.rects;
    std::sort(rects.begin(), rects.end(), [](const PointRect& a, const PointRect& b) { return a.x0 < b.x0; });
    EXPECT_EQ(rects, (std::vector<PointRect>{{49, 9, 58, 23}, {385, 59, 391, 101}}));

    // And back: the same two places.
    const DamagePlan back = damage.plan(frame(3, true), kWindow, 1);
    ASSERT_FALSE(back.full);
    EXPECT_EQ(back.rects.size(), 2u);
}

TEST(FrameDamage, ARectangleThatWouldCutACopiedTextureGrowsOverIt) {
    FrameDamage damage;
    const auto frame = [](ImU32 dot) {
        Command c;
        c.rect({0, 0}, {420, 154}, kGrey);
        c.rect({100, 50}, {140, 90}, kGreen, {0.1f, 0.1f}, {0.4f, 0.4f});  // a picture
        c.rect({138, 60}, {150, 70}, dot);                                  // a dot over its edge
        return c.units();
    };
    damage.plan(frame(kGreen), kWindow, 1);
    const DamagePlan plan = damage.plan(frame(kGrey), kWindow, 1);
    ASSERT_FALSE(plan.full);
    ASSERT_EQ(plan.rects.size(), 1u);
    EXPECT_EQ(plan.rects[0], (PointRect{99, 49, 151, 91}));  // the dot's and the whole picture
}

TEST(FrameDamage, AChangeOverMostOfTheWindowDrawsItWhole) {
    FrameDamage damage;
    damage.plan(Command().rect({0, 0}, {420, 154}, kGrey).units(), kWindow, 1);
    EXPECT_TRUE(damage.plan(Command().rect({0, 0}, {420, 154}, kGreen).units(), kWindow, 1).full);
}

}  // namespace
