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
    if (!app.status) return;
    const shell::Instant now = app.ctx->now();
    if (!status_is_live(app.status->set_at, now)) {
        app.status.reset();
        return;
    }
    // The window keeps only its earliest repaint request, and the next frame uses it up: a frame
    // asked for sooner (the line's own glyphs to bake, a click) dropped the one set_status asked
    // for. Each frame asks again for the one that removes the line, or the line stays until input.
    app.ctx->request_repaint_after(app.status->set_at + kStatusLifetime - now);
}

}  // namespace skiffdeck
