// The channel mixer on a decoded block of 4096 frames: pass-through must cost what a plain copy
// costs, and a fold-down one multiply and one add per route per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "playback/channels.h"

namespace {

using orrisong::playback::ChannelMixer;
using orrisong::playback::layout_for_channel_count;

constexpr size_t kFrames = 4096;

std::vector<float> block(size_t channels) {
    std::vector<float> samples(kFrames * channels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.001f * static_cast<float>(i));
    return samples;
}

// Bytes per second, and the time per frame (printed with an SI suffix: "1.5n" is 1.5 ns).
void set_throughput(benchmark::State& state, size_t values) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * values * sizeof(float)));
    state.counters["time_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The reference: one memcpy of the block into memory that is already there.
void BM_MemcpyStereo(benchmark::State& state) {
    const std::vector<float> in = block(2);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state, in.size());
}
BENCHMARK(BM_MemcpyStereo);

void BM_MixerPassThroughStereo(benchmark::State& state) {
    const std::vector<float> in = block(2);
    const ChannelMixer mixer = ChannelMixer::create(layout_for_channel_count(2), layout_for_channel_count(2));
    std::vector<float> out;
    out.reserve(in.size());
    for (auto _ : state) {
        out.clear();
        mixer.apply(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state, in.size());
}
BENCHMARK(BM_MixerPassThroughStereo);

void BM_MixerMonoToStereo(benchmark::State& state) {
    const std::vector<float> in = block(1);
    const ChannelMixer mixer = ChannelMixer::create(layout_for_channel_count(1), layout_for_channel_count(2));
    std::vector<float> out;
    out.reserve(in.size() * 2);
    for (auto _ : state) {
        out.clear();
        mixer.apply(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state, in.size());
}
BENCHMARK(BM_MixerMonoToStereo);

void BM_Mixer51ToStereo(benchmark::State& state) {
    const std::vector<float> in = block(6);
    const ChannelMixer mixer = ChannelMixer::create(layout_for_channel_count(6), layout_for_channel_count(2));
    std::vector<float> out;
    out.reserve(kFrames * 2);
    for (auto _ : state) {
        out.clear();
        mixer.apply(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state, in.size());
}
BENCHMARK(BM_Mixer51ToStereo);

}  // namespace

BENCHMARK_MAIN();
