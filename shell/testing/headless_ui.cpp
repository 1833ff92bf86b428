/*
 * Runs real ImGui frames against the fake context and turns the draw data into triangles and text
 * that a test can query. frame() runs the logic, then the interface between begin() and finish();
 * a second window shown meanwhile comes back through the viewport host and runs a nested frame in
 * its own ImGui context. While frame() runs, output_ points at its result, which is how nested
 * frames add their drawings. Commands, cursors and repaints are collected before the per-frame
 * state is cleared.
 */
#include "shell/testing/headless_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "shell/embedded_viewport.h"
#include "shell/imgui_context.h"
#include "shell/texture_store.h"

namespace skiffdeck::shell::testing {
namespace {

// Cross product whose sign tells on which side of the line from a to b the point lies: for a (0,
// 0), b (10, 0) and p (3, 4) it is 10 * 4 - 0 * 3 = 40.
float edge(ImVec2 a, ImVec2 b, ImVec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

bool covers(const DrawnTriangle& t, ImVec2 p) {
    if (!t.clip.contains(p)) return false;
    const float d0 = edge(t.vertices[0].pos, t.vertices[1].pos, p);
    const float d1 = edge(t.vertices[1].pos, t.vertices[2].pos, p);
    const float d2 = edge(t.vertices[2].pos, t.vertices[0].pos, p);
    const bool has_negative = d0 < 0 || d1 < 0 || d2 < 0;
    const bool has_positive = d0 > 0 || d1 > 0 || d2 > 0;
    // Mixed signs mean outside. Either winding is accepted, and a zero, a point right on an edge,
    // counts as inside.
    return !(has_negative && has_positive);
}

bool opaque_enough(const DrawnTriangle& t) {
    // Anti-aliased fringes fade to alpha 0 at their outer vertices; a point counts as painted when
    // some vertex of the triangle covering it has alpha.
    for (const ImDrawVert& v : t.vertices)
        if (((v.col >> IM_COL32_A_SHIFT) & 0xFF) != 0) return true;
    return false;
}

// Reads the text back from the glyph quads: a glyph is drawn as two triangles whose first runs from
// the glyph's top-left corner (U0, V0) to its bottom-right corner (U1, V1) in the atlas. Glyphs
// that follow each other on one baseline form a run; a gap of at least half the font's space is a
// space, and a new run starts a new line.
std::string read_glyphs(const std::vector<DrawnTriangle>& triangles, const ImFontAtlas& atlas) {
    // Keyed by exact floats: ImGui copies the glyph's own corner into the vertex, so no tolerance
    // is needed, but a quad whose texture coordinates were cut at that corner is not found.
    std::map<std::pair<float, float>, std::pair<const ImFontGlyph*, const ImFont*>> by_corner;
    for (const ImFont* font : atlas.Fonts)
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible) by_corner[{glyph.U0, glyph.V0}] = {&glyph, font};
    std::string text;
    bool have_previous = false;
    float previous_right = 0, previous_top = 0, space = 0;
    for (const DrawnTriangle& t : triangles) {
        if (t.texture != TextureStore::kFontAtlas.value) continue;
        auto it = by_corner.find({t.vertices[0].uv.x, t.vertices[0].uv.y});
        if (it == by_corner.end()) continue;
        const ImFontGlyph& glyph = *it->second.first;
        // The second triangle of a quad starts at the same corner but ends at the bottom left, so
        // this test also keeps each glyph from being read twice.
        if (t.vertices[2].uv.x != glyph.U1 || t.vertices[2].uv.y != glyph.V1) continue;
        // Text drawn at another size than the baked one scales the glyph's metrics.
        const float glyph_width = glyph.X1 - glyph.X0;
        // A glyph baked 8 wide and drawn 12 wide gives 1.5. One without width cannot tell its
        // scale and takes 1.
        const float scale = glyph_width > 0 ? (t.vertices[2].pos.x - t.vertices[0].pos.x) / glyph_width : 1.0f;
        // Taking off the glyph's own offsets gives the pen position and the top of the line, so a
        // tall and a short letter of one line compare equal.
        const float left = t.vertices[0].pos.x - glyph.X0 * scale;
        const float top = t.vertices[0].pos.y - glyph.Y0 * scale;
        if (have_previous) {
            // Half a point allows for rounding. A step back to the left also starts a new line,
            // even at the same height.
            const bool same_line = std::fabs(top - previous_top) < 0.5f && left >= previous_right - 0.5f;
            if (!same_line)
                text += '\n';
            else if (left - previous_right >= space / 2)
                text += ' ';
        }
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, glyph.Codepoint);
        text += utf8;
        previous_right = left + glyph.AdvanceX * scale;
        previous_top = top;
        const ImFont& font = *it->second.second;
        // Spaces have no quad and show only as gaps. The width is kept for the next glyph's gap
        // test: with a space of 4, a gap of 2 already reads as a space.
        const ImFontGlyph* space_glyph = font.FindGlyphNoFallback(' ');
        space = (space_glyph ? space_glyph->AdvanceX : font.FontSize / 4) * scale;
        have_previous = true;
    }
    return text;
}

}  // namespace

bool DrawnFrame::paints_at(ImVec2 point) const { return colour_at(point).has_value(); }

std::optional<ImU32> DrawnFrame::colour_at(ImVec2 point) const {
    // Later triangles are painted over earlier ones, so the search runs from the last and stops at
    // the topmost hit. The result is a vertex colour; the texture is not sampled.
    for (auto it = triangles.rbegin(); it != triangles.rend(); ++it) {
        if (!opaque_enough(*it) || !covers(*it, point)) continue;
        // The vertex with the highest alpha carries the fill colour (fringe vertices are transparent).
        const ImDrawVert* best = &it->vertices[0];
        for (const ImDrawVert& v : it->vertices)
            if (((v.col >> IM_COL32_A_SHIFT) & 0xFF) > ((best->col >> IM_COL32_A_SHIFT) & 0xFF)) best = &v;
        return best->col;
    }
    return std::nullopt;
}

size_t DrawnFrame::triangles_with_texture(uint64_t texture) const {
    // A textured quad counts as two.
    return size_t(std::count_if(triangles.begin(), triangles.end(),
                                [texture](const DrawnTriangle& t) { return t.texture == texture; }));
}

std::optional<Rect> DrawnFrame::bounds() const {
    if (triangles.empty()) return std::nullopt;
    // Starts inside out so that the first vertex sets all four sides. Clip rectangles are not
    // applied, so the bounds can reach past what is visible.
    Rect r{ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX)};
    for (const DrawnTriangle& t : triangles)
        for (const ImDrawVert& v : t.vertices) {
            r.min.x = std::min(r.min.x, v.pos.x);
            r.min.y = std::min(r.min.y, v.pos.y);
            r.max.x = std::max(r.max.x, v.pos.x);
            r.max.y = std::max(r.max.y, v.pos.y);
        }
    return r;
}

HeadlessUi::HeadlessUi(ImVec2 player_size) : ctx_(player_size) {
    // The context keeps a pointer to this object through the lambda, so the object must stay at
    // its address.
    ctx_.set_viewport_host([this](ViewportId id, const std::function<void(UiContext&, ViewportClass)>& draw,
                                  ViewportClass kind) { run_second_viewport(id, draw, kind); });
}

HeadlessUi::~HeadlessUi() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // Done here in the body, while ctx_ and the font atlas the contexts share are still alive.
    for (auto& [id, context] : contexts_) ImGui::DestroyContext(context);
    // Only a context from elsewhere is made current again; one of ours has just been destroyed.
    if (previous != nullptr && std::none_of(contexts_.begin(), contexts_.end(),
                                            [previous](const auto& entry) { return entry.second == previous; }))
        ImGui::SetCurrentContext(previous);
}

ImGuiContext* HeadlessUi::imgui(ViewportId id) {
    auto it = contexts_.find(id);
    if (it != contexts_.end()) return it->second;
    const auto player = contexts_.find(ViewportId::root());
    // Later contexts are given the player's; the player's own, made first by frame(), gets null.
    ImGuiContext* made = make_imgui_context(ctx_.font_atlas(), player != contexts_.end() ? player->second : nullptr);
    contexts_[id] = made;
    return made;
}

void HeadlessUi::tap(Key key, Modifiers modifiers) {
    // Press and release are queued with no frame between them; when the input holds the release
    // back, the frame's output says so in release_held.
    input().key(key, modifiers, true, false);
    input().key(key, modifiers, false, false);
}

void HeadlessUi::ensure_fonts() {
    ImFontAtlas& atlas = ctx_.font_atlas();
    if (atlas.IsBuilt()) return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Called for its side effect of building the atlas. The pixels are dropped again below, since
    // reading text needs only the glyph metrics and the texture id.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    atlas.SetTexID(TextureStore::kFontAtlas.texture_id());
    atlas.ClearTexData();
}

void HeadlessUi::begin(ViewportId id, ImVec2 size) {
    ImGui::SetCurrentContext(imgui(id));
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = size;
    const float ppp = ctx_.viewport(id).info.pixels_per_point;
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    const Instant now = ctx_.now();
    auto last = last_frame_.find(id);
    float dt = 1.0f / 60.0f;
    // A first frame, or a clock that has not moved, counts as 1/60 s, because ImGui needs a time
    // step above zero. A clock moved by 250 ms gives 0.25; one moved by a microsecond is raised to
    // 0.0001.
    if (last != last_frame_.end() && now > last->second)
        dt = std::max(1.0e-4f, std::chrono::duration<float>(now - last->second).count());
    io.DeltaTime = dt;
    last_frame_[id] = now;
    WindowInput& input = ctx_.viewport(id).input;
    // Events must be in the IO before NewFrame(), which is where ImGui takes them.
    input.feed(io);
    if (output_ != nullptr && input.holds_release()) output_->release_held = true;
    ImGui::NewFrame();
    input.after_new_frame();
}

DrawnFrame HeadlessUi::finish() {
    DrawnFrame drawn;
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // A callback command carries no triangles to record.
            if (cmd.UserCallback != nullptr) continue;
            const Rect clip{ImVec2(cmd.ClipRect.x, cmd.ClipRect.y), ImVec2(cmd.ClipRect.z, cmd.ClipRect.w)};
            for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
                DrawnTriangle t;
                // Indices count from the command's own vertex offset: index 4 with an offset of
                // 100 is vertex 104. The vertices are copied because ImGui reuses its buffers in
                // the next frame.
                for (int k = 0; k < 3; ++k)
                    t.vertices[k] = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i + k)])];
                t.clip = clip;
                t.texture = uint64_t(reinterpret_cast<uintptr_t>(cmd.GetTexID()));
                drawn.triangles.push_back(t);
            }
        }
    }
    drawn.text = read_glyphs(drawn.triangles, ctx_.font_atlas());
    return drawn;
}

void HeadlessUi::run_second_viewport(ViewportId id, const std::function<void(UiContext&, ViewportClass)>& draw,
                                     ViewportClass kind) {
    if (kind == ViewportClass::Embedded) {
        const auto builder = ctx_.viewport(id).builder.value_or(ViewportBuilder{});
        const ViewportId previous = ctx_.current_viewport();
        // Embedded content is drawn into the player's open ImGui frame, so its triangles and text
        // are part of the player's DrawnFrame and it gets none of its own.
        const bool open = draw_embedded_viewport(id, builder, [&] { draw(ctx_, ViewportClass::Embedded); });
        ctx_.set_current_viewport(previous);
        // Reported in the next frame, as the shell does.
        if (!open) pending_close_.push_back(id);
        return;
    }
    ImGuiContext* previous_context = ImGui::GetCurrentContext();
    const FakeViewport& v = ctx_.viewport(id);
    const ImVec2 size = v.info.inner_rect ? v.info.inner_rect->size() : ImVec2(640, 480);
    begin(id, size);
    draw(ctx_, ViewportClass::Immediate);
    DrawnFrame drawn = finish();
    // Without a running frame() the drawing is discarded; a viewport shown twice in one frame
    // keeps the last.
    if (output_ != nullptr) output_->drawn[id] = std::move(drawn);
    // The player's frame is still open at this point, and the widgets that follow belong to its
    // context.
    ImGui::SetCurrentContext(previous_context);
}

FrameOutput HeadlessUi::frame(const std::function<void(UiContext&)>& ui, const std::function<void(UiContext&)>& logic) {
    FrameOutput output;
    output_ = &output;
    // Both snapshots mark where this frame's records begin, so the recorder must not be cleared
    // while the frame runs.
    const size_t repaints_before = ctx_.repaints().count();
    // Commands already recorded for other viewports are not this frame's.
    std::map<ViewportId, size_t> known;
    auto remember = [&] {
        for (ViewportId id : ctx_.viewport_ids()) known.emplace(id, ctx_.commands_to(id).size());
    };
    remember();

    ctx_.set_current_viewport(ViewportId::root());
    ImGui::SetCurrentContext(imgui(ViewportId::root()));
    // Runs before NewFrame(), so it may add fonts but cannot submit widgets.
    if (logic) logic(ctx_);
    // Must come before begin(), as NewFrame() needs a built atlas.
    ensure_fonts();
    const FakeViewport& player = ctx_.viewport(ViewportId::root());
    begin(ViewportId::root(), player.info.inner_rect ? player.info.inner_rect->size() : ImVec2(420, 154));
    ui(ctx_);
    ctx_.set_current_viewport(ViewportId::root());
    output.drawn[ViewportId::root()] = finish();

    for (ViewportId id : ctx_.viewport_ids()) {
        const auto& all = ctx_.commands_to(id);
        // A viewport first made during this frame has no earlier count, so all its commands are
        // reported.
        const size_t from = known.count(id) ? known[id] : 0;
        if (all.size() > from) output.commands[id].assign(all.begin() + long(from), all.end());
        if (auto cursor = ctx_.viewport(id).cursor) output.cursors[id] = *cursor;
    }
    const auto requests = ctx_.repaints().requests();
    if (requests.size() > repaints_before) output.repaints.assign(requests.begin() + long(repaints_before), requests.end());
    ctx_.end_frame();
    // Set after end_frame(), which would otherwise wipe it, so that the next frame sees the
    // request.
    for (ViewportId id : pending_close_) ctx_.viewport(id).input.frame().close_requested = true;
    pending_close_.clear();
    // The result is a local of this call, so the pointer must not outlive it.
    output_ = nullptr;
    return output;
}

FrameOutput HeadlessUi::frame(Application& app) {
    // The logic is passed second but runs first.
    return frame([&app](UiContext& ctx) { app.ui(ctx); }, [&app](UiContext& ctx) { app.logic(ctx); });
}

}  // namespace skiffdeck::shell::testing
