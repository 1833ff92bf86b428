#include "shell/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace skiffdeck::shell {
namespace {

// Partial frames stop paying beyond this share of the window: one full frame is drawn instead.
constexpr double kFullBeyondShare = 0.6;
// Rectangles this close are drawn as one (each costs a pass over the units).
constexpr int kMergeGap = 8;
constexpr size_t kMostRects = 16;
constexpr int kGrowPasses = 8;

uint64_t mix(uint64_t hash, uint64_t word) {
    hash ^= word + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    return hash * 0xff51afd7ed558ccdull;
}

uint64_t vertex_hash(const ImDrawVert& v) {
    uint64_t words[3] = {};
    static_assert(sizeof(ImDrawVert) <= sizeof words);
    std::memcpy(words, &v, sizeof(ImDrawVert));
    const uint64_t a = (words[0] ^ 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
    const uint64_t b = (words[1] ^ a >> 31) * 0x94d049bb133111ebull;
    return (words[2] ^ b >> 29 ^ a) * 0xff51afd7ed558ccdull;
}

int floor_point(float v) { return std::isfinite(v) ? int(std::clamp(std::floor(v), -1.0e6f, 1.0e6f)) : 0; }
int ceil_point(float v) { return std::isfinite(v) ? int(std::clamp(std::ceil(v), -1.0e6f, 1.0e6f)) : 0; }

// The whole points a set of vertices may touch, with a point of margin for the rasteriser's
// rounding, inside `clip`.
PointRect bounds_of(const ImDrawVert* vertices, const int* ks, int count, ImVec2 origin, const PointRect& clip) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int i = 0; i < count; ++i) {
        const ImVec2 p = vertices[ks[i]].pos;
        x0 = std::min(x0, p.x - origin.x);
        y0 = std::min(y0, p.y - origin.y);
        x1 = std::max(x1, p.x - origin.x);
        y1 = std::max(y1, p.y - origin.y);
    }
    const PointRect r{floor_point(x0) - 1, floor_point(y0) - 1, ceil_point(x1) + 1, ceil_point(y1) + 1};
    return r.intersected(clip);
}

// SDL's software renderer draws two consecutive triangles as one rectangle when they share exactly
// two vertices, the corners found as it finds them form an axis-aligned rectangle for both, and
// all four corners have one colour. This is that test, step for step.
bool forms_rectangle(const ImDrawVert* v, const int prev[3], const int k[3], int& a, int& b) {
    int shared = 0;
    for (int j = 0; j < 3; ++j)
        if (prev[j] == k[0] || prev[j] == k[1] || prev[j] == k[2]) ++shared;
    if (shared != 2) return false;
    const float x0 = v[k[0]].pos.x, y0 = v[k[0]].pos.y, x1 = v[k[1]].pos.x, y1 = v[k[1]].pos.y;
    const float x2 = v[k[2]].pos.x, y2 = v[k[2]].pos.y;
    if (x0 <= x1 && y0 <= y1)
        a = (x0 <= x2 && y0 <= y2) ? k[0] : k[2];
    else
        a = (x1 <= x2 && y1 <= y2) ? k[1] : k[2];
    if (x0 >= x1 && y0 >= y1)
        b = (x0 >= x2 && y0 >= y2) ? k[0] : k[2];
    else
        b = (x1 >= x2 && y1 >= y2) ? k[1] : k[2];
    const int c = (k[0] != a && k[0] != b) ? k[0] : (k[1] != a && k[1] != b) ? k[1] : k[2];
    const int c2 = (prev[0] != a && prev[0] != b) ? prev[0] : (prev[1] != a && prev[1] != b) ? prev[1] : prev[2];
    const auto corner = [&](int third) {
        const ImVec2 pa = v[a].pos, pb = v[b].pos, pc = v[third].pos;
        return (pa.x == pc.x && pb.y == pc.y) || (pa.y == pc.y && pb.x == pc.x);
    };
    if (!corner(c) || !corner(c2)) return false;
    const ImU32 colour = v[a].col;
    return v[b].col == colour && v[c].col == colour && v[c2].col == colour;
}

// Adds a rectangle to a set of disjoint ones, merging it with every one it meets or nearly meets
// (within `gap`), until it meets none; too many become one.
void add_rect(std::vector<PointRect>& rects, PointRect added, int gap) {
    for (const PointRect& r : rects)
        if (r.contains(added)) return;  // the usual case: a unit beside others that changed too
    for (size_t i = 0; i < rects.size();) {
        const PointRect& r = rects[i];
        const PointRect grown{r.x0 - gap, r.y0 - gap, r.x1 + gap, r.y1 + gap};
        if (!grown.intersects(added)) {
            ++i;
            continue;
        }
        added = added.united(r);
        rects[i] = rects.back();
        rects.pop_back();
        i = 0;  // the grown rectangle may now meet one already passed
    }
    rects.push_back(added);
    if (rects.size() > kMostRects) {
        PointRect all = rects.front();
        for (const PointRect& r : rects) all = all.united(r);
        rects.assign(1, all);
    }
}

bool same_unit(const DrawUnit& a, const DrawUnit& b) { return a.hash == b.hash && a.bounds == b.bounds; }

// Pairs each unit of `now` with one of `before` that draws the same, in the same order: a unit is
// paired with the earliest unpaired one of its kind, and a pair that would go back in `before`
// behind one already made is left out (drawn in another order, it may cover others otherwise).
// What stays unpaired is marked in `now_changed` and `before_changed`: a unit that changed is
// unpaired on both sides, one that came or went on one side.
void pair_units(const DrawUnit* now, size_t n, const DrawUnit* before, size_t m, std::vector<char>& now_changed,
                std::vector<char>& before_changed) {
    now_changed.assign(n, 1);
    before_changed.assign(m, 1);
    if (n == 0 || m == 0) return;
    const auto key = [](const DrawUnit& u) {
        return mix(mix(u.hash, uint64_t(uint32_t(u.bounds.x0)) << 32 | uint32_t(u.bounds.y0)),
                   uint64_t(uint32_t(u.bounds.x1)) << 32 | uint32_t(u.bounds.y1));
    };
    // An open table of the kinds in `before`, each with its units in order (chained by `next`).
    size_t size = 16;
    while (size < 2 * m) size *= 2;
    struct Slot {
        uint64_t key = 0;
        int first = -1;  // the earliest unpaired unit of this kind; -1: none (an empty slot has last -1)
        int last = -1;
    };
    std::vector<Slot> table(size);
    std::vector<int> next(m, -1);
    const auto find = [&](uint64_t k, const DrawUnit& u) -> Slot* {
        for (size_t at = size_t(k) & (size - 1);; at = (at + 1) & (size - 1)) {
            Slot& slot = table[at];
            if (slot.last == -1) return &slot;
            if (slot.key == k && same_unit(before[slot.last], u)) return &slot;
        }
    };
    for (size_t j = 0; j < m; ++j) {
        Slot* slot = find(key(before[j]), before[j]);
        if (slot->last == -1) {
            slot->key = key(before[j]);
            slot->first = int(j);
        } else {
            next[size_t(slot->last)] = int(j);
        }
        slot->last = int(j);
    }
    int behind = -1;  // the last unit of `before` paired
    for (size_t i = 0; i < n; ++i) {
        Slot* slot = find(key(now[i]), now[i]);
        if (slot->last == -1 || slot->first == -1) continue;
        const int j = slot->first;
        if (j <= behind) continue;
        slot->first = next[size_t(j)];
        behind = j;
        now_changed[i] = 0;
        before_changed[size_t(j)] = 0;
    }
}

}  // namespace

PointRect PointRect::united(const PointRect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

PointRect PointRect::intersected(const PointRect& o) const {
    const PointRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return r.empty() ? PointRect{} : r;
}

void hash_vertices(const ImDrawVert* vertices, size_t count, std::vector<uint64_t>& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = vertex_hash(vertices[i]);
}

void split_into_units(const ImDrawVert* vertices, const uint64_t* vertex_hashes, uint32_t vertex_count,
                      const ImDrawIdx* indices, uint32_t index_count, ImVec2 origin, const PointRect& clip,
                      uint64_t texture, uint64_t texture_version, std::vector<DrawUnit>& out) {
    uint64_t base = mix(mix(0x5eedull, texture), texture_version);
    base = mix(base, uint64_t(uint32_t(clip.x0)) << 32 | uint32_t(clip.y0));
    base = mix(base, uint64_t(uint32_t(clip.x1)) << 32 | uint32_t(clip.y1));
    const auto emit = [&](const int* ks, int count, uint32_t first, bool whole) {
        DrawUnit unit;
        unit.hash = base;
        for (int i = 0; i < count; ++i) unit.hash = mix(unit.hash, vertex_hashes[ks[i]]);
        unit.bounds = bounds_of(vertices, ks, count, origin, clip);
        unit.whole = whole;
        unit.first_index = first;
        unit.index_count = uint32_t(count);
        out.push_back(unit);
    };
    int prev[3] = {-1, -1, -1};
    uint32_t prev_first = 0;
    for (uint32_t i = 0; i + 3 <= index_count; i += 3) {
        int k[3] = {int(indices[i]), int(indices[i + 1]), int(indices[i + 2])};
        if (uint32_t(k[0]) >= vertex_count || uint32_t(k[1]) >= vertex_count || uint32_t(k[2]) >= vertex_count) {
            // Not drawable as given: count the clip rectangle as touched.
            k[0] = k[1] = k[2] = 0;
            if (vertex_count == 0) continue;
        }
        if (prev[0] == -1) {
            std::copy(k, k + 3, prev);
            prev_first = i;
            continue;
        }
        int a = -1, b = -1;
        if (forms_rectangle(vertices, prev, k, a, b)) {
            const ImVec2 uv_a = vertices[a].uv, uv_b = vertices[b].uv;
            const bool copied = texture != 0 && uv_a.x != uv_b.x && uv_a.y != uv_b.y;
            const int six[6] = {prev[0], prev[1], prev[2], k[0], k[1], k[2]};
            emit(six, 6, prev_first, copied);
            prev[0] = -1;
        } else {
            emit(prev, 3, prev_first, false);
            std::copy(k, k + 3, prev);
            prev_first = i;
        }
    }
    if (prev[0] != -1) emit(prev, 3, prev_first, false);
}

DamagePlan FrameDamage::plan(std::vector<DrawUnit> units, PointRect window, uint64_t state) {
    DamagePlan out;
    const bool comparable = valid_ && window == window_ && state == state_;
    valid_ = true;
    window_ = window;
    state_ = state;
    std::swap(previous_, units);
    const std::vector<DrawUnit>& now = previous_;
    const std::vector<DrawUnit>& before = units;
    if (!comparable) {
        out.full = true;
        return out;
    }

    std::vector<PointRect> damage;
    const auto add = [&](const DrawUnit& u) {
        if (!u.bounds.empty()) add_rect(damage, u.bounds, kMergeGap);
    };
    // Past their common beginning and end, units are paired by what they draw: the same units drawn
    // a few places later (after a label a glyph longer, bars of another shape) are not changes.
    size_t head = 0;
    while (head < now.size() && head < before.size() && same_unit(now[head], before[head])) ++head;
    size_t tail = 0;
    while (tail < now.size() - head && tail < before.size() - head &&
           same_unit(now[now.size() - 1 - tail], before[before.size() - 1 - tail]))
        ++tail;
    const size_t n = now.size() - head - tail, m = before.size() - head - tail;
    std::vector<char> now_changed, before_changed;
    pair_units(now.data() + head, n, before.data() + head, m, now_changed, before_changed);
    for (size_t i = 0; i < n; ++i)
        if (now_changed[i]) add(now[head + i]);
    for (size_t i = 0; i < m; ++i)
        if (before_changed[i]) add(before[head + i]);
    if (damage.empty()) return out;  // the same picture: nothing to draw

    // Grow the rectangles over every copied texture they would cut, until none does.
    for (int pass = 0;; ++pass) {
        if (pass == kGrowPasses) {
            out.full = true;
            return out;
        }
        bool grown = false;
        for (PointRect& r : damage) {
            for (const DrawUnit& u : now) {
                if (!u.whole || !r.intersects(u.bounds) || r.contains(u.bounds)) continue;
                r = r.united(u.bounds);
                grown = true;
            }
        }
        if (!grown) break;
        std::vector<PointRect> disjoint;
        for (const PointRect& r : damage) add_rect(disjoint, r, 0);
        damage = std::move(disjoint);
    }
    long long area = 0;
    for (PointRect& r : damage) {
        r = r.intersected(window);
        area += r.area();
    }
    std::erase_if(damage, [](const PointRect& r) { return r.empty(); });
    if (double(area) > kFullBeyondShare * double(window.area())) {
        out.full = true;
        return out;
    }
    out.rects = std::move(damage);
    return out;
}

}  // namespace skiffdeck::shell
