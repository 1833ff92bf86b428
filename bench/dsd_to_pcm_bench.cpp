// DSD-to-PCM conversion alone: stereo block-interleaved data through the player's 256-tap filter
// in 65536-byte feeds, as the decode step feeds it. The "realtime" counter is seconds of audio
// converted per second of wall time. The bits are pseudo-random: the cost does not depend on them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio_format/dsd/dsd_to_pcm.h"

using namespace orrisong::audio_format::dsd;

namespace {

constexpr double kSeconds = 1.0;
constexpr size_t kFeedBytes = 65536;

void BM_DsdToPcm(benchmark::State& state) {
    const auto multiple = static_cast<uint32_t>(state.range(0));
    const uint32_t rate = 44100 * multiple;
    const size_t bytes_per_second = size_t(rate) / 8 * 2;
    std::vector<uint8_t> data(static_cast<size_t>(kSeconds * bytes_per_second) / kFeedBytes * kFeedBytes);
    std::mt19937 generator(1234);
    for (auto& byte : data) byte = static_cast<uint8_t>(generator());
    std::vector<float> pcm;
    pcm.reserve(kFeedBytes);
    for (auto _ : state) {
        DsdToPcm converter = design_dsd_filter(2, 4096, rate, true, 256);
        for (size_t start = 0; start < data.size(); start += kFeedBytes) {
            pcm.clear();
            feed_dsd_to_pcm(converter, std::span(data).subspan(start, kFeedBytes), pcm);
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    const double seconds = double(data.size()) / double(bytes_per_second);
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("DSD" + std::to_string(multiple) + " stereo");
}

}  // namespace

BENCHMARK(BM_DsdToPcm)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
