#include <utility>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "update/install_on_exit.h"

namespace skiffdeck {

// The last operation on the App: the single-instance socket closed, settings saved, the engine shut down (its threads joined, the
// audio device released), then a ready update's installer started, unless the window closes for
// the pin's restart (the package stays cached for the next check).
void App::on_exit() {
    stop_serving(*this);
    save_settings(settings);
    engine_ahead.reset();  // a start nothing adopted: joined, its engine shut down
    engine.reset();
    update::install_on_exit(std::exchange(ready_update, std::nullopt), restarting, services.spawn_installer);
}

}  // namespace skiffdeck
