// Loading a track's lyrics runs on the GUI thread when the track starts, so a side-car at the 1 MiB
// cap must cost no more than a few milliseconds to read and parse. Worst cases at the cap: many
// time tags per line in falling order (the most lines, and a sort that moves every one of them), a
// line per timestamp (the most source lines), and words each behind a word timestamp (the most
// removals). The floor, measured in the same run, reads the same file and counts its lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.h"
#include "library/lyrics.h"

namespace {

namespace fs = std::filesystem;

enum Shape : int64_t { ManyTagsFalling, ShortLines, WordTimestamps };

std::string stamp(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", unsigned(ms / 60000 % 100), unsigned(ms / 1000 % 60),
                  unsigned(ms / 10 % 100));
    return text;
}

std::string make_text(Shape shape) {
    std::string text;
    uint64_t ms = 99 * 60000;
    while (text.size() < skiffdeck::kLyricsMaxBytes - 256) {
        switch (shape) {
            case ManyTagsFalling:
                for (int i = 0; i < 40; ++i, ms -= 10) text += "[" + stamp(ms) + "]";
                text += "La la la\n";
                break;
            case ShortLines:
                text += "[" + stamp(ms) + "]x\n";
                ms -= 10;
                break;
            case WordTimestamps:
                text += "[" + stamp(ms) + "]";
                for (int i = 0; i < 12; ++i, ms -= 10) text += "<" + stamp(ms) + ">word ";
                text += "\n";
                break;
        }
    }
    text.resize(text.rfind('\n', skiffdeck::kLyricsMaxBytes - 1) + 1);  // whole lines within the cap
    return text;
}

const char* shape_name(Shape shape) {
    static const char* const kNames[] = {"many tags per line, falling", "one short line per tag", "word timestamps"};
    return kNames[shape];
}

// The side-car for `shape`, written once; returns the track path it belongs to.
std::string track_for(Shape shape) {
    const fs::path dir = fs::temp_directory_path() / "skiffdeck-bench-lyrics";
    fs::create_directories(dir);
    const fs::path track = dir / ("shape" + std::to_string(int(shape)) + ".mp3");
    std::ofstream(fs::path(track).replace_extension("lrc")) << make_text(shape);
    return track.string();
}

void BM_LoadLyrics(benchmark::State& state) {
    const auto shape = Shape(state.range(0));
    const std::string track = track_for(shape);
    size_t lines = 0;
    for (auto _ : state) {
        const auto lyrics = skiffdeck::load_lyrics(track);
        lines = lyrics ? lyrics->size() : 0;
    }
    state.SetLabel(std::string(shape_name(shape)) + ", " + std::to_string(lines) + " lines");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(fs::path(track).replace_extension("lrc"))));
}
BENCHMARK(BM_LoadLyrics)->Arg(ManyTagsFalling)->Arg(ShortLines)->Arg(WordTimestamps)->Unit(benchmark::kMillisecond);

void BM_FloorReadAndCountLines(benchmark::State& state) {
    const auto shape = Shape(state.range(0));
    const std::string sidecar = fs::path(track_for(shape)).replace_extension("lrc").string();
    for (auto _ : state) {
        const auto bytes = orrisong::read_regular_file(sidecar, skiffdeck::kLyricsMaxBytes);
        benchmark::DoNotOptimize(bytes ? std::count(bytes->begin(), bytes->end(), '\n') : 0);
    }
    state.SetLabel(shape_name(shape));
}
BENCHMARK(BM_FloorReadAndCountLines)->Arg(ManyTagsFalling)->Arg(ShortLines)->Arg(WordTimestamps)->Unit(benchmark::kMillisecond);

void BM_LineLookup(benchmark::State& state) {
    const auto lyrics = skiffdeck::parse_lrc(make_text(ShortLines));
    uint64_t position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lyrics->line_at(position));
        benchmark::DoNotOptimize(lyrics->next_after(position));
        position = (position + 7919) % (100 * 60000);
    }
    state.SetLabel(std::to_string(lyrics->size()) + " lines");
}
BENCHMARK(BM_LineLookup);

}  // namespace

BENCHMARK_MAIN();
