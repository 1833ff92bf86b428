// apply_action: every user request reaches the App here, from the views of both windows and from the
// keyboard shortcuts alike.
#include "app/actions.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "app/open_paths.h"
#include "app/playlist_host.h"
#include "common/log.h"
#include "desktop/integration.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;
using audio::EngineCommand;
using audio::PlaybackState;

namespace {

bool is_loaded(PlaybackState state) {
    return state == PlaybackState::Loading || state == PlaybackState::Playing || state == PlaybackState::Paused;
}

// A command that may start the engine; not sent when it cannot start (that failure is shown).
bool send_starting(App& app, EngineCommand command) {
    audio::CommandSink* engine = ensure_engine(app);
    if (engine) engine->send(std::move(command));
    return engine != nullptr;
}

// How long frames are asked for while a seek has not shown yet: the decoder thread gives up on a
// stuck device after 500 ms and applies the seek regardless.
constexpr auto kSeekWaitLimit = std::chrono::seconds(1);

// A command only for an engine that already runs.
void send_if_running(App& app, EngineCommand command) {
    if (app.engine) app.engine->send(std::move(command));
}

// The millisecond a seek fraction names: the fraction clamped to [0, 1] (not a number: 0), times the
// duration in double precision, truncated toward zero and kept within 64 bits.
uint64_t seek_target_ms(float fraction, uint64_t duration_ms) {
    float f = fraction;
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    const double product = static_cast<double>(f) * static_cast<double>(duration_ms);
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (product >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(product);
}

void play_pause(App& app) {
    switch (app.state) {
        case PlaybackState::Playing: send_starting(app, EngineCommand::Pause{}); return;
        case PlaybackState::Loading:
        case PlaybackState::Paused:
            if (app.lost_output && !app.engine) {
                resume_lost_output(app);  // the output went away here: on from where it was
                return;
            }
            app.play_when_ready = true;
            send_starting(app, EngineCommand::Resume{});
            return;
        case PlaybackState::Stopped:
        case PlaybackState::Ended:
            if (const auto current = app.queue.current()) {
                play_index(app, *current, 0, true, true);
            } else if (const auto next = app.queue.next()) {
                play_index(app, *next, 0, true, false);
            }
            return;
    }
}

void stop(App& app) {
    app.lost_output.reset();
    send_starting(app, EngineCommand::Stop{});
    ++app.play_generation;
    app.state = PlaybackState::Stopped;
    app.track.seek_preview.reset();
}

void next(App& app) {
    if (const auto next = app.queue.next()) {
        play_index(app, *next, 0, true, false);
        return;
    }
    send_starting(app, EngineCommand::Stop{});
    app.state = PlaybackState::Ended;
}

void previous(App& app) {
    const auto restart_current = [&app] {
        if (const auto current = app.queue.current()) play_index(app, *current, 0, true, true);
    };
    if (current_position_ms(app) > kRestartThresholdMs) {
        restart_current();
    } else if (const auto previous = app.queue.previous()) {
        play_index(app, *previous, 0, true, true);
    } else {
        restart_current();
    }
}

void seek(App& app, float fraction) {
    app.track.seek_preview.reset();
    if (!app.track.duration_ms || *app.track.duration_ms == 0) return;
    const uint64_t target = seek_target_ms(fraction, *app.track.duration_ms);
    if (app.lost_output && !app.engine) {
        app.lost_output->position_ms = target;  // where it goes on from
        return;
    }
    if (is_loaded(app.state)) {
        if (app.state == PlaybackState::Loading && app.opened_generation != app.play_generation)
            app.pending_start_ms = target;
        // Paused, nothing else would draw the new position (and its lyric line) once the engine
        // has moved there.
        if (send_starting(app, EngineCommand::Seek{target}) && app.ctx)
            app.track.seek_wait = LoadedTrack::SeekWait{audio::clamp_start_ms(target, app.track.duration_ms),
                                                        app.ctx->now() + kSeekWaitLimit};
    } else if (const auto current = app.queue.current()) {
        play_index(app, *current, target, true, true);
    }
}

void set_volume(App& app, float volume) {
    // A NaN must never reach the settings file: a value that is not finite changes nothing.
    if (!std::isfinite(volume)) return;
    app.settings.volume = std::clamp(volume, 0.0f, 1.0f);
    send_if_running(app, EngineCommand::SetVolume{app.settings.volume});
}

void toggle_artwork(App& app, shell::UiContext& ctx) {
    Settings& s = app.settings;
    s.expanded = !s.expanded;
    log::debug(kAppTarget, "artwork mode toggled", {{"expanded", s.expanded}});
    if (s.expanded && std::fabs(s.expanded_size.width - s.compact_width) > 1.0f)
        s.expanded_size = WindowSize{s.compact_width, s.compact_width + kExpandedExtraHeight};
    apply_window_mode(app, ctx, true);
    save_settings(s);
}

void toggle_playlist(App& app, shell::UiContext& ctx) {
    app.settings.show_playlist = !app.settings.show_playlist;
    if (app.settings.show_playlist && !app.playlist_placement) {
        const auto info = ctx.viewport_info();
        if (info && info->outer_rect) {
            const shell::Rect& player = *info->outer_rect;
            const ImVec2 size(app.settings.playlist_size.width, app.settings.playlist_size.height);
            app.playlist_placement =
                fit_playlist(ImVec2(player.max.x + kPlaylistGap, player.min.y), size, player, info->work_area);
        }
    }
    save_settings(app.settings);
}

void toggle_spectrum(App& app) {
    app.settings.show_spectrum = !app.settings.show_spectrum;
    if (app.engine) {
        audio::PlaybackShared& shared = *app.engine->shared();
        shared.spectrum_enabled.store(spectrum_wanted(app));
        std::lock_guard lock(shared.spectrum.mutex);
        shared.spectrum.entries.clear();
    }
    app.spectrum_shown.fill(0.0f);
    app.spectrum_target.fill(0.0f);
    save_settings(app.settings);
}

// The settings take the place of the player's controls, spectrum included: while they are open the
// spectrum is neither analysed nor animated (a frame every 33 ms drew an unchanged view).
void toggle_settings(App& app) {
    app.settings_open = !app.settings_open;
    if (app.engine) app.engine->shared()->spectrum_enabled.store(spectrum_wanted(app));
}

void minimize(App& app, shell::UiContext& ctx) {
    ctx.send_viewport_cmd_to(shell::ViewportId::root(), shell::command::Minimized{true});
    if (app.settings.show_playlist)
        ctx.send_viewport_cmd_to(shell::ViewportId::from_name(kPlaylistViewportName), shell::command::Minimized{true});
}

void open_files(App& app, shell::UiContext& ctx) {
    const Texts& texts = TEXTS[app.language];
    sys::FileDialogRequest request{std::string(texts.open_dialog_title), std::string(texts.audio_filter_name), {}, {}};
    // The frame waits for the dialog; meanwhile the windows still answer the window manager, and
    // the engine's events are taken as the frame would: a track that ends while the user browses is
    // followed by the next, not by silence until the dialog closes. A termination signal closes the
    // dialog, so that the next frame closes the window and saves (the signal's grace would
    // otherwise end the process without the save, the dialog left open).
    request.while_open = [&app, &ctx] {
        ctx.keep_answering_while_waiting();
        drain_engine_events(app);
        return !(app.close_request && app.close_request->requested());
    };
    for (const integration::ShellExtension& extension : integration::kShellExtensions)
        request.extensions.emplace_back(extension.extension);
    if (!app.services.open_files_dialog) return;
    auto chosen = app.services.open_files_dialog(request);
    if (!chosen) {
        // Nothing to choose with: the same as a cancelled dialog, but worth a line in the log, and
        // where no dialog program is installed the user is told which one to install.
        log::warn(kAppTarget, "open-files dialog unavailable", {{"err", chosen.error().text()}});
        if (chosen.error().text() == sys::kNoDialogProgram) set_status(app, std::string(texts.no_file_dialog));
        return;
    }
    if (*chosen) open_paths(app, **chosen, true);
}

void select(App& app, std::optional<size_t> index) {
    app.selection = index && *index < app.queue.size() ? index : std::nullopt;
}

void cycle_repeat(App& app) {
    RepeatMode& repeat = app.settings.repeat;
    repeat = repeat == RepeatMode::Off ? RepeatMode::All : repeat == RepeatMode::All ? RepeatMode::One : RepeatMode::Off;
    app.queue.set_repeat(repeat);
    save_settings(app.settings);
}

void toggle_shuffle(App& app) {
    app.settings.shuffle = !app.settings.shuffle;
    app.queue.set_shuffle(app.settings.shuffle);
    save_settings(app.settings);
}

void set_language(App& app, const std::string& code_text) {
    const std::optional<Language> chosen = parse_language(code_text);
    app.settings.language = chosen ? std::string(code(*chosen)) : std::string();
    app.language = resolve_language(app.settings.language);
    // The new language's characters are baked before the next frame draws its texts.
    if (app.fonts) {
        for (std::string_view text : ui::interface_texts(app.language)) app.fonts->note_text(text);
        if (app.fonts->has_pending() && app.ctx) app.ctx->request_repaint();
    }
    save_settings(app.settings);
    // The file-manager labels follow in the background; the player does not wait for them.
    auto started = app.services.spawn_thread(app.threads, "", integration::label_refresh_job(app.language));
    if (!started)
        log::warn(integration::kLogTarget, "file-manager labels not rewritten", {{"err", started.error().text()}});
}

void set_check_updates(App& app, bool enabled) {
    app.settings.check_updates = enabled;
    save_settings(app.settings);
    // A package already downloaded is not installed at exit once checks are off.
    if (!enabled) app.ready_update.reset();
}

void continue_in_main_app(App& app, shell::UiContext& ctx) {
    const std::optional<std::string> exe = app.main_app->exe();
    if (!exe || app.queue.empty()) return;

    orrisong::handoff::HandoffState state;
    state.version = 1;
    state.paths = queue_paths(app);
    state.index = app.queue.current().value_or(0);
    // A track still opening plays on only when it was asked to play.
    const HandOverPlayState play = hand_over_play_state(app);
    state.position_ms = play.position_ms;
    state.playing = play.playing;

    const orrisong::Status handed =
        app.services.hand_off ? app.services.hand_off(*exe, state) : orrisong::fail("no hand-off available");
    if (!handed) {
        log::error(kAppTarget, "handing over to Orrisong failed", {{"err", handed.error().text()}, {"exe", *exe}});
        set_status(app, fill_placeholders(TEXTS[app.language].cannot_open_main_app, {{"e", handed.error().text()}}));
        return;
    }
    log::info(kAppTarget, "handed over to Orrisong",
              {{"exe", *exe}, {"index", state.index}, {"position_ms", state.position_ms}, {"playing", state.playing}});
    send_if_running(app, EngineCommand::Stop{});
    ctx.send_viewport_cmd_to(shell::ViewportId::root(), shell::command::Close{});
}

}  // namespace

void apply_action(App& app, shell::UiContext& ctx, UiAction action) {
    using A = UiAction;
    std::visit(
        [&](auto&& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::PlayPause>) play_pause(app);
            else if constexpr (std::is_same_v<T, A::Stop>) stop(app);
            else if constexpr (std::is_same_v<T, A::Next>) next(app);
            else if constexpr (std::is_same_v<T, A::Previous>) previous(app);
            else if constexpr (std::is_same_v<T, A::SeekPreview>) app.track.seek_preview = a.fraction;
            else if constexpr (std::is_same_v<T, A::Seek>) seek(app, a.fraction);
            else if constexpr (std::is_same_v<T, A::SetVolume>) set_volume(app, a.volume);
            else if constexpr (std::is_same_v<T, A::ToggleArtwork>) toggle_artwork(app, ctx);
            else if constexpr (std::is_same_v<T, A::TogglePlaylist>) toggle_playlist(app, ctx);
            else if constexpr (std::is_same_v<T, A::ToggleSpectrum>) toggle_spectrum(app);
            else if constexpr (std::is_same_v<T, A::HidePlaylist>) {
                app.settings.show_playlist = false;
                save_settings(app.settings);
            } else if constexpr (std::is_same_v<T, A::ToggleAlwaysOnTop>) {
                // A pending display-mode probe decides the pin itself.
                if (!app.pin_probe) restart_for_pin(app, ctx, !app.settings.always_on_top, false);
            } else if constexpr (std::is_same_v<T, A::Minimize>) minimize(app, ctx);
            else if constexpr (std::is_same_v<T, A::Close>) ctx.send_viewport_cmd(shell::command::Close{});
            else if constexpr (std::is_same_v<T, A::OpenFiles>) open_files(app, ctx);
            else if constexpr (std::is_same_v<T, A::PlayIndex>) play_index(app, a.index, 0, true, false);
            else if constexpr (std::is_same_v<T, A::Select>) select(app, a.index);
            else if constexpr (std::is_same_v<T, A::Remove>) remove_entry(app, a.index);
            else if constexpr (std::is_same_v<T, A::RemoveSelected>) {
                if (app.selection) remove_entry(app, *app.selection);
            } else if constexpr (std::is_same_v<T, A::ClearPlaylist>) clear_queue(app);
            else if constexpr (std::is_same_v<T, A::CycleRepeat>) cycle_repeat(app);
            else if constexpr (std::is_same_v<T, A::ToggleShuffle>) toggle_shuffle(app);
            else if constexpr (std::is_same_v<T, A::ToggleSettings>) toggle_settings(app);
            else if constexpr (std::is_same_v<T, A::SetLanguage>) set_language(app, a.code);
            else if constexpr (std::is_same_v<T, A::ContinueInMainApp>) continue_in_main_app(app, ctx);
            else if constexpr (std::is_same_v<T, A::SetCheckUpdates>) set_check_updates(app, a.enabled);
            else static_assert(!sizeof(T), "an action without its effect");
        },
        std::move(action.value));
}

KeyboardSnapshot keyboard_snapshot(const App& app) {
    return KeyboardSnapshot{app.track.duration_ms, current_position_ms(app), app.settings.volume};
}

}  // namespace skiffdeck
