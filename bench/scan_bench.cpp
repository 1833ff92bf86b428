// The scan of what a user opens: a folder tree of 10,000 files (100 folders of 100, one in twenty an
// Ogg Vorbis and one in twenty a WavPack file that the indexability check opens and probes, the rest
// judged by name), and a 10,000-entry M3U naming the same files (each entry checked on the disk).
// Floors measured in the same run: listing the same tree with a stat of every entry, and a stat of
// every playlist entry, the system work that no scan can avoid.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/scan.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

struct Tree {
    std::string root;      // the folder tree
    std::string playlist;  // an M3U beside it naming every file of the tree
    std::vector<std::string> files;
};

// One short real file per probed format, made by sox with the wavpack tool and oggenc.
bool make_probed_sources(const fs::path& dir) {
    const std::string wav = (dir / "source.wav").string();
    const std::string command = "sox -n -t wav -b 16 -r 44100 -c 2 " + wav + " synth 0.2 sine 440 2>/dev/null" +
                                " && wavpack -q -y " + wav + " -o " + (dir / "source.wv").string() +
                                " && oggenc -Q " + wav + " -o " + (dir / "source.ogg").string();
    return std::system(command.c_str()) == 0;
}

const Tree* bench_tree() {
    static const Tree tree = []() -> Tree {
        const fs::path dir = fs::temp_directory_path() / "skiffdeck-bench-scan";
        const fs::path root = dir / "Music";
        Tree made{root.string(), (dir / "everything.m3u").string(), {}};
        const bool ready = fs::exists(made.playlist);
        if (!ready) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            if (!make_probed_sources(dir)) return {};
        }
        std::string m3u = "#EXTM3U\n";
        for (int folder = 0; folder < kFolders; ++folder) {
            const fs::path sub = root / ("Artist " + std::to_string(folder)) / "Album";
            if (!ready) fs::create_directories(sub);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string number = std::to_string(i);
                fs::path file;
                if (i % 20 == 0) {
                    file = sub / ("Track " + number + ".ogg");
                    if (!ready) fs::copy_file(dir / "source.ogg", file);
                } else if (i % 20 == 10) {
                    file = sub / ("Track " + number + ".wv");
                    if (!ready) fs::copy_file(dir / "source.wv", file);
                } else {
                    file = sub / ("Track " + number + (i % 2 ? ".flac" : ".mp3"));
                    if (!ready) std::ofstream(file.string()).put('\0');
                }
                made.files.push_back(file.string());
                m3u += "#EXTINF:200,Artist " + std::to_string(folder) + " - Track " + number + "\n";
                m3u += fs::relative(file, dir).string() + "\n";
            }
        }
        if (!ready) std::ofstream(made.playlist) << m3u;
        return made;
    }();
    return tree.root.empty() ? nullptr : &tree;
}

// Argument 0 scans the folder, 1 the playlist; both find every file of the tree.
void BM_Scan(benchmark::State& state) {
    const Tree* tree = bench_tree();
    if (!tree) return state.SkipWithError("sox, wavpack or oggenc missing");
    const std::string& path = state.range(0) ? tree->playlist : tree->root;
    size_t found = 0;
    for (auto _ : state) found = skiffdeck::library::scan_paths({path}).items.size();
    if (found != tree->files.size()) state.SkipWithError("not every file was found");
    state.SetLabel(state.range(0) ? "10,000-entry playlist" : "10,000-file folder tree");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(found));
}
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FloorListTree(benchmark::State& state) {
    const Tree* tree = bench_tree();
    if (!tree) return state.SkipWithError("sox, wavpack or oggenc missing");
    size_t files = 0;
    for (auto _ : state) {
        files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(tree->root)) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files));
}
BENCHMARK(BM_FloorListTree)->Unit(benchmark::kMillisecond);

void BM_FloorStatEntries(benchmark::State& state) {
    const Tree* tree = bench_tree();
    if (!tree) return state.SkipWithError("sox, wavpack or oggenc missing");
    for (auto _ : state) {
        size_t regular = 0;
        for (const auto& file : tree->files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++regular;
        }
        benchmark::DoNotOptimize(regular);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tree->files.size()));
}
BENCHMARK(BM_FloorStatEntries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
