// ensure_engine: the audio engine starts on the first command that needs it, not with the window.
#include <utility>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "common/log.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;

audio::Engine* ensure_engine(App& app) {
    if (app.engine) return app.engine.get();
    // A start in the background after a lost output: never waited for here. Until it has ended
    // there is no engine; once it has, it is adopted like the launch's.
    if (app.engine_restart) {
        if (!app.engine_restart->ended()) return nullptr;
        app.engine_ahead = std::move(app.engine_restart);
    }

    orrisong::Result<std::unique_ptr<audio::Engine>> started = orrisong::fail("");
    if (app.engine_ahead) {
        // The engine the launch started beside the window: its outcome counts as this start's.
        const auto ahead = std::move(app.engine_ahead);
        started = ahead->take();
        if (started) {
            audio::Engine& engine = **started;
            if (ahead->volume() != app.settings.volume)
                engine.send(audio::EngineCommand::SetVolume{app.settings.volume});
            engine.shared()->spectrum_enabled.store(spectrum_wanted(app));
            app.ahead_play = ahead->first_play();
        }
    } else {
        audio::EngineStartOptions options;
        options.repaint = repaint_callback(*app.ctx);
        options.volume = app.settings.volume;
        options.show_spectrum = spectrum_wanted(app);
        started = app.services.start_engine(std::move(options));
    }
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
