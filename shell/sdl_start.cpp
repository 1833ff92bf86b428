// The start of a window run over SDL: SDL's settings, its video driver, the loop's wake-up event,
// then the shell's run; SDL shuts down when the player window has closed.
#include <optional>
#include <string>
#include <thread>

#include "shell/module/window_module.h"
#include "shell/sdl_shell.h"

namespace skiffdeck::shell {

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
    // SIGINT and SIGTERM are the program's to handle: SDL's handlers would turn them into a quit
    // event that its event wait does not wake for.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's X11 driver keeps the handler it finds and puts it back when it closes its connection,
    // which reports errors of requests still in flight: ours must be the one it finds.
    x11::install_error_handler();
    // The variables the video driver reads at its start (its input method's name, no compose table,
    // no session bus started on the player's behalf) are the process's own, set by the player's
    // main while it ran one thread (sys::prepare_window_environment): the shell changes no variable.
    const int init = SDL_Init(SDL_INIT_VIDEO);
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
