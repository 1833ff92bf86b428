// Speed of time stretching at 48 kHz stereo: the whole playback stage (stretcher and limiter, fed
// one decode step of 1152 frames at a time) and the spectral library alone (block 3840, interval 960,
// as the stage configures it, calls of 1024 input frames). Each reports its real-time factor
// (seconds of output audio per second of work, `realtime_x`) and its worst single call.
// Target for the stage: at least 20x real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "playback/stretch/stretch_stage.h"
#include "stretch_dsp.h"

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kChannels = 2;
constexpr size_t kChunk = 1024;

std::vector<float> music_like(size_t frames) {
    std::vector<float> out(frames * kChannels);
    for (size_t f = 0; f < frames; ++f) {
        const double t = double(f) / kRate;
        const double v = 0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) + 0.2 * std::sin(2 * std::numbers::pi * 554.4 * t) +
                         0.1 * std::sin(2 * std::numbers::pi * 1318.5 * t * (1.0 + 0.01 * std::sin(3.0 * t)));
        out[f * 2] = static_cast<float>(v);
        out[f * 2 + 1] = static_cast<float>(0.8 * v);
    }
    return out;
}

void BM_StretchProcess(benchmark::State& state) {
    const double ratio = double(state.range(0)) / 100.0;  // input frames per output frame
    stretch_instance* s = stretch_create(kChannels, 3840, 960);
    const auto input = music_like(48000 * 10);
    const size_t frames = input.size() / kChannels;
    std::vector<float> output(size_t(double(kChunk) / ratio + 2) * kChannels);
    stretch_seek(s, input.data(), static_cast<int32_t>(stretch_input_latency(s)), ratio);

    size_t pos = 0, processed = 0, requested = 0, audio_frames = 0;
    double worst_us = 0.0;
    for (auto _ : state) {
        if (pos + kChunk > frames) pos = 0;
        processed += kChunk;
        const auto target = static_cast<size_t>(std::llround(double(processed) / ratio));
        const size_t want = target - requested;
        requested = target;
        const auto start = std::chrono::steady_clock::now();
        stretch_process(s, input.data() + pos * kChannels, kChunk, output.data(), static_cast<int32_t>(want));
        const auto stop = std::chrono::steady_clock::now();
        worst_us = std::max(worst_us, std::chrono::duration<double, std::micro>(stop - start).count());
        benchmark::DoNotOptimize(output.data());
        pos += kChunk;
        audio_frames += want;
    }
    stretch_destroy(s);
    // Real time is measured on the output, the audio the listener hears.
    state.counters["realtime_x"] = benchmark::Counter(double(audio_frames) / kRate, benchmark::Counter::kIsRate);
    state.counters["worst_call_us"] = worst_us;
}
// Ratios are given in hundredths of the speed, with the pitch preserved.
void BM_StretchStage(benchmark::State& state) {
    using namespace orrisong::playback;
    StretchStageInput in;
    in.speed = float(state.range(0)) / 100.0f;
    in.preserve_pitch = true;
    in.source_rate = in.effective_rate = in.output_rate = 48000;
    in.output_channels = kChannels;
    StretchStageState stage;
    const auto input = music_like(48000 * 10);
    constexpr size_t kStep = 1152;
    std::vector<float> out;
    out.reserve(1 << 20);
    size_t pos = 0, audio_frames = 0;
    double worst_us = 0.0;
    for (auto _ : state) {
        if ((pos + kStep) * kChannels > input.size()) pos = 0;
        out.assign(input.begin() + pos * kChannels, input.begin() + (pos + kStep) * kChannels);
        const auto start = std::chrono::steady_clock::now();
        auto status = run_stretch_stage(in, stage, out, 0);
        const auto stop = std::chrono::steady_clock::now();
        if (!status) state.SkipWithError(status.error().text().c_str());
        worst_us = std::max(worst_us, std::chrono::duration<double, std::micro>(stop - start).count());
        audio_frames += out.size() / kChannels;
        pos += kStep;
    }
    state.counters["realtime_x"] = benchmark::Counter(double(audio_frames) / kRate, benchmark::Counter::kIsRate);
    state.counters["worst_call_us"] = worst_us;
}
BENCHMARK(BM_StretchStage)->Arg(50)->Arg(80)->Arg(125)->Arg(200)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_StretchProcess)->Arg(50)->Arg(80)->Arg(125)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
