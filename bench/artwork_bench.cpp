// Cover decoding: a 3000 x 3000 JPEG and a 6000 x 4000 PNG (made by ffmpeg from its test pattern with
// grain, so that they compress like photographs), decoded and reduced to 1024 pixels a side.
//   BM_DecodeCover        decode_image in this process: wall time per picture.
//   BM_DecodeCoverMemory  one decode_image in a forked child: its peak_rss_mb, and added_mb = the
//                         peak less the RSS at the fork, what the decode itself took.
//   BM_FfmpegFloor        the same picture decoded and scaled with the area filter by ffmpeg in the
//                         same run: wall time and peak_rss_mb of a tool built for the job.
//   BM_TrivialFloor       /bin/true started and waited for: what any child process costs here.
// The child programs run under /usr/bin/time, whose own report of their peak does not count the
// memory of this process (a child's ru_maxrss includes what its parent held when it was started).
// The memory benchmarks run first, before the in-process decodes raise this process's RSS.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "library/cover_decode.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Pictures {
    fs::path dir;
    fs::path jpeg, png;
    std::string jpeg_bytes, png_bytes;
    bool ok = false;

    ~Pictures() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

const Pictures& pictures() {
    static Pictures p = [] {
        Pictures p;
        p.dir = fs::temp_directory_path() / ("skiffdeck-bench-artwork-" + std::to_string(::getpid()));
        fs::create_directories(p.dir);
        p.jpeg = p.dir / "cover.jpg";
        p.png = p.dir / "cover.png";
        const std::string make =
            "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=3000x3000 -vf noise=alls=12:allf=t -frames:v 1 -q:v 3 " +
            p.jpeg.string() + " && ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=6000x4000 -vf noise=alls=12:allf=t "
            "-frames:v 1 " + p.png.string();
        if (std::system(make.c_str()) != 0) return p;
        auto jpeg = orrisong::read_regular_file(p.jpeg, skiffdeck::library::kMaxCoverBytes);
        auto png = orrisong::read_regular_file(p.png, skiffdeck::library::kMaxCoverBytes);
        if (!jpeg || !png) return p;
        p.jpeg_bytes = std::move(*jpeg);
        p.png_bytes = std::move(*png);
        p.ok = true;
        return p;
    }();
    return p;
}

const std::string& bytes_for(int which) { return which == 0 ? pictures().jpeg_bytes : pictures().png_bytes; }
const fs::path& path_for(int which) { return which == 0 ? pictures().jpeg : pictures().png; }

bool decode(const std::string& bytes) {
    auto image = skiffdeck::library::decode_image(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return image && image->width == 1024;
}

long current_rss_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Waits for the child and returns its peak RSS in kB, or -1 when it failed.
long wait_peak_kb(pid_t child) {
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "jpeg 3000x3000" : "png 6000x4000"); }

void BM_DecodeCover(benchmark::State& state) {
    if (!pictures().ok) return state.SkipWithError("ffmpeg could not make the pictures");
    const std::string& bytes = bytes_for(int(state.range(0)));
    for (auto _ : state)
        if (!decode(bytes)) return state.SkipWithError("the picture did not decode");
    label(state);
}

void BM_DecodeCoverMemory(benchmark::State& state) {
    if (!pictures().ok) return state.SkipWithError("ffmpeg could not make the pictures");
    const std::string& bytes = bytes_for(int(state.range(0)));
    double peak_mb = 0, added_mb = 0;
    for (auto _ : state) {
        const long baseline_kb = current_rss_kb();
        const auto started = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(decode(bytes) ? 0 : 1);
        const long peak_kb = wait_peak_kb(child);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        if (peak_kb < 0) return state.SkipWithError("the picture did not decode");
        peak_mb = double(peak_kb) / 1024.0;
        added_mb = double(peak_kb - baseline_kb) / 1024.0;
    }
    state.counters["peak_rss_mb"] = peak_mb;
    state.counters["added_mb"] = added_mb;
    label(state);
}

void measure_child(benchmark::State& state, const std::vector<std::string>& program) {
    const std::string report = (pictures().dir / "time.txt").string();
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report};
    args.insert(args.end(), program.begin(), program.end());
    double peak_mb = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        const pid_t child = spawn(args);
        if (child < 0) return state.SkipWithError("the program did not start");
        const long done = wait_peak_kb(child);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        if (done < 0) return state.SkipWithError("the program failed");
        std::ifstream in(report);
        long peak_kb = 0;
        in >> peak_kb;
        peak_mb = double(peak_kb) / 1024.0;
    }
    state.counters["peak_rss_mb"] = peak_mb;
}

void BM_FfmpegFloor(benchmark::State& state) {
    if (!pictures().ok) return state.SkipWithError("ffmpeg could not make the pictures");
    measure_child(state, {"ffmpeg", "-v", "error", "-nostdin", "-i", path_for(int(state.range(0))).string(), "-vf",
                          "scale=1024:1024:force_original_aspect_ratio=decrease:flags=area", "-pix_fmt", "rgba",
                          "-f", "null", "-"});
    label(state);
}

void BM_TrivialFloor(benchmark::State& state) {
    if (!pictures().ok) return state.SkipWithError("ffmpeg could not make the pictures");
    measure_child(state, {"/bin/true"});
}

}  // namespace

BENCHMARK(BM_DecodeCoverMemory)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegFloor)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrivialFloor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCover)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
