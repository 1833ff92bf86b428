// The UI context: what the program's logic and views use of the window shell beside ImGui itself.
// The shell calls the application once per frame with it; ImGui's current context is then the one of
// the viewport being drawn (the player window, or a second window inside show_viewport_immediate).
//
// Threads: waker() may be called and its Waker used from any thread; everything else runs on the
// GUI thread, inside a frame or inside the application's creation.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include <imgui.h>

#include "shell/image.h"
#include "shell/input.h"
#include "shell/viewport.h"
#include "shell/waker.h"

namespace skiffdeck::shell {

class UiContext {
public:
    virtual ~UiContext() = default;

    // --- repaint (any thread through the Waker) ---
    virtual Waker waker() const = 0;
    void request_repaint() const { waker().request_repaint(); }
    void request_repaint_after(std::chrono::nanoseconds delay) const { waker().request_repaint_after(delay); }
    // The monotonic clock that repaint deadlines are measured on (a fake one in tests).
    virtual Instant now() const = 0;

    // --- the viewport being drawn ---
    // The player window outside show_viewport_immediate, the second window inside it.
    virtual ViewportId current_viewport() const = 0;
    // What is known of a viewport this frame; none for a viewport that is not open.
    virtual std::optional<ViewportInfo> viewport_info(ViewportId id) const = 0;
    std::optional<ViewportInfo> viewport_info() const { return viewport_info(current_viewport()); }
    // This frame's input of the current viewport; views may take key presses out of it.
    virtual FrameInput& input() = 0;
    // This frame's input of another open viewport (none when it is not open).
    virtual FrameInput* input_of(ViewportId id) = 0;

    // --- commands, carried out after the frame in the order sent ---
    virtual void send_viewport_cmd_to(ViewportId id, ViewportCommand command) = 0;
    void send_viewport_cmd(ViewportCommand command) { send_viewport_cmd_to(current_viewport(), std::move(command)); }
    // The pointer shape over the current viewport for this frame (ImGui's own choice otherwise).
    virtual void set_cursor(CursorShape shape) = 0;

    // --- a second native window ---
    // Describes the viewport `id` for this frame and draws its content with `draw`, at once, on this
    // thread. A viewport not shown in a frame is closed after it. The description's position and
    // size apply when the window is made; its limits, title and level whenever they change.
    virtual void show_viewport_immediate(ViewportId id, const ViewportBuilder& builder,
                                         const std::function<void(UiContext&, ViewportClass)>& draw) = 0;

    // --- textures ---
    // Uploads unmultiplied RGBA pixels; the handle's texture_id() is an ImTextureID for every window.
    // An invalid image (sizes that do not match the pixels) gives no texture.
    virtual TextureHandle upload_texture(const char* name, const RgbaImage& image, TextureOptions options) = 0;
    virtual void free_texture(TextureHandle handle) = 0;

    // --- fonts ---
    // The one font atlas that every window's ImGui context shares. Change it only outside ImGui's
    // frame: in the application's creation or in its per-frame logic, which runs before ImGui's
    // frame starts. When the atlas is no longer built, the shell builds it and uploads its texture
    // again before drawing.
    virtual ImFontAtlas& font_atlas() = 0;

    // --- waiting inside a frame ---
    // Lets the windows answer the window manager (its pings, above all) while the frame waits for
    // something outside it, such as a dialog program: without it the desktop offers to end a player
    // whose dialog the user is still reading. What arrives meanwhile is kept for the next frames.
    virtual void keep_answering_while_waiting() {}
};

// What the shell hands to the application's creator: the context, before the first frame.
struct CreationContext {
    UiContext& ui;
};

}  // namespace skiffdeck::shell
