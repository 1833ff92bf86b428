// The DSD branch of the decode step as the decoder thread runs it: DSF files read from disk in
// whole units of at most 65536 bytes, converted by the player's 256-tap filter, mixed and resampled
// to the device (stereo at 48000 Hz, and at 44100 Hz, where DSD64 needs no resampler). Stereo at
// DSD64, DSD256 and DSD1024.
//   realtime_x      seconds of DSD audio per second of work (target: at least 5 at every rate)
//   step_max_us     the longest step seen
// The bits are pseudo-random: the cost does not depend on them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "playback/stream/decode.h"
#include "playback/stream/playback_stream.h"

namespace {

using namespace orrisong::playback;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSeconds = 2;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBlockSize = 4096;

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A stereo DSF of kSeconds of pseudo-random bits at `multiple` x 44100 Hz, made once per run.
std::string dsf_file(uint32_t multiple) {
    const auto path = std::filesystem::temp_directory_path() / ("skiffdeck-bench-dsd" + std::to_string(multiple) + ".dsf");
    const uint32_t rate = 44100 * multiple;
    const uint64_t bits = uint64_t(rate) * kSeconds;
    const uint64_t data_bytes = bits / 8 * kChannels;
    std::vector<uint8_t> out;
    out.insert(out.end(), {'D', 'S', 'D', ' '});
    put_le(out, 28, 8);
    put_le(out, 92 + data_bytes, 8);
    put_le(out, 0, 8);
    out.insert(out.end(), {'f', 'm', 't', ' '});
    put_le(out, 52, 8);
    put_le(out, 1, 4);
    put_le(out, 0, 4);
    put_le(out, 2, 4);  // channel type: stereo
    put_le(out, kChannels, 4);
    put_le(out, rate, 4);
    put_le(out, 1, 4);
    put_le(out, bits, 8);
    put_le(out, kBlockSize, 4);
    put_le(out, 0, 4);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(out, 12 + data_bytes, 8);
    std::mt19937 generator(1234);
    const size_t header = out.size();
    out.resize(header + data_bytes);
    for (size_t i = header; i < out.size(); ++i) out[i] = static_cast<uint8_t>(generator());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size()) std::abort();
    std::fclose(file);
    return path.string();
}

void BM_DsdDecodeStep(benchmark::State& state) {
    const auto multiple = static_cast<uint32_t>(state.range(0));
    const auto device_rate = static_cast<uint32_t>(state.range(1));
    const std::string path = dsf_file(multiple);
    const SpeakerLayout stereo = layout_for_channel_count(kChannels);
    std::vector<float> out, scratch;
    out.reserve(1 << 16);
    double longest_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = PlaybackStream::open(path);
        if (!stream) {
            state.SkipWithError(stream.error().text().c_str());
            return;
        }
        state.ResumeTiming();
        while (true) {
            out.clear();
            const auto started = Clock::now();
            auto ended = decode_next(*stream, out, scratch, device_rate, stereo);
            longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            if (!ended) {
                state.SkipWithError(ended.error().text().c_str());
                return;
            }
            if (*ended) break;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["realtime_x"] =
        benchmark::Counter(double(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["step_max_us"] = longest_us;
    state.SetLabel("DSD" + std::to_string(multiple) + " stereo to " + std::to_string(device_rate) + " Hz");
}

}  // namespace

BENCHMARK(BM_DsdDecodeStep)
    ->ArgsProduct({{64, 256, 1024}, {48000, 44100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
