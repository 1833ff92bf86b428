// WavPack decoding throughput: our reader and decoder (one raw-block decoder per block) against
// libwavpack's own file decoder on the same file, and the cost of a seek to the end of a long file
// (the block index scan reads only headers). The file is 60 s of 16-bit stereo made by sox and the
// wavpack tool.
#include <benchmark/benchmark.h>
#include <wavpack/wavpack.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_format/wavpack/wavpack_decoder.h"
#include "audio_format/wavpack/wavpack_reader.h"

using namespace orrisong::audio_format;
using namespace orrisong::audio_format::wavpack;

namespace {

constexpr uint64_t kFrames = 60 * 44100;

const std::string& bench_file() {
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path() / "skiffdeck-bench-wavpack";
        std::filesystem::create_directories(dir);
        std::string wav = (dir / "source.wav").string();
        std::string wv = (dir / "source.wv").string();
        if (!std::filesystem::exists(wv)) {
            std::string command = "sox -n -t wav -b 16 -r 44100 -c 2 " + wav +
                                  " synth 60 sine 440 pinknoise vol 0.5 2>/dev/null && wavpack -q -y " + wav + " -o " + wv;
            if (std::system(command.c_str()) != 0) return std::string();
        }
        return wv;
    }();
    return path;
}

void BM_WavPackDecodeEngine(benchmark::State& state) {
    if (bench_file().empty()) {
        state.SkipWithError("sox or wavpack missing");
        return;
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        auto source = BufferedSource::open_file(bench_file());
        auto reader = open_wavpack_reader(std::move(*source), {}, true);
        auto decoder = WavPackDecoder::create((*reader)->tracks().front().params);
        MediaPacket packet;
        frames = 0;
        while (*(*reader)->next_packet(packet)) {
            auto audio = (*decoder)->decode_packet(packet);
            if (!audio) {
                state.SkipWithError("decode failed");
                return;
            }
            frames += (*audio)->frames();
        }
    }
    if (frames != kFrames) state.SkipWithError("wrong frame count");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}
BENCHMARK(BM_WavPackDecodeEngine)->Unit(benchmark::kMillisecond);

// The peer: libwavpack decoding the whole file itself.
void BM_WavPackDecodeLibraryFile(benchmark::State& state) {
    if (bench_file().empty()) {
        state.SkipWithError("sox or wavpack missing");
        return;
    }
    std::vector<int32_t> buffer(4096 * 2);
    uint64_t frames = 0;
    for (auto _ : state) {
        char error[128] = {};
        WavpackContext* context = WavpackOpenFileInput(bench_file().c_str(), error, 0, 0);
        frames = 0;
        while (uint32_t n = WavpackUnpackSamples(context, buffer.data(), 4096)) frames += n;
        WavpackCloseFile(context);
    }
    if (frames != kFrames) state.SkipWithError("wrong frame count");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}
BENCHMARK(BM_WavPackDecodeLibraryFile)->Unit(benchmark::kMillisecond);

// Open, then seek to the last second: the index scan over every block header.
void BM_WavPackSeekToEnd(benchmark::State& state) {
    if (bench_file().empty()) {
        state.SkipWithError("sox or wavpack missing");
        return;
    }
    for (auto _ : state) {
        auto source = BufferedSource::open_file(bench_file());
        auto reader = open_wavpack_reader(std::move(*source), {}, true);
        auto outcome = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, kFrames - 44100, 0));
        if (!outcome) state.SkipWithError("seek failed");
    }
}
BENCHMARK(BM_WavPackSeekToEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
