// ensure_engine: the audio engine starts on the first command that needs it, not with the window,
// and in the background: a sound server that is slow or stopped never holds the window.
#include <utility>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "common/log.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {

// Starts an engine in the background with the saved volume and spectrum flag; its events and its
// end wake this GUI thread. None when its thread cannot start.
std::shared_ptr<EngineAhead> begin_engine_start(App& app) {
    audio::EngineStartOptions options;
    options.volume = app.settings.volume;
    options.show_spectrum = spectrum_wanted(app);
    std::shared_ptr<EngineAhead> start =
        EngineAhead::begin(app.services.start_engine, std::move(options), std::nullopt, app.services.spawn_thread);
    if (start && app.ctx) start->repaint_slot()->set(repaint_callback(*app.ctx));
    if (start) log::debug(kAppTarget, "audio engine starting in the background");
    return start;
}

}  // namespace

audio::CommandSink* ensure_engine(App& app) {
    if (app.engine) return app.engine.get();
    // A start in the background after a lost output: never waited for here. Until it has ended
    // there is no engine; once it has, it is adopted like the launch's.
    if (app.engine_restart) {
        if (!app.engine_restart->ended()) return nullptr;
        app.engine_ahead = std::move(app.engine_restart);
    }
    if (!app.engine_ahead) app.engine_ahead = begin_engine_start(app);
    // Under way: the command waits for the engine with the start.
    if (app.engine_ahead && !app.engine_ahead->ended()) return app.engine_ahead.get();

    orrisong::Result<std::unique_ptr<audio::Engine>> started = orrisong::fail("");
    if (app.engine_ahead) {
        // The start has ended: its outcome counts as this start's.
        const auto ahead = std::move(app.engine_ahead);
        started = ahead->take();
        if (started) {
            audio::Engine& engine = **started;
            if (ahead->volume() != app.settings.volume)
                engine.send(audio::EngineCommand::SetVolume{app.settings.volume});
            engine.shared()->spectrum_enabled.store(spectrum_wanted(app));
            app.ahead_play = ahead->unclaimed_first_play();
        }
    } else {
        // No thread for the start: made here, as a last resort.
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
    log::info(kAppTarget, "audio engine started", {{"device", log::optional_text_field((*started)->device())}});
    app.xruns_seen = 0;
    app.engine = std::move(*started);
    return app.engine.get();
}

void follow_engine_start(App& app) {
    if (app.engine || !app.engine_ahead || !app.engine_ahead->ended()) return;
    // The launch's start waits for its play to be claimed (or let go) by the App's first play.
    if (app.engine_ahead->unclaimed_first_play()) return;
    if (ensure_engine(app)) return;
    // The start failed after the App had sent it a track: nothing plays it.
    if (app.state == audio::PlaybackState::Loading || app.state == audio::PlaybackState::Playing ||
        app.state == audio::PlaybackState::Paused) {
        app.state = audio::PlaybackState::Stopped;
        app.play_when_ready = false;
        app.track.seek_preview.reset();
    }
}

}  // namespace skiffdeck
