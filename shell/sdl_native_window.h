// One native window of the shell: the SDL window with its renderer and ImGui context, its input,
// what the program last described of it, and the viewport commands waiting for it. GUI thread only.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "shell/application.h"
#include "shell/image.h"
#include "shell/sdl_renderer.h"
#include "shell/texture_store.h"
#include "shell/viewport.h"
#include "shell/waker.h"
#include "shell/window_input.h"

namespace skiffdeck::shell {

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
    bool covered = false;   // covered entirely by other windows, as the X server last said
    // A drop whose list the shell read itself: SDL's SDL_DROPFILE events of it are passed over
    // until its SDL_DROPCOMPLETE.
    bool reading_own_drop = false;
    std::optional<std::array<int, 2>> left_pressed_at;  // where the left button last went down, in window pixels
    int hidden_frames = 0;  // frames drawn before it was shown, the application not ready for them
    bool embedded = false;  // drawn inside the player window: no native window of its own
    bool described = false; // the description has been carried out once
    Instant last_frame;
    // Where the window stood when its screen's work area was last read (a round trip to the X
    // server): read again only when it has moved or changed its size.
    std::optional<std::array<int, 4>> work_area_for;
    bool screens_changed = false;  // read the work area again and whether any screen shows the window

    NativeWindow() = default;
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
};

// Points to whole pixels, clamped to what a window may measure (1..16384) or where it may stand.
int to_pixels(float points, float pixels_per_point);
int to_position(float points, float pixels_per_point);

// The hidden SDL window of `builder` with its software renderer drawing from `textures`, sized and
// placed at `pixels_per_point` (the player window takes the desktop's own scale instead). Fails with
// the kind and message of what could not be made. The ImGui context is the caller's to add.
std::unique_ptr<NativeWindow> create_native_window(ViewportId id, const ViewportBuilder& builder, float pixels_per_point,
                                                   const TextureStore& textures, std::string& error,
                                                   ShellError::Kind& kind);

// Carries out what changed in the description since the last one: a second window is described
// every frame, and only changes go to the window system.
void apply_builder(NativeWindow& w, const ViewportBuilder& builder);

// Reads the window's place, size and state from the window system into its info.
void refresh_info(NativeWindow& w);

// What carrying out a window's commands asks of the loop.
struct CommandEffects {
    bool close_player = false;  // the player window was asked to close: the run ends
    bool repaint = false;       // a frame must report a second window's close request
};
// Carries out and clears the window's waiting commands.
CommandEffects apply_commands(NativeWindow& w);

}  // namespace skiffdeck::shell
