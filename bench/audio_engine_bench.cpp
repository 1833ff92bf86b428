// The audio engine on the sound server of this session: run this program under
// scripts/with-services.sh (a private PulseAudio with a null sink), or on a desktop, where it plays to
// the default output. It records the default sink's monitor itself.
//   BM_FirstSound      first_sound_ms (median of 5 launches, with min and max): from the launch of
//                      `engine-tool play` on a 1 s tone FLAC to the first sample above 1 % of full
//                      scale that the sink's monitor delivers (target: 50 ms at most), and
//                      peak_rss_mb, the largest peak resident set of those runs (target: 15 MiB at
//                      most). The time counts the process start, the device and stream set-up, the
//                      open and first decode, and the server's buffer ahead of the first sound; the
//                      monitor's own delivery adds at most one 5 ms capture period.
//   BM_FirstSoundPaplay the same two figures for `paplay` on the same file: the sound server's own
//                      client, the floor for a process that starts and plays a file.
//   BM_FirstSoundPlayer the same first_sound_ms for the player itself, `orrisong-skiffdeck FILE`
//                      (needs a display; median of 10), closed once it is heard: window, App,
//                      scan and engine start all lie between launch and sound. Compare it with
//                      BM_FirstSoundPaplay of the same run.
//   BM_StartupFloor    start_exit_ms (median of 5) and peak_rss_mb of `engine-tool` run with no
//                      command: the cost of loading its shared libraries alone, which both numbers
//                      above include.
//   BM_TrivialProgram  the same for `true`: what any process start and exit costs on this machine.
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
//                      capture period.
//   BM_WriteToMonitor  the floor under it: a PulseAudio playback stream of 10 ms latency that writes
//                      silence, then a loud block: write_to_monitor_ms, the same median from the
//                      write to its first sample at the monitor.
//   BM_RingThroughput  the sample ring alone: a producer thread writes chunks of random size up to
//                      the argument, this thread reads them back in chunks of a device period;
//                      items_per_second counts samples.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// The path a command runs from: itself when it has a slash, else the first match on PATH.
std::string resolve(const std::string& command) {
    if (command.find('/') != std::string::npos) return command;
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / command;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return command;
}

// A program started with its output thrown away, traced so that its peak resident set can be read
// as it exits: the figure wait4 gives also counts the memory of the process that started it (the
// kernel records the starting process's peak when the child replaces its image), which here is
// this benchmark's own, larger than a small program's.
struct Launched {
    pid_t pid = -1;
};

Launched launch(const std::vector<std::string>& args) {
    const std::string path = resolve(args[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {  // only async-signal-safe calls from here on
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(null_fd);
    if (pid < 0) return {};
    // The child stops as its new image starts; from there on it stops once more as it exits.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return {};
    // A later exec (the player's launch program execs the player) stops it as an event, not with a
    // SIGTRAP that would be handed on and kill it.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    return {pid};
}

// The peak resident set of a live process, from /proc (0 when unreadable).
long peak_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct Ended {
    int status = 0;  // as waitpid gives it
    long peak_rss_kb = 0;
    rusage usage{};  // its processor times (its ru_maxrss counts the starting process too)
};

// Lets a launched program run on past its stops (its exit, a later exec, each signal it is sent,
// which is passed on), until it has ended (true) or, unless `block`, until it runs and has not.
bool serve_launched(const Launched& launched, Ended& ended, bool block) {
    while (true) {
        int status = 0;
        rusage usage{};
        const pid_t got = wait4(launched.pid, &status, block ? 0 : WNOHANG, &usage);
        if (got == 0) return false;
        if (got != launched.pid) return true;
        ended.usage = usage;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            ended.status = status;
            return true;
        }
        if (!WIFSTOPPED(status)) continue;
        int deliver = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            ended.peak_rss_kb = peak_rss_kb(launched.pid);
            deliver = 0;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            deliver = 0;
        }
        ptrace(PTRACE_CONT, launched.pid, nullptr, reinterpret_cast<void*>(intptr_t(deliver)));
    }
}

// Waits for a launched program to end, passing on the signals it is sent.
Ended wait_launched(const Launched& launched) {
    Ended ended;
    serve_launched(launched, ended, true);
    return ended;
}

bool exited_cleanly(const Ended& ended) { return WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0; }

// `engine-tool play FILE`, or `engine-tool` alone (which only prints its usage) when `file` is empty.
Launched launch_play(const std::string& file) {
    if (file.empty()) return launch({tool_path().string()});
    return launch({tool_path().string(), "play", file});
}

// CPU time (user + system, all threads) of a live process, from /proc.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// `runs` launches of `args`, each timed from the launch to the first loud sample at the sink's
// monitor; reports the median, min and max, and the largest peak resident set of the runs. A program
// that does not end by itself once it has played (`stop_when_heard`) is sent SIGTERM when heard.
void measure_first_sound(benchmark::State& state, const std::vector<std::string>& args, int runs = 5,
                         bool stop_when_heard = false) {
    std::string error;
    auto watch = MonitorWatch::open(error);
    if (!watch) return state.SkipWithError(error.c_str());
    std::vector<double> latencies;
    long peak_kb = 0;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            if (!watch->wait_quiet(std::chrono::milliseconds(300), std::chrono::seconds(10)))
                return state.SkipWithError("the monitor does not fall quiet");
            watch->arm();
            const auto launched = Clock::now();
            const Launched child = launch(args);
            if (child.pid < 0) return state.SkipWithError(("cannot start " + args[0]).c_str());
            // The program stops at each signal and exec until this thread lets it go on: serve it
            // while listening.
            Ended ended;
            bool gone = false;
            std::optional<Clock::time_point> loud;
            const auto deadline = launched + std::chrono::seconds(10);
            while (!loud && Clock::now() < deadline) {
                loud = watch->first_loud_after(launched, std::chrono::milliseconds(2));
                if (!loud && !gone) gone = serve_launched(child, ended, false);
            }
            if (stop_when_heard && !gone) kill(child.pid, SIGTERM);
            if (!gone) serve_launched(child, ended, true);
            if (!loud) return state.SkipWithError("no sound reached the sink");
            if (!stop_when_heard && !exited_cleanly(ended)) return state.SkipWithError((args[0] + " failed").c_str());
            latencies.push_back(std::chrono::duration<double, std::milli>(*loud - launched).count());
            peak_kb = std::max(peak_kb, ended.peak_rss_kb);
        }
    }
    state.counters["first_sound_ms"] = percentile(latencies, 0.5);
    state.counters["first_sound_min_ms"] = *std::min_element(latencies.begin(), latencies.end());
    state.counters["first_sound_max_ms"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["peak_rss_mb"] = double(peak_kb) / 1024.0;
}

const std::string& tone_file() {
    static const std::string file = flac_file("tone1s.flac", "1 sine 1000 vol 0.5");
    return file;
}

void BM_FirstSound(benchmark::State& state) {
    if (tone_file().empty()) return state.SkipWithError("sox or flac missing");
    measure_first_sound(state, {tool_path().string(), "play", tone_file()});
}

void BM_FirstSoundPaplay(benchmark::State& state) {
    if (tone_file().empty()) return state.SkipWithError("sox or flac missing");
    measure_first_sound(state, {"paplay", tone_file()});
}

void BM_FirstSoundPlayer(benchmark::State& state) {
    if (tone_file().empty()) return state.SkipWithError("sox or flac missing");
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
    const fs::path player = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src/orrisong-skiffdeck";
    measure_first_sound(state, {player.string(), tone_file()}, 10, true);
}

// Five launches of `args` to their exit: the median wall time and the largest peak resident set.
void measure_start_exit(benchmark::State& state, const std::vector<std::string>& args) {
    std::vector<double> wall_ms;
    long peak_kb = 0;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            const auto launched = Clock::now();
            const Launched child = launch(args);
            if (child.pid < 0) return state.SkipWithError(("cannot start " + args[0]).c_str());
            const Ended ended = wait_launched(child);
            wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - launched).count());
            peak_kb = std::max(peak_kb, ended.peak_rss_kb);
        }
    }
    state.counters["start_exit_ms"] = percentile(wall_ms, 0.5);
    state.counters["peak_rss_mb"] = double(peak_kb) / 1024.0;
}

// The floor under the two above: `engine-tool` started with no command loads every shared library
// the engine links and exits.
void BM_StartupFloor(benchmark::State& state) { measure_start_exit(state, {tool_path().string()}); }

void BM_TrivialProgram(benchmark::State& state) { measure_start_exit(state, {"true"}); }

void BM_PlayFlac(benchmark::State& state) {
    const std::string file = flac_file("music30s.flac", "30 pinknoise sine 440 vol 0.4");
    if (file.empty()) return state.SkipWithError("sox or flac missing");
    for (auto _ : state) {
        const auto launched = Clock::now();
        const Launched child = launch_play(file);
        const pid_t pid = child.pid;
        if (pid < 0) return state.SkipWithError("cannot start engine-tool");
        std::optional<double> at5, at25;
        std::this_thread::sleep_until(launched + std::chrono::seconds(5));
        at5 = cpu_seconds(pid);
        std::this_thread::sleep_until(launched + std::chrono::seconds(25));
        at25 = cpu_seconds(pid);
        const Ended ended = wait_launched(child);
        const rusage& usage = ended.usage;
        const double wall = std::chrono::duration<double>(Clock::now() - launched).count();
        if (!exited_cleanly(ended)) return state.SkipWithError("engine-tool play failed");
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        state.counters["wall_s"] = wall;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["cpu_ms_per_min"] = 1000.0 * cpu / wall * 60.0;
        if (at5 && at25) state.counters["steady_cpu_pct"] = 100.0 * (*at25 - *at5) / 20.0;
        state.counters["peak_rss_mb"] = double(ended.peak_rss_kb) / 1024.0;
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
    std::vector<double> switch_ms;
    for (auto _ : state) {
        for (int run = 0; run < 20; ++run) {
            (*engine)->send(EngineCommand::Play{PlayRequest{quiet, ++generation, 0, true}});
            if (!wait_state(**engine, PlaybackState::Playing)) return state.SkipWithError("the quiet track did not start");
            if (!watch->wait_quiet(std::chrono::milliseconds(300), std::chrono::seconds(10)))
                return state.SkipWithError("the monitor does not fall quiet");
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));  // the server's buffer is full
            watch->arm();
            const auto sent = Clock::now();
            (*engine)->send(EngineCommand::Play{PlayRequest{loud, ++generation, 0, true}});
            const auto heard = watch->first_loud_after(sent, std::chrono::seconds(5));
            if (!heard) return state.SkipWithError("the loud track never reached the sink");
            switch_ms.push_back(std::chrono::duration<double, std::milli>(*heard - sent).count());
        }
    }
    state.counters["switch_ms"] = percentile(switch_ms, 0.5);
    state.counters["switch_p90_ms"] = percentile(switch_ms, 0.9);
    state.counters["switch_max_ms"] = *std::max_element(switch_ms.begin(), switch_ms.end());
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

BENCHMARK(BM_FirstSound)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstSoundPaplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstSoundPlayer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartupFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrivialProgram)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayFlac)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PauseLatency)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_SwitchLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteToMonitor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RingThroughput)->Arg(480)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
