// Opus and AAC decoding throughput: our decoders against the libraries they stand on, decoding
// the same packets (60 s of 48 kHz stereo Opus encoded here with libopus; 60 s of 44.1 kHz stereo
// AAC LC made by ffmpeg, its ADTS frames fed raw). The "allocs_per_packet" counter counts
// operator new calls while decoding: the decoders keep their buffers from packet to packet, so only
// the first packets after a reset allocate (what the libraries allocate inside is theirs).
#include <benchmark/benchmark.h>

#include "allocation_count.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <opus/opus_multistream.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio_format/aac/fallback_aac_decoder.h"
#include "audio_format/opus/opus_decoder.h"

using namespace orrisong::audio_format;

namespace {

// 960 sample frames are 20 ms at 48 kHz, so kSeconds gives 60 * 48000 / 960 = 3000 packets. Both
// Opus benchmarks also multiply by this figure to count items, so it has to match what the encoder
// is fed per packet.
constexpr int kOpusPacketFrames = 960;
constexpr int kSeconds = 60;

// The head goes to our decoder as codec set-up data; the libopus benchmark uses only the packets
// and passes its layout by hand.
struct OpusStream {
    std::vector<uint8_t> head;
    std::vector<std::vector<uint8_t>> packets;
};

const OpusStream& opus_stream() {
    // Built on the first call and kept for the process, so both Opus benchmarks decode identical
    // packets. Each one calls this before its timed loop, which keeps the encoding out of the
    // figures.
    static const OpusStream stream = [] {
        OpusStream s;
        int error = 0;
        OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
        int lookahead = 0;
        // The encoder's delay in samples, needed for the stream head below.
        opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
        std::vector<float> pcm(kOpusPacketFrames * 2);
        // At 128 kbit/s a 20 ms packet averages about 320 bytes, so 4000 leaves ample room for
        // larger ones.
        std::vector<uint8_t> buffer(4000);
        uint32_t noise = 1;
        for (int p = 0; p < kSeconds * 48000 / kOpusPacketFrames; ++p) {
            for (int j = 0; j < kOpusPacketFrames; ++j) {
                // A fixed seed and unsigned arithmetic that wraps make the noise, and so the input
                // signal, the same on every run.
                noise = noise * 1664525u + 1013904223u;
                // Reading the 32 bits as signed and dividing by 2^31 gives -1 to 1, scaled here to
                // a tenth. With the 0.4 tone the peak stays near 0.5, clear of clipping.
                float n = float(int32_t(noise)) / 2147483648.0f * 0.1f;
                // Time counts from the start of the stream, not of the packet, so the tones run on
                // without a phase jump at packet borders. The largest index, 2,879,999, is still
                // exact in a float.
                float t = float(p * kOpusPacketFrames + j) / 48000.0f;
                // The channels get different tones and noise of opposite sign, so the encoder
                // cannot treat the pair as mono.
                pcm[j * 2] = 0.4f * std::sin(2.0f * float(M_PI) * 440.0f * t) + n;
                pcm[j * 2 + 1] = 0.4f * std::sin(2.0f * float(M_PI) * 660.0f * t) - n;
            }
            int bytes = opus_encode_float(encoder, pcm.data(), kOpusPacketFrames, buffer.data(), 4000);
            // A negative return is an error code; clamping it to 0 stores an empty packet instead
            // of forming a range that ends before it begins.
            s.packets.emplace_back(buffer.begin(), buffer.begin() + std::max(bytes, 0));
        }
        opus_encoder_destroy(encoder);
        // The lookahead goes in as the pre-skip, low byte first: 312 (0x138) would become 0x38,
        // 0x01.
        s.head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, uint8_t(lookahead & 0xFF), uint8_t(lookahead >> 8),
                  0x80, 0xBB, 0, 0, 0, 0, 0};
        return s;
    }();
    return stream;
}

void BM_OpusDecodeEngine(benchmark::State& state) {
    const OpusStream& stream = opus_stream();
    AudioParams params;
    params.codec = codec::kOpus;
    params.extra_data = stream.head;
    auto decoder = opus::open_opus_decoder(params, true, false);
    MediaPacket packet;
    // Room for the largest packet the encoder may write, so that refilling this buffer does not
    // allocate during the loop.
    packet.data.reserve(4000);
    long allocations = 0;
    for (auto _ : state) {
        // Each pass starts the stream anew, so state from the last packet does not carry into the
        // first, and any allocations that follow a reset are counted in every pass.
        decoder->reset();
        for (const auto& bytes : stream.packets) {
            packet.data.assign(bytes.begin(), bytes.end());
            // The counter is read right around the decode call, leaving out the copy into the
            // packet. That copy is still part of the measured time.
            long before = bench_support::heap_allocations.load(std::memory_order_relaxed);
            auto audio = decoder->decode_packet(packet);
            allocations += bench_support::heap_allocations.load(std::memory_order_relaxed) - before;
            if (!audio) {
                state.SkipWithError("decode failed");
                return;
            }
            benchmark::DoNotOptimize((*audio)->plane<float>(1)[0]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.packets.size()) * kOpusPacketFrames);
    // An average over all passes: 6 allocations in each pass of 3000 packets would show as 0.002.
    state.counters["allocs_per_packet"] =
        double(allocations) / double(int64_t(state.iterations()) * int64_t(stream.packets.size()));
}
BENCHMARK(BM_OpusDecodeEngine)->Unit(benchmark::kMillisecond);

// The peer: libopus's multistream decoder on the same packets, into interleaved floats.
void BM_OpusDecodeLibrary(benchmark::State& state) {
    const OpusStream& stream = opus_stream();
    int error = 0;
    const unsigned char mapping[2] = {0, 1};
    // One stream, and that one coupled, with the mapping sending its two decoded channels to left
    // and right in order.
    OpusMSDecoder* decoder = opus_multistream_decoder_create(48000, 2, 1, 1, mapping, &error);
    // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last, so any valid packet
    // fits.
    std::vector<float> pcm(5760 * 2);
    for (auto _ : state) {
        opus_multistream_decoder_ctl(decoder, OPUS_RESET_STATE);
        for (const auto& bytes : stream.packets) {
            int n = opus_multistream_decode_float(decoder, bytes.data(), opus_int32(bytes.size()), pcm.data(), 5760, 0);
            benchmark::DoNotOptimize(n);
        }
    }
    opus_multistream_decoder_destroy(decoder);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.packets.size()) * kOpusPacketFrames);
}
BENCHMARK(BM_OpusDecodeLibrary)->Unit(benchmark::kMillisecond);

// Raw AAC access units cut out of an ADTS file made by ffmpeg.
const std::vector<std::vector<uint8_t>>& aac_access_units() {
    // Filled once per process. If ffmpeg fails the list stays empty, which both AAC benchmarks
    // check before decoding; a file already in the temporary folder is reused.
    static const std::vector<std::vector<uint8_t>> units = [] {
        std::vector<std::vector<uint8_t>> out;
        auto dir = std::filesystem::temp_directory_path() / "skiffdeck-bench-aac";
        std::filesystem::create_directories(dir);
        std::string path = (dir / "source.aac").string();
        if (!std::filesystem::exists(path)) {
            std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                  "'sine=frequency=440:sample_rate=44100:duration=60' -f lavfi -i "
                                  "'anoisesrc=sample_rate=44100:duration=60:amplitude=0.1' -filter_complex "
                                  "'[0][1]amerge=inputs=2' -ac 2 -c:a aac -b:a 128k -f adts " + path;
            if (std::system(command.c_str()) != 0) return out;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t pos = 0;
        // The loop needs the 7 bytes of the shortest ADTS header before it reads any field, and
        // stops at the first byte that cannot begin a sync word.
        while (pos + 7 <= file.size() && file[pos] == 0xFF) {
            // The 13-bit frame length, header included, spans three bytes: the low 2 bits of byte
            // 3, all of byte 4 and the top 3 bits of byte 5. With 0x80, 0x2E, 0x7F that is 0 + 368
            // + 3 = 371.
            size_t length = size_t(file[pos + 3] & 0x3) << 11 | size_t(file[pos + 4]) << 3 | file[pos + 5] >> 5;
            // A set low bit means no checksum; otherwise two CRC bytes follow the 7-byte header. A
            // 371-byte frame without a checksum thus yields 364 bytes of payload.
            size_t header = (file[pos + 1] & 0x1) ? 7 : 9;
            // Ends the walk at a damaged length or a frame cut off by the end of the file. It also
            // rules out a length of 0, which would keep pos in place for ever.
            if (length < header || pos + length > file.size()) break;
            out.emplace_back(file.begin() + pos + header, file.begin() + pos + length);
            pos += length;
        }
        return out;
    }();
    return units;
}

// Cutting off the ADTS headers removes the stream parameters they carried, so both AAC decoders
// get them from these bytes instead.
const std::vector<uint8_t> kLcStereo44100 = {0x12, 0x10};

void BM_AacDecodeFallback(benchmark::State& state) {
    const auto& units = aac_access_units();
    if (units.empty()) {
        state.SkipWithError("ffmpeg missing");
        return;
    }
    AudioParams params;
    params.codec = codec::kAac;
    params.extra_data = kLcStereo44100;
    auto decoder = aac::new_fallback_aac_decoder(params, true, false);
    MediaPacket packet;
    packet.data.reserve(8192);
    long allocations = 0;
    for (auto _ : state) {
        aac::reset_fallback_aac_decoder(*decoder);
        for (const auto& bytes : units) {
            packet.data.assign(bytes.begin(), bytes.end());
            long before = bench_support::heap_allocations.load(std::memory_order_relaxed);
            auto audio = aac::decode_aac_packet(*decoder, packet);
            allocations += bench_support::heap_allocations.load(std::memory_order_relaxed) - before;
            if (!audio) {
                state.SkipWithError("decode failed");
                return;
            }
            benchmark::DoNotOptimize((*audio)->plane<float>(1)[0]);
        }
    }
    // An AAC LC access unit holds 1024 sample frames, so items are frames per channel, as in the
    // Opus benchmarks.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units.size()) * 1024);
    state.counters["allocs_per_packet"] = double(allocations) / double(int64_t(state.iterations()) * int64_t(units.size()));
}
BENCHMARK(BM_AacDecodeFallback)->Unit(benchmark::kMillisecond);

// The peer: FFmpeg's aac decoder on the same access units.
void BM_AacDecodeLibrary(benchmark::State& state) {
    const auto& units = aac_access_units();
    if (units.empty()) {
        state.SkipWithError("ffmpeg missing");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Must come from FFmpeg's allocator, since avcodec_free_context frees it, and needs the zeroed
    // padding because FFmpeg's readers may run past the end.
    context->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    context->extradata[0] = kLcStereo44100[0];
    context->extradata[1] = kLcStereo44100[1];
    context->extradata_size = 2;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> staging;
    for (auto _ : state) {
        // Drops the overlap and any pending output of the previous pass, matching the reset in our
        // decoder's benchmark.
        avcodec_flush_buffers(context);
        for (const auto& bytes : units) {
            staging.assign(bytes.begin(), bytes.end());
            // The added bytes are zero, as the padding must be; packet->size below leaves them
            // out.
            staging.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            packet->data = staging.data();
            packet->size = int(bytes.size());
            avcodec_send_packet(context, packet);
            while (avcodec_receive_frame(context, frame) == 0) benchmark::DoNotOptimize(frame->nb_samples);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units.size()) * 1024);
}
BENCHMARK(BM_AacDecodeLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
