// A player App on a fake clock with a fake engine: the test holds the engine's other channel ends
// (it reads the commands the App sends and writes the events it receives), the library event
// channel's sender, the metadata requests, and the bodies of scan threads, which run only when the
// test says so.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/engine_ahead.h"
#include "app/open_paths.h"
#include "library/scan.h"
#include "audio/engine.h"
#include "shell/testing/fake_ui_context.h"

namespace app_test {

using namespace skiffdeck;

struct FakeEngine {
    orrisong::Receiver<audio::EngineCommand> commands;
    orrisong::Sender<audio::EngineEvent> events;
    std::shared_ptr<audio::PlaybackShared> shared;
};

class Player {
public:
    shell::testing::FakeUiContext ctx;
    std::unique_ptr<App> app;
    // Engine starts: each attempt, and the ends of the engine that started last.
    std::atomic<int> engine_starts{0};  // counted on the start thread, read by the tests
    std::optional<std::string> engine_failure;  // while set, the engine cannot start
    std::optional<audio::EngineStartOptions> last_options;
    std::optional<FakeEngine> engine;
    // The library's side as the workers see it.
    std::optional<orrisong::Receiver<library::MetadataRequest>> metadata_requests;
    std::optional<orrisong::Receiver<library::MetadataRequest>> artwork_requests;
    std::optional<orrisong::Sender<library::LibraryEvent>> library_events;
    // Scan threads started and not run yet, oldest first; names of threads that cannot start.
    std::deque<std::function<void()>> scans;
    std::vector<std::string> refused_threads;
    std::vector<std::vector<std::string>> inline_scans;  // scans run on the GUI thread

    // `launch` adds to what the App is created with (the single-instance server, a restart state).
    explicit Player(Settings settings = quiet_settings(), std::function<void(LaunchValues&)> launch = {}) {
        AppServices s = default_app_services();
        s.install_visuals = nullptr;  // the views draw with ImGui's own font: no system fonts needed
        s.spawn_thread = [this](orrisong::ThreadGroup&, std::string name, std::function<void()> body) -> orrisong::Status {
            if (std::find(refused_threads.begin(), refused_threads.end(), name) != refused_threads.end())
                return orrisong::fail("Resource temporarily unavailable");
            if (name == "skiffdeck-scan")
                scans.push_back(std::move(body));
            else if (name == "skiffdeck-metadata" || name == "skiffdeck-artwork" || name == EngineAhead::kThreadName)
                body();  // an engine start ends before ensure_engine looks at it: adopted at once
            return {};
        };
        s.metadata_worker = [this](orrisong::Receiver<library::MetadataRequest> rx,
                                   orrisong::Sender<library::LibraryEvent> tx, RepaintCallback) {
            metadata_requests = std::move(rx);
            library_events = std::move(tx);
        };
        s.artwork_worker = [this](orrisong::Receiver<library::MetadataRequest> rx,
                                  orrisong::Sender<library::LibraryEvent>, RepaintCallback) {
            artwork_requests = std::move(rx);
        };
        // A scan finds exactly the paths it was given, but for those named *.txt (no tracks).
        s.scan_paths = [this](const std::vector<std::string>& paths) {
            inline_scans.push_back(paths);
            return found_tracks(paths);
        };
        s.scan_thread = [](library::ScanJob job, orrisong::Sender<library::LibraryEvent> events, RepaintCallback repaint) {
            library::scan_thread(std::move(events), std::move(job), std::move(repaint), found_tracks);
        };
        s.start_engine = [this](audio::EngineStartOptions options) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
            // Counted once what a test changes between starts has been read: a test that waits for
            // the count may then change it while this start goes on.
            const std::optional<std::string> failure = engine_failure;
            last_options = options;
            ++engine_starts;
            if (failure) return orrisong::fail(*failure);
            auto [command_tx, command_rx] = orrisong::unbounded<audio::EngineCommand>();
            // As the real start: the first play is queued before anything else.
            if (options.first_play) (void)command_tx.send(audio::EngineCommand::Play{*options.first_play});
            auto [event_tx, event_rx] = orrisong::unbounded<audio::EngineEvent>();
            auto shared = std::make_shared<audio::PlaybackShared>();
            shared->sample_rate = 48000;
            shared->channels = 2;
            engine = FakeEngine{std::move(command_rx), std::move(event_tx), shared};
            return std::make_unique<audio::Engine>(std::move(command_tx), std::move(event_rx), shared, nullptr,
                                                   audio::OutputControl());
        };
        LaunchValues values{std::move(settings), {}, false, false};
        if (launch) launch(values);
        app = App::create(ctx, std::move(values), std::move(s));
    }

    static library::ScanResult found_tracks(const std::vector<std::string>& paths) {
        library::ScanResult found;
        for (const std::string& path : paths)
            if (!path.ends_with(".txt")) found.items.push_back(path);
        return found;
    }

    static Settings quiet_settings() {
        Settings s;
        s.check_updates = false;
        s.language = "en";
        return s;
    }

    void frame() {
        app->logic(ctx);
        ctx.end_frame();
    }

    // Runs the oldest scan thread that has not run yet.
    void run_scan() {
        ASSERT_FALSE(scans.empty());
        auto body = std::move(scans.front());
        scans.pop_front();
        body();
    }
    // Runs the scan thread at `index` (0 the oldest) out of order.
    void run_scan_at(size_t index) {
        ASSERT_LT(index, scans.size());
        auto body = std::move(scans[index]);
        scans.erase(scans.begin() + static_cast<std::ptrdiff_t>(index));
        body();
    }

    // Opens `paths` and lets their scan finish and be applied.
    void open_now(const std::vector<std::string>& paths, bool play = true) {
        open_paths(*app, paths, play);
        run_scan();
        frame();
    }

    void engine_says(audio::EngineEvent event) { engine->events.send(std::move(event)); }
    void library_says(library::LibraryEvent event) { library_events->send(std::move(event)); }

    // Every command the App has sent since the last call.
    std::vector<audio::EngineCommand> commands() {
        std::vector<audio::EngineCommand> out;
        if (!engine) return out;
        while (auto c = engine->commands.try_recv()) out.push_back(std::move(*c));
        return out;
    }
    // The paths of the Play commands among them.
    std::vector<std::string> played_paths() {
        std::vector<std::string> out;
        for (const auto& c : commands())
            if (auto* play = c.as<audio::EngineCommand::Play>()) out.push_back(play->request.path);
        return out;
    }

    // The engine opened the track of the current generation and plays it.
    void opened_and_playing(std::optional<uint64_t> duration_ms = 1000) {
        engine_says(audio::EngineEvent::Opened{duration_ms, "FLAC 44.1 kHz", app->play_generation});
        engine_says(audio::EngineEvent::StateChanged{audio::PlaybackState::Playing});
        frame();
    }
    std::optional<std::string> current_path() const {
        auto current = app->queue.current();
        if (!current) return std::nullopt;
        return app->queue.entries()[*current].path;
    }
};

}  // namespace app_test
