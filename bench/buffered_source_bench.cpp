// Read throughput through BufferedSource: from plain memory and from a read-ahead copy of a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio_format/buffered_source.h"
#include "playback/read_ahead.h"

using namespace orrisong;

namespace {

// Both benchmarks must supply exactly this many bytes, since read_all checks its total against it;
// keep it a multiple of the 1 MiB block written to the file below.
constexpr size_t kBytes = 64 * 1024 * 1024;

void read_all(audio_format::BufferedSource& source, size_t chunk, benchmark::State& state) {
    std::vector<uint8_t> out(chunk);
    size_t total = 0;
    while (true) {
        auto n = source.read(out);
        // A failed read and a zero-byte read both end the loop; the total check below turns an
        // early stop into a benchmark error.
        if (!n || *n == 0) break;
        total += *n;
    }
    if (total != kBytes) state.SkipWithError("short read");
}

void BM_BufferedSourceFromMemory(benchmark::State& state) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(kBytes, 0x5a);
    for (auto _ : state) {
        // Each pass drains its source, so every iteration needs a new one, and its construction is
        // timed too.
        audio_format::BufferedSource source(std::make_unique<audio_format::MemorySource>(bytes));
        read_all(source, static_cast<size_t>(state.range(0)), state);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
// The argument is the chunk size: with full reads, 4096 takes 16384 data reads per pass, 65536
// takes 1024.
BENCHMARK(BM_BufferedSourceFromMemory)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_BufferedSourceFromReadAhead(benchmark::State& state) {
    auto path = std::filesystem::temp_directory_path() / "skiffdeck-bench-read-ahead.bin";
    {
        // The enclosing scope flushes and closes the file before the timed loop reads it.
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20, 0x5a);
        for (size_t i = 0; i < kBytes / block.size(); ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    for (auto _ : state) {
        auto source = playback::ReadAheadSource::start(path.string());
        if (!source) {
            state.SkipWithError("read-ahead declined");
            break;
        }
        audio_format::BufferedSource buffered(std::move(source));
        read_all(buffered, 4096, state);
    }
    // Also reached after the break above, so a declined start still deletes the file.
    std::filesystem::remove(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
// Wall-clock time includes waiting on I/O, which the main thread's CPU time would miss.
BENCHMARK(BM_BufferedSourceFromReadAhead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
