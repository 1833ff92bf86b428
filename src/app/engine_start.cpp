// ensure_engine: the audio engine starts on the first command that needs it, not with the window.
#include <utility>

#include "app/app.h"
#include "common/log.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;

audio::Engine* ensure_engine(App& app) {
    if (app.engine) return app.engine.get();

    audio::EngineStartOptions options;
    options.repaint = repaint_callback(*app.ctx);
    options.volume = app.settings.volume;
    options.show_spectrum = app.settings.show_spectrum;
    auto started = app.services.start_engine(std::move(options));
    if (!started) {
        const std::string& message = started.error().message;
        log::error(kAppTarget, "audio engine unavailable", {{"err", message}});
        set_status(app, fill_placeholders(TEXTS[app.language].audio_unavailable, {{"e", message}}));
        return nullptr;
    }
    const auto& device = (*started)->device();
    log::info(kAppTarget, "audio engine started",
              {{"device", device ? "Some(\"" + *device + "\")" : std::string("None")}});
    app.xruns_seen = 0;
    app.engine = std::move(*started);
    return app.engine.get();
}

}  // namespace skiffdeck
