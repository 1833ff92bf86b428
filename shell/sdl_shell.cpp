// The window loop over SDL2: native windows with an ImGui context each (one shared font atlas),
// events routed by window id, frames only when something asks for one, and the viewport commands.
#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/log.h"
#include "shell/application.h"
#include "shell/embedded_viewport.h"
#include "shell/imgui_context.h"
#include "shell/module/window_module.h"
#include "shell/sdl_events.h"
#include "shell/sdl_renderer.h"
#include "shell/texture_store.h"
#include "shell/window_input.h"
#include "shell/x11_bridge.h"

namespace skiffdeck::shell {
namespace {

namespace log = orrisong::log;
constexpr std::string_view kTarget = log::kShellTarget;

// The loop's side of repaint requests. Other threads push one wake-up event when they bring the
// deadline forward; the GUI thread only moves the deadline, since the loop reads it before it sleeps.
// After close() every request is dropped, so that no event is pushed into a closed SDL.
class LoopWaker final : public RepaintTarget {
public:
    LoopWaker(Uint32 wake_event, std::thread::id gui_thread) : wake_event_(wake_event), gui_thread_(gui_thread) {}

    void request_repaint_at(Instant deadline) override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (deadline_ && *deadline_ <= deadline) return;
        deadline_ = deadline;
        if (std::this_thread::get_id() == gui_thread_ || wake_pending_) return;
        wake_pending_ = true;
        // Pushed under the lock: close() cannot complete (and SDL cannot shut down) meanwhile.
        SDL_Event event{};
        event.type = wake_event_;
        SDL_PushEvent(&event);
    }

    // GUI thread: the wake-up event has been taken from the queue.
    void woke() {
        std::lock_guard lock(mutex_);
        wake_pending_ = false;
    }
    std::optional<Instant> deadline() const {
        std::lock_guard lock(mutex_);
        return deadline_;
    }
    // Clears the deadline when it has come.
    bool take_due(Instant now) {
        std::lock_guard lock(mutex_);
        if (!deadline_ || *deadline_ > now) return false;
        deadline_.reset();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        deadline_.reset();
    }

private:
    const Uint32 wake_event_;
    const std::thread::id gui_thread_;
    mutable std::mutex mutex_;
    std::optional<Instant> deadline_;  // guarded by mutex_
    bool wake_pending_ = false;        // guarded by mutex_
    bool closed_ = false;              // guarded by mutex_
};

struct NativeWindow {
    ViewportId id;
    SDL_Window* window = nullptr;
    Uint32 sdl_id = 0;
    uint64_t x11_id = 0;
    std::unique_ptr<SdlImGuiRenderer> renderer;
    ImGuiContext* imgui = nullptr;
    WindowInput input;
    ViewportInfo info;
    ViewportBuilder applied;  // the description last carried out
    std::optional<CursorShape> cursor;
    std::vector<ViewportCommand> commands;
    std::optional<RgbaImage> screenshot_taken;  // handed to the next frame's input
    bool screenshot_requested = false;
    bool shown_this_frame = false;
    bool drawn_this_frame = false;
    bool mapped = false;
    bool embedded = false;  // drawn inside the player window: no native window of its own
    bool described = false; // the description has been carried out once
    Instant last_frame;

    ~NativeWindow() {
        if (imgui != nullptr) {
            ImGuiContext* previous = ImGui::GetCurrentContext();
            ImGui::DestroyContext(imgui);
            if (previous != imgui) ImGui::SetCurrentContext(previous);
        }
        renderer.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};


int to_pixels(float points, float pixels_per_point) {
    const float v = std::round(points * pixels_per_point);
    if (!std::isfinite(v)) return 1;
    return int(std::clamp(v, 1.0f, 16384.0f));
}

int to_position(float points, float pixels_per_point) {
    const float v = std::round(points * pixels_per_point);
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(v, -1.0e6f, 1.0e6f));
}

SDL_SystemCursor system_cursor(CursorShape shape) {
    switch (shape) {
        case CursorShape::Default: return SDL_SYSTEM_CURSOR_ARROW;
        case CursorShape::Text: return SDL_SYSTEM_CURSOR_IBEAM;
        case CursorShape::PointingHand: return SDL_SYSTEM_CURSOR_HAND;
        case CursorShape::Grab: return SDL_SYSTEM_CURSOR_HAND;
        case CursorShape::ResizeHorizontal: return SDL_SYSTEM_CURSOR_SIZEWE;
        case CursorShape::ResizeVertical: return SDL_SYSTEM_CURSOR_SIZENS;
        case CursorShape::ResizeNwSe: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case CursorShape::ResizeNeSw: return SDL_SYSTEM_CURSOR_SIZENESW;
        case CursorShape::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
        case CursorShape::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

CursorShape cursor_from_imgui(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_TextInput: return CursorShape::Text;
        case ImGuiMouseCursor_ResizeAll: return CursorShape::Move;
        case ImGuiMouseCursor_ResizeNS: return CursorShape::ResizeVertical;
        case ImGuiMouseCursor_ResizeEW: return CursorShape::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNESW: return CursorShape::ResizeNeSw;
        case ImGuiMouseCursor_ResizeNWSE: return CursorShape::ResizeNwSe;
        case ImGuiMouseCursor_Hand: return CursorShape::PointingHand;
        case ImGuiMouseCursor_NotAllowed: return CursorShape::NotAllowed;
        default: return CursorShape::Default;
    }
}

class SdlShell final : public UiContext {
public:
    SdlShell(std::shared_ptr<LoopWaker> waker, Uint32 wake_event, LoopCounters* counters)
        : waker_(std::move(waker)), wake_event_(wake_event), counters_(counters) {}

    ~SdlShell() override {
        app_.reset();
        windows_.clear();
        for (SDL_Cursor* cursor : cursors_)
            if (cursor != nullptr) SDL_FreeCursor(cursor);
    }

    orrisong::Status open(const WindowOptions& options, std::string& error_message, ShellError::Kind& kind);
    void run(const AppCreator& creator);

    // --- UiContext ---
    Waker waker() const override { return Waker(waker_); }
    Instant now() const override { return std::chrono::steady_clock::now(); }
    ViewportId current_viewport() const override { return current_; }
    std::optional<ViewportInfo> viewport_info(ViewportId id) const override {
        auto it = windows_.find(id);
        if (it == windows_.end()) return std::nullopt;
        return it->second->info;
    }
    FrameInput& input() override { return windows_.at(current_)->input.frame(); }
    FrameInput* input_of(ViewportId id) override {
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : &it->second->input.frame();
    }
    void send_viewport_cmd_to(ViewportId id, ViewportCommand command) override;
    void set_cursor(CursorShape shape) override { windows_.at(current_)->cursor = shape; }
    void show_viewport_immediate(ViewportId id, const ViewportBuilder& builder,
                                 const std::function<void(UiContext&, ViewportClass)>& draw) override;
    TextureHandle upload_texture(const char* name, const RgbaImage& image, TextureOptions options) override {
        return textures_.add(name != nullptr ? name : "", image, options);
    }
    void free_texture(TextureHandle handle) override {
        if (!handle || handle == TextureStore::kFontAtlas) return;
        textures_.remove(handle);
        for (auto& [id, w] : windows_)
            if (w->renderer) w->renderer->forget(handle.value);
    }
    ImFontAtlas& font_atlas() override { return atlas_; }

private:
    NativeWindow& root() { return *windows_.at(ViewportId::root()); }
    std::unique_ptr<NativeWindow> make_window(ViewportId id, const ViewportBuilder& builder, std::string& error,
                                              ShellError::Kind& kind);
    NativeWindow* window_by_sdl_id(Uint32 sdl_id);
    NativeWindow* window_by_x11_id(uint64_t x11_id);
    bool handle_event(const SDL_Event& event);  // true: the event asks for a frame
    void run_frame();
    void refresh_info(NativeWindow& w);
    void ensure_fonts();
    void begin_imgui_frame(NativeWindow& w, Instant now);
    void finish_imgui_frame(NativeWindow& w);
    void apply_builder(NativeWindow& w, const ViewportBuilder& builder);
    void apply_commands(NativeWindow& w);
    void apply_cursor(NativeWindow& w);
    void request_close() { quit_ = true; }

    std::shared_ptr<LoopWaker> waker_;
    const Uint32 wake_event_;
    LoopCounters* counters_;
    ImFontAtlas atlas_;
    TextureStore textures_;
    std::map<ViewportId, std::unique_ptr<NativeWindow>> windows_;
    std::unique_ptr<Application> app_;
    ViewportId current_ = ViewportId::root();
    std::optional<x11::DragWatcher> drags_;
    SDL_Cursor* cursors_[int(CursorShape::NotAllowed) + 1] = {};
    CursorShape cursor_shown_ = CursorShape::Default;
    std::string clipboard_;
    std::optional<ViewportId> pending_embedded_close_;  // an embedded viewport's close button was clicked
    bool quit_ = false;
    bool in_frame_ = false;
    Instant last_save_;
};

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

std::unique_ptr<NativeWindow> SdlShell::make_window(ViewportId id, const ViewportBuilder& builder, std::string& error,
                                                    ShellError::Kind& kind) {
    const float ppp = windows_.empty() ? 1.0f : root().info.pixels_per_point;
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if (!builder.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (!builder.taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (builder.utility) flags |= SDL_WINDOW_UTILITY;
    if (builder.level == WindowLevel::AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    const ImVec2 size = builder.inner_size.value_or(ImVec2(640, 480));
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    if (builder.position) {
        x = to_position(builder.position->x, ppp);
        y = to_position(builder.position->y, ppp);
    }
    auto w = std::make_unique<NativeWindow>();
    w->id = id;
    w->window = SDL_CreateWindow(builder.title.c_str(), x, y, to_pixels(size.x, ppp), to_pixels(size.y, ppp), flags);
    if (w->window == nullptr) {
        kind = ShellError::Kind::Window;
        error = std::string("window not created: ") + SDL_GetError();
        return nullptr;
    }
    w->sdl_id = SDL_GetWindowID(w->window);
    w->x11_id = x11::window_id(w->window);
    x11::set_class_hint(w->window, builder.app_id);

    // Software rendering unless SDL_RENDER_DRIVER names another driver.
    SDL_Renderer* renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) {
        kind = ShellError::Kind::Renderer;
        error = std::string("renderer not created: ") + SDL_GetError();
        return nullptr;
    }
    w->renderer = std::make_unique<SdlImGuiRenderer>(renderer, textures_);
    w->info.pixels_per_point = id == ViewportId::root() ? x11::content_scale(w->window) : ppp;
    if (id == ViewportId::root() && w->info.pixels_per_point != 1.0f)
        SDL_SetWindowSize(w->window, to_pixels(size.x, w->info.pixels_per_point),
                          to_pixels(size.y, w->info.pixels_per_point));

    ImGuiContext* previous = ImGui::GetCurrentContext();
    const auto player = windows_.find(ViewportId::root());
    w->imgui = make_imgui_context(atlas_, player != windows_.end() ? player->second->imgui : nullptr);
    ImGui::SetCurrentContext(w->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.SetClipboardTextFn = set_clipboard;
    io.GetClipboardTextFn = [](void* user) -> const char* {
        auto* shell = static_cast<SdlShell*>(user);
        char* text = SDL_GetClipboardText();
        shell->clipboard_ = text != nullptr ? text : "";
        SDL_free(text);
        return shell->clipboard_.c_str();
    };
    io.ClipboardUserData = this;
    ImGui::SetCurrentContext(previous);

    apply_builder(*w, builder);
    return w;
}

orrisong::Status SdlShell::open(const WindowOptions& options, std::string& error, ShellError::Kind& kind) {
    auto w = make_window(ViewportId::root(), options.viewport, error, kind);
    if (!w) return orrisong::fail(error);
    if (options.icon && options.icon->is_valid()) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(options.icon->pixels.data()), int(options.icon->width), int(options.icon->height), 32,
            int(options.icon->width * 4), SDL_PIXELFORMAT_RGBA32);
        if (surface != nullptr) {
            SDL_SetWindowIcon(w->window, surface);
            SDL_FreeSurface(surface);
        }
    }
    drags_.emplace(w->window);
    windows_[ViewportId::root()] = std::move(w);
    refresh_info(root());
    return {};
}

void SdlShell::apply_builder(NativeWindow& w, const ViewportBuilder& builder) {
    // Only what changed goes to the window system: a second window is described every frame.
    const auto same = [](const std::optional<ImVec2>& a, const std::optional<ImVec2>& b) {
        return a.has_value() == b.has_value() && (!a || (a->x == b->x && a->y == b->y));
    };
    const bool first = !w.described;
    w.described = true;
    const float ppp = w.info.pixels_per_point;
    if (builder.min_inner_size && (first || !same(builder.min_inner_size, w.applied.min_inner_size)))
        SDL_SetWindowMinimumSize(w.window, to_pixels(builder.min_inner_size->x, ppp),
                                 to_pixels(builder.min_inner_size->y, ppp));
    if (builder.max_inner_size && (first || !same(builder.max_inner_size, w.applied.max_inner_size)))
        SDL_SetWindowMaximumSize(w.window, to_pixels(builder.max_inner_size->x, ppp),
                                 to_pixels(builder.max_inner_size->y, ppp));
    if (!first && builder.title != w.applied.title) SDL_SetWindowTitle(w.window, builder.title.c_str());
    if (!first && builder.level != w.applied.level)
        SDL_SetWindowAlwaysOnTop(w.window, builder.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
    w.applied = builder;
}

NativeWindow* SdlShell::window_by_sdl_id(Uint32 sdl_id) {
    for (auto& [id, w] : windows_)
        if (!w->embedded && w->sdl_id == sdl_id) return w.get();
    return nullptr;
}

NativeWindow* SdlShell::window_by_x11_id(uint64_t x11_id) {
    for (auto& [id, w] : windows_)
        if (!w->embedded && x11_id != 0 && w->x11_id == x11_id) return w.get();
    return nullptr;
}

void SdlShell::refresh_info(NativeWindow& w) {
    if (w.embedded) return;
    const float ppp = w.info.pixels_per_point;
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w.window, &x, &y);
    SDL_GetWindowSize(w.window, &width, &height);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(w.window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    const auto rect = [ppp](float x0, float y0, float x1, float y1) {
        return Rect{ImVec2(x0 / ppp, y0 / ppp), ImVec2(x1 / ppp, y1 / ppp)};
    };
    w.info.inner_rect = rect(float(x), float(y), float(x + width), float(y + height));
    w.info.outer_rect = rect(float(x - left), float(y - top), float(x + width + right), float(y + height + bottom));
    const Uint32 flags = SDL_GetWindowFlags(w.window);
    w.info.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    w.info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void SdlShell::send_viewport_cmd_to(ViewportId id, ViewportCommand command) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    NativeWindow& w = *it->second;
    if (std::holds_alternative<command::Screenshot>(command)) {
        // Read back after this frame's drawing of that window, or the next one when it is drawn.
        w.screenshot_requested = true;
        if (!in_frame_ || w.drawn_this_frame) request_repaint();
        return;
    }
    w.commands.push_back(std::move(command));
    if (!in_frame_) apply_commands(w);
}

void SdlShell::show_viewport_immediate(ViewportId id, const ViewportBuilder& builder,
                                       const std::function<void(UiContext&, ViewportClass)>& draw) {
    if (id == ViewportId::root() || !in_frame_) return;
    auto it = windows_.find(id);
    if (it == windows_.end()) {
        std::string error;
        ShellError::Kind kind;
        auto made = make_window(id, builder, error, kind);
        if (made) {
            x11::set_transient_for(made->window, root().window);
            refresh_info(*made);
        } else {
            log::warn(kTarget, "second window not created; drawn inside the player window",
                      {{"title", builder.title}, {"error", error}});
            made = std::make_unique<NativeWindow>();
            made->id = id;
            made->embedded = true;
        }
        it = windows_.emplace(id, std::move(made)).first;
    }
    NativeWindow& w = *it->second;
    w.shown_this_frame = true;
    const ViewportId previous = current_;

    if (w.embedded) {
        const bool open = draw_embedded_viewport(id, builder, [&] {
            current_ = id;
            draw(*this, ViewportClass::Embedded);
            current_ = previous;
        });
        if (!open) {
            pending_embedded_close_ = id;  // reported in the next frame's input
            request_repaint();
        }
        return;
    }

    apply_builder(w, builder);
    ImGuiContext* previous_context = ImGui::GetCurrentContext();
    begin_imgui_frame(w, now());
    current_ = id;
    draw(*this, ViewportClass::Immediate);
    finish_imgui_frame(w);
    current_ = previous;
    ImGui::SetCurrentContext(previous_context);
}

void SdlShell::ensure_fonts() {
    if (atlas_.IsBuilt()) return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas_.GetTexDataAsRGBA32(&pixels, &width, &height);
    RgbaImage image;
    if (pixels != nullptr && width > 0 && height > 0) {
        image.width = uint32_t(width);
        image.height = uint32_t(height);
        image.pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    }
    // Linear: views draw text at sizes between the baked ones, which ImGui scales.
    textures_.set(TextureStore::kFontAtlas, "font atlas", std::move(image),
                  TextureOptions{TextureFilter::Linear, TextureFilter::Linear});
    atlas_.SetTexID(TextureStore::kFontAtlas.texture_id());
    atlas_.ClearTexData();  // the store holds the pixels now
}

void SdlShell::begin_imgui_frame(NativeWindow& w, Instant now) {
    ImGui::SetCurrentContext(w.imgui);
    ImGuiIO& io = ImGui::GetIO();
    int width = 0, height = 0;
    SDL_GetWindowSize(w.window, &width, &height);
    const float ppp = w.info.pixels_per_point;
    io.DisplaySize = ImVec2(float(width) / ppp, float(height) / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    const double elapsed = std::chrono::duration<double>(now - w.last_frame).count();
    io.DeltaTime = w.last_frame == Instant{} ? 1.0f / 60.0f : float(std::clamp(elapsed, 1.0e-4, 1.0));
    w.last_frame = now;
    w.input.feed(io);
    ImGui::NewFrame();
}

void SdlShell::finish_imgui_frame(NativeWindow& w) {
    ImGui::Render();
    if (!w.cursor) w.cursor = cursor_from_imgui(ImGui::GetMouseCursor());
    apply_cursor(w);
    w.renderer->render(*ImGui::GetDrawData(), w.info.pixels_per_point, app_->clear_color());
    if (w.screenshot_requested) {
        w.screenshot_requested = false;
        w.screenshot_taken = w.renderer->read_pixels();
    }
    w.renderer->present();
    w.drawn_this_frame = true;
    if (!w.mapped) {
        SDL_ShowWindow(w.window);
        w.mapped = true;
        if (w.id == ViewportId::root()) log::debug(kTarget, "first frame shown");
    }
}

void SdlShell::apply_cursor(NativeWindow& w) {
    if (SDL_GetMouseFocus() != w.window || !w.cursor) return;
    const CursorShape shape = *w.cursor;
    if (shape == cursor_shown_) return;
    SDL_Cursor*& cursor = cursors_[int(shape)];
    if (cursor == nullptr) cursor = SDL_CreateSystemCursor(system_cursor(shape));
    if (cursor != nullptr) SDL_SetCursor(cursor);
    cursor_shown_ = shape;
}

void SdlShell::apply_commands(NativeWindow& w) {
    std::vector<ViewportCommand> commands;
    commands.swap(w.commands);
    if (w.embedded) {
        for (const ViewportCommand& c : commands)
            if (std::holds_alternative<command::Close>(c)) {
                w.input.frame().close_requested = true;
                request_repaint();
            }
        return;
    }
    const float ppp = w.info.pixels_per_point;
    const bool is_root = w.id == ViewportId::root();
    for (const ViewportCommand& c : commands) {
        std::visit(
            [&](const auto& cmd) {
                using T = std::decay_t<decltype(cmd)>;
                if constexpr (std::is_same_v<T, command::Close>) {
                    if (is_root) {
                        request_close();
                    } else {
                        w.input.frame().close_requested = true;
                        request_repaint();
                    }
                } else if constexpr (std::is_same_v<T, command::Minimized>) {
                    if (cmd.minimized)
                        SDL_MinimizeWindow(w.window);
                    else
                        SDL_RestoreWindow(w.window);
                } else if constexpr (std::is_same_v<T, command::Focus>) {
                    SDL_RaiseWindow(w.window);
                } else if constexpr (std::is_same_v<T, command::InnerSize>) {
                    SDL_SetWindowSize(w.window, to_pixels(cmd.size.x, ppp), to_pixels(cmd.size.y, ppp));
                } else if constexpr (std::is_same_v<T, command::MinInnerSize>) {
                    SDL_SetWindowMinimumSize(w.window, to_pixels(cmd.size.x, ppp), to_pixels(cmd.size.y, ppp));
                } else if constexpr (std::is_same_v<T, command::MaxInnerSize>) {
                    SDL_SetWindowMaximumSize(w.window, to_pixels(cmd.size.x, ppp), to_pixels(cmd.size.y, ppp));
                } else if constexpr (std::is_same_v<T, command::Level>) {
                    SDL_SetWindowAlwaysOnTop(w.window,
                                             cmd.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
                } else if constexpr (std::is_same_v<T, command::OuterPosition>) {
                    int top = 0, left = 0;
                    if (SDL_GetWindowBordersSize(w.window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
                    SDL_SetWindowPosition(w.window, to_position(cmd.position.x, ppp) + left,
                                          to_position(cmd.position.y, ppp) + top);
                } else if constexpr (std::is_same_v<T, command::BeginResize>) {
                    if (x11::begin_move_resize(w.window, cmd.direction)) w.input.release_mouse_buttons();
                } else if constexpr (std::is_same_v<T, command::StartDrag>) {
                    if (x11::begin_move_resize(w.window, std::nullopt)) w.input.release_mouse_buttons();
                } else if constexpr (std::is_same_v<T, command::Screenshot>) {
                    w.screenshot_requested = true;
                }
            },
            c);
    }
}

bool SdlShell::handle_event(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        request_close();
        return false;
    }
    if (event.type == SDL_SYSWMEVENT) {
        if (!drags_ || event.syswm.msg == nullptr) return false;
        auto notice = drags_->notice(*event.syswm.msg);
        if (!notice) return false;
        NativeWindow* w = window_by_x11_id(notice->window);
        if (w == nullptr || !w->applied.drag_and_drop) return false;
        w->input.frame().files_hovering = notice->kind == x11::DragNotice::Kind::Enter;
        return true;
    }
    NativeWindow* w = window_by_sdl_id(event_window_id(event));
    // Keys that arrive before SDL has seen our window take the focus belong to the player window.
    const bool keyboard = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
    if (w == nullptr && keyboard && event_window_id(event) == 0) w = &root();
    if (w == nullptr) {
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
        return false;
    }
    switch (event.type) {
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    if (w->id == ViewportId::root())
                        request_close();
                    else
                        w->input.frame().close_requested = true;
                    return true;
                case SDL_WINDOWEVENT_LEAVE: w->input.pointer_left(); return true;
                case SDL_WINDOWEVENT_FOCUS_GAINED: w->input.focus(true); return true;
                case SDL_WINDOWEVENT_FOCUS_LOST: w->input.focus(false); return true;
                default: return true;  // shown, exposed, moved, resized, minimized, restored, enter
            }
        case SDL_DROPFILE: {
            const bool take = w->applied.drag_and_drop && event.drop.file != nullptr;
            if (take) w->input.frame().dropped_files.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
            w->input.frame().files_hovering = false;
            return take;
        }
        case SDL_DROPTEXT:
            SDL_free(event.drop.file);
            return false;
        case SDL_DROPCOMPLETE:
            w->input.frame().files_hovering = false;
            return true;
        default:
            return apply_input_event(event, w->input, w->info.pixels_per_point);
    }
}

void SdlShell::run_frame() {
    in_frame_ = true;
    const Instant now = this->now();
    for (auto& [id, w] : windows_) {
        refresh_info(*w);
        w->shown_this_frame = false;
        w->drawn_this_frame = false;
        w->cursor.reset();
    }
    current_ = ViewportId::root();
    NativeWindow& player = root();
    ImGui::SetCurrentContext(player.imgui);
    app_->raw_input_hook(*this);
    app_->logic(*this);
    ensure_fonts();
    begin_imgui_frame(player, now);
    app_->ui(*this);
    current_ = ViewportId::root();
    finish_imgui_frame(player);

    // Second windows not shown in this frame close.
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->first != ViewportId::root() && !it->second->shown_this_frame)
            it = windows_.erase(it);
        else
            ++it;
    }
    for (auto& [id, w] : windows_) {
        w->input.end_frame();
        if (pending_embedded_close_ == id) w->input.frame().close_requested = true;
        if (w->screenshot_taken) {
            w->input.frame().screenshot = std::move(w->screenshot_taken);
            w->screenshot_taken.reset();
            request_repaint();
        }
    }
    pending_embedded_close_.reset();
    in_frame_ = false;
    for (auto& [id, w] : windows_) apply_commands(*w);

    if (now - last_save_ >= app_->auto_save_interval()) {
        app_->save();
        last_save_ = now;
    }
    const uint64_t frames = counters_ != nullptr ? ++counters_->frames : 0;
    log::trace(kTarget, "frame drawn", {{"frame", frames}});
}

void SdlShell::run(const AppCreator& creator) {
    current_ = ViewportId::root();
    ImGui::SetCurrentContext(root().imgui);
    CreationContext creation{*this};
    app_ = creator(creation);
    last_save_ = now();
    if (!app_) return;

    bool frame_wanted = true;  // the first frame
    bool follow_up = false;
    while (!quit_) {
        if (!frame_wanted && !follow_up) {
            // Sleep until an event or the earliest requested deadline.
            SDL_Event event;
            const std::optional<Instant> deadline = waker_->deadline();
            int got = 0;
            if (!deadline) {
                if (counters_ != nullptr) counters_->waiting_forever = true;
                log::trace(kTarget, "waiting for input");
                got = SDL_WaitEvent(&event);
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now()).count();
                got = left <= 0 ? SDL_PollEvent(&event)
                                : SDL_WaitEventTimeout(&event, int(std::min<long long>(left, 1 << 30)));
            }
            if (counters_ != nullptr) {
                counters_->waiting_forever = false;
                ++counters_->wakeups;
            }
            if (got != 0) {
                if (event.type == wake_event_) waker_->woke();
                else frame_wanted |= handle_event(event);
            }
        }
        SDL_Event event;
        while (!quit_ && SDL_PollEvent(&event) != 0) {
            if (event.type == wake_event_)
                waker_->woke();
            else
                frame_wanted |= handle_event(event);
        }
        if (quit_) break;
        const bool due = waker_->take_due(now());
        if (!frame_wanted && !follow_up && !due) continue;
        // A frame that took input runs once more: ImGui settles hover and clicks one frame later,
        // and actions taken in a frame show in the next.
        const bool had_input = frame_wanted;
        if (counters_ != nullptr && due && !had_input && !follow_up) ++counters_->repaint_frames;
        frame_wanted = false;
        follow_up = false;
        run_frame();
        follow_up = had_input;
        // A click or key tap that came and went before this frame: its release is the next
        // frame's input, and that frame gets its own follow-up.
        for (const auto& [id, w] : windows_) frame_wanted |= w->drawn_this_frame && w->input.holds_release();
    }
    waker_->close();
    app_->save();
    app_->on_exit();
    app_.reset();
}

// Sets an environment variable for the time SDL's video driver starts and puts the old state
// back afterwards, so that programs the player starts later inherit the user's environment.
class VariableForStart {
public:
    VariableForStart(const char* name, const char* value, bool only_when_unset) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            if (only_when_unset) return;
        }
        set_ = setenv(name, value, 1) == 0;
    }
    ~VariableForStart() {
        if (!set_) return;
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    VariableForStart(const VariableForStart&) = delete;
    VariableForStart& operator=(const VariableForStart&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
    bool set_ = false;
};

int init_video(const std::string& app_id) {
    // SDL reads the window class when its X11 driver starts (a class of the user's own wins).
    std::optional<VariableForStart> window_class;
    if (!app_id.empty()) window_class.emplace("SDL_VIDEO_X11_WMCLASS", app_id.c_str(), true);
    // The driver opens an input method for text entry, and Xlib's local one parses the locale's
    // whole compose table first (about 10 ms). The windows have no text entry: keys are commands,
    // so the table would never be used.
    VariableForStart compose("XCOMPOSEFILE", "/dev/null", false);
    // It also asks the session bus for an input method. With no session bus named, libdbus would
    // fork and run dbus-launch to start one, and a fork of this process stalls the audio threads
    // starting beside it; the player has no use for a bus started on its behalf.
    VariableForStart bus("DBUS_SESSION_BUS_ADDRESS", "disabled:", true);
    return SDL_Init(SDL_INIT_VIDEO);
}

}  // namespace

orrisong::Result<void, ShellError> run_sdl_window(const std::string& app_name, const WindowOptions& options,
                                                  const AppCreator& creator, LoopCounters* counters) {
    SDL_SetHint(SDL_HINT_APP_NAME, app_name.c_str());
    // X11 (through Xwayland on Wayland sessions): global window positions and the window level
    // need it. SDL_VIDEODRIVER in the environment still wins.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // The software renderer draws into the window's own shared-memory image. Without this SDL would
    // present that image through an OpenGL renderer, which costs a GL driver (~150 ms, ~60 MB).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A music player leaves the screen saver alone.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Closing the player window ends the run by itself; the shell decides, not SDL.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // SDL's X11 driver keeps the handler it finds and puts it back when it closes its connection,
    // which reports errors of requests still in flight: ours must be the one it finds.
    x11::install_error_handler();
    const int init = init_video(options.viewport.app_id);
    if (init != 0) {
        return orrisong::fail(ShellError{ShellError::Kind::VideoInit, std::string("video init: ") + SDL_GetError()});
    }
    // ... and it puts one of its own in place that ends the process as Xlib's does.
    x11::install_error_handler();
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    const Uint32 wake_event = SDL_RegisterEvents(1);
    auto waker = std::make_shared<LoopWaker>(wake_event, std::this_thread::get_id());
    if (counters != nullptr) {
        counters->frames = 0;
        counters->wakeups = 0;
        counters->repaint_frames = 0;
        counters->waiting_forever = false;
    }
    std::optional<ShellError> failure;
    {
        SdlShell shell(waker, wake_event, counters);
        std::string message;
        ShellError::Kind kind = ShellError::Kind::Window;
        if (!shell.open(options, message, kind)) {
            failure = ShellError{kind, message};
        } else {
            shell.run(creator);
        }
    }
    waker->close();
    SDL_Quit();
    if (failure) return orrisong::fail(std::move(*failure));
    return {};
}

}  // namespace skiffdeck::shell
