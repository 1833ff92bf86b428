// play_index: the one road by which a queue entry starts to play, and the position the player shows.
#include "app/app.h"

#include <algorithm>
#include <utility>

#include "app/engine_ahead.h"

namespace skiffdeck {

void play_index(App& app, size_t index, uint64_t start_ms, bool play, bool keep_history) {
    if (index >= app.queue.size()) return;
    if (!ensure_engine(app)) return;  // logged and shown; nothing changes

    const QueueEntry& entry = app.queue.entries()[index];
    const uint64_t id = entry.id;
    std::string path = entry.path;
    const std::optional<uint64_t> duration = entry.meta ? entry.meta->duration_ms : std::nullopt;

    if (keep_history)
        app.queue.revisit(index);
    else
        app.queue.set_current(index);

    // A new generation: events about the track that played before are ignored from now on.
    app.selection = index;
    ++app.play_generation;
    // The launch's first track may be playing already: the engine started ahead was sent it. Its
    // first play_index claims it when it asks for just that; any other makes a newer generation.
    bool sent_ahead = false;
    std::optional<audio::PlayRequest> ahead_play = std::exchange(app.ahead_play, std::nullopt);
    if (!ahead_play && app.engine_ahead) ahead_play = app.engine_ahead->claim_first_play();  // still starting
    if (ahead_play) {
        const audio::PlayRequest ahead = std::move(*ahead_play);
        sent_ahead = ahead.path == path && ahead.start_ms == start_ms && ahead.play == play &&
                     ahead.generation == app.play_generation;
        if (!sent_ahead) app.play_generation = std::max(app.play_generation, ahead.generation + 1);
        // The engine's events that waited for this are read in the next frame.
        if (app.ctx) app.ctx->request_repaint();
    }
    app.current_id = id;
    app.lost_output.reset();  // a new start replaces what was lost
    // The side-car lyrics are read here (capped at 1 MiB), before the engine hears of the track.
    app.track = LoadedTrack{.duration_ms = duration, .lyrics = load_lyrics(path)};
    app.state = audio::PlaybackState::Loading;
    app.pending_start_ms = start_ms;
    app.play_when_ready = play;

    // The engine (or its start) is still there: nothing since the first call could have dropped it.
    if (!sent_ahead)
        ensure_engine(app)->send(audio::EngineCommand::Play{audio::PlayRequest{path, app.play_generation, start_ms, play}});

    // The cover, unless it is held already or asked for.
    const std::optional<size_t> current = app.queue.current();
    if (!current || *current >= app.queue.size()) return;
    const QueueEntry& playing = app.queue.entries()[*current];
    if (app.cover_id == playing.id || app.cover_request_id == playing.id) return;
    app.cover_request_id = playing.id;
    (void)app.library.artwork_tx.send(library::MetadataRequest{playing.id, playing.path});
}

uint64_t current_position_ms(const App& app) {
    if (app.state == audio::PlaybackState::Loading && app.opened_generation != app.play_generation)
        return app.pending_start_ms;
    if (!app.engine && app.lost_output) return app.lost_output->position_ms;
    return app.engine ? app.engine->shared()->position_ms() : 0;
}

HandOverPlayState hand_over_play_state(const App& app) {
    HandOverPlayState out;
    switch (app.state) {
        case audio::PlaybackState::Stopped:
        case audio::PlaybackState::Ended: return out;
        case audio::PlaybackState::Loading: out.playing = app.play_when_ready; break;
        case audio::PlaybackState::Playing: out.playing = true; break;
        case audio::PlaybackState::Paused: break;
    }
    out.loaded = true;
    out.position_ms = current_position_ms(app);
    return out;
}

}  // namespace skiffdeck
