// The always-on-top pin, applied to the running window in place.
#include "app/app.h"

namespace skiffdeck {

void restart_for_pin(App& app, shell::UiContext& ctx, bool pin, bool xwayland) {
    (void)xwayland;  // every caller asks for the display mode the player runs in
    app.settings.always_on_top = pin;
    save_settings(app.settings);
    apply_window_mode(app, ctx, false);
}

}  // namespace skiffdeck
