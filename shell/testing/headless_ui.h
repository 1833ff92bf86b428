// Headless ImGui frames for view tests: real ImGui contexts (one per viewport, one shared font
// atlas) driven through a FakeUiContext, with mouse, keys and text injected through the same input
// glue the shell uses, and no window, renderer or GL. A frame returns what was drawn (triangles with
// their clip rectangles, textures and colours, and the text they spell), the viewport
// commands sent and the cursors set.
//
//   HeadlessUi ui;                        // player window 420 × 154
//   ui.input().pointer_moved({200, 80});
//   ui.input().mouse_button(0, true);
//   auto out = ui.frame([&](UiContext& ctx) { draw_transport(view, actions); });
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/testing/fake_ui_context.h"

struct ImGuiContext;

namespace skiffdeck::shell::testing {

struct DrawnTriangle {
    ImDrawVert vertices[3];
    Rect clip;
    uint64_t texture = 0;  // ImTextureID as a number (TextureStore::kFontAtlas for shapes and text)
};

struct DrawnFrame {
    std::vector<DrawnTriangle> triangles;  // in drawing order
    std::string text;                      // the text drawn, read back from its glyphs (a line per run)

    // Some triangle covers `point` inside its clip rectangle with a non-transparent colour.
    bool paints_at(ImVec2 point) const;
    // The vertex colour of the last (topmost) such triangle.
    std::optional<ImU32> colour_at(ImVec2 point) const;
    // Triangles drawn with this texture.
    size_t triangles_with_texture(uint64_t texture) const;
    std::optional<Rect> bounds() const;
};

struct FrameOutput {
    std::map<ViewportId, DrawnFrame> drawn;                       // viewports drawn this frame
    std::map<ViewportId, std::vector<ViewportCommand>> commands;  // sent this frame, in order
    std::map<ViewportId, CursorShape> cursors;                    // set this frame
    std::vector<Instant> repaints;                                // repaint deadlines requested this frame
    bool release_held = false;  // a click or tap came and went before this frame: its release is the
                                // next frame's input (WindowInput::holds_release)

    const DrawnFrame& player() const { return drawn.at(ViewportId::root()); }
};

class HeadlessUi {
public:
    explicit HeadlessUi(ImVec2 player_size = ImVec2(420, 154));
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    FakeUiContext& ctx() { return ctx_; }
    // Input for the next frame of a viewport (positions in the viewport's own points).
    WindowInput& input(ViewportId id = ViewportId::root()) { return ctx_.viewport(id).input; }
    // A key pressed and released before the next frame.
    void tap(Key key, Modifiers modifiers = {});
    // ImGui's context of a viewport (made on first use), e.g. to read its IO or style.
    ImGuiContext* imgui(ViewportId id = ViewportId::root());

    // One frame: `logic` outside ImGui's frame, then `ui` inside the player window's frame.
    FrameOutput frame(const std::function<void(UiContext&)>& ui, const std::function<void(UiContext&)>& logic = {});
    // One frame of an application: its logic, then its ui.
    FrameOutput frame(Application& app);

private:
    void begin(ViewportId id, ImVec2 size);
    DrawnFrame finish();
    void run_second_viewport(ViewportId id, const std::function<void(UiContext&, ViewportClass)>& draw,
                             ViewportClass kind);
    void ensure_fonts();

    FakeUiContext ctx_;
    std::map<ViewportId, ImGuiContext*> contexts_;
    std::map<ViewportId, Instant> last_frame_;
    std::vector<ViewportId> pending_close_;  // embedded viewports whose close button was clicked
    FrameOutput* output_ = nullptr;  // the frame being run
};

}  // namespace skiffdeck::shell::testing
