// The per-frame logic of the App (App::logic) on a fake clock, without a window:
//   BM_IdleFrame          one frame with every channel empty (no engine): the cost of a frame
//                         that has nothing to do (target: well under 1 ms).
//   BM_PlayingFrame       one frame while a track plays: engine present, no events, a spectrum
//                         frame and a bitrate mark waiting.
//   BM_HeavyFrames        the frames a large opening brings: 8 scan results of 10,000 tracks each
//                         arrive at once and are appended (a metadata request each), then 10,000
//                         metadata answers arrive at once; frames run until everything is applied
//                         (each frame takes a bounded share). Reports the worst frame of each phase,
//                         worst_frame_ms (target: under 16 ms, one frame at 60 Hz) and the frames
//                         each phase took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/open_paths.h"
#include "shell/testing/fake_ui_context.h"

namespace {

using namespace skiffdeck;
using Clock = std::chrono::steady_clock;

// An App whose workers and scan threads are the benchmark's: it holds the library event sender and
// the scan bodies, and the engine's event sender.
struct Bench {
    shell::testing::FakeUiContext ctx;
    std::unique_ptr<App> app;
    std::optional<orrisong::Receiver<library::MetadataRequest>> metadata_requests;
    std::optional<orrisong::Sender<library::LibraryEvent>> events;
    std::deque<std::function<void()>> scans;
    std::optional<orrisong::Sender<audio::EngineEvent>> engine_events;
    std::optional<orrisong::Receiver<audio::EngineCommand>> engine_commands;
    std::shared_ptr<audio::PlaybackShared> shared;

    Bench() {
        AppServices s = default_app_services();
        s.spawn_thread = [this](orrisong::ThreadGroup&, std::string name, std::function<void()> body) -> orrisong::Status {
            if (name == "skiffdeck-scan")
                scans.push_back(std::move(body));
            else if (name == "skiffdeck-metadata")
                body();
            return {};
        };
        s.metadata_worker = [this](orrisong::Receiver<library::MetadataRequest> rx,
                                   orrisong::Sender<library::LibraryEvent> tx, RepaintCallback) {
            metadata_requests = std::move(rx);
            events = std::move(tx);
        };
        s.start_engine = [this](audio::EngineStartOptions options) -> orrisong::Result<std::unique_ptr<audio::Engine>> {
            auto [command_tx, command_rx] = orrisong::unbounded<audio::EngineCommand>();
            if (options.first_play) (void)command_tx.send(audio::EngineCommand::Play{*options.first_play});
            auto [event_tx, event_rx] = orrisong::unbounded<audio::EngineEvent>();
            shared = std::make_shared<audio::PlaybackShared>();
            shared->sample_rate = 48000;
            shared->channels = 2;
            engine_events = std::move(event_tx);
            engine_commands = std::move(command_rx);
            return std::make_unique<audio::Engine>(std::move(command_tx), std::move(event_rx), shared, nullptr,
                                                   audio::OutputControl());
        };
        Settings settings;
        settings.check_updates = false;
        settings.language = "en";
        app = App::create(ctx, LaunchValues{settings, {}, false, false}, std::move(s));
    }

    double timed_frame_ms() {
        const auto start = Clock::now();
        app->logic(ctx);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
};

void BM_IdleFrame(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.app->logic(b.ctx);
}

void BM_PlayingFrame(benchmark::State& state) {
    Bench b;
    b.app->queue.append("/m/a.flac");
    play_index(*b.app, 0, 0, true, false);
    b.engine_events->send(audio::EngineEvent::Opened{60000, "FLAC", b.app->play_generation});
    b.engine_events->send(audio::EngineEvent::StateChanged{audio::PlaybackState::Playing});
    b.app->logic(b.ctx);
    uint64_t position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        position += 1600;
        b.shared->samples_played = position;
        {
            std::lock_guard lock(b.shared->spectrum.mutex);
            b.shared->spectrum.push(audio::SpectrumFrame{{}, position});
        }
        {
            std::lock_guard lock(b.shared->bitrates.mutex);
            b.shared->bitrates.push(audio::BitrateMark{position, 900});
        }
        state.ResumeTiming();
        b.app->logic(b.ctx);
    }
}

void BM_HeavyFrames(benchmark::State& state) {
    double scans_ms = 0, metadata_ms = 0;
    int scan_frames = 0, metadata_frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench b;
        std::vector<std::vector<std::string>> jobs(8);
        for (size_t j = 0; j < jobs.size(); ++j)
            for (int i = 0; i < 10000; ++i)
                jobs[j].push_back("/music/album " + std::to_string(j) + "/track " + std::to_string(i) + ".flac");
        for (const auto& job : jobs) open_paths(*b.app, job, false);
        // The scans answer with what they were given: 10,000 tracks each.
        for (uint64_t id = 0; id < jobs.size(); ++id)
            b.events->send(library::LibraryEvent::ScanDone{jobs[id], id, 0, false});
        state.ResumeTiming();
        for (int frames = 0; b.app->queue.size() < 80000 && frames < 1000; ++frames, ++scan_frames)
            scans_ms = std::max(scans_ms, b.timed_frame_ms());
        state.PauseTiming();
        if (b.app->queue.size() != 80000) return state.SkipWithError("the scans were not applied");
        // 10,000 answers for entries spread over the queue.
        for (size_t i = 0; i < 10000; ++i) {
            library::TrackMeta meta;
            meta.title = "Track " + std::to_string(i);
            meta.duration_ms = 180000;
            b.events->send(library::LibraryEvent::Metadata{meta, b.app->queue.entries()[i * 8].id});
        }
        state.ResumeTiming();
        for (int frames = 0; !b.app->queue.entries()[79992].meta && frames < 1000; ++frames, ++metadata_frames)
            metadata_ms = std::max(metadata_ms, b.timed_frame_ms());
        state.PauseTiming();
        if (!b.app->queue.entries()[79992].meta) return state.SkipWithError("the answers were not applied");
        b.app.reset();  // outside the timing: dropping 80,000 entries
        state.ResumeTiming();
    }
    state.counters["scan_frames"] = double(scan_frames) / double(state.iterations());
    state.counters["metadata_frames"] = double(metadata_frames) / double(state.iterations());
    state.counters["scans_frame_ms"] = scans_ms;
    state.counters["metadata_frame_ms"] = metadata_ms;
    state.counters["worst_frame_ms"] = std::max(scans_ms, metadata_ms);
}

}  // namespace

BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayingFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeavyFrames)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
