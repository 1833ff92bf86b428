// The whole decode step (read, decode, mix, resample; decode_next as the decoder thread calls it)
// on 30 s files, beside FFmpeg's bare decode of the same file (`ffmpeg -f null`, timed by its own
// -benchmark report) measured in the same run:
//   realtime_x          seconds of source audio per second of work
//   ffmpeg_realtime_x   the same for ffmpeg's bare decode (no mixing, no resampling)
//   vs_ffmpeg           realtime_x / ffmpeg_realtime_x (target: at least 0.5)
//   step_p50_us, step_p99_us, step_max_us   the time of one step
//   allocs_per_step     heap allocations per steady-state step (target: 0); the few there are come
//                       in the first pass through a file, as the lists grow to its largest packet
// BM_DecodeStepStretch runs the same step with the time-stretch stage engaged (speed in hundredths
// with the pitch kept, or a pitch shift in semitones); its realtime_x counts output audio.
#include <benchmark/benchmark.h>

#include "allocation_count.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "playback/stream/decode.h"
#include "playback/stream/playback_stream.h"

namespace {

using namespace orrisong::playback;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 30;
// Steps after an open or a rewind that may still grow the lists (warm-up), not counted as steady.
constexpr uint64_t kWarmUpSteps = 64;

struct BenchFile {
    const char* name;
    const char* make;  // shell command making it from "$src" (44.1 kHz stereo WAV) into "$out"
    uint32_t device_rate;
    uint32_t device_channels;
};

// The files by benchmark argument.
const BenchFile kFiles[] = {
    {"flac44_to_48k.flac", "flac -s -f \"$src\" -o \"$out\"", 48000, 2},
    {"mp3_to_48k.mp3", "lame --quiet -b 192 \"$src\" \"$out\"", 48000, 2},
    {"six_to_stereo.flac",
     "sox -n -r 48000 -b 16 -c 6 \"$out.wav\" synth 30 pinknoise pinknoise sine 300 sine 60 pinknoise pinknoise vol 0.3 "
     "&& flac -s -f \"$out.wav\" -o \"$out\" && rm -f \"$out.wav\"",
     48000, 2},
    {"hires192_to_44k.flac",
     "sox \"$src\" -r 192000 -b 24 \"$out.wav\" && flac -s -f \"$out.wav\" -o \"$out\" && rm -f \"$out.wav\"", 44100, 2},
};

const std::filesystem::path& bench_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "skiffdeck-bench-decode";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// The file for benchmark argument `index`, made once; empty when the tools are missing.
std::string bench_file(size_t index) {
    const std::string src = (bench_dir() / "source.wav").string();
    if (!std::filesystem::exists(src)) {
        const std::string make = "sox -n -r 44100 -b 16 -c 2 \"" + src + "\" synth " + std::to_string(kSeconds) +
                                 " pinknoise sine 440 vol 0.4";
        if (std::system(make.c_str()) != 0) return {};
    }
    const std::string out = (bench_dir() / kFiles[index].name).string();
    if (!std::filesystem::exists(out)) {
        std::string command = std::string("src=\"") + src + "\"; out=\"" + out + "\"; " + kFiles[index].make;
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(out)) return {};
    }
    return out;
}

// ffmpeg's bare decode of `path`: seconds of audio per second of its own decoding time (rtime).
double ffmpeg_realtime_x(const std::string& path) {
    const std::string command = "ffmpeg -nostdin -hide_banner -benchmark -i \"" + path + "\" -f null - 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double rtime = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        if (const char* at = std::strstr(line, "rtime=")) rtime = std::atof(at + 6);
    }
    pclose(pipe);
    return rtime > 0 ? kSeconds / rtime : 0;
}

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

struct StepRun {
    std::vector<double> step_us;
    uint64_t source_frames = 0;
    uint64_t source_rate = 0;
    uint64_t output_frames = 0;
    uint64_t steady_steps = 0;
    uint64_t steady_allocations = 0;
};

// One decode_next per iteration, rewinding at the end of the track (outside the timing).
void run_steps(benchmark::State& state, const std::string& path, const BenchFile& file,
               void (*prepare)(PlaybackStream&), StepRun& run) {
    auto opened = PlaybackStream::open(path);
    if (!opened) {
        state.SkipWithError(opened.error().text().c_str());
        return;
    }
    PlaybackStream& stream = *opened;
    if (prepare) prepare(stream);
    const SpeakerLayout layout = layout_for_channel_count(file.device_channels);
    std::vector<float> out, scratch;
    out.reserve(1 << 16);
    scratch.reserve(1 << 16);
    run.step_us.reserve(1 << 20);
    uint64_t steps_since_start = 0;
    uint64_t frames_at_start = 0;

    for (auto _ : state) {
        out.clear();
        const uint64_t allocations_before = bench_support::heap_allocations.load(std::memory_order_relaxed);
        const auto start = Clock::now();
        auto ended = decode_next(stream, out, scratch, file.device_rate, layout);
        const auto stop = Clock::now();
        const uint64_t allocations = bench_support::heap_allocations.load(std::memory_order_relaxed) - allocations_before;
        if (!ended) {
            state.SkipWithError(ended.error().text().c_str());
            return;
        }
        if (run.step_us.size() < run.step_us.capacity())
            run.step_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        run.output_frames += out.size() / file.device_channels;
        ++steps_since_start;
        if (!*ended && steps_since_start > kWarmUpSteps) {
            ++run.steady_steps;
            run.steady_allocations += allocations;
        }
        if (*ended) {
            state.PauseTiming();
            run.source_frames += stream.decoded_frames - frames_at_start;
            stream.seek(0);
            stream.reset();
            frames_at_start = stream.decoded_frames;
            steps_since_start = 0;
            state.ResumeTiming();
        }
    }
    run.source_frames += stream.decoded_frames - frames_at_start;
    run.source_rate = stream.source_rate;
}

void report_steps(benchmark::State& state, StepRun& run) {
    state.counters["step_p50_us"] = percentile(run.step_us, 0.50);
    state.counters["step_p99_us"] = percentile(run.step_us, 0.99);
    state.counters["step_max_us"] = run.step_us.empty() ? 0 : *std::max_element(run.step_us.begin(), run.step_us.end());
    state.counters["allocs_per_step"] =
        run.steady_steps ? double(run.steady_allocations) / double(run.steady_steps) : 0.0;
}

void BM_DecodeStep(benchmark::State& state) {
    const BenchFile& file = kFiles[state.range(0)];
    const std::string path = bench_file(size_t(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox, flac, lame or ffmpeg missing");
        return;
    }
    state.SetLabel(file.name);
    const double reference = ffmpeg_realtime_x(path);
    StepRun run;
    run_steps(state, path, file, nullptr, run);
    if (run.source_rate == 0) return;
    const auto realtime = benchmark::Counter(double(run.source_frames) / double(run.source_rate),
                                             benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = realtime;
    state.counters["ffmpeg_realtime_x"] = reference;
    report_steps(state, run);
}
BENCHMARK(BM_DecodeStep)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void speed_two(PlaybackStream& s) {
    s.speed = 2.0f;
    s.preserve_pitch = true;
}
void octave_up(PlaybackStream& s) { s.pitch = 12.0f; }

// The step with the time-stretch stage engaged: 0 is speed 2 with the pitch kept, 1 is pitch +12.
void BM_DecodeStepStretch(benchmark::State& state) {
    const BenchFile& file = kFiles[0];
    const std::string path = bench_file(0);
    if (path.empty()) {
        state.SkipWithError("sox or flac missing");
        return;
    }
    state.SetLabel(state.range(0) == 0 ? "speed 2, pitch kept" : "pitch +12");
    StepRun run;
    run_steps(state, path, file, state.range(0) == 0 ? speed_two : octave_up, run);
    state.counters["realtime_x"] =
        benchmark::Counter(double(run.output_frames) / double(file.device_rate), benchmark::Counter::kIsRate);
    report_steps(state, run);
}
BENCHMARK(BM_DecodeStepStretch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// Adds vs_ffmpeg = realtime_x / ffmpeg_realtime_x to each decode-step run before it is printed
// (the rate counters are final by then).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> with_ratio = runs;
        for (Run& run : with_ratio) {
            auto realtime = run.counters.find("realtime_x");
            auto reference = run.counters.find("ffmpeg_realtime_x");
            if (realtime == run.counters.end() || reference == run.counters.end()) continue;
            run.counters["vs_ffmpeg"] =
                reference->second.value > 0 ? realtime->second.value / reference->second.value : 0.0;
        }
        ConsoleReporter::ReportRuns(with_ratio);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
