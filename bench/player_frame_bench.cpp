// One whole frame of the player window without a window or GL: App::logic, the snapshot and the
// drawing of every panel through ImGui into draw lists (the headless harness), with 1,000, 10,000
// and 100,000 queue entries, shuffle and repeat-all on, the last entry playing. The queue's answers
// for Previous and Next are what grows with the queue.
//   BM_PlayerFrame/N      target: under 1 ms at 10,000 entries, under 5 ms at 100,000.
//   BM_PlayerSnapshot/N   the snapshot alone, for comparison.
//   BM_EmptyHeadlessFrame the harness's own frame with nothing drawn: the floor of the figures above.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/player_snapshot.h"
#include "shell/testing/headless_ui.h"

namespace {

using namespace skiffdeck;

struct Player {
    shell::testing::HeadlessUi ui;
    std::unique_ptr<App> app;

    explicit Player(size_t entries) {
        AppServices s = default_app_services();
        s.install_visuals = nullptr;
        s.metadata_worker = s.artwork_worker = [](auto&&...) {};
        s.spawn_thread = [](orrisong::ThreadGroup&, std::string, std::function<void()>) -> orrisong::Status { return {}; };
        s.find_main_app = [] { return std::optional<std::string>(); };
        Settings settings;
        settings.check_updates = false;
        settings.language = "en";
        settings.shuffle = true;
        settings.repeat = RepeatMode::All;
        app = App::create(ui.ctx(), LaunchValues{settings, {}, false, false}, std::move(s));
        for (size_t i = 0; i < entries; ++i) {
            const uint64_t id = app->queue.append("/music/artist/album/track " + std::to_string(i) + ".flac");
            app->queue.set_meta(id, library::TrackMeta{.duration_ms = 200'000, .title = "Track " + std::to_string(i),
                                                       .artist = "Artist", .album = "Album", .format = "FLAC",
                                                       .sample_rate = 44'100, .bits_per_sample = 16});
        }
        for (size_t i = 0; i < entries; i += 2) app->queue.set_current(i);  // half played
        app->queue.set_current(entries - 1);
        app->state = audio::PlaybackState::Paused;
        app->track.duration_ms = 200'000;
        ui.frame(*app);  // the windows exist
    }
};

void BM_PlayerFrame(benchmark::State& state) {
    Player p(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(p.ui.frame(*p.app));
}
BENCHMARK(BM_PlayerFrame)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_PlayerSnapshot(benchmark::State& state) {
    Player p(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(build_player_view(*p.app, p.ui.ctx().now()));
}
BENCHMARK(BM_PlayerSnapshot)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_EmptyHeadlessFrame(benchmark::State& state) {
    shell::testing::HeadlessUi ui;
    for (auto _ : state) benchmark::DoNotOptimize(ui.frame([](shell::UiContext&) {}));
}
BENCHMARK(BM_EmptyHeadlessFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
