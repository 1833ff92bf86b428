// The player window's costs under an X server (run under scripts/with-services.sh):
//   - StartToWindow: the player from its launch to its "window ready" line and to its first frame
//     on screen (the shell's DEBUG "first frame shown"), as the lines' own timestamps say, median
//     of 10, each run followed by the trivial C++ program's launch to exit (target: window ready
//     within 80 ms);
//   - HandOff: a second launch, `orrisong-skiffdeck --enqueue FILE`, from launch to exit while a
//     player runs, median of 15 interleaved with the trivial program (target: twice its time at
//     most), then traced for its main and its peak resident set;
//   - PlayerFrame/still and /playing: the GUI thread's CPU time for one frame of the App in the real
//     window (logic, ui, software drawing of what changed, present), with nothing changing between
//     frames and with a playing track's spectrum bars, clock and seek bar moving each frame; beside
//     EmptyFrame, a frame of a program that draws nothing, measured in the same run (the floor);
//   - IdleWakeup: a repaint asked from another thread until the frame runs;
//   - IdlePlayer: the idle player's share of a core and the frames it draws over 5 s (the floor of
//     the three below);
//   - PausedPlayer: the share of a core and the context switches a second of the player paused in
//     a track, window shown, over 10 s (the idle player above is its floor), and whether its
//     stream is corked at the sound server (pactl list sink-inputs);
//   - PlayingCpu/visible and /minimized: the player playing a 60 s FLAC with the spectrum shown: its
//     share of a core (all threads) and the frames it draws a second over 10 s, with its window
//     visible and minimized; beside PaplayCpu, paplay playing the same file in the same run;
//   - SignalClose: SIGTERM to a playing player until it has ended (settings saved), median of 5;
//   - PlayerMemory: the player's resident memory after 20 s of playing a FLAC (VmRSS) and its peak
//     (VmHWM), with update checks on (the check loads the TLS libraries for the rest of the run)
//     and off.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "shell/application.h"
#include "support/launch_probe.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

// A program of the build tree; bench/ and src/ are siblings there.
std::string build_path(const std::string& relative) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/../" + relative;
}

std::string player_path() { return build_path("src/orrisong-skiffdeck"); }

// Starts `argv` with its standard output on a pipe; returns the pid and the pipe's read end.
pid_t spawn_with_pipe(std::vector<std::string> args, int& out_fd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd = fds[0];
    return pid;
}

// Reads lines until one contains each needle; records when each first appeared.
std::vector<double> wait_for_lines(int fd, Clock::time_point start, const std::vector<std::string>& needles) {
    std::vector<double> at(needles.size(), -1.0);
    std::string buffer;
    const auto deadline = start + std::chrono::seconds(20);
    while (Clock::now() < deadline && std::any_of(at.begin(), at.end(), [](double v) { return v < 0; })) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, size_t(n));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (size_t i = 0; i < needles.size(); ++i)
            if (at[i] < 0 && buffer.find(needles[i]) != std::string::npos) at[i] = ms;
    }
    return at;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Launches the player (untraced) and waits up to 20 s for every needle in its output; the instant
// each line says it was written, in ms since the launch (negative when it did not come).
std::vector<double> player_lines_at(const std::vector<std::string>& args, const std::vector<std::string>& needles) {
    auto player = bench::LaunchProbe::start(args, {}, false);
    std::vector<double> at(needles.size(), -1.0);
    if (!player) return at;
    const auto deadline = player->launched_at() + std::chrono::seconds(20);
    const auto all_came = [&] {
        return std::all_of(needles.begin(), needles.end(),
                           [&](const std::string& n) { return player->output().find(n) != std::string::npos; });
    };
    while (Clock::now() < deadline && !player->serve(false) && !all_came())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    player->terminate();
    player->serve(true);
    for (size_t i = 0; i < needles.size(); ++i)
        if (auto when = player->logged_at(needles[i]))
            at[i] = std::chrono::duration<double, std::milli>(*when - player->launched_at()).count();
    return at;
}

// Launch to exit of `args`, untraced.
double start_to_exit_ms(const std::vector<std::string>& args) {
    auto probe = bench::LaunchProbe::start(args, {}, false);
    if (!probe) return -1;
    probe->serve(true);
    return std::chrono::duration<double, std::milli>(Clock::now() - probe->launched_at()).count();
}

std::string trivial_program_path() { return build_path("bench/trivial-program"); }

void BM_StartToWindow(benchmark::State& state) {
    if (!has_display()) {
        state.SkipWithError("needs an X server (scripts/with-services.sh)");
        return;
    }
    setenv("NO_COLOR", "1", 1);
    setenv("SPDLOG_LEVEL", "info,skiffdeck_shell=debug", 1);
    std::vector<double> ready, first_frame, trivial;
    const std::string load_before = bench::load_average();
    for (auto _ : state) {
        for (int run = 0; run < 10; ++run) {
            auto at = player_lines_at({player_path()}, {"window ready", "first frame shown"});
            if (at[0] < 0) return state.SkipWithError("the player did not get ready");
            ready.push_back(at[0]);
            first_frame.push_back(at[1]);
            trivial.push_back(start_to_exit_ms({trivial_program_path()}));
        }
    }
    std::printf("\nplayer start, medians of 10 beside the trivial program; load average %s before, %s after\n",
                load_before.c_str(), bench::load_average().c_str());
    state.counters["window_ready_ms"] = median(ready);
    state.counters["first_frame_ms"] = median(first_frame);
    state.counters["trivial_exit_ms"] = median(trivial);
}
BENCHMARK(BM_StartToWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time of a process in clock ticks (user + system), from /proc.
long long cpu_ticks(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char buffer[2048] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string text(buffer, n);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (fields.size() < 13) return -1;
    return std::stoll(fields[11]) + std::stoll(fields[12]);
}

// The idle player over 5 s: the share of one core it uses and the frames it draws (none expected).
void BM_IdlePlayer(benchmark::State& state) {
    if (!has_display()) {
        state.SkipWithError("needs an X server (scripts/with-services.sh)");
        return;
    }
    setenv("NO_COLOR", "1", 1);
    setenv("SPDLOG_LEVEL", "info,skiffdeck_shell=trace", 1);
    for (auto _ : state) {
        int fd = -1;
        const auto start = Clock::now();
        const pid_t pid = spawn_with_pipe({player_path()}, fd);
        if (pid < 0) {
            state.SkipWithError("player not started");
            return;
        }
        wait_for_lines(fd, start, {"first frame shown"});
        // Let the start-up frames (map, focus) pass, then count.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string drained;
        char chunk[65536];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            if (read(fd, chunk, sizeof chunk) <= 0) break;
        }
        const long long before = cpu_ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long long after = cpu_ticks(pid);
        size_t frames = 0;
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            drained.append(chunk, size_t(n));
        }
        for (size_t at = drained.find("frame drawn"); at != std::string::npos; at = drained.find("frame drawn", at + 1))
            ++frames;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(fd);
        const double ticks_per_second = double(sysconf(_SC_CLK_TCK));
        state.counters["cpu_percent"] = 100.0 * double(after - before) / ticks_per_second / 5.0;
        state.counters["frames"] = double(frames);
    }
}
BENCHMARK(BM_IdlePlayer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time of all the threads of `pid`, in nanoseconds (their schedstat), and their context switches.
std::pair<long long, long long> thread_cpu_ns_and_switches(pid_t pid) {
    long long ns = 0, switches = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(("ls " + dir).c_str(), "r"), pclose);
    char tid[64];
    while (listing && std::fgets(tid, sizeof tid, listing.get())) {
        std::string t(tid);
        while (!t.empty() && (t.back() == '\n')) t.pop_back();
        if (FILE* f = std::fopen((dir + "/" + t + "/schedstat").c_str(), "r")) {
            long long run = 0;
            if (std::fscanf(f, "%lld", &run) == 1) ns += run;
            std::fclose(f);
        }
        if (FILE* f = std::fopen((dir + "/" + t + "/status").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                const std::string l(line);
                if (l.rfind("voluntary_ctxt_switches:", 0) == 0 || l.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    switches += std::atoll(line + l.find(':') + 1);
            }
            std::fclose(f);
        }
    }
    return {ns, switches};
}

// The first line of `command`'s output that contains `needle`, or nothing.
std::string command_line_with(const std::string& command, const std::string& needle) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
    char line[512];
    while (out && std::fgets(line, sizeof line, out.get()))
        if (std::string(line).find(needle) != std::string::npos) return line;
    return {};
}

void BM_PausedPlayer(benchmark::State& state) {
    if (!has_display()) {
        state.SkipWithError("needs an X server (scripts/with-services.sh)");
        return;
    }
    const std::string tone = "/tmp/skiffdeck-paused-bench.flac";
    if (std::system(("sox -n -r 44100 -c 2 -b 16 " + tone + " synth 60 sine 440 vol 0.3").c_str()) != 0) {
        state.SkipWithError("sox did not make the tone");
        return;
    }
    setenv("NO_COLOR", "1", 1);
    setenv("SPDLOG_LEVEL", "info,skiffdeck_shell=debug", 1);
    for (auto _ : state) {
        int fd = -1;
        const auto start = Clock::now();
        const pid_t pid = spawn_with_pipe({player_path(), tone}, fd);
        if (pid < 0) {
            state.SkipWithError("player not started");
            return;
        }
        wait_for_lines(fd, start, {"first frame shown"});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Space pauses, as a listener would.
        (void)std::system("xdotool search --sync --name '^Orrisong Skiffdeck$' windowactivate --sync key space >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        char chunk[65536];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || read(fd, chunk, sizeof chunk) <= 0) break;
        }
        const auto [cpu_before, switches_before] = thread_cpu_ns_and_switches(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const auto [cpu_after, switches_after] = thread_cpu_ns_and_switches(pid);
        const std::string corked = command_line_with("pactl list sink-inputs", "Corked:");
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(fd);
        state.counters["cpu_percent"] = 100.0 * double(cpu_after - cpu_before) / 1e9 / 10.0;
        state.counters["switches_per_s"] = double(switches_after - switches_before) / 10.0;
        state.counters["corked"] = corked.find("yes") != std::string::npos ? 1 : 0;
    }
    std::remove(tone.c_str());
}
BENCHMARK(BM_PausedPlayer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 60 s FLAC of pink noise and a tone, made once by sox and flac.
std::string music_file() {
    const std::string dir = "/tmp/skiffdeck-bench-window";
    const std::string flac = dir + "/music60s.flac";
    if (access(flac.c_str(), R_OK) != 0 &&
        std::system(("mkdir -p " + dir + " && sox -n -r 44100 -b 16 -c 2 " + dir +
                     "/music60s.wav synth 60 pinknoise sine 440 vol 0.4 && flac -s -f " + dir + "/music60s.wav -o " +
                     flac).c_str()) != 0)
        return {};
    return flac;
}

// A settings folder of its own with update checks off; returns the XDG_CONFIG_HOME to use.
std::string quiet_config() {
    const std::string home = "/tmp/skiffdeck-bench-window/config";
    std::system(("rm -rf " + home + " && mkdir -p " + home + "/orrisong-skiffdeck && echo '{\"check_updates\": false}' > " +
                 home + "/orrisong-skiffdeck/settings.json").c_str());
    return home;
}

// Lines of the output that appeared within `seconds`, after draining what came before.
size_t count_lines_during(int fd, double seconds, const std::string& needle, pid_t pid, long long* ticks) {
    char chunk[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || read(fd, chunk, sizeof chunk) <= 0) break;
    }
    const long long before = cpu_ticks(pid);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::string seen;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (poll(&p, 1, std::max(left, 0)) <= 0) continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, size_t(n));
    }
    *ticks = cpu_ticks(pid) - before;
    size_t count = 0;
    for (size_t at = seen.find(needle); at != std::string::npos; at = seen.find(needle, at + 1)) ++count;
    return count;
}

// The playing player's share of a core over 10 s, with its window visible (/0) or minimized (/1),
// and the frames it draws a second meanwhile.
void BM_PlayingCpu(benchmark::State& state) {
    if (!has_display()) return state.SkipWithError("needs an X server (scripts/with-services.sh)");
    const std::string music = music_file();
    if (music.empty()) return state.SkipWithError("sox or flac missing");
    const bool minimized = state.range(0) == 1;
    state.SetLabel(minimized ? "minimized" : "visible");
    setenv("NO_COLOR", "1", 1);
    setenv("SPDLOG_LEVEL", "info,skiffdeck_shell=trace", 1);
    setenv("XDG_CONFIG_HOME", quiet_config().c_str(), 1);
    for (auto _ : state) {
        int fd = -1;
        const auto start = Clock::now();
        const pid_t pid = spawn_with_pipe({player_path(), music}, fd);
        if (pid < 0) return state.SkipWithError("player not started");
        wait_for_lines(fd, start, {"first frame shown"});
        std::this_thread::sleep_for(std::chrono::seconds(2));  // playing, the start-up frames over
        if (minimized) std::system("xdotool search --name '^Orrisong Skiffdeck$' windowminimize --sync >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long long ticks = 0;
        const size_t frames = count_lines_during(fd, 10.0, "frame drawn", pid, &ticks);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(fd);
        state.counters["cpu_percent"] = 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / 10.0;
        state.counters["frames_per_s"] = double(frames) / 10.0;
    }
    unsetenv("XDG_CONFIG_HOME");
}
BENCHMARK(BM_PlayingCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the figures above: paplay playing the same file through the same sound server.
void BM_PaplayCpu(benchmark::State& state) {
    const std::string music = music_file();
    if (music.empty()) return state.SkipWithError("sox or flac missing");
    for (auto _ : state) {
        int fd = -1;
        const pid_t pid = spawn_with_pipe({"/usr/bin/paplay", music}, fd);
        if (pid < 0) return state.SkipWithError("paplay not started");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        long long ticks = 0;
        count_lines_during(fd, 10.0, "\n", pid, &ticks);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(fd);
        state.counters["cpu_percent"] = 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / 10.0;
    }
}
BENCHMARK(BM_PaplayCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// SIGTERM to a playing player until it has ended, as a window close does (settings saved): median
// and slowest of 5.
void BM_SignalClose(benchmark::State& state) {
    if (!has_display()) return state.SkipWithError("needs an X server (scripts/with-services.sh)");
    const std::string music = music_file();
    if (music.empty()) return state.SkipWithError("sox or flac missing");
    setenv("NO_COLOR", "1", 1);
    setenv("SPDLOG_LEVEL", "info,skiffdeck_shell=debug", 1);
    setenv("XDG_CONFIG_HOME", quiet_config().c_str(), 1);
    for (auto _ : state) {
        std::vector<double> closes;
        for (int run = 0; run < 5; ++run) {
            int fd = -1;
            const auto start = Clock::now();
            const pid_t pid = spawn_with_pipe({player_path(), music}, fd);
            if (pid < 0) return state.SkipWithError("player not started");
            wait_for_lines(fd, start, {"first frame shown"});
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const auto asked = Clock::now();
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            closes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            close(fd);
        }
        state.counters["close_ms"] = median(closes);
        state.counters["slowest_ms"] = *std::max_element(closes.begin(), closes.end());
    }
    unsetenv("XDG_CONFIG_HOME");
}
BENCHMARK(BM_SignalClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A kB figure of /proc/<pid>/status ("VmRSS", "VmHWM"); -1 when unreadable.
long status_kb(pid_t pid, const std::string& key) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    long value = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(key + ":", 0) == 0) value = std::atol(line + key.size() + 1);
    std::fclose(f);
    return value;
}

void BM_PlayerMemory(benchmark::State& state) {
    if (!has_display()) {
        state.SkipWithError("needs an X server (scripts/with-services.sh)");
        return;
    }
    const std::string dir = "/tmp/skiffdeck-bench-memory";
    const std::string flac = dir + "/music30s.flac";
    if (access(flac.c_str(), R_OK) != 0 &&
        std::system(("mkdir -p " + dir + " && sox -n -r 44100 -b 16 -c 2 " + dir +
                     "/music30s.wav synth 30 pinknoise sine 440 vol 0.4 && flac -s -f " + dir +
                     "/music30s.wav -o " + flac).c_str()) != 0) {
        state.SkipWithError("sox or flac missing");
        return;
    }
    setenv("NO_COLOR", "1", 1);
    unsetenv("SPDLOG_LEVEL");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_config = config ? config : "";
    for (auto _ : state) {
        for (const bool checks : {true, false}) {
            const std::string home = dir + (checks ? "/config-checks-on" : "/config-checks-off");
            std::system(("rm -rf " + home + " && mkdir -p " + home + "/orrisong-skiffdeck").c_str());
            if (!checks)
                std::system(("echo '{\"check_updates\": false}' > " + home + "/orrisong-skiffdeck/settings.json").c_str());
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            int fd = -1;
            const pid_t pid = spawn_with_pipe({player_path(), flac}, fd);
            if (pid < 0) return state.SkipWithError("player not started");
            std::this_thread::sleep_for(std::chrono::seconds(20));
            const std::string suffix = checks ? "_checks_on" : "_checks_off";
            state.counters["rss_mb" + suffix] = double(status_kb(pid, "VmRSS")) / 1024.0;
            state.counters["peak_mb" + suffix] = double(status_kb(pid, "VmHWM")) / 1024.0;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            close(fd);
        }
    }
    if (config)
        setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
BENCHMARK(BM_PlayerMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second launch handing a file to the running player, from launch to exit, interleaved with the
// trivial program; then traced launches for the hand-off's steps and its peak resident set.
void BM_HandOff(benchmark::State& state) {
    if (!has_display()) {
        state.SkipWithError("needs an X server (scripts/with-services.sh)");
        return;
    }
    setenv("NO_COLOR", "1", 1);
    unsetenv("SPDLOG_LEVEL");
    int fd = -1;
    const pid_t player = spawn_with_pipe({player_path()}, fd);
    if (player < 0 || wait_for_lines(fd, Clock::now(), {"window ready"})[0] < 0) {
        state.SkipWithError("the player did not start");
        return;
    }
    // The file need not exist: the running player only reports it.
    const std::vector<std::string> hand_off = {player_path(), "--enqueue", "/nonexistent/x.flac"};
    std::vector<double> hand_off_ms, trivial_ms, main_ms, main_to_exit_ms, peak_kb;
    const std::string load_before = bench::load_average();
    for (auto _ : state) {
        for (int run = 0; run < 15; ++run) {
            hand_off_ms.push_back(start_to_exit_ms(hand_off));
            trivial_ms.push_back(start_to_exit_ms({trivial_program_path()}));
        }
        for (int run = 0; run < 5; ++run) {
            auto traced = bench::LaunchProbe::start(hand_off);
            if (!traced) return state.SkipWithError("cannot start the hand-off");
            traced->serve(true);
            const auto& images = traced->images();
            if (images.size() != 1 || !images[0].main_at) return state.SkipWithError("the hand-off became a player");
            const auto ended = Clock::now();
            main_ms.push_back(std::chrono::duration<double, std::milli>(*images[0].main_at - traced->launched_at()).count());
            main_to_exit_ms.push_back(std::chrono::duration<double, std::milli>(ended - *images[0].main_at).count());
            peak_kb.push_back(double(traced->peak_rss_kb()));
        }
    }
    std::printf("\nhand-off, medians of 15 beside the trivial program; load average %s before, %s after\n"
                "  traced: launch -> main %.1f ms, main -> exit %.1f ms\n",
                load_before.c_str(), bench::load_average().c_str(), median(main_ms), median(main_to_exit_ms));
    state.counters["hand_off_ms"] = median(hand_off_ms);
    state.counters["trivial_cpp_ms"] = median(trivial_ms);
    state.counters["hand_off_over_trivial"] = median(hand_off_ms) / median(trivial_ms);
    state.counters["hand_off_peak_kb"] = median(peak_kb);
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    close(fd);
}
BENCHMARK(BM_HandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the App in the real window; `measure` gets the context in each frame's logic and says
// whether to go on.
class BenchApp final : public skiffdeck::shell::Application {
public:
    explicit BenchApp(std::unique_ptr<skiffdeck::App> app, std::function<bool(skiffdeck::shell::UiContext&)> step,
                      std::function<void(skiffdeck::App&)> before_ui = {})
        : app_(std::move(app)), step_(std::move(step)), before_ui_(std::move(before_ui)) {}
    void logic(skiffdeck::shell::UiContext& ctx) override {
        app_->logic(ctx);
        if (!step_(ctx)) ctx.send_viewport_cmd(skiffdeck::shell::command::Close{});
    }
    void ui(skiffdeck::shell::UiContext& ctx) override {
        if (before_ui_) before_ui_(*app_);
        app_->ui(ctx);
    }
    std::array<float, 4> clear_color() const override { return app_->clear_color(); }

private:
    std::unique_ptr<skiffdeck::App> app_;
    std::function<bool(skiffdeck::shell::UiContext&)> step_;
    std::function<void(skiffdeck::App&)> before_ui_;
};

skiffdeck::shell::WindowOptions bench_options() {
    skiffdeck::shell::WindowOptions options;
    options.viewport.title = "window bench";
    options.viewport.inner_size = ImVec2(420, 154);
    options.viewport.decorations = false;
    return options;
}

skiffdeck::AppServices quiet_services() {
    skiffdeck::AppServices s = skiffdeck::default_app_services();
    s.spawn_thread = [](orrisong::ThreadGroup&, std::string, std::function<void()>) -> orrisong::Status { return {}; };
    return s;
}

void run_app(const std::function<bool(skiffdeck::shell::UiContext&)>& step,
             const std::function<void(skiffdeck::App&)>& before_ui = {}) {
    skiffdeck::Settings settings;
    settings.check_updates = false;
    auto result = skiffdeck::shell::run_window("window bench", bench_options(),
                                               [&](skiffdeck::shell::CreationContext& creation) {
                                                   auto app = skiffdeck::App::create(
                                                       creation.ui, skiffdeck::LaunchValues{settings, {}, false, false},
                                                       quiet_services());
                                                   return std::make_unique<BenchApp>(std::move(app), step, before_ui);
                                               });
    (void)result;
}

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Frames asked for one after the other; the GUI thread's CPU time per frame after the first 20.
template <class RunFrames>
double cpu_per_frame_us(RunFrames run_frames) {
    constexpr int kFrames = 300;
    int frames = 0;
    double first = 0, per_frame = 0;
    run_frames([&](skiffdeck::shell::UiContext& ctx) {
        if (frames == 20) first = thread_cpu_us();  // after the window has settled
        if (++frames < kFrames) {
            ctx.request_repaint();
            return true;
        }
        per_frame = (thread_cpu_us() - first) / (kFrames - 21);
        return false;
    });
    return per_frame;
}

// A program that draws nothing: the shell's own frame.
class EmptyApp final : public skiffdeck::shell::Application {
public:
    explicit EmptyApp(std::function<bool(skiffdeck::shell::UiContext&)> step) : step_(std::move(step)) {}
    void logic(skiffdeck::shell::UiContext& ctx) override {
        if (!step_(ctx)) ctx.send_viewport_cmd(skiffdeck::shell::command::Close{});
    }
    void ui(skiffdeck::shell::UiContext&) override {}

private:
    std::function<bool(skiffdeck::shell::UiContext&)> step_;
};

void BM_EmptyFrame(benchmark::State& state) {
    if (!has_display()) return state.SkipWithError("needs an X server (scripts/with-services.sh)");
    for (auto _ : state) {
        state.counters["frame_cpu_us"] = cpu_per_frame_us([](const auto& step) {
            (void)skiffdeck::shell::run_window("window bench", bench_options(),
                                               [&](skiffdeck::shell::CreationContext&) { return std::make_unique<EmptyApp>(step); });
        });
    }
}
BENCHMARK(BM_EmptyFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// /0: nothing changes between frames (a paused track); /1: a playing track's spectrum bars move in
// every frame, its seek bar by a fraction of a point in every frame and its clock every 30th, as
// when playing (33 ms a frame).
void BM_PlayerFrame(benchmark::State& state) {
    if (!has_display()) return state.SkipWithError("needs an X server (scripts/with-services.sh)");
    const bool playing = state.range(0) == 1;
    state.SetLabel(playing ? "playing" : "still");
    for (auto _ : state) {
        int frame = 0;
        uint32_t seed = 1;
        state.counters["frame_cpu_us"] = cpu_per_frame_us([&](const auto& step) {
            run_app(step, [&](skiffdeck::App& app) {
                ++frame;
                if (app.queue.empty()) {
                    const uint64_t id = app.queue.append("/music/artist/album/A track with a title.flac");
                    app.queue.set_meta(id, skiffdeck::library::TrackMeta{.duration_ms = 245'000, .title = "A track with a title",
                                                                         .artist = "An artist", .album = "An album",
                                                                         .format = "FLAC", .sample_rate = 44'100,
                                                                         .bits_per_sample = 16});
                    app.queue.set_current(0);
                    app.track.duration_ms = 245'000;
                    app.state = skiffdeck::audio::PlaybackState::Paused;
                }
                if (!playing) return;
                for (float& bar : app.spectrum_shown) {
                    seed = seed * 1664525u + 1013904223u;
                    bar = float(seed >> 8) / float(1u << 24);
                }
                app.pending_start_ms = uint64_t(frame) * 33;
                app.state = skiffdeck::audio::PlaybackState::Loading;  // shows pending_start_ms as the position
                app.opened_generation = app.play_generation + 1;
            });
        });
    }
}
BENCHMARK(BM_PlayerFrame)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleWakeup(benchmark::State& state) {
    if (!has_display()) {
        state.SkipWithError("needs an X server (scripts/with-services.sh)");
        return;
    }
    for (auto _ : state) {
        std::vector<double> wakeups;
        std::atomic<Clock::time_point> asked{};
        std::atomic<int> frames{0};
        std::thread waker_thread;
        run_app([&](skiffdeck::shell::UiContext& ctx) {
            const auto now = Clock::now();
            if (asked.load() != Clock::time_point{}) {
                wakeups.push_back(std::chrono::duration<double, std::micro>(now - asked.load()).count());
                asked = Clock::time_point{};
            }
            if (++frames == 1) {
                waker_thread = std::thread([&, waker = ctx.waker()] {
                    for (int i = 0; i < 100; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        while (asked.load() != Clock::time_point{}) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        asked = Clock::now();
                        waker.request_repaint();
                    }
                });
            }
            return wakeups.size() < 100;
        });
        if (waker_thread.joinable()) waker_thread.join();
        state.counters["wakeup_us"] = median(wakeups);
    }
}
BENCHMARK(BM_IdleWakeup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
