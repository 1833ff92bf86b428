// The resampler beside libsoxr at its very-high-quality setting, in the same run on the same
// signal: a stereo 1 kHz sine at -6 dBFS, fed in calls of 4096 frames.
//   time_per_out_frame  time per output frame (SI suffix: "20n" is 20 ns)
//   thd_n_db            THD+N of channel 0 over the interior of 2 s of converted signal
//   allocs_per_call     heap allocations per call once running (ours only; must be 0)
#include <benchmark/benchmark.h>

#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#if __has_include(<soxr.h>)
#include <soxr.h>
#define HAVE_SOXR 1
#endif

#include "../tests/support/sine_fit.h"
#include "playback/resampler/resampler.h"

namespace {

using orrisong::playback::Resampler;

constexpr size_t kChannels = 2;
constexpr size_t kCallFrames = 4096;
constexpr double kAmplitude = 0.5;
constexpr double kToneHz = 1000;

std::vector<float> stereo_sine(uint32_t rate, size_t frames) {
    return test_support::interleaved_tones({{kToneHz, kAmplitude}, {kToneHz, kAmplitude}}, rate, frames);
}

// THD+N of channel 0 over the middle 80% of `out`.
double thd_n_db(const std::vector<float>& out, uint32_t rate) {
    const size_t frames = out.size() / kChannels;
    return test_support::fit_sine(out, kChannels, 0, kToneHz, rate, frames / 10, frames - frames / 10).thd_plus_n_db;
}

void report(benchmark::State& state, uint64_t out_frames, double thd) {
    state.counters["time_per_out_frame"] =
        benchmark::Counter(static_cast<double>(out_frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["thd_n_db"] = thd;
}

void BM_Ours(benchmark::State& state) {
    const auto in_rate = static_cast<uint32_t>(state.range(0));
    const auto out_rate = static_cast<uint32_t>(state.range(1));

    // Quality: 2 s through a fresh resampler, drained, start-up dropped.
    double thd = 0;
    {
        auto created = Resampler::create(in_rate, out_rate, kChannels);
        std::optional<Resampler> r = std::move(*created);
        std::vector<float> out;
        (void)Resampler::process(r, stereo_sine(in_rate, 2 * in_rate), out);
        (void)Resampler::drain(r, out);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(Resampler::delay_samples(r)));
        thd = thd_n_db(out, out_rate);
    }

    auto created = Resampler::create(in_rate, out_rate, kChannels);
    std::optional<Resampler> r = std::move(*created);
    const std::vector<float> call = stereo_sine(in_rate, kCallFrames);
    std::vector<float> out;
    out.reserve(kChannels * (kCallFrames * out_rate / in_rate + 4096));
    uint64_t out_frames = 0;
    uint64_t calls = 0;
    uint64_t allocations_before = 0;
    for (auto _ : state) {
        if (calls == 1) allocations_before = bench_support::heap_allocations.load();  // the first call warms up
        out.clear();
        (void)Resampler::process(r, call, out);
        out_frames += out.size() / kChannels;
        ++calls;
        benchmark::DoNotOptimize(out.data());
    }
    const uint64_t allocations = bench_support::heap_allocations.load() - allocations_before;
    report(state, out_frames, thd);
    state.counters["allocs_per_call"] = calls > 1 ? static_cast<double>(allocations) / static_cast<double>(calls - 1) : 0.0;
}
// Creating the resampler lies on the way to a track's first sound: the filter design and the
// transform plans for the rate pair.
void BM_Create(benchmark::State& state) {
    const auto in_rate = static_cast<uint32_t>(state.range(0));
    const auto out_rate = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        auto created = Resampler::create(in_rate, out_rate, kChannels);
        benchmark::DoNotOptimize(created);
    }
}
BENCHMARK(BM_Create)->ArgNames({"in", "out"})->Args({44100, 48000})->Args({96000, 44100})->Args({48000, 44100})->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Ours)->ArgNames({"in", "out"})->Args({44100, 48000})->Args({96000, 44100})->Unit(benchmark::kMicrosecond);

#ifdef HAVE_SOXR
struct Soxr {
    soxr_t handle = nullptr;
    Soxr(uint32_t in_rate, uint32_t out_rate) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        handle = soxr_create(in_rate, out_rate, kChannels, &error, &io, &quality, &runtime);
    }
    ~Soxr() { soxr_delete(handle); }
    // Converts all of `in` (nullptr: flush) and appends to `out`.
    void process(const float* in, size_t frames, std::vector<float>& out, size_t room) {
        const size_t start = out.size();
        out.resize(start + room * kChannels);
        size_t done_in = 0;
        size_t done_out = 0;
        soxr_process(handle, in, frames, &done_in, out.data() + start, room, &done_out);
        out.resize(start + done_out * kChannels);
    }
};

void BM_Soxr(benchmark::State& state) {
    const auto in_rate = static_cast<uint32_t>(state.range(0));
    const auto out_rate = static_cast<uint32_t>(state.range(1));
    const size_t room = kCallFrames * out_rate / in_rate + 4096;

    double thd = 0;
    {
        Soxr s(in_rate, out_rate);
        const std::vector<float> signal = stereo_sine(in_rate, 2 * in_rate);
        std::vector<float> out;
        for (size_t at = 0; at < signal.size(); at += kCallFrames * kChannels) {
            s.process(signal.data() + at, std::min(kCallFrames, (signal.size() - at) / kChannels), out, room);
        }
        s.process(nullptr, 0, out, room);
        thd = thd_n_db(out, out_rate);  // the fit finds the phase: soxr's delay needs no trimming
    }

    Soxr s(in_rate, out_rate);
    const std::vector<float> call = stereo_sine(in_rate, kCallFrames);
    std::vector<float> out;
    out.reserve(room * kChannels);
    uint64_t out_frames = 0;
    for (auto _ : state) {
        out.clear();
        s.process(call.data(), kCallFrames, out, room);
        out_frames += out.size() / kChannels;
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out_frames, thd);
}
BENCHMARK(BM_Soxr)->ArgNames({"in", "out"})->Args({44100, 48000})->Args({96000, 44100})->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
