#include "app/app.h"

namespace skiffdeck {

void set_status(App& app, std::string text) {
    app.status = StatusMessage{std::move(text), app.ctx->now()};
    // The frame that removes it must run even when nothing else happens.
    app.ctx->request_repaint_after(kStatusLifetime);
}

bool status_is_live(shell::Instant set_at, shell::Instant now) {
    if (now < set_at) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - set_at) < kStatusLifetime;
}

void expire_status(App& app) {
    if (app.status && !status_is_live(app.status->set_at, app.ctx->now())) app.status.reset();
}

}  // namespace skiffdeck
