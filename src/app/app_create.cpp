#include <utility>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "app/open_paths.h"
#include "common/log.h"
#include "texts/texts.h"

namespace skiffdeck {
namespace log = orrisong::log;

namespace {

constexpr std::string_view kUpdateTarget = "orrisong_skiffdeck::update";

// Starts one library worker with its request channel's receiver and a sender of library events; a
// worker that cannot start costs its feature only (its requests are then dropped unanswered).
void start_worker(App& app, const char* name, const AppServices::LibraryWorker& body,
                  orrisong::Receiver<library::MetadataRequest> requests, std::string_view failure_message) {
    auto started = app.services.spawn_thread(
        app.threads, name, [body, requests = std::make_shared<orrisong::Receiver<library::MetadataRequest>>(std::move(requests)),
               events = app.library.event_tx, repaint = app.library.repaint]() mutable {
            if (body) body(std::move(*requests), std::move(events), std::move(repaint));
        });
    if (!started) log::error(library::kLibraryTarget, failure_message, {{"err", started.error().text()}});
}

}  // namespace

std::unique_ptr<App> App::create(shell::UiContext& ctx, LaunchValues launch, AppServices services) {
    std::unique_ptr<App> made(new App());
    App& app = *made;
    app.services = std::move(services);
    app.ctx = &ctx;
    const shell::Instant now = ctx.now();

    // 3. The library workers' repaint callback. 4. The interface language.
    app.library.repaint = repaint_callback(ctx);
    app.settings = std::move(launch.settings);
    app.language = resolve_language(app.settings.language);

    // 1. Fonts, visuals and styles (after the language, whose texts the fonts bake first).
    if (app.services.install_visuals) app.fonts = app.services.install_visuals(ctx, app.language);
    // The screenshot capture, when the environment asks for one.
    app.capture = arm_capture(now);

    // 5. The queue, with the saved modes and a new shuffle seed.
    app.queue = Queue::with_random_seed(app.settings.shuffle, app.settings.repeat);

    // 6. The library: three channels, the workers (the App's threads join them) and empty scan
    //    bookkeeping.
    auto [metadata_tx, metadata_rx] = orrisong::unbounded<library::MetadataRequest>();
    auto [artwork_tx, artwork_rx] = orrisong::unbounded<library::MetadataRequest>();
    auto [event_tx, event_rx] = orrisong::unbounded<library::LibraryEvent>();
    app.library.metadata_tx = std::move(metadata_tx);
    app.library.artwork_tx = std::move(artwork_tx);
    app.library.event_tx = std::move(event_tx);
    app.library.event_rx = std::move(event_rx);
    start_worker(app, "skiffdeck-metadata", app.services.metadata_worker, std::move(metadata_rx),
                 "metadata thread failed to start");
    start_worker(app, "skiffdeck-artwork", app.services.artwork_worker, std::move(artwork_rx),
                 "artwork thread failed to start");
    app.library.scan_head_since = now;

    // 8. A launch with paths is a play request: a Play message from another launch within 500 ms
    //    adds to it instead of replacing it. 9. Spectrum at rest.
    if (!launch.paths.empty()) app.last_play_request = now;
    app.spectrum_shown.fill(0.0f);
    app.spectrum_target.fill(0.0f);
    app.spectrum_stepped_at = now;

    // 10. The main-application lookup; a lookup that cannot start counts as "none found".
    auto lookup = app.services.spawn_thread(
        app.threads, "skiffdeck-find-orrisong",
        [cell = app.main_app, find = app.services.find_main_app, repaint = repaint_callback(ctx)] {
            cell->set(find ? find() : std::nullopt);
            repaint();
        });
    if (!lookup) app.main_app->set(std::nullopt);

    // 11. What start-up handed over. The single-instance server's connection threads wake this
    //     GUI thread after each delivery; files that came before now wait in the inbox.
    app.no_xwayland = launch.no_xwayland;
    if (launch.server) {
        if (launch.server->repaint_slot) launch.server->repaint_slot->set(repaint_callback(ctx));
        app.inbox = std::move(launch.server->inbox);
        app.ipc_accepting = std::move(launch.server->accepting);
    }

    // The engine the launch started beside the window: its events and the end of its start now wake
    //    this GUI thread, which adopts it once that start has ended.
    if (launch.engine_ahead) {
        launch.engine_ahead->repaint_slot()->set(repaint_callback(ctx));
        app.engine_ahead = std::move(launch.engine_ahead);
    }

    // A termination signal closes the window from the next frame on (at once when it came before).
    if (launch.close_request) {
        launch.close_request->attach(repaint_callback(ctx));
        app.close_request = std::move(launch.close_request);
    }

    // 12. The update check, only while update checks are on; its thread starts once the first frame
    //     has been shown (App::logic). A thread that cannot start drops its sender, so the App sees
    //     the channel closed and lets it go.
    if (app.settings.check_updates) {
        auto [status_tx, status_rx] = orrisong::unbounded<update::UpdateStatus>();
        app.update_rx = std::move(status_rx);
        app.start_update_check = [&app, tx = std::move(status_tx), repaint = repaint_callback(ctx)]() mutable {
            auto started = app.services.spawn_thread(
                app.threads, "", [body = app.services.update_thread, tx = std::move(tx), repaint = std::move(repaint)] {
                    if (body) body(tx, repaint);
                });
            if (!started) log::error(kUpdateTarget, "update thread failed to start", {{"err", started.error().text()}});
        };
    }

    // 13. The launch paths replace the queue and play, whatever the launch mode was.
    if (!launch.paths.empty()) open_paths(app, launch.paths, true);

    // 14. A restart for the pin: the old player's queue comes back, and its track where it was.
    if (launch.resume) {
        Resume& resume = *launch.resume;
        log::info(kAppTarget, "resuming after a restart for the pin",
                  {{"tracks", resume.paths.size()},
                   {"index", resume.index ? "Some(" + std::to_string(*resume.index) + ")" : std::string("None")},
                   {"position_ms", resume.position_ms},
                   {"playing", resume.playing}});
        append_tracks(app, std::move(resume.paths), false, false);
        if (resume.index && *resume.index < app.queue.entries().size()) {
            const size_t index = static_cast<size_t>(*resume.index);
            if (resume.loaded) {
                play_index(app, index, resume.position_ms, resume.playing, false);
            } else {
                app.queue.set_current(index);
                app.selection = index;
            }
        }
    }

    // 15. A relaunch that lost its restart state says so.
    if (launch.restart_lost) set_status(app, std::string(TEXTS[app.language].playlist_lost));
    return made;
}

}  // namespace skiffdeck
