#include "app/app.h"

namespace skiffdeck {

// The last operation on the App: settings saved, the engine shut down (its threads joined) before
// anything else may run at exit.
void App::on_exit() {
    save_settings(settings);
    engine.reset();
}

}  // namespace skiffdeck
