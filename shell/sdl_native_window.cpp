#include "shell/sdl_native_window.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "shell/x11_bridge.h"

namespace skiffdeck::shell {
namespace {

// The window's top-left on the screen, in pixels: the X server's where there is one, since SDL's
// copy goes stale once the window manager changes the window's parent (x11::position_on_screen).
std::array<int, 2> position(const NativeWindow& w) {
    if (const std::optional<std::array<int, 2>> on_screen = x11::position_on_screen(w.window)) return *on_screen;
    int x = 0, y = 0;
    SDL_GetWindowPosition(w.window, &x, &y);
    return {x, y};
}

// Where the left button last went down on the window, on the screen (root pixels): the window has
// not moved since, as only a move handed to the window manager moves it under a held button.
std::optional<std::array<int, 2>> pressed_on_screen(const NativeWindow& w) {
    if (!w.left_pressed_at) return std::nullopt;
    const std::array<int, 2> at = position(w);
    return std::array{at[0] + (*w.left_pressed_at)[0], at[1] + (*w.left_pressed_at)[1]};
}

// The usable area, in pixels, of the display holding `at` (pixels), or of the first display, where
// SDL opens a window without a position. None when the system does not tell.
std::optional<SDL_Rect> usable_area(std::optional<SDL_Point> at) {
    int display = at ? SDL_GetPointDisplayIndex(&*at) : 0;
    if (display < 0) display = 0;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return std::nullopt;
    return usable;
}

// The usable areas of the displays, in pixels. On X11 SDL keeps a display whose monitor was turned
// off with the bounds it had, but its usable area, cut to the window manager's work area, is empty
// then: such a display is left out, as is any whose usable area the system does not tell.
std::vector<SDL_Rect> usable_areas() {
    std::vector<SDL_Rect> areas;
    const int count = SDL_GetNumVideoDisplays();
    for (int display = 0; display < count; ++display) {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) areas.push_back(usable);
    }
    return areas;
}

// The area nearest to `at` (one holding it is at distance 0); none of none.
const SDL_Rect* nearest_area(const std::vector<SDL_Rect>& areas, SDL_Point at) {
    const SDL_Rect* nearest = nullptr;
    int64_t nearest_distance = 0;
    for (const SDL_Rect& area : areas) {
        const int64_t dx = std::max<int64_t>({int64_t(area.x) - at.x, 0, int64_t(at.x) - (int64_t(area.x) + area.w - 1)});
        const int64_t dy = std::max<int64_t>({int64_t(area.y) - at.y, 0, int64_t(at.y) - (int64_t(area.y) + area.h - 1)});
        const int64_t distance = dx * dx + dy * dy;
        if (nearest == nullptr || distance < nearest_distance) {
            nearest = &area;
            nearest_distance = distance;
        }
    }
    return nearest;
}

// Cuts a window's size to the usable area where it is larger, and sets the start of each axis cut so
// that the window lies inside the area on it. The first frame is drawn at the size the window is
// made with: a size the window manager cuts only once the window shows (a saved 8192 × 8192) cost a
// frame of that size, seconds of drawing and a surface of 256 MB.
void fit_to_usable(int& x, int& y, int& width, int& height, const std::optional<SDL_Rect>& usable) {
    if (!usable) return;
    if (width > usable->w) {
        width = usable->w;
        x = usable->x;
    }
    if (height > usable->h) {
        height = usable->h;
        y = usable->y;
    }
}

// Raises the window, restored first when `restore`. SDL shows a window it saw unmapped by mapping it
// and then waiting for the X server to report it mapped; a window manager that keeps the window on
// another workspace does not map it, and the loop waited for ever. A window the shell has shown that
// is not mapped now (minimized, or on another workspace) is asked back from the window manager
// instead, and the loop goes on at once.
void bring_forward(NativeWindow& w, bool restore) {
    if (w.mapped && x11::is_mapped(w.window) == false) {
        x11::ask_to_activate(w.window);
        return;
    }
    if (restore)
        SDL_RestoreWindow(w.window);
    else
        SDL_RaiseWindow(w.window);
}

}  // namespace

NativeWindow::~NativeWindow() {
    if (imgui != nullptr) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::DestroyContext(imgui);
        if (previous != imgui) ImGui::SetCurrentContext(previous);
    }
    renderer.reset();
    if (window != nullptr) SDL_DestroyWindow(window);
}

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

std::unique_ptr<NativeWindow> create_native_window(ViewportId id, const ViewportBuilder& builder, float ppp,
                                                   const TextureStore& textures, std::string& error,
                                                   ShellError::Kind& kind) {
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
    const std::optional<SDL_Rect> usable =
        usable_area(builder.position ? std::optional<SDL_Point>(SDL_Point{x, y}) : std::nullopt);
    int width = to_pixels(size.x, ppp), height = to_pixels(size.y, ppp);
    fit_to_usable(x, y, width, height, usable);
    auto w = std::make_unique<NativeWindow>();
    w->id = id;
    w->window = SDL_CreateWindow(builder.title.c_str(), x, y, width, height, flags);
    if (w->window == nullptr) {
        kind = ShellError::Kind::Window;
        error = std::string("window not created: ") + SDL_GetError();
        return nullptr;
    }
    w->sdl_id = SDL_GetWindowID(w->window);
    w->x11_id = x11::window_id(w->window);
    x11::set_class_hint(w->window, builder.app_id);
    x11::set_legacy_title(w->window, builder.title);
    x11::watch_visibility(w->window);

    // Software rendering unless SDL_RENDER_DRIVER names another driver.
    SDL_Renderer* renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) {
        kind = ShellError::Kind::Renderer;
        error = std::string("renderer not created: ") + SDL_GetError();
        return nullptr;
    }
    w->renderer = std::make_unique<SdlImGuiRenderer>(renderer, textures);
    w->info.pixels_per_point = id == ViewportId::root() ? x11::content_scale(w->window) : ppp;
    if (id == ViewportId::root() && w->info.pixels_per_point != 1.0f) {
        int scaled_width = to_pixels(size.x, w->info.pixels_per_point);
        int scaled_height = to_pixels(size.y, w->info.pixels_per_point);
        SDL_GetWindowPosition(w->window, &x, &y);
        const int placed_x = x, placed_y = y;
        fit_to_usable(x, y, scaled_width, scaled_height, usable);
        SDL_SetWindowSize(w->window, scaled_width, scaled_height);
        if (x != placed_x || y != placed_y) SDL_SetWindowPosition(w->window, x, y);
    }
    return w;
}

void apply_builder(NativeWindow& w, const ViewportBuilder& builder) {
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
    if (!first && builder.title != w.applied.title) {
        SDL_SetWindowTitle(w.window, builder.title.c_str());
        x11::set_legacy_title(w.window, builder.title);
    }
    if (!first && builder.level != w.applied.level)
        SDL_SetWindowAlwaysOnTop(w.window, builder.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
    w.applied = builder;
}

void refresh_info(NativeWindow& w) {
    if (w.embedded) return;
    const float ppp = w.info.pixels_per_point;
    const auto [x, y] = position(w);
    int width = 0, height = 0;
    SDL_GetWindowSize(w.window, &width, &height);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(w.window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    const auto rect = [ppp](float x0, float y0, float x1, float y1) {
        return Rect{ImVec2(x0 / ppp, y0 / ppp), ImVec2(x1 / ppp, y1 / ppp)};
    };
    w.info.inner_rect = rect(float(x), float(y), float(x + width), float(y + height));
    w.info.outer_rect = rect(float(x - left), float(y - top), float(x + width + right), float(y + height + bottom));
    const std::array<int, 4> geometry{x, y, width, height};
    if (w.work_area_for != geometry || w.screens_changed) {
        // A window the screens left outside them is told so until it moves or changes its size: a
        // window manager that keeps other workspaces' windows beside the screen may move it there.
        const bool screens_changed = std::exchange(w.screens_changed, false);
        w.work_area_for = geometry;
        // The display under the window's centre (SDL's own look-up takes its copy of the position),
        // else the nearest display that has a usable area.
        const SDL_Point centre{x + width / 2, y + height / 2};
        const int display = SDL_GetPointDisplayIndex(&centre);
        SDL_Rect usable{};
        const bool under = display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0;
        // Each display's usable area is a round trip: read only where needed.
        const std::vector<SDL_Rect> areas = !under || screens_changed ? usable_areas() : std::vector<SDL_Rect>{};
        const SDL_Rect* home = under ? &usable : nearest_area(areas, centre);
        if (home != nullptr)
            w.info.work_area = rect(float(home->x), float(home->y), float(home->x + home->w), float(home->y + home->h));
        else
            w.info.work_area.reset();
        const SDL_Rect window_rect{x, y, width, height};
        if (!screens_changed)
            w.info.off_screen = false;
        else if (areas.empty())
            w.info.off_screen.reset();
        else
            w.info.off_screen = std::none_of(areas.begin(), areas.end(), [&](const SDL_Rect& area) {
                return SDL_HasIntersection(&area, &window_rect) == SDL_TRUE;
            });
    }
    const Uint32 flags = SDL_GetWindowFlags(w.window);
    w.info.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    w.info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    // A window not shown yet is about to be (its first frame maps it): that is not hidden.
    w.info.hidden = w.mapped && (*w.info.minimized || (flags & SDL_WINDOW_HIDDEN) != 0 || w.covered);
}

CommandEffects apply_commands(NativeWindow& w) {
    CommandEffects effects;
    std::vector<ViewportCommand> commands;
    commands.swap(w.commands);
    if (w.embedded) {
        for (const ViewportCommand& c : commands)
            if (std::holds_alternative<command::Close>(c)) {
                w.input.frame().close_requested = true;
                effects.repaint = true;
            }
        return effects;
    }
    const float ppp = w.info.pixels_per_point;
    const bool is_root = w.id == ViewportId::root();
    for (const ViewportCommand& c : commands) {
        std::visit(
            [&](const auto& cmd) {
                using T = std::decay_t<decltype(cmd)>;
                if constexpr (std::is_same_v<T, command::Close>) {
                    if (is_root) {
                        effects.close_player = true;
                    } else {
                        w.input.frame().close_requested = true;
                        effects.repaint = true;
                    }
                } else if constexpr (std::is_same_v<T, command::Minimized>) {
                    if (cmd.minimized)
                        SDL_MinimizeWindow(w.window);
                    else
                        bring_forward(w, true);
                } else if constexpr (std::is_same_v<T, command::Focus>) {
                    bring_forward(w, false);
                } else if constexpr (std::is_same_v<T, command::InnerSize>) {
                    // No larger than the usable area, as when the window was made (fit_to_usable);
                    // the window stays where it is.
                    ImVec2 size = cmd.size;
                    if (w.info.work_area) {
                        size.x = std::min(size.x, w.info.work_area->width());
                        size.y = std::min(size.y, w.info.work_area->height());
                    }
                    SDL_SetWindowSize(w.window, to_pixels(size.x, ppp), to_pixels(size.y, ppp));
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
                    if (x11::begin_move_resize(w.window, cmd.direction, pressed_on_screen(w)))
                        w.input.release_mouse_buttons();
                } else if constexpr (std::is_same_v<T, command::StartDrag>) {
                    if (x11::begin_move_resize(w.window, std::nullopt, pressed_on_screen(w)))
                        w.input.release_mouse_buttons();
                } else if constexpr (std::is_same_v<T, command::Screenshot>) {
                    w.screenshot_requested = true;
                }
            },
            c);
    }
    return effects;
}

}  // namespace skiffdeck::shell
