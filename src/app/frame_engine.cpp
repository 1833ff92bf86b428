// App::logic's engine steps: the xrun report, the engine's events in arrival order and the live
// bitrate. Events about a track carry the play generation of the request that loaded it; only the
// newest generation's count. A track that ends or fails moves on to the next (or repeats), until
// a whole cycle of the queue has failed or given no sound: then playback stops and says so.
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "common/log.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;
using audio::EngineEvent;
using audio::PlaybackState;

namespace {

void report_xruns(App& app) {
    const uint64_t total = app.engine->shared()->xruns.load(std::memory_order_relaxed);
    if (total > app.xruns_seen) log::debug(kAppTarget, "audio xrun, the stream carried on", {{"total", total}});
    app.xruns_seen = total;
}

void on_opened(App& app, const EngineEvent::Opened& opened) {
    if (opened.generation != app.play_generation) return;
    if (opened.duration_ms && *opened.duration_ms != 0) {
        app.track.duration_ms = opened.duration_ms;
        if (app.current_id) {
            if (auto index = app.queue.index_of(*app.current_id)) {
                const QueueEntry& entry = app.queue.entries()[*index];
                if (entry.meta) {
                    library::TrackMeta meta = *entry.meta;
                    meta.duration_ms = opened.duration_ms;
                    app.queue.set_meta(*app.current_id, std::move(meta));
                }
            }
        }
    }
    app.track.stream_format = opened.stream_format;
    app.failures = 0;
    app.opened_generation = opened.generation;
    app.status.reset();
}

void on_state_changed(App& app, PlaybackState state) {
    // A newer track is being opened: the old track's state no longer counts.
    if (app.state == PlaybackState::Loading && app.opened_generation != app.play_generation) return;
    app.state = state;
}

// Starts the entry that follows by itself (repeat, the next entry), remembering that it was not
// the user's choice.
void continue_with(App& app, size_t index, bool keep_history) {
    play_index(app, index, 0, true, keep_history);
    app.continued_generation = app.play_generation;
}

// Counts a track of `generation` that failed or ended without a sound; true once every entry of a
// cycle did so (the one entry that repeat-one plays, else the whole queue). A track the user
// started begins a new count.
bool silent_cycle(App& app, uint64_t generation, bool repeats_one) {
    if (generation != app.continued_generation) app.silent_tracks = 0;
    ++app.silent_tracks;
    const uint64_t cycle = repeats_one ? 1 : std::max<uint64_t>(app.queue.size(), 1);
    if (app.silent_tracks < cycle) return false;
    log::warn(kAppTarget, "nothing to play: a whole cycle of the queue failed or had no sound",
              {{"tracks", app.silent_tracks}});
    return true;
}

void on_track_ended(App& app, const EngineEvent::TrackEnded& ended) {
    if (ended.generation != app.play_generation) return;
    app.state = PlaybackState::Ended;
    const bool repeats_one = app.queue.repeat() == RepeatMode::One && app.queue.current();
    if (ended.gave_audio) {
        app.silent_tracks = 0;
    } else if (silent_cycle(app, ended.generation, repeats_one)) {
        set_status(app, fill_placeholders(TEXTS[app.language].cannot_play,
                                          {{"e", repeats_one ? "the track has no sound" : "no track has any sound"}}));
        if (audio::CommandSink* engine = ensure_engine(app)) engine->send(audio::EngineCommand::Stop{});
        return;
    }
    if (repeats_one) {
        continue_with(app, *app.queue.current(), true);
        return;
    }
    if (auto next = app.queue.next()) {
        continue_with(app, *next, false);
        return;
    }
    if (audio::CommandSink* engine = ensure_engine(app)) engine->send(audio::EngineCommand::Stop{});
}

void on_track_failed(App& app, const EngineEvent::TrackFailed& failed) {
    if (!failed.generation || *failed.generation != app.play_generation) return;
    log::warn(kAppTarget, "track failed", {{"message", failed.message}});
    if (app.current_id) app.queue.set_failure(*app.current_id, failed.message);
    app.state = PlaybackState::Stopped;
    set_status(app, fill_placeholders(TEXTS[app.language].cannot_play, {{"e", failed.message}}));
    ++app.failures;
    if (silent_cycle(app, *failed.generation, false)) return;
    // Move on, but give up after as many failures in a row as there are entries.
    if (app.failures < std::max<uint64_t>(app.queue.size(), 1)) {
        if (auto next = app.queue.next()) continue_with(app, *next, false);
    }
}

bool is_loaded(PlaybackState state) {
    return state == PlaybackState::Loading || state == PlaybackState::Playing || state == PlaybackState::Paused;
}

// The output is lost: the loaded track stays where it was heard, shown paused there, to go on from
// that position; by itself when it was playing, once the server is back.
void keep_lost_place(App& app) {
    if (!app.current_id || !is_loaded(app.state)) {
        app.state = PlaybackState::Stopped;
        return;
    }
    App::LostOutput lost;
    lost.entry_id = *app.current_id;
    lost.position_ms = current_position_ms(app);  // read before the engine goes
    lost.resume = app.state == PlaybackState::Playing || (app.state == PlaybackState::Loading && app.play_when_ready);
    lost.retry_at = app.ctx ? app.ctx->now() + kOutputRetry : shell::Instant{};
    app.lost_output = lost;
    app.state = PlaybackState::Paused;
    ++app.play_generation;  // events of the lost engine no longer count
    if (lost.resume && app.ctx) app.ctx->request_repaint_after(kOutputRetry);
}

// Starts an engine in the background whose first play is the lost track at its position.
void begin_restart(App& app) {
    App::LostOutput& lost = *app.lost_output;
    const auto index = app.queue.index_of(lost.entry_id);
    if (!index) {
        app.lost_output.reset();
        app.state = PlaybackState::Stopped;
        return;
    }
    audio::EngineStartOptions options;
    options.volume = app.settings.volume;
    options.show_spectrum = app.settings.show_spectrum;
    const audio::PlayRequest play{app.queue.entries()[*index].path, app.play_generation + 1, lost.position_ms, true};
    app.engine_restart = EngineAhead::begin(app.services.start_engine, std::move(options), play);
    if (app.engine_restart && app.ctx) app.engine_restart->repaint_slot()->set(repaint_callback(*app.ctx));
}

}  // namespace

void follow_lost_output(App& app) {
    if (app.engine_restart && !app.lost_output && app.engine_restart->ended()) {
        // Stopped or replaced while it started: it must not go on playing behind the App's back.
        if (audio::CommandSink* engine = ensure_engine(app)) {
            app.ahead_play.reset();
            engine->send(audio::EngineCommand::Stop{});
        }
        return;
    }
    if (!app.lost_output || app.engine) return;
    if (app.engine_restart) {
        if (!app.engine_restart->ended()) return;
        const App::LostOutput lost = *app.lost_output;
        if (app.engine_restart->started()) {
            if (ensure_engine(app) && app.ahead_play) {
                // Claimed as the launch's first play is: the engine was sent it as it started.
                if (const auto index = app.queue.index_of(lost.entry_id)) {
                    play_index(app, *index, lost.position_ms, true, true);
                    return;
                }
            }
        } else {
            // The server is still away: the status line keeps saying so, and the start is made
            // again later while the track should play.
            const auto failed = app.engine_restart->take();
            app.engine_restart.reset();
            log::debug(kAppTarget, "sound output still away", {{"err", failed ? "" : failed.error().message}});
        }
        app.ahead_play.reset();
        if (!app.lost_output) return;
        app.lost_output->retry_at = app.ctx ? app.ctx->now() + kOutputRetry : shell::Instant{};
        if (app.lost_output->resume && app.ctx) app.ctx->request_repaint_after(kOutputRetry);
        return;
    }
    if (!app.lost_output->resume) return;
    if (app.ctx && app.ctx->now() < app.lost_output->retry_at) {
        app.ctx->request_repaint_after(kOutputRetry);
        return;
    }
    begin_restart(app);
}

void resume_lost_output(App& app) {
    if (!app.lost_output) return;
    app.lost_output->resume = true;
    app.play_when_ready = true;
    if (!app.engine_restart) begin_restart(app);
}

void drain_engine_events(App& app) {
    if (!app.engine) return;
    report_xruns(app);
    if (app.ahead_play) return;  // about a track the App has not claimed yet: they wait
    std::vector<EngineEvent> batch;
    auto& events = app.engine->events();
    while (auto event = events.try_recv()) batch.push_back(std::move(*event));

    for (const EngineEvent& event : batch) {
        if (const auto* opened = event.as<EngineEvent::Opened>()) {
            on_opened(app, *opened);
        } else if (const auto* changed = event.as<EngineEvent::StateChanged>()) {
            on_state_changed(app, changed->state);
        } else if (const auto* ended = event.as<EngineEvent::TrackEnded>()) {
            on_track_ended(app, *ended);
        } else if (const auto* failed = event.as<EngineEvent::TrackFailed>()) {
            on_track_failed(app, *failed);
        } else if (const auto* lost = event.as<EngineEvent::OutputLost>()) {
            log::warn(kAppTarget, "output stream lost, releasing the engine", {{"message", lost->message}});
            keep_lost_place(app);
            // With a track waiting, what that means for it; the cause is in the log.
            set_status(app, app.lost_output ? std::string(TEXTS[app.language].output_lost) : lost->message);
            app.engine.reset();  // joins the engine's threads
            return;              // the rest of the batch belonged to that engine
        }
    }
}

void drop_unclaimed_ahead_play(App& app) {
    const bool waiting = app.ahead_play || (app.engine_ahead && app.engine_ahead->unclaimed_first_play());
    if (!waiting) return;
    const Library& lib = app.library;
    if (!lib.scan_order.empty() || !lib.scan_waiting.empty() || !lib.appending.empty()) return;
    // Every scan is applied and none started the launch's first track (it was not found a track, or
    // the queue was cleared first): it must not go on playing behind the App's back.
    if (app.engine_ahead) {
        app.engine_ahead.reset();  // never adopted: joined, its engine shut down
        return;
    }
    app.ahead_play.reset();
    if (!app.engine) return;
    while (app.engine->events().try_recv()) {
    }
    app.engine->send(audio::EngineCommand::Stop{});
}

void follow_bitrate(App& app) {
    if (app.state != PlaybackState::Playing || !app.engine) return;
    audio::PlaybackShared& shared = *app.engine->shared();
    const uint64_t played = shared.samples_heard();
    std::lock_guard lock(shared.bitrates.mutex);
    if (auto mark = shared.bitrates.take_reached(played)) app.track.kbps = mark->kbps;
}

}  // namespace skiffdeck
