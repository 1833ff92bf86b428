#include <utility>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "common/log.h"
#include "update/install_on_exit.h"

namespace skiffdeck {

// The last operation on the App: settings saved, the single-instance socket closed, the engine shut
// down (its threads joined, the audio device released), then a ready update's installer started,
// unless the window closes for the pin's restart (the package stays cached for the next check).
//
// The save comes before the socket closes: a launch can become the next player only once the socket
// is gone, and it reads the settings as it starts, so it must find this player's last save there
// (the volume and the window sizes reach the file only now). A launch that comes during the save is
// answered here and passed on to a new launch that waits for this process (stop_serving).
void App::on_exit() {
    save_settings(settings);
    stop_serving(*this);
    engine_ahead.reset();  // a start nothing adopted: joined, its engine shut down
    engine.reset();
    update::install_on_exit(std::exchange(ready_update, std::nullopt), restarting, services.spawn_installer);
}

// The X server went away under the player (a logout that ends the session's display without a
// SIGTERM first): the window is gone, and the process ends as soon as this returns. The exit save
// runs, the one thing the user would lose (the volume and the window sizes reach the file only at
// exit); the rest of on_exit does not. Its steps wait for threads (the single-instance server's, the
// engine's) that may in turn wait for SDL's event queue, and this runs inside an SDL call on the GUI
// thread: a wait here could hang the process instead of ending it. The sound stops with the process:
// the sound server drops the stream of a client that is gone at once. A ready update is not
// installed: the session is ending, and the next check finds it again.
void App::on_display_lost() {
    orrisong::log::warn(kAppTarget, "display lost; saving and ending");
    save_settings(settings);
}

}  // namespace skiffdeck
