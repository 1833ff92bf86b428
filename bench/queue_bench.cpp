// The play queue's per-frame and per-track calls on large queues: has_next (asked every frame),
// next and previous with shuffle on and 10,000 starts in the history, on 10,000- and 100,000-entry
// queues; and applying 10,000 metadata answers by id to a 10,000-entry queue. Target: each call
// under 1 ms at 100,000 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "library/queue.h"

using skiffdeck::Queue;
using skiffdeck::RepeatMode;

namespace {

constexpr size_t kHistoryStarts = 10000;

// `entries` entries, shuffle on, and kHistoryStarts starts of distinct random entries behind the
// current one: the state after that many shuffle steps.
Queue shuffled_queue(size_t entries, RepeatMode repeat) {
    Queue queue(true, repeat, 0x5eed);
    for (size_t i = 0; i < entries; ++i) queue.append("/music/album " + std::to_string(i / 12) + "/track.flac");
    std::vector<size_t> order(entries);
    for (size_t i = 0; i < entries; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    for (size_t i = 0; i < kHistoryStarts && i < entries; ++i) queue.set_current(order[i]);
    return queue;
}

// The floor under the scans: one pass over as many 16-byte records as the queue has entries,
// counting those with both flags clear (what a shuffle step does at the least).
void BM_ScanFloor(benchmark::State& state) {
    struct Record {
        uint64_t id;
        bool a, b;
    };
    std::vector<Record> records(size_t(state.range(0)), Record{1, true, false});
    for (auto _ : state) {
        size_t count = 0;
        for (const Record& r : records) count += r.a && !r.b;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_ScanFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HasNext(benchmark::State& state) {
    const Queue queue = shuffled_queue(size_t(state.range(0)), RepeatMode::Off);
    for (auto _ : state) benchmark::DoNotOptimize(queue.has_next());
}
BENCHMARK(BM_HasNext)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Every entry played: has_next has to look through the whole queue twice before it finds the
// repeat-all cycle's first entry, or none at all without repeat.
void BM_HasNextAllPlayed(benchmark::State& state) {
    Queue queue(true, state.range(1) ? RepeatMode::All : RepeatMode::Off, 1);
    const size_t entries = size_t(state.range(0));
    for (size_t i = 0; i < entries; ++i) queue.append("/music/track.flac");
    for (size_t i = 0; i < entries; ++i) queue.set_current(i);
    for (auto _ : state) benchmark::DoNotOptimize(queue.has_next());
}
BENCHMARK(BM_HasNextAllPlayed)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond);

void BM_Next(benchmark::State& state) {
    Queue queue = shuffled_queue(size_t(state.range(0)), RepeatMode::All);
    for (auto _ : state) benchmark::DoNotOptimize(queue.next());
}
BENCHMARK(BM_Next)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Previous(benchmark::State& state) {
    const Queue queue = shuffled_queue(size_t(state.range(0)), RepeatMode::Off);
    for (auto _ : state) benchmark::DoNotOptimize(queue.previous());
}
BENCHMARK(BM_Previous)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The longest walk back: every entry started before the current one has failed since.
void BM_PreviousOverFailures(benchmark::State& state) {
    Queue queue = shuffled_queue(size_t(state.range(0)), RepeatMode::Off);
    const auto& history = queue.history();
    for (size_t k = 1; k + 1 < history.size(); ++k) (void)queue.set_failure(history[k], "failed");
    for (auto _ : state) benchmark::DoNotOptimize(queue.previous());
}
BENCHMARK(BM_PreviousOverFailures)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A frame that applies 10,000 answers (a big folder just scanned) in arrival order: each found by id
// and moved into its entry.
void BM_ApplyMetadataAnswers(benchmark::State& state) {
    constexpr size_t kEntries = 10000;
    Queue queue(false, RepeatMode::Off, 1);
    for (size_t i = 0; i < kEntries; ++i) queue.append("/music/track" + std::to_string(i) + ".flac");
    std::vector<std::pair<uint64_t, skiffdeck::library::TrackMeta>> answers;
    for (const auto& entry : queue.entries()) {
        skiffdeck::library::TrackMeta meta;
        meta.title = "Title " + std::to_string(entry.id);
        meta.artist = "Artist";
        meta.album = "Album";
        meta.format = "FLAC";
        meta.duration_ms = 240000;
        answers.emplace_back(entry.id, meta);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto arrived = answers;  // the App moves each answer out of its message
        state.ResumeTiming();
        for (auto& [id, meta] : arrived) benchmark::DoNotOptimize(queue.set_meta(id, std::move(meta)));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kEntries));
}
BENCHMARK(BM_ApplyMetadataAnswers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
