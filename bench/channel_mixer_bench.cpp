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

// Arguments: source and target channel counts (default layouts). 2 -> 2 is the pass-through.
void BM_Mixer(benchmark::State& state) {
    const auto in_channels = static_cast<uint32_t>(state.range(0));
    const auto out_channels = static_cast<uint32_t>(state.range(1));
    const std::vector<float> in = block(in_channels);
    const ChannelMixer mixer =
        ChannelMixer::create(layout_for_channel_count(in_channels), layout_for_channel_count(out_channels));
    std::vector<float> out;
    out.reserve(kFrames * out_channels);
    for (auto _ : state) {
        out.clear();
        mixer.apply(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state, in.size());
}
BENCHMARK(BM_Mixer)->ArgNames({"in", "out"})->Args({2, 2})->Args({1, 2})->Args({6, 2})->Args({8, 6});

}  // namespace

BENCHMARK_MAIN();
