// The audio engine on the sound server of this session: run this program under
// scripts/with-services.sh (a private PulseAudio with a null sink, an X server), or on a desktop,
// where it plays to the default output. It records the default sink's monitor itself.
//   BM_LaunchToFirstSound  rounds (10, or SKIFFDECK_BENCH_ROUNDS) of, in turn: `paplay`, `engine-tool
//                      play` and the player, `orrisong-skiffdeck FILE` (needs a display), each on a 1 s
//                      tone FLAC from its launch to the first sample above 1 % of full scale that the
//                      sink's monitor delivers; then the trivial program and `engine-tool` without a
//                      command from launch to exit. Interleaved, so that every figure of a round meets
//                      the same load. Each program runs twice a round: untraced for its first sound,
//                      then traced for the steps that make it up (each image's exec and main, seen
//                      from outside with ptrace and a breakpoint at main, whose stops the untraced
//                      figure does not pay; the engine's "output stream opened" line, and its
//                      decoder's "decoding" line, DEBUG in these runs: the track is open), its page
//                      faults and mapped files at those moments and at first sound, and its peak
//                      resident set. Prints all of it, the dynamic loader's own statistics of one more
//                      launch (relocations, relative relocations, its time), the tone's open alone in
//                      this process (first_open_ms: what a launch overlaps with its sound-server
//                      connection) and the load average before and after. Counters: the medians, player_over_paplay and
//                      player_minus_engine_tool_ms (targets: 1.5 and 5 at most),
//                      launcher_main_to_player_main_ms (target: 15 at most), and beside it
//                      launcher_main_to_player_main_less_holds_ms, the same less the tracer's own
//                      work at the stops in between (the launcher's main and the player's exec),
//                      which an untraced launch does not pay. With
//                      SKIFFDECK_BENCH_OTHER_PLAYER set to another build's folder of programs, that
//                      player is measured in the same rounds too (other_player_ms).
//                      paplay is the sound server's own client, the floor for a process that starts
//                      and plays a file; the trivial program the floor of any start.
//   BM_PlayFlac        `engine-tool play` of a 30 s 44.1 kHz stereo FLAC to its end: cpu_pct_of_core
//                      and cpu_ms_per_min for the whole run (start-up included) and steady_cpu_pct
//                      between 5 s and 25 s, all threads of the process (target: under 1 % of one
//                      core); peak_rss_mb, the process's peak resident set (target: under 30 MB).
//   BM_PauseLatency    in this process, an engine playing a real FLAC: the time from sending Pause to
//                      receiving StateChanged(Paused), p50 and p99 over 300 commands sent at random
//                      moments (resume_p50_us and resume_p99_us likewise for Resume).
//   BM_SwitchLatency   in this process, an engine playing a quiet track (below the monitor's threshold):
//                      switch_ms (median of 20, with p90 and max), from sending Play of a loud track
//                      (the App's answer to a hand-off's arrival) to its first sample at the sink's
//                      monitor (target: 20 ms at most); the monitor's delivery adds at most one 5 ms
//                      capture period. Beside it, medians of the steps on the way: cut_ms, until the
//                      device has taken back the old track's unheard audio, and handed_ms, until the
//                      new track's first audio is handed to the stream; what follows is the server's
//                      part (the cut starts a sink block and a margin ahead, then the fade).
//   BM_WriteToMonitor  the floor under it: a PulseAudio playback stream of 10 ms latency that writes
//                      silence, then a loud block: write_to_monitor_ms, the same median from the
//                      write to its first sample at the monitor.
//   BM_RingThroughput  the sample ring alone: a producer thread writes chunks of random size up to
//                      the argument, this thread reads them back in chunks of a device period;
//                      items_per_second counts samples.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <random>
#include <vector>

#include "audio/engine.h"
#include "audio/playback_track.h"
#include "audio/sample_ring.h"
#include "support/launch_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint32_t kCaptureRate = 48000;
constexpr size_t kCaptureFrames = 240;  // 5 ms per read
constexpr float kLoud = 0.01f;

fs::path tool_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/engine-tool"; }

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / "skiffdeck-bench-play";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A FLAC made once by sox and flac from `synth` (sox's synth arguments); empty when they fail.
std::string flac_file(const std::string& name, const std::string& synth) {
    const fs::path out = bench_dir() / name;
    if (!fs::exists(out)) {
        const fs::path wav = bench_dir() / (name + ".wav");
        const std::string make = "sox -n -r 44100 -b 16 -c 2 \"" + wav.string() + "\" synth " + synth +
                                 " && flac -s -f \"" + wav.string() + "\" -o \"" + out.string() + "\"";
        if (std::system(make.c_str()) != 0) return {};
        fs::remove(wav);
    }
    return out.string();
}

// Records the default sink's monitor on a thread of its own and tells when it first turns loud after
// a given instant, and how long it has been quiet.
class MonitorWatch {
public:
    static std::unique_ptr<MonitorWatch> open(std::string& error) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kCaptureRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kCaptureFrames * 2 * sizeof(float));
        int e = 0;
        pa_simple* s = pa_simple_new(nullptr, "skiffdeck-bench", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                     "monitor", &spec, nullptr, &attr, &e);
        if (!s) {
            error = std::string("no sound server to record: ") + pa_strerror(e);
            return nullptr;
        }
        auto watch = std::unique_ptr<MonitorWatch>(new MonitorWatch(s));
        watch->thread_ = std::thread([w = watch.get()] { w->run(); });
        return watch;
    }

    ~MonitorWatch() {
        stop_.store(true);
        thread_.join();
        pa_simple_free(simple_);
    }

    // Waits until the monitor has been quiet for `quiet` (bounded by `limit`).
    bool wait_quiet(Clock::duration quiet, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !failed_ && Clock::now() - last_loud_ >= quiet; });
    }

    // The first loud sample's instant after `from`, waiting at most `limit`.
    std::optional<Clock::time_point> first_loud_after(Clock::time_point from, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        bool got = changed_.wait_for(lock, limit, [&] { return failed_ || first_loud_after_ >= from; });
        if (!got || failed_) return std::nullopt;
        return first_loud_after_;
    }

    // From now on, the next loud sample counts as a first one.
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }

private:
    explicit MonitorWatch(pa_simple* s) : simple_(s) {}

    void run() {
        std::array<float, kCaptureFrames * 2> chunk{};
        while (!stop_.load()) {
            int e = 0;
            if (pa_simple_read(simple_, chunk.data(), sizeof chunk, &e) < 0) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                changed_.notify_all();
                return;
            }
            const auto arrived = Clock::now();
            std::optional<size_t> loud;
            for (size_t i = 0; i < chunk.size(); ++i) {
                if (std::fabs(chunk[i]) > kLoud) {
                    loud = i / 2;
                    break;
                }
            }
            std::lock_guard lock(mutex_);
            if (loud) {
                // The frame reached the monitor as many frames before the read returned as follow it.
                const auto at = arrived - std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(double(kCaptureFrames - *loud) / kCaptureRate));
                if (armed_) {
                    first_loud_after_ = at;
                    armed_ = false;
                }
                last_loud_ = arrived;
            }
            changed_.notify_all();
        }
    }

    pa_simple* simple_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool failed_ = false;
    Clock::time_point first_loud_after_{};
    Clock::time_point last_loud_ = Clock::now();
};

using bench::LaunchProbe;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

const std::string& tone_file() {
    static const std::string file = flac_file("tone1s.flac", "1 sine 1000 vol 0.5");
    return file;
}

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// One launch to its first sound, as seen from outside.
struct FirstSound {
    double ms = 0;                          // launch to the first loud sample
    Clock::time_point launched, heard;
    std::vector<bench::ImageStart> images;  // each exec, with its main
    std::optional<Clock::time_point> stream_opened;  // the engine's "output stream opened" line
    std::optional<Clock::time_point> decoding;       // its decoder's "decoding" line: the track is open
    bench::ProcessSnapshot at_sound;
    long peak_rss_kb = 0;
    // How long the tracer held the program between the first image's main and the second's (see
    // LaunchProbe::held_ms); none without both.
    std::optional<double> held_main_to_main_ms;
};

// Launches `args` and waits for its first sound (and, unless `stop_when_heard`, for its clean end;
// otherwise it is sent SIGTERM when heard). `error` says why when there is none.
std::optional<FirstSound> first_sound(MonitorWatch& watch, const std::vector<std::string>& args, bool stop_when_heard,
                                      bool traced, std::string& error) {
    if (!watch.wait_quiet(std::chrono::milliseconds(300), std::chrono::seconds(10))) {
        error = "the monitor does not fall quiet";
        return std::nullopt;
    }
    watch.arm();
    // Traced runs log the decoder's start too (one DEBUG line), uncoloured so that it can be found.
    const std::map<std::string, std::string> environment =
        traced ? std::map<std::string, std::string>{{"SPDLOG_LEVEL", "info,orrisong_skiffdeck::audio::decoder=debug"},
                                                    {"NO_COLOR", "1"}}
               : std::map<std::string, std::string>{};
    auto probe = LaunchProbe::start(args, environment, traced);
    if (!probe) {
        error = "cannot start " + args[0];
        return std::nullopt;
    }
    FirstSound out;
    out.launched = probe->launched_at();
    std::optional<Clock::time_point> heard;
    bool gone = false;
    const auto deadline = out.launched + std::chrono::seconds(10);
    // A traced program waits at each of its stops until this thread serves it: served every quarter
    // of a millisecond while listening.
    while (!heard && Clock::now() < deadline) {
        heard = watch.first_loud_after(out.launched, std::chrono::microseconds(250));
        if (heard && !gone) out.at_sound = bench::snapshot(probe->pid());
        if (!heard && !gone) gone = probe->serve(false);
    }
    if (stop_when_heard) probe->terminate();
    probe->serve(true);
    if (!heard) {
        error = "no sound reached the sink from " + args[0];
        return std::nullopt;
    }
    if (!stop_when_heard && !probe->exited_cleanly()) {
        error = args[0] + " failed";
        return std::nullopt;
    }
    out.heard = *heard;
    out.ms = ms_between(out.launched, out.heard);
    out.images = probe->images();
    if (out.images.size() >= 2 && out.images[0].main_at && out.images[1].main_at)
        out.held_main_to_main_ms = probe->held_ms(*out.images[0].main_at, *out.images[1].main_at);
    out.stream_opened = probe->logged_at("output stream opened");
    out.decoding = probe->logged_at("audio::decoder: decoding");
    out.peak_rss_kb = probe->peak_rss_kb();
    return out;
}

// Launch to exit of `args`, in ms; negative when it cannot start.
double start_to_exit_ms(const std::vector<std::string>& args) {
    auto probe = LaunchProbe::start(args, {}, false);
    if (!probe) return -1;
    probe->serve(true);
    return ms_between(probe->launched_at(), Clock::now());
}

// The dynamic loader's statistics of one more launch of `args` to its first sound, one entry per
// image started.
std::vector<bench::LoaderStatistics> loader_statistics(MonitorWatch& watch, const std::vector<std::string>& args,
                                                      bool stop_when_heard) {
    const std::string prefix = (bench_dir() / "loader").string();
    auto probe = LaunchProbe::start(args, {{"LD_DEBUG", "statistics"}, {"LD_DEBUG_OUTPUT", prefix}});
    if (!probe) return {};
    const pid_t pid = probe->pid();
    if (watch.wait_quiet(std::chrono::milliseconds(0), std::chrono::seconds(1))) watch.arm();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool gone = false;
    while (!gone && Clock::now() < deadline && !watch.first_loud_after(probe->launched_at(), std::chrono::milliseconds(2)))
        gone = probe->serve(false);
    if (stop_when_heard) probe->terminate();
    probe->serve(true);
    auto statistics = bench::read_loader_statistics(prefix, pid);
    fs::remove(prefix + "." + std::to_string(pid));
    return statistics;
}

struct Program {
    std::string name;
    std::vector<std::string> args;
    bool stop_when_heard = false;
    std::vector<double> first_sound_ms;  // untraced launches: the figure compared
    std::vector<FirstSound> runs;        // traced launches: the steps
    std::vector<bench::LoaderStatistics> loader;
};

// The median over the runs of `value` (runs where it is unknown are left out).
double median_of(const std::vector<FirstSound>& runs, const std::function<std::optional<double>(const FirstSound&)>& value) {
    std::vector<double> values;
    for (const FirstSound& run : runs)
        if (auto v = value(run)) values.push_back(*v);
    return bench::median(values);
}

// The moments of a launch in order, each with its label: exec and main of every image, the engine's
// stream opened, the first sound.
std::vector<std::pair<std::string, std::function<std::optional<Clock::time_point>(const FirstSound&)>>> moments(
    const FirstSound& sample) {
    std::vector<std::pair<std::string, std::function<std::optional<Clock::time_point>(const FirstSound&)>>> out;
    out.emplace_back("launch", [](const FirstSound& r) { return std::optional(r.launched); });
    for (size_t i = 0; i < sample.images.size(); ++i) {
        const std::string name = fs::path(sample.images[i].path).filename().string();
        out.emplace_back(name + " exec", [i](const FirstSound& r) -> std::optional<Clock::time_point> {
            if (i >= r.images.size()) return std::nullopt;
            return r.images[i].exec_at;
        });
        if (sample.images[i].main_at)
            out.emplace_back(name + " main", [i](const FirstSound& r) -> std::optional<Clock::time_point> {
                if (i >= r.images.size()) return std::nullopt;
                return r.images[i].main_at;
            });
    }
    if (sample.stream_opened) out.emplace_back("stream opened", [](const FirstSound& r) { return r.stream_opened; });
    if (sample.decoding) out.emplace_back("decoding", [](const FirstSound& r) { return r.decoding; });
    out.emplace_back("first sound", [](const FirstSound& r) { return std::optional(r.heard); });
    return out;
}

void print_snapshot(const char* label, const std::vector<FirstSound>& runs,
                    const std::function<std::optional<bench::ProcessSnapshot>(const FirstSound&)>& at) {
    const auto field = [&](auto member) {
        return median_of(runs, [&](const FirstSound& r) -> std::optional<double> {
            auto s = at(r);
            if (!s) return std::nullopt;
            return double((*s).*member);
        });
    };
    std::printf("    at %-34s %6.0f page faults, %3.0f files mapped (%5.1f MiB), %5.1f MiB resident\n", label,
                field(&bench::ProcessSnapshot::minor_faults) + field(&bench::ProcessSnapshot::major_faults),
                field(&bench::ProcessSnapshot::mapped_objects), field(&bench::ProcessSnapshot::mapped_file_mb),
                field(&bench::ProcessSnapshot::resident_mb));
}

void print_program(const Program& program) {
    const auto& runs = program.runs;
    const std::vector<double>& totals = program.first_sound_ms;
    std::printf("%s: first sound %.1f ms (min %.1f, max %.1f), peak resident set %.1f MiB\n", program.name.c_str(),
                bench::median(totals), percentile(totals, 0), percentile(totals, 1),
                median_of(runs, [](const FirstSound& r) { return double(r.peak_rss_kb) / 1024.0; }));
    if (runs.empty()) return;
    std::printf("  traced, first sound %.1f ms:\n", median_of(runs, [](const FirstSound& r) { return r.ms; }));
    const auto points = moments(runs.front());
    for (size_t i = 1; i < points.size(); ++i) {
        const auto& from = points[i - 1].second;
        const auto& to = points[i].second;
        const double step = median_of(runs, [&](const FirstSound& r) -> std::optional<double> {
            auto a = from(r), b = to(r);
            if (!a || !b) return std::nullopt;
            return ms_between(*a, *b);
        });
        std::printf("    %-44s %6.1f ms\n", (points[i - 1].first + " -> " + points[i].first).c_str(), step);
    }
    if (runs.front().held_main_to_main_ms) {
        const std::string from = fs::path(runs.front().images[0].path).filename().string();
        const std::string to = fs::path(runs.front().images[1].path).filename().string();
        std::printf("    %-44s %6.1f ms\n", ("the tracer's holds, " + from + " main -> " + to + " main").c_str(),
                    median_of(runs, [](const FirstSound& r) { return r.held_main_to_main_ms; }));
    }
    for (size_t i = 0; i < runs.front().images.size(); ++i) {
        const std::string name = fs::path(runs.front().images[i].path).filename().string();
        print_snapshot((name + " exec").c_str(), runs, [i](const FirstSound& r) -> std::optional<bench::ProcessSnapshot> {
            if (i >= r.images.size()) return std::nullopt;
            return r.images[i].at_exec;
        });
        if (runs.front().images[i].main_at)
            print_snapshot((name + " main").c_str(), runs, [i](const FirstSound& r) -> std::optional<bench::ProcessSnapshot> {
                if (i >= r.images.size() || !r.images[i].main_at) return std::nullopt;
                return r.images[i].at_main;
            });
    }
    print_snapshot("first sound", runs, [](const FirstSound& r) { return std::optional(r.at_sound); });
    for (size_t i = 0; i < program.loader.size(); ++i) {
        const auto& l = program.loader[i];
        const std::string name =
            i < runs.front().images.size() ? fs::path(runs.front().images[i].path).filename().string() : "image";
        std::printf("    loader, %-31s %6ld relocations (%ld from cache), %ld relative, %.2f ms\n", name.c_str(),
                    l.relocations, l.relocations_from_cache, l.relative_relocations, l.startup_ms);
    }
}

int bench_rounds() {
    const char* text = std::getenv("SKIFFDECK_BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 10;
}

void BM_LaunchToFirstSound(benchmark::State& state) {
    if (tone_file().empty()) return state.SkipWithError("sox or flac missing");
    std::string error;
    auto watch = MonitorWatch::open(error);
    if (!watch) return state.SkipWithError(error.c_str());
    const std::string tool = tool_path().string();
    std::vector<Program> programs = {
        {"paplay", {"paplay", tone_file()}},
        {"engine-tool play", {tool, "play", tone_file()}},
    };
    if (std::getenv("DISPLAY")) {
        programs.push_back({"orrisong-skiffdeck FILE", {(build_dir() / "src/orrisong-skiffdeck").string(), tone_file()}, true});
        // Another build of the player (its folder of programs), measured in the same rounds.
        if (const char* other = std::getenv("SKIFFDECK_BENCH_OTHER_PLAYER")) {
            const fs::path launcher = fs::path(other) / "orrisong-skiffdeck";
            (void)bench::main_offset(fs::canonical(fs::path(other) / "orrisong-skiffdeck-player").string());
            programs.push_back({"other orrisong-skiffdeck FILE (" + std::string(other) + ")", {launcher.string(), tone_file()}, true});
        }
    }
    const std::string trivial = (build_dir() / "bench/trivial-program").string();
    (void)bench::main_offset(fs::canonical(build_dir() / "src/orrisong-skiffdeck-player").string());
    std::vector<double> trivial_ms, tool_start_exit_ms;
    const std::string load_before = bench::load_average();
    for (auto _ : state) {
        for (int round = 0; round < bench_rounds(); ++round) {
            for (const bool traced : {false, true}) {
                for (Program& program : programs) {
                    auto run = first_sound(*watch, program.args, program.stop_when_heard, traced, error);
                    if (!run) return state.SkipWithError(error.c_str());
                    if (traced)
                        program.runs.push_back(std::move(*run));
                    else
                        program.first_sound_ms.push_back(run->ms);
                }
            }
            trivial_ms.push_back(start_to_exit_ms({trivial}));
            tool_start_exit_ms.push_back(start_to_exit_ms({tool}));
        }
    }
    const std::string load_after = bench::load_average();
    for (Program& program : programs) program.loader = loader_statistics(*watch, program.args, program.stop_when_heard);
    // The first file's open alone (probe, headers, decoder set-up), in this process: what a launch
    // overlaps with its sound-server connection. Where it does, "stream opened -> decoding" above is
    // a thread's wake-up, not this.
    std::vector<double> open_ms;
    for (int i = 0; i < 10; ++i) {
        const auto from = Clock::now();
        auto opened = skiffdeck::audio::playback_track_opener()(tone_file());
        if (!opened) return state.SkipWithError(("the tone does not open: " + opened.error().message).c_str());
        open_ms.push_back(ms_between(from, Clock::now()));
    }

    std::printf("\nLaunch to first sound, medians of %d interleaved rounds; load average %s before, %s after\n",
                bench_rounds(), load_before.c_str(), load_after.c_str());
    for (const Program& program : programs) print_program(program);
    std::printf("trivial program: start to exit %.1f ms; engine-tool without a command: %.1f ms\n",
                bench::median(trivial_ms), bench::median(tool_start_exit_ms));
    std::printf("the tone's open in this process: %.1f ms the first time, then %.1f ms (median of %zu)\n\n",
                open_ms.front(), bench::median(std::vector<double>(open_ms.begin() + 1, open_ms.end())),
                open_ms.size() - 1);

    const auto first_sound_of = [&](size_t i) { return bench::median(programs[i].first_sound_ms); };
    state.counters["paplay_ms"] = first_sound_of(0);
    state.counters["engine_tool_ms"] = first_sound_of(1);
    state.counters["trivial_exit_ms"] = bench::median(trivial_ms);
    state.counters["first_open_ms"] = open_ms.front();
    state.counters["engine_tool_peak_rss_mb"] =
        median_of(programs[1].runs, [](const FirstSound& r) { return double(r.peak_rss_kb) / 1024.0; });
    if (programs.size() > 2) {
        const double player = first_sound_of(2);
        state.counters["player_ms"] = player;
        state.counters["player_over_paplay"] = player / first_sound_of(0);
        state.counters["player_minus_engine_tool_ms"] = player - first_sound_of(1);
        if (programs.size() > 3) state.counters["other_player_ms"] = first_sound_of(3);
        state.counters["launcher_main_to_player_main_ms"] =
            median_of(programs[2].runs, [](const FirstSound& r) -> std::optional<double> {
                if (r.images.size() < 2 || !r.images[0].main_at || !r.images[1].main_at) return std::nullopt;
                return ms_between(*r.images[0].main_at, *r.images[1].main_at);
            });
        state.counters["launcher_main_to_player_main_less_holds_ms"] =
            median_of(programs[2].runs, [](const FirstSound& r) -> std::optional<double> {
                if (!r.held_main_to_main_ms) return std::nullopt;
                return ms_between(*r.images[0].main_at, *r.images[1].main_at) - *r.held_main_to_main_ms;
            });
    }
}

void BM_PlayFlac(benchmark::State& state) {
    const std::string file = flac_file("music30s.flac", "30 pinknoise sine 440 vol 0.4");
    if (file.empty()) return state.SkipWithError("sox or flac missing");
    for (auto _ : state) {
        auto probe = LaunchProbe::start({tool_path().string(), "play", file});
        if (!probe) return state.SkipWithError("cannot start engine-tool");
        const auto launched = probe->launched_at();
        std::optional<double> at5, at25;
        // The program stops only at its exec, main and exit: served at those moments.
        const auto serve_until = [&](Clock::time_point until) {
            while (Clock::now() < until && !probe->serve(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        serve_until(launched + std::chrono::seconds(5));
        at5 = bench::cpu_seconds(probe->pid());
        serve_until(launched + std::chrono::seconds(25));
        at25 = bench::cpu_seconds(probe->pid());
        probe->serve(true);
        const double wall = std::chrono::duration<double>(Clock::now() - launched).count();
        if (!probe->exited_cleanly()) return state.SkipWithError("engine-tool play failed");
        const double cpu = probe->cpu_seconds();
        state.counters["wall_s"] = wall;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["cpu_ms_per_min"] = 1000.0 * cpu / wall * 60.0;
        if (at5 && at25) state.counters["steady_cpu_pct"] = 100.0 * (*at25 - *at5) / 20.0;
        state.counters["peak_rss_mb"] = double(probe->peak_rss_kb()) / 1024.0;
    }
}

using namespace skiffdeck::audio;

// Waits for StateChanged(`wanted`), skipping other events; false on a failure event or after 5 s.
bool wait_state(Engine& engine, PlaybackState wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        auto event = engine.events().recv_until(deadline);
        if (!event) return false;
        if (event->as<EngineEvent::TrackFailed>() || event->as<EngineEvent::OutputLost>() ||
            event->as<EngineEvent::TrackEnded>())
            return false;
        if (auto* changed = event->as<EngineEvent::StateChanged>(); changed && changed->state == wanted) return true;
    }
}

void BM_PauseLatency(benchmark::State& state) {
    const std::string file = flac_file("music30s.flac", "30 pinknoise sine 440 vol 0.4");
    if (file.empty()) return state.SkipWithError("sox or flac missing");
    EngineStartOptions options;
    options.host = skiffdeck::sys::pulse_audio_host();
    options.opener = playback_track_opener();
    options.show_spectrum = true;  // as the player starts: the analysis runs in the decode loop
    auto engine = start_engine(std::move(options));
    if (!engine) return state.SkipWithError(("audio unavailable: " + engine.error().message).c_str());
    (*engine)->send(EngineCommand::Play{PlayRequest{file, 1, 0, true}});
    if (!wait_state(**engine, PlaybackState::Playing)) return state.SkipWithError("the file did not start");

    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap_us(0, 20000);
    std::vector<double> pause_us, resume_us;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));  // land anywhere in the loop
        auto sent = Clock::now();
        (*engine)->send(EngineCommand::Pause{});
        if (!wait_state(**engine, PlaybackState::Paused)) return state.SkipWithError("no Paused");
        const double paused = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        state.SetIterationTime(paused / 1e6);
        pause_us.push_back(paused);
        sent = Clock::now();
        (*engine)->send(EngineCommand::Resume{});
        if (!wait_state(**engine, PlaybackState::Playing)) return state.SkipWithError("no Playing");
        resume_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    state.counters["pause_p50_us"] = percentile(pause_us, 0.50);
    state.counters["pause_p99_us"] = percentile(pause_us, 0.99);
    state.counters["resume_p50_us"] = percentile(resume_us, 0.50);
    state.counters["resume_p99_us"] = percentile(resume_us, 0.99);
}

void BM_SwitchLatency(benchmark::State& state) {
    const std::string quiet = flac_file("quiet60s.flac", "60 sine 440 vol 0.004");
    const std::string loud = flac_file("loud60s.flac", "60 sine 660 vol 0.5");
    if (quiet.empty() || loud.empty()) return state.SkipWithError("sox or flac missing");
    std::string error;
    auto watch = MonitorWatch::open(error);
    if (!watch) return state.SkipWithError(error.c_str());
    EngineStartOptions options;
    options.host = skiffdeck::sys::pulse_audio_host();
    options.opener = playback_track_opener();
    auto engine = start_engine(std::move(options));
    if (!engine) return state.SkipWithError(("audio unavailable: " + engine.error().message).c_str());
    uint64_t generation = 0;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> gap_ms(300, 600);
    std::vector<double> switch_ms, cut_ms, handed_ms;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            (*engine)->send(EngineCommand::Play{PlayRequest{quiet, ++generation, 0, true}});
            if (!wait_state(**engine, PlaybackState::Playing)) return state.SkipWithError("the quiet track did not start");
            if (!watch->wait_quiet(std::chrono::milliseconds(300), std::chrono::seconds(10)))
                return state.SkipWithError("the monitor does not fall quiet");
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));  // the server's buffer is full
            watch->arm();
            const auto sent = Clock::now();
            auto& shared = *(*engine)->shared();
            const uint32_t cuts = shared.cuts.load();
            (*engine)->send(EngineCommand::Play{PlayRequest{loud, ++generation, 0, true}});
            // The steps on the way, looked at every 100 us: the cut carried out, the new track's
            // first audio handed to the stream.
            std::optional<Clock::time_point> cut_at, handed_at;
            while (!handed_at && Clock::now() - sent < std::chrono::seconds(2)) {
                if (!cut_at && shared.cuts.load() != cuts) cut_at = Clock::now();
                if (cut_at && shared.output_started.load()) handed_at = Clock::now();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (cut_at) cut_ms.push_back(std::chrono::duration<double, std::milli>(*cut_at - sent).count());
            if (handed_at) handed_ms.push_back(std::chrono::duration<double, std::milli>(*handed_at - sent).count());
            const auto heard = watch->first_loud_after(sent, std::chrono::seconds(5));
            if (!heard) return state.SkipWithError("the loud track never reached the sink");
            switch_ms.push_back(std::chrono::duration<double, std::milli>(*heard - sent).count());
        }
    }
    state.counters["switch_ms"] = percentile(switch_ms, 0.5);
    state.counters["switch_p90_ms"] = percentile(switch_ms, 0.9);
    state.counters["switch_max_ms"] = *std::max_element(switch_ms.begin(), switch_ms.end());
    if (!cut_ms.empty()) state.counters["cut_ms"] = percentile(cut_ms, 0.5);
    if (!handed_ms.empty()) state.counters["handed_ms"] = percentile(handed_ms, 0.5);
}

void BM_WriteToMonitor(benchmark::State& state) {
    std::string error;
    auto watch = MonitorWatch::open(error);
    if (!watch) return state.SkipWithError(error.c_str());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kCaptureRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kCaptureRate / 100 * 2 * sizeof(float));  // 10 ms
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    int e = 0;
    pa_simple* out = pa_simple_new(nullptr, "skiffdeck-bench", PA_STREAM_PLAYBACK, nullptr, "floor", &spec, nullptr,
                                   &attr, &e);
    if (!out) return state.SkipWithError(pa_strerror(e));
    std::vector<float> silence(kCaptureRate / 200 * 2, 0.0f), loud(kCaptureRate / 200 * 2, 0.5f);
    std::vector<double> latency_ms;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            // Keep the stream running on silence for a while, so that its buffer is as in steady play.
            for (int i = 0; i < 60; ++i) pa_simple_write(out, silence.data(), silence.size() * sizeof(float), &e);
            if (!watch->wait_quiet(std::chrono::milliseconds(100), std::chrono::seconds(10)))
                return state.SkipWithError("the monitor does not fall quiet");
            watch->arm();
            const auto sent = Clock::now();
            pa_simple_write(out, loud.data(), loud.size() * sizeof(float), &e);
            for (int i = 0; i < 20; ++i) pa_simple_write(out, silence.data(), silence.size() * sizeof(float), &e);
            const auto heard = watch->first_loud_after(sent, std::chrono::seconds(5));
            if (!heard) return state.SkipWithError("the write never reached the sink");
            latency_ms.push_back(std::chrono::duration<double, std::milli>(*heard - sent).count());
        }
    }
    pa_simple_free(out);
    state.counters["write_to_monitor_ms"] = percentile(latency_ms, 0.5);
    state.counters["write_to_monitor_p90_ms"] = percentile(latency_ms, 0.9);
}

void BM_RingThroughput(benchmark::State& state) {
    constexpr size_t kSamplesPerIteration = 10'000'000;
    constexpr size_t kPeriod = 960;  // 10 ms of stereo at 48 kHz
    const size_t max_chunk = size_t(state.range(0));
    for (auto _ : state) {
        auto [producer, consumer] = make_sample_ring();
        std::thread writer([&producer, max_chunk] {
            std::mt19937 random(1);
            std::uniform_int_distribution<size_t> size(1, max_chunk);
            std::vector<float> chunk(max_chunk);
            float next = 0;
            for (size_t written = 0; written < kSamplesPerIteration;) {
                size_t n = std::min({size(random), kSamplesPerIteration - written, producer.writable()});
                if (n == 0) {
                    std::this_thread::yield();
                    continue;
                }
                for (size_t i = 0; i < n; ++i) chunk[i] = next++;
                producer.write(std::span<const float>(chunk.data(), n));
                written += n;
            }
        });
        std::vector<float> period(kPeriod);
        float expected = 0;
        bool in_order = true;
        for (size_t read = 0; read < kSamplesPerIteration;) {
            size_t n = std::min({kPeriod, kSamplesPerIteration - read, consumer.readable()});
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            consumer.read(n, [&](const float* src, size_t count, size_t offset) {
                std::copy(src, src + count, period.begin() + std::ptrdiff_t(offset));
            });
            in_order = in_order && period[0] == expected;  // spot check; the unit test checks every sample
            expected += float(n);
            read += n;
        }
        writer.join();
        if (!in_order) return state.SkipWithError("samples out of order");
        benchmark::DoNotOptimize(period.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamplesPerIteration));
}

BENCHMARK(BM_LaunchToFirstSound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayFlac)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PauseLatency)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_SwitchLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteToMonitor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RingThroughput)->Arg(480)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
