// The shell's windows and what the program asks of them: the player window and the second windows
// it shows frame by frame, their commands, cursors, clipboard and textures.
#include "shell/sdl_shell.h"

#include <algorithm>

#include "common/log.h"
#include "shell/embedded_viewport.h"
#include "shell/imgui_context.h"

namespace skiffdeck::shell {
namespace {

namespace log = orrisong::log;
constexpr std::string_view kTarget = log::kShellTarget;

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

}  // namespace

SdlShell::~SdlShell() {
    app_.reset();
    windows_.clear();
}

std::unique_ptr<NativeWindow> SdlShell::make_window(ViewportId id, const ViewportBuilder& builder, std::string& error,
                                                    ShellError::Kind& kind) {
    const float ppp = windows_.empty() ? 1.0f : root().info.pixels_per_point;
    auto w = create_native_window(id, builder, ppp, textures_, error, kind);
    if (!w) return nullptr;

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
    work_areas_.emplace(w->window);
    windows_[ViewportId::root()] = std::move(w);
    refresh_info(root());
    return {};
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

std::optional<ViewportInfo> SdlShell::viewport_info(ViewportId id) const {
    auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    return it->second->info;
}

FrameInput* SdlShell::input_of(ViewportId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second->input.frame();
}

TextureHandle SdlShell::upload_texture(const char* name, const RgbaImage& image, TextureOptions options) {
    return textures_.add(name != nullptr ? name : "", image, options);
}

void SdlShell::free_texture(TextureHandle handle) {
    if (!handle || handle == TextureStore::kFontAtlas) return;
    textures_.remove(handle);
    for (auto& [id, w] : windows_)
        if (w->renderer) w->renderer->forget(handle.value);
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
    if (!in_frame_) carry_out_commands(w);
}

void SdlShell::carry_out_commands(NativeWindow& w) {
    // The second windows belong to the player and stay above it: brought forward (a hand-off), it
    // brings them along. Window managers that raise a window's transients with it do that by
    // themselves; others raised the player alone and left the playlist behind whatever covered it.
    // They are asked forward first and the player last, in the same way (as a taskbar asks), so
    // that the player ends up with the focus: asked the way an application asks, some window
    // managers then kept the focus on the playlist.
    const bool brings_forward = std::any_of(w.commands.begin(), w.commands.end(), [](const ViewportCommand& c) {
        return std::holds_alternative<command::Focus>(c);
    });
    if (brings_forward && w.id == ViewportId::root() && !w.embedded) {
        bool asked = false;
        for (auto& [id, owned] : windows_)
            if (id != w.id && !owned->embedded && owned->window != nullptr && owned->mapped)
                asked = x11::ask_to_activate(owned->window) || asked;
        if (asked) x11::ask_to_activate(w.window);
    }
    const CommandEffects effects = apply_commands(w);
    if (effects.close_player) request_close();
    if (effects.repaint) request_repaint();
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

// SDL answers the window manager's pings as it reads the X connection; the events it reads are
// queued for the loop, which takes them after this frame.
void SdlShell::keep_answering_while_waiting() { SDL_PumpEvents(); }

}  // namespace skiffdeck::shell
