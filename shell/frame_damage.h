// What changed on screen from one frame of a window to the next, from ImGui's draw data alone, so
// that the software renderer redraws and presents only those rectangles (a playing player window
// changes its spectrum, its clock and its seek bar; the rest stays as it was).
//
// The draw data is split into the units SDL's software renderer draws in one piece: two
// consecutive triangles that form a rectangle (filled, or a texture copied into it), by the very
// rule that renderer pairs them, and every other triangle alone. Units are compared with the
// previous frame's by what they draw (vertices, texture and its version, clip rectangle), each
// paired with one that draws the same in the same order, wherever it lies in the list (a label one
// glyph longer, or spectrum bars of another shape, move the units after them). The bounds of the
// units left unpaired, old and new, are the damage. Two rules keep a partial frame exactly what a
// full one would draw:
//   - the damage rectangles never overlap (a translucent unit drawn twice would be blended twice);
//   - a texture copied as a rectangle is never cut by a damage edge (a cut copy may sample its
//     texture off by a pixel where the copy is scaled): a rectangle that meets one grows to hold it.
// Triangles drawn alone are rasterised with exact integer edge functions, and filled rectangles are
// cut exactly, so cutting those is safe.
//
// GUI thread only; plain data, no SDL.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace skiffdeck::shell {

// Whole points, half open: [x0, x1) x [y0, y1).
struct PointRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool intersects(const PointRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool contains(const PointRect& o) const { return o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1; }
    PointRect united(const PointRect& o) const;
    PointRect intersected(const PointRect& o) const;
    long long area() const { return empty() ? 0 : (long long)(x1 - x0) * (y1 - y0); }
    friend bool operator==(const PointRect&, const PointRect&) = default;
};

// One piece the software renderer draws: a rectangle (two triangles) or one triangle.
struct DrawUnit {
    uint64_t hash = 0;         // what it draws, its texture's version and its clip rectangle
    PointRect bounds;          // the points it may touch, inside its clip rectangle
    bool whole = false;        // a texture copied as a rectangle: never cut by a damage edge
    uint32_t first_index = 0;  // its first index in its draw command's index list
    uint32_t index_count = 0;  // 3 or 6
};

// A hash of each vertex, made once per draw list and shared by its commands.
void hash_vertices(const ImDrawVert* vertices, size_t count, std::vector<uint64_t>& out);

// Appends the units of one draw command: `index_count` indices (a multiple of 3) into the
// command's `vertex_count` vertices (with their hashes), its clip rectangle in points relative to
// the display, the display's origin (subtracted from the vertices), its texture (0: none) and that
// texture's version.
void split_into_units(const ImDrawVert* vertices, const uint64_t* vertex_hashes, uint32_t vertex_count,
                      const ImDrawIdx* indices, uint32_t index_count, ImVec2 origin, const PointRect& clip,
                      uint64_t texture, uint64_t texture_version, std::vector<DrawUnit>& out);

// The rectangles to redraw this frame: none when it looks as the last one did, or everything.
struct DamagePlan {
    bool full = false;
    std::vector<PointRect> rects;  // disjoint, inside the window
};

class FrameDamage {
public:
    // Compares this frame's units (in drawing order) with the last frame's and keeps them for the
    // next. A frame of another window size or state (`state`: anything else that shows, such as
    // the clear colour), or the first one after invalidate(), is drawn whole.
    DamagePlan plan(std::vector<DrawUnit> units, PointRect window, uint64_t state);
    // The next frame is drawn whole (the window's pixels were lost, or drawn by someone else).
    void invalidate() { valid_ = false; }
    // The units of the frame last planned.
    const std::vector<DrawUnit>& units() const { return previous_; }

private:
    std::vector<DrawUnit> previous_;
    PointRect window_;
    uint64_t state_ = 0;
    bool valid_ = false;
};

}  // namespace skiffdeck::shell
