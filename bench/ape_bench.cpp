// Monkey's Audio decoding speed: our reader (frames decoded one ahead on its worker) with ApeDecoder,
// against the framework's own demuxer and decoder over the same file, in the same run. The file is a
// minute of stereo 16-bit noise at 44.1 kHz, compressed by jmac (libjmac-java) at the normal level.
// The engine's lean FFmpeg has no Monkey's Audio demuxer and no file access; the peer runs in a build
// configured with -DSKIFFDECK_SYSTEM_FFMPEG=ON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio_format/ape/ape_decoder.h"
#include "audio_format/ape/ape_reader.h"

using namespace orrisong::audio_format;

namespace {

constexpr uint32_t kRate = 44100;
// 60 x 44,100 = 2,646,000 frames. The generated WAV holds exactly this many, and both benchmarks
// compare their decoded count with it, so a change here alters the input and the check together.
constexpr uint64_t kFrames = 60ull * kRate;

// Writes the low `bytes` bytes of v, lowest first, as WAV fields need whatever the host's byte
// order: put(out, 44100, 4) gives 44 AC 00 00 in hex.
void put(std::ofstream& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

// Removes the compressed file when the process ends.
struct RemoveAtExit {
    std::string path;
    ~RemoveAtExit() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

// Writes the source WAV and compresses it once per process; empty when jmac is not there.
const std::string& ape_file() {
    // Declared before `path`, because the initializer below fills it in.
    static RemoveAtExit cleanup;
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path();
        std::string stem = "skiffdeck-bench-ape-" + std::to_string(::getpid());
        std::string wav = (dir / (stem + ".wav")).string();
        std::string ape = (dir / (stem + ".ape")).string();
        // Set before jmac runs, so that a partial output of a failed run is removed too.
        cleanup.path = ape;
        {
            // The enclosing block closes, and so flushes, the stream before jmac reads the file.
            std::ofstream out(wav, std::ios::binary);
            // Two channels of two bytes make 4 bytes a frame: 10,584,000 bytes, well within the
            // 32-bit size fields.
            const uint32_t data_bytes = static_cast<uint32_t>(kFrames * 4);
            out.write("RIFF", 4);
            // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and
            // 8 for the data chunk's header make 36.
            put(out, 36 + data_bytes, 4);
            out.write("WAVEfmt ", 8);
            put(out, 16, 4);
            // Format 1 is integer PCM; the channel count follows.
            put(out, 1, 2);
            put(out, 2, 2);
            put(out, kRate, 4);
            put(out, kRate * 4, 4);
            put(out, 4, 2);
            put(out, 16, 2);
            out.write("data", 4);
            put(out, data_bytes, 4);
            // A fixed seed and wrapping 32-bit arithmetic give the same samples in every run, so
            // results stay comparable.
            uint32_t state = 12345;
            for (uint64_t i = 0; i < kFrames * 2; ++i) {
                state = state * 1664525u + 1013904223u;
                put(out, (state >> 16) & 0x3FFF, 2);  // quiet noise: realistic compressed sizes
            }
        }
        std::string command = "jmac c2 '" + wav + "' '" + ape + "' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        std::filesystem::remove(wav);
        // The empty string is kept for the life of the process, so jmac is not tried again and
        // each benchmark skips itself.
        if (status != 0 || !std::filesystem::exists(ape) || std::filesystem::file_size(ape) == 0) return std::string();
        return ape;
    }();
    return path;
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_ApeReaderAndDecoder(benchmark::State& state) {
    if (ape_file().empty()) {
        state.SkipWithError("jmac is not installed");
        return;
    }
    // Loaded ahead of the loop, so that disk reads stay out of the timing; opening the reader and
    // creating the decoder are timed in every iteration.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(read_all(ape_file()));
    for (auto _ : state) {
        auto reader = ApeReader::open(std::make_unique<BufferedSource>(std::make_unique<MemorySource>(bytes)), {});
        if (!reader) {
            state.SkipWithError("open failed");
            return;
        }
        auto decoder = ApeDecoder::create((*reader)->tracks()[0].params);
        MediaPacket packet;
        uint64_t frames = 0;
        while (true) {
            auto more = (*reader)->next_packet(packet);
            // An error and the end of the stream both leave the loop here; the frame count below
            // tells them apart.
            if (!more || !*more) break;
            auto audio = (*decoder)->decode(packet);
            // A packet that fails to decode adds nothing, so it too shows up as a short count.
            if (audio) frames += (*audio)->frames();
        }
        if (frames != kFrames) state.SkipWithError("short decode");
    }
    // Items are frames, so items_per_second divided by 44,100 is the multiple of real time:
    // 26,460,000 a second would be 600 times.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}
// Wall time, because the CPU time measured by default is the main thread's and would miss the
// reader's worker.
BENCHMARK(BM_ApeReaderAndDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameworkApeDemuxerAndDecoder(benchmark::State& state) {
    if (ape_file().empty()) {
        state.SkipWithError("jmac is not installed");
        return;
    }
    // Checked before the loop, so that a lean build reports its configuration instead of a plain
    // open failure.
    if (!av_find_input_format("ape") || !avio_find_protocol_name("file:")) {
        state.SkipWithError("this FFmpeg has no ape demuxer or no file access (the lean build); "
                            "configure with -DSKIFFDECK_SYSTEM_FFMPEG=ON to measure it");
        return;
    }
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, ape_file().c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("open failed");
            return;
        }
        avformat_find_stream_info(format, nullptr);
        const AVCodec* codec = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[0]->codecpar);
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        uint64_t frames = 0;
        while (av_read_frame(format, packet) >= 0) {
            // One packet can yield several frames, so the decoder is drained before it gets the
            // next packet.
            if (avcodec_send_packet(context, packet) >= 0) {
                while (avcodec_receive_frame(context, frame) >= 0) frames += uint64_t(frame->nb_samples);
            }
            av_packet_unref(packet);
        }
        // Everything is released inside the iteration, so each pass starts from a fresh demuxer
        // and decoder, with set-up and teardown timed.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
        if (frames != kFrames) state.SkipWithError("short decode");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}
BENCHMARK(BM_FrameworkApeDemuxerAndDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
