// The shell's event loop and frames: it sleeps until an event or the earliest repaint deadline,
// routes events to their window by id, and runs a frame (the program's logic, then the player window
// drawn with the second windows it shows) only when something asked for one.
#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "shell/sdl_events.h"
#include "shell/sdl_shell.h"

namespace skiffdeck::shell {
namespace {

namespace log = orrisong::log;
constexpr std::string_view kTarget = log::kShellTarget;

// Frames are not drawn faster than the display shows them: its refresh rate, 60 Hz where the
// display does not tell (a virtual X server), within 30 to 240 Hz.
std::chrono::nanoseconds display_frame_interval(SDL_Window* window) {
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    int hz = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0;
    if (hz <= 0) hz = 60;
    hz = std::clamp(hz, 30, 240);
    return std::chrono::nanoseconds(1'000'000'000 / hz);
}

}  // namespace

bool SdlShell::handle_event(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        request_close();
        return false;
    }
    if (event.type == SDL_DISPLAYEVENT) {
        screens_changed();
        return true;
    }
    if (event.type == SDL_SYSWMEVENT) {
        if (event.syswm.msg == nullptr) return false;
        if (work_areas_ && work_areas_->changed(*event.syswm.msg)) {
            screens_changed();
            return true;
        }
        if (auto seen = x11::visibility_notice(*event.syswm.msg)) {
            NativeWindow* w = window_by_x11_id(seen->window);
            if (w == nullptr || w->covered == seen->fully_covered) return false;
            w->covered = seen->fully_covered;
            // Uncovered: what lay under the other windows is drawn again at once.
            if (!w->covered && w->renderer) w->renderer->invalidate();
            return !w->covered;
        }
        if (!drags_) return false;
        if (auto dropped = drags_->dropped_files(*event.syswm.msg)) {
            NativeWindow* w = window_by_x11_id(dropped->window);
            if (w == nullptr) return false;
            w->reading_own_drop = true;
            if (!w->applied.drag_and_drop) return false;
            auto& files = w->input.frame().dropped_files;
            for (std::string& path : dropped->paths) files.push_back(std::move(path));
            w->input.frame().files_hovering = false;
            return true;
        }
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
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    // The window system may have lost what the window showed: it is drawn whole.
                    if (w->renderer) w->renderer->invalidate();
                    return true;
                default: return true;  // moved, minimized, hidden, enter
            }
        case SDL_DROPFILE: {
            const bool take = !w->reading_own_drop && w->applied.drag_and_drop && event.drop.file != nullptr;
            if (take) w->input.frame().dropped_files.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
            w->input.frame().files_hovering = false;
            return take;
        }
        case SDL_DROPTEXT:
            SDL_free(event.drop.file);
            return false;
        case SDL_DROPCOMPLETE:
            w->reading_own_drop = false;
            w->input.frame().files_hovering = false;
            return true;
        case SDL_MOUSEBUTTONDOWN:
            // A move or resize handed to the window manager later starts from here (begin_move_resize).
            if (event.button.button == SDL_BUTTON_LEFT) w->left_pressed_at = std::array{event.button.x, event.button.y};
            return apply_input_event(event, w->input, w->info.pixels_per_point);
        default:
            return apply_input_event(event, w->input, w->info.pixels_per_point);
    }
}

// The screens changed (a display came or went, the window manager's work area moved): each window's
// work area is read again in the next frame, which the program may need to bring a window back from
// screen space that is gone.
void SdlShell::screens_changed() {
    log::debug(kTarget, "screens changed");
    for (auto& [id, w] : windows_) w->screens_changed = true;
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
    w.input.after_new_frame();
}

void SdlShell::finish_imgui_frame(NativeWindow& w) {
    ImGui::Render();
    if (!w.cursor) w.cursor = cursor_from_imgui(ImGui::GetMouseCursor());
    cursors_.show(w.window, w.cursor);
    // A window nobody can see is not drawn; a screenshot of it waits until it shows.
    if (w.info.hidden.value_or(false)) return;
    w.renderer->render(*ImGui::GetDrawData(), w.info.pixels_per_point, app_->clear_color());
    if (w.screenshot_requested) {
        w.screenshot_requested = false;
        w.screenshot_taken = w.renderer->read_pixels();
    }
    w.renderer->present();
    w.drawn_this_frame = true;
    if (!w.mapped && !app_->ready_to_show() && w.hidden_frames < kMaxHiddenFrames) {
        ++w.hidden_frames;
        request_repaint();
    } else if (!w.mapped) {
        SDL_ShowWindow(w.window);
        w.mapped = true;
        // The size the frames before this one were drawn at, in pixels.
        int width = 0, height = 0;
        SDL_GetWindowSize(w.window, &width, &height);
        if (w.id == ViewportId::root())
            log::debug(kTarget, "first frame shown", {{"width", width}, {"height", height}});
        else
            log::debug(kTarget, "second window shown", {{"title", w.applied.title}, {"width", width}, {"height", height}});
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
    // While nobody can see any window, the logic alone runs: there is nothing to draw for.
    const bool seen = std::any_of(windows_.begin(), windows_.end(),
                                  [](const auto& entry) { return !entry.second->info.hidden.value_or(false); });
    if (seen) {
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
    for (auto& [id, w] : windows_) carry_out_commands(*w);

    if (now - last_save_ >= app_->auto_save_interval()) {
        app_->save();
        last_save_ = now;
    }
    if (!seen) {
        const uint64_t passes = counters_ != nullptr ? ++counters_->logic_passes : 0;
        log::trace(kTarget, "logic only, no window seen", {{"pass", passes}});
        return;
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
    x11::on_display_lost([this] { app_->on_display_lost(); });
    frame_interval_ = display_frame_interval(root().window);

    bool frame_wanted = true;  // the first frame
    bool follow_up = false;
    Instant next_frame_at{};
    while (!quit_) {
        // Sleep until an event, or until the frame that is wanted may run: frames come at most at
        // the display's rate, however often they are asked for, and a repaint deadline stays set
        // meanwhile, so that further requests wake nothing.
        const std::optional<Instant> deadline = waker_->deadline();
        std::optional<Instant> wake_at = deadline;
        if (frame_wanted || follow_up) wake_at = next_frame_at;
        else if (deadline) wake_at = std::max(*deadline, next_frame_at);
        const Instant before_wait = now();
        if (!wake_at || *wake_at > before_wait) {
            SDL_Event event;
            int got = 0;
            if (!wake_at) {
                if (counters_ != nullptr) counters_->waiting_forever = true;
                log::trace(kTarget, "waiting for input");
                got = SDL_WaitEvent(&event);
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - before_wait).count();
                got = SDL_WaitEventTimeout(&event, int(std::min<long long>(left, 1 << 30)));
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
        const Instant frame_start = now();
        if (frame_start < next_frame_at) continue;
        const bool due = waker_->take_due(frame_start);
        if (!frame_wanted && !follow_up && !due) continue;
        // A frame that took input runs once more: ImGui settles hover and clicks one frame later,
        // and actions taken in a frame show in the next.
        const bool had_input = frame_wanted;
        if (counters_ != nullptr && due && !had_input && !follow_up) ++counters_->repaint_frames;
        frame_wanted = false;
        follow_up = false;
        next_frame_at = frame_start + frame_interval_;
        run_frame();
        follow_up = had_input;
        // A click or key tap that came and went before this frame: its release is the next
        // frame's input, and that frame gets its own follow-up.
        for (const auto& [id, w] : windows_) frame_wanted |= w->drawn_this_frame && w->input.holds_release();
    }
    waker_->close();
    // From here the application ends the ordinary way; a display lost meanwhile only ends the process.
    x11::on_display_lost(nullptr);
    app_->save();
    app_->on_exit();
    app_.reset();
}

}  // namespace skiffdeck::shell
