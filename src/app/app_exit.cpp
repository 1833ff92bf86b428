#include <utility>

#include "app/app.h"
#include "app/engine_ahead.h"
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

}  // namespace skiffdeck
