// The shell over SDL2: native windows with an ImGui context each (one shared font atlas), events
// routed by window id, frames only when something asks for one, and the viewport commands. The
// windows and the program's interface are in sdl_shell.cpp; the event loop and the frames in
// sdl_loop.cpp. GUI thread only, except the waker.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/application.h"
#include "shell/sdl_cursors.h"
#include "shell/sdl_loop_waker.h"
#include "shell/sdl_native_window.h"
#include "shell/texture_store.h"
#include "shell/x11_bridge.h"

namespace skiffdeck::shell {

class SdlShell final : public UiContext {
public:
    SdlShell(std::shared_ptr<LoopWaker> waker, Uint32 wake_event, LoopCounters* counters)
        : waker_(std::move(waker)), wake_event_(wake_event), counters_(counters) {}
    ~SdlShell() override;

    // Opens the player window (hidden until its first frame); fails with the kind and message of what
    // could not be made.
    orrisong::Status open(const WindowOptions& options, std::string& error_message, ShellError::Kind& kind);
    // Creates the application and runs frames until the player window closes; then the save and exit
    // hooks run and the application is destroyed.
    void run(const AppCreator& creator);

    // --- UiContext ---
    Waker waker() const override { return Waker(waker_); }
    Instant now() const override { return std::chrono::steady_clock::now(); }
    ViewportId current_viewport() const override { return current_; }
    std::optional<ViewportInfo> viewport_info(ViewportId id) const override;
    FrameInput& input() override { return windows_.at(current_)->input.frame(); }
    FrameInput* input_of(ViewportId id) override;
    void send_viewport_cmd_to(ViewportId id, ViewportCommand command) override;
    void set_cursor(CursorShape shape) override { windows_.at(current_)->cursor = shape; }
    void keep_answering_while_waiting() override;
    void show_viewport_immediate(ViewportId id, const ViewportBuilder& builder,
                                 const std::function<void(UiContext&, ViewportClass)>& draw) override;
    TextureHandle upload_texture(const char* name, const RgbaImage& image, TextureOptions options) override;
    void free_texture(TextureHandle handle) override;
    ImFontAtlas& font_atlas() override { return atlas_; }

private:
    NativeWindow& root() { return *windows_.at(ViewportId::root()); }
    std::unique_ptr<NativeWindow> make_window(ViewportId id, const ViewportBuilder& builder, std::string& error,
                                              ShellError::Kind& kind);
    NativeWindow* window_by_sdl_id(Uint32 sdl_id);
    NativeWindow* window_by_x11_id(uint64_t x11_id);
    bool handle_event(const SDL_Event& event);  // true: the event asks for a frame
    void screens_changed();
    void run_frame();
    void ensure_fonts();
    void begin_imgui_frame(NativeWindow& w, Instant now);
    void finish_imgui_frame(NativeWindow& w);
    void carry_out_commands(NativeWindow& w);
    void request_close() { quit_ = true; }

    std::shared_ptr<LoopWaker> waker_;
    const Uint32 wake_event_;
    LoopCounters* counters_;
    ImFontAtlas atlas_;
    TextureStore textures_;
    SystemCursors cursors_;
    std::map<ViewportId, std::unique_ptr<NativeWindow>> windows_;
    std::unique_ptr<Application> app_;
    ViewportId current_ = ViewportId::root();
    std::optional<x11::DragWatcher> drags_;
    std::optional<x11::WorkAreaWatcher> work_areas_;
    std::string clipboard_;
    std::optional<ViewportId> pending_embedded_close_;  // an embedded viewport's close button was clicked
    bool quit_ = false;
    bool in_frame_ = false;
    Instant last_save_;
    std::chrono::nanoseconds frame_interval_{16'666'667};  // the display's refresh
};

}  // namespace skiffdeck::shell
