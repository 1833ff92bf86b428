// A large opening: 100,000 queue entries from ten M3U playlists of 10,000 lines each (every list
// names the same 10,000 tagged files, FLAC, MP3, Ogg Vorbis and AAC in turn, in another order), all
// opened at once to be added, as a user drops them on the player. The files are 10 s of pink noise
// and a tone, hard links to one file of each kind, so that they stay in the page cache (the load of a
// library read before, which is what the figures compare).
//   BM_ReadTrackMeta/kind  what the metadata worker does for one file (its tags through the tag
//                          reader, one file at a time on one thread), µs per file and read system
//                          calls per file, over 2,000 files of the kind.
//   BM_LargeLoadInProcess  the App and its real workers in the real window (as the player runs them):
//                          from opening the ten playlists until the queue holds 100,000 entries that
//                          all have their metadata (load_s), the frames that took (frames), then the
//                          process's share of a core over the next second (after_percent) and its
//                          peak resident memory (peak_mb).
//   BM_LargeLoadPlayer     the player executable started with the ten playlists (its first track
//                          plays): the time until its share of a core, over 250 ms windows, is back
//                          under 20 % after the load (load_s), and its peak resident memory (peak_mb).
//   BM_ScanFloor           the floor of both: the ten playlists read and checked file by file by
//                          the scan on one thread (what the scan threads do between them).
// Needs an X server and a sound server (scripts/with-services.sh); the files are made once under the
// temporary folder by sox, flac, lame, oggenc and ffmpeg.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/open_paths.h"
#include "library/metadata_worker.h"
#include "library/scan.h"
#include "shell/application.h"
#include "support/launch_probe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10'000;
constexpr int kPlaylists = 10;
constexpr const char* kKinds[] = {"flac", "mp3", "ogg", "m4a"};

struct Library {
    std::vector<std::string> files;      // kFiles tagged files
    std::vector<std::string> playlists;  // kPlaylists lists naming all of them
};

// One short tagged file of each kind.
bool make_sources(const fs::path& dir) {
    const std::string d = dir.string();
    const std::string command =
        "sox -n -t wav -b 16 -r 44100 -c 2 " + d + "/source.wav synth 10 pinknoise sine 440 vol 0.3 2>/dev/null" +
        " && flac -s -f -T TITLE=Title -T ARTIST=Artist -T ALBUM=Album " + d + "/source.wav -o " + d + "/source.flac" +
        " && lame --quiet --tt Title --ta Artist --tl Album " + d + "/source.wav " + d + "/source.mp3" +
        " && oggenc -Q -t Title -a Artist -l Album " + d + "/source.wav -o " + d + "/source.ogg" +
        " && ffmpeg -v error -y -i " + d + "/source.wav -c:a aac -metadata title=Title -metadata artist=Artist" +
        " -metadata album=Album " + d + "/source.m4a";
    return std::system(command.c_str()) == 0;
}

const Library* bench_library() {
    static const Library library = []() -> Library {
        const fs::path dir = fs::temp_directory_path() / "skiffdeck-bench-load";
        const fs::path done = dir / "ready";
        Library made;
        const bool ready = fs::exists(done);
        if (!ready) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            if (!make_sources(dir)) return {};
        }
        for (int i = 0; i < kFiles; ++i) {
            const fs::path folder = dir / "Music" / ("Artist " + std::to_string(i / 100)) / "Album";
            const char* kind = kKinds[i % std::size(kKinds)];
            const fs::path file = folder / ("Track " + std::to_string(i % 100) + "." + kind);
            if (!ready) {
                fs::create_directories(folder);
                fs::create_hard_link(dir / (std::string("source.") + kind), file);
            }
            made.files.push_back(file.string());
        }
        for (int list = 0; list < kPlaylists; ++list) {
            const fs::path path = dir / ("list " + std::to_string(list) + ".m3u");
            if (!ready) {
                std::ofstream out(path);
                out << "#EXTM3U\n";
                for (int i = 0; i < kFiles; ++i) out << made.files[(i + list * 997) % kFiles] << "\n";
            }
            made.playlists.push_back(path.string());
        }
        if (!ready) std::ofstream(done) << "ok\n";
        return made;
    }();
    return library.files.empty() ? nullptr : &library;
}

// "syscr" of /proc/self/io: read system calls so far.
long long read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

double status_mb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
    return -1;
}

void BM_ReadTrackMeta(benchmark::State& state) {
    const Library* library = bench_library();
    if (library == nullptr) return state.SkipWithError("sox, flac, lame, oggenc or ffmpeg missing");
    const size_t kind = static_cast<size_t>(state.range(0));
    state.SetLabel(kKinds[kind]);
    std::vector<std::string> files;
    for (size_t i = kind; i < library->files.size() && files.size() < 2000; i += std::size(kKinds))
        files.push_back(library->files[i]);
    for (const auto& f : files) benchmark::DoNotOptimize(skiffdeck::library::read_track_meta(f));  // warm the cache
    size_t done = 0;
    long long calls = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        const long long before = read_calls();
        const auto start = Clock::now();
        for (const auto& f : files) benchmark::DoNotOptimize(skiffdeck::library::read_track_meta(f));
        spent += Clock::now() - start;
        calls += read_calls() - before;
        done += files.size();
    }
    state.counters["us_per_file"] = std::chrono::duration<double, std::micro>(spent).count() / double(done);
    state.counters["reads_per_file"] = double(calls) / double(done);
}
BENCHMARK(BM_ReadTrackMeta)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanFloor(benchmark::State& state) {
    const Library* library = bench_library();
    if (library == nullptr) return state.SkipWithError("sox, flac, lame, oggenc or ffmpeg missing");
    for (auto _ : state) {
        size_t found = 0;
        for (const auto& list : library->playlists) found += skiffdeck::library::scan_paths({list}).items.size();
        if (found != size_t(kFiles) * kPlaylists) state.SkipWithError("the scan missed entries");
    }
}
BENCHMARK(BM_ScanFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The App in the real window; `step` runs after each frame's logic and says whether to go on.
class LoadApp final : public skiffdeck::shell::Application {
public:
    LoadApp(std::unique_ptr<skiffdeck::App> app, std::function<bool(skiffdeck::App&, skiffdeck::shell::UiContext&)> step)
        : app_(std::move(app)), step_(std::move(step)) {}
    void logic(skiffdeck::shell::UiContext& ctx) override {
        app_->logic(ctx);
        if (!step_(*app_, ctx)) ctx.send_viewport_cmd(skiffdeck::shell::command::Close{});
    }
    void ui(skiffdeck::shell::UiContext& ctx) override { app_->ui(ctx); }
    std::array<float, 4> clear_color() const override { return app_->clear_color(); }

private:
    std::unique_ptr<skiffdeck::App> app_;
    std::function<bool(skiffdeck::App&, skiffdeck::shell::UiContext&)> step_;
};

void BM_LargeLoadInProcess(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("needs an X server (scripts/with-services.sh)");
    const Library* library = bench_library();
    if (library == nullptr) return state.SkipWithError("sox, flac, lame, oggenc or ffmpeg missing");
    for (auto _ : state) {
        Clock::time_point opened, loaded;
        double cpu_at_load = 0;
        double after_percent = -1;
        uint64_t frames = 0;
        size_t answered = 0;  // entries from the front known to have their metadata
        skiffdeck::Settings settings;
        settings.check_updates = false;
        skiffdeck::shell::WindowOptions options;
        options.viewport.title = "large load bench";
        options.viewport.inner_size = ImVec2(420, 154);
        options.viewport.decorations = false;
        (void)skiffdeck::shell::run_window("large load bench", options, [&](skiffdeck::shell::CreationContext& creation) {
            auto app = skiffdeck::App::create(creation.ui, skiffdeck::LaunchValues{settings, {}, false, false},
                                              skiffdeck::default_app_services());
            return std::make_unique<LoadApp>(std::move(app), [&](skiffdeck::App& a, skiffdeck::shell::UiContext& ctx) {
                ++frames;
                if (frames == 1) {
                    opened = Clock::now();
                    skiffdeck::open_paths(a, library->playlists, false);
                    return true;
                }
                if (loaded == Clock::time_point{}) {
                    const auto& entries = a.queue.entries();
                    if (entries.size() < size_t(kFiles) * kPlaylists) return true;
                    while (answered < entries.size() && entries[answered].meta) ++answered;
                    if (answered < entries.size()) return true;
                    loaded = Clock::now();
                    cpu_at_load = cpu_seconds();
                    ctx.request_repaint_after(std::chrono::seconds(1));
                    return true;
                }
                if (Clock::now() - loaded < std::chrono::seconds(1)) return true;
                after_percent = 100.0 * (cpu_seconds() - cpu_at_load) /
                                std::chrono::duration<double>(Clock::now() - loaded).count();
                return false;
            });
        });
        state.counters["load_s"] = std::chrono::duration<double>(loaded - opened).count();
        state.counters["frames"] = double(frames);
        state.counters["after_percent"] = after_percent;
        state.counters["peak_mb"] = status_mb(0, "VmHWM");
    }
}
BENCHMARK(BM_LargeLoadInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The player executable of this build tree (bench/ and src/ are siblings).
std::string player_path() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    return dir.substr(0, dir.find_last_of('/')) + "/../src/orrisong-skiffdeck";
}

void BM_LargeLoadPlayer(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("needs an X server (scripts/with-services.sh)");
    const Library* library = bench_library();
    if (library == nullptr) return state.SkipWithError("sox, flac, lame, oggenc or ffmpeg missing");
    const fs::path home = fs::temp_directory_path() / "skiffdeck-bench-load" / "config";
    for (auto _ : state) {
        fs::remove_all(home);
        fs::create_directories(home / "orrisong-skiffdeck");
        std::ofstream(home / "orrisong-skiffdeck" / "settings.json") << "{\"check_updates\": false}\n";
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("SPDLOG_LEVEL", "warn", 1);
        std::vector<std::string> args{player_path()};
        args.insert(args.end(), library->playlists.begin(), library->playlists.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const auto start = Clock::now();
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return state.SkipWithError("player not started");
        // Done with the first 250 ms window under 20 % of a core once the load has kept the process
        // busy (over 50 %); the load ended at that window's start.
        double last = bench::cpu_seconds(pid).value_or(0);
        auto window_start = Clock::now();
        double load_s = -1, peak_mb = -1;
        bool busy = false;
        while (Clock::now() - start < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const double now_cpu = bench::cpu_seconds(pid).value_or(last);
            const auto now = Clock::now();
            const double share = (now_cpu - last) /
                                 std::chrono::duration<double>(now - window_start).count();
            peak_mb = std::max(peak_mb, status_mb(pid, "VmHWM"));
            if (share > 0.5) busy = true;
            if (busy && share < 0.20) {
                load_s = std::chrono::duration<double>(window_start - start).count();
                break;
            }
            last = now_cpu;
            window_start = now;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        state.counters["load_s"] = load_s;
        state.counters["peak_mb"] = peak_mb;
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("SPDLOG_LEVEL");
}
BENCHMARK(BM_LargeLoadPlayer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
