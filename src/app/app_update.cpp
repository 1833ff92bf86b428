// The update check's result in the App: at most one status ever arrives, and it counts only while
// update checks are still on.
#include <variant>

#include "app/app.h"
#include "texts/texts.h"

namespace skiffdeck {

void receive_update_status(App& app) {
    if (!app.update_rx) return;
    auto received = app.update_rx->try_recv();
    if (!received && received.error() == orrisong::RecvError::Empty) return;
    app.update_rx.reset();  // used once: after its message, or once the thread has gone
    if (!received || !app.settings.check_updates) return;

    const Texts& texts = TEXTS[app.language];
    if (const auto* available = received->as<update::UpdateStatus::Available>()) {
        app.available_version = available->version;
        set_status(app, fill_placeholders(texts.update_available, {{"v", available->version}}));
    } else if (const auto* ready = received->as<update::UpdateStatus::Ready>()) {
        app.ready_update = *ready;
        set_status(app, fill_placeholders(texts.update_ready, {{"v", ready->version}}));
    }
}

}  // namespace skiffdeck
