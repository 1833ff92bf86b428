// Seeking real files: after a seek to 5 s the first output sample is a source position no earlier
// than one packet before 5 s and no later than 5 s, and a track that ended plays again from the
// start after a seek to 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "playback/stream/decode.h"
#include "playback/stream/playback_stream.h"
#include "support/ogg_pages.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

const SpeakerLayout kStereo = {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight};

// Decodes at the source's own rate and layout (no resampler) until the end or `max_frames`.
std::vector<float> decode_frames(PlaybackStream& stream, size_t max_frames = std::numeric_limits<size_t>::max(),
                                 uint32_t rate = 44100) {
    std::vector<float> out, scratch;
    while (out.size() / 2 < max_frames) {
        auto ended = decode_next(stream, out, scratch, rate, kStereo);
        EXPECT_TRUE(ended) << ended.error().text();
        if (!ended || *ended) break;
    }
    if (out.size() / 2 > max_frames) out.resize(max_frames * 2);
    return out;
}

// The frame of `whole` at which `part` (taken from its frame `skip` on, where lossy decoders have
// settled after the seek) matches best, minus `skip`: the source position of part's first frame.
int64_t source_position(const std::vector<float>& whole, const std::vector<float>& part, size_t skip, int64_t from,
                        int64_t to) {
    constexpr size_t kWindow = 4096;
    double best = std::numeric_limits<double>::infinity();
    int64_t best_start = -1;
    for (int64_t start = from; start <= to; ++start) {
        const size_t at = size_t(start) + skip;
        if ((at + kWindow) * 2 > whole.size()) break;
        double error = 0;
        for (size_t i = 0; i < kWindow * 2 && error < best; ++i) {
            const double d = double(whole[at * 2 + i]) - part[skip * 2 + i];
            error += d * d;
        }
        if (error < best) {
            best = error;
            best_start = start;
        }
    }
    return best_start;
}

TEST(SeekFiles, FiveSecondsLandsWithinOnePacketBeforeTheTarget) {
    struct Case {
        const char* file;
        int64_t packet_frames;  // the longest packet of the format
    };
    constexpr int64_t kTarget = 220500;  // 5 s at 44100 Hz
    for (const Case& c : {Case{"chirp.flac", 4096}, Case{"chirp_piped.flac", 4608}, Case{"chirp.wav", 4096},
                          Case{"chirp.mp3", 1152}, Case{"chirp.ogg", 2048}}) {
        SCOPED_TRACE(c.file);
        const std::string path = test_support::fixture(std::string("decode/") + c.file);
        auto whole_stream = PlaybackStream::open(path);
        ASSERT_TRUE(whole_stream) << whole_stream.error().text();
        const auto whole = decode_frames(*whole_stream);

        auto stream = PlaybackStream::open(path);
        ASSERT_TRUE(stream);
        const uint64_t reached = stream->seek(5000);
        stream->reset();
        EXPECT_LE(reached, 5000u);
        const auto part = decode_frames(*stream, 16384);
        ASSERT_EQ(part.size(), 16384u * 2);
        const int64_t first = source_position(whole, part, 8192, kTarget - 2 * c.packet_frames, kTarget + c.packet_frames);
        EXPECT_GE(first, kTarget - c.packet_frames);
        EXPECT_LE(first, kTarget);
    }
}

TEST(SeekFiles, FlacWrittenThroughAPipeHasItsLength) {
    // Its STREAMINFO counts 0 samples: the length comes from the last frame, so that the player
    // shows it and lets the listener seek.
    auto stream = PlaybackStream::open(test_support::fixture("decode/chirp_piped.flac"));
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->duration_ms, 10000u);
    EXPECT_EQ(decode_frames(*stream).size(), 441000u * 2) << "and plays from its start to its end";
}

// The offset of a RIFF chunk's size field, found by its id in the 12-byte header's wake.
size_t riff_chunk_size_at(const std::vector<uint8_t>& bytes, std::string_view id) {
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = uint32_t(bytes[at + 4]) | uint32_t(bytes[at + 5]) << 8 | uint32_t(bytes[at + 6]) << 16 |
                              uint32_t(bytes[at + 7]) << 24;
        if (std::string_view(reinterpret_cast<const char*>(&bytes[at]), 4) == id) return at + 4;
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no " << id << " chunk";
    return 0;
}

void put_u32le(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

TEST(SeekFiles, WavWithoutABelievableDataSizeHasItsLength) {
    // Written to a pipe, a WAV declares a data size of 0 or 0xFFFFFFFF; cut short, it declares more
    // than it holds. FFmpeg plays such data to the end of the file but states no length: the player
    // showed "--:--" and could not seek (and the stream facts read the whole file to count it).
    const std::vector<uint8_t> chirp = test_support::read_file(test_support::fixture("decode/chirp.wav"));
    const size_t data_size_at = riff_chunk_size_at(chirp, "data");
    ASSERT_NE(data_size_at, 0u);
    const size_t data_start = data_size_at + 4;
    ASSERT_EQ(chirp.size() - data_start, 441000u * 4) << "10 s of 16-bit stereo, the data chunk last";
    struct Case {
        const char* name;
        uint32_t riff_size;
        uint32_t data_size;
        size_t frames;  // kept in the file
        uint64_t duration_ms;
    };
    const Case cases[] = {
        {"piped, sizes 0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF, 441000, 10000},
        {"piped, sizes 0", 0, 0, 441000, 10000},
        {"cut at 2.5 s", uint32_t(chirp.size() - 8), uint32_t(441000 * 4), 110250, 2500},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(chirp.begin(), chirp.begin() + std::ptrdiff_t(data_start + c.frames * 4));
        put_u32le(bytes, 4, c.riff_size);
        put_u32le(bytes, data_size_at, c.data_size);
        const std::string path = dir.file("variant.wav");
        test_support::write_file(path, bytes);
        auto stream = PlaybackStream::open(path);
        ASSERT_TRUE(stream) << stream.error().text();
        EXPECT_EQ(stream->duration_ms, c.duration_ms);
        EXPECT_EQ(decode_frames(*stream).size(), c.frames * 2) << "and plays from its start to its end";
        stream->seek(c.duration_ms - 500);
        stream->reset();
        EXPECT_EQ(decode_frames(*stream).size(), 22050u * 2) << "a seek near the end lands there";
    }
}

TEST(SeekFiles, TenHourWavPast4GiBWithAnOpenDataSizeHasItsLengthAndSeeksToItsEnd) {
    // 10 hours of 16-bit stereo at 44.1 kHz, 6.35 GB, as a recorder that cannot state a size past
    // 4 GiB writes it (data size 0xFFFFFFFF): silence made sparse, then the chirp's last second.
    const std::vector<uint8_t> chirp = test_support::read_file(test_support::fixture("decode/chirp.wav"));
    const size_t data_size_at = riff_chunk_size_at(chirp, "data");
    ASSERT_NE(data_size_at, 0u);
    const size_t data_start = data_size_at + 4;
    constexpr uint64_t kFrames = 36000ull * 44100;
    std::vector<uint8_t> head(chirp.begin(), chirp.begin() + std::ptrdiff_t(data_start));
    put_u32le(head, 4, 0xFFFFFFFF);
    put_u32le(head, data_size_at, 0xFFFFFFFF);
    test_support::TempDir dir;
    const std::string path = dir.file("ten_hours.wav");
    test_support::write_file(path, head);
    std::filesystem::resize_file(path, data_start + (kFrames - 44100) * 4);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(chirp.data() + chirp.size() - 44100 * 4), 44100 * 4);
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(std::filesystem::file_size(path), data_start + kFrames * 4);

    auto stream = PlaybackStream::open(path);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->duration_ms, 36000000u);
    EXPECT_EQ(stream->seek(35999000), 35999000u);
    stream->reset();
    const auto tail = decode_frames(*stream);
    ASSERT_EQ(tail.size(), 44100u * 2) << "the last second, whole";
    auto whole_chirp = PlaybackStream::open(test_support::fixture("decode/chirp.wav"));
    ASSERT_TRUE(whole_chirp);
    const auto chirp_frames = decode_frames(*whole_chirp);
    ASSERT_EQ(chirp_frames.size(), 441000u * 2);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), chirp_frames.end() - 44100 * 2)) << "and it is the chirp's";
}

// The file with `offset` added to the granule position of every page that has one past the
// headers (theirs are 0), each page sealed anew: the same audio, as a recording of an internet
// stream begun `offset` frames after the stream started.
std::vector<uint8_t> ogg_cut_from_longer_stream(std::vector<uint8_t> file, uint64_t offset) {
    for (size_t pos = 0; pos + 27 <= file.size(); pos += test_support::ogg_page_size(file, pos)) {
        EXPECT_EQ(std::memcmp(file.data() + pos, "OggS", 4), 0);
        uint64_t granule = 0;
        for (int i = 0; i < 8; ++i) granule |= uint64_t(file[pos + 6 + size_t(i)]) << (8 * i);
        if (granule == 0 || granule == ~uint64_t{0}) continue;
        granule += offset;
        for (int i = 0; i < 8; ++i) file[pos + 6 + size_t(i)] = uint8_t(granule >> (8 * i));
        test_support::reseal_ogg_page(file, pos);
    }
    return file;
}

TEST(SeekFiles, OggCutOutOfALongerStreamHasItsLengthAndSeeksFromItsStart) {
    // A recording of an Ogg internet stream starts at the granule the stream had reached. A seek
    // went to that many frames too early (to the start: every seek replayed the track from 0:00),
    // and an Opus recording showed the stream's whole past as its length (24 h past 2^32 frames).
    struct Case {
        const char* file;
        uint32_t rate;
        uint64_t offset;
        double length_ms;  // how far the length may stray: FFmpeg counts a cut Vorbis stream's
                           // first packet, which only primes the decoder (128 frames here)
    };
    const Case cases[] = {{"chirp.ogg", 44100, uint64_t{1} << 32, 3}, {"chirp.ogg", 44100, uint64_t{1} << 40, 3},
                          {"chirp.opus", 48000, uint64_t{1} << 32, 0}, {"chirp.opus", 48000, uint64_t{1} << 40, 0}};
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " + " + std::to_string(c.offset));
        const std::string original = test_support::fixture(std::string("decode/") + c.file);
        const std::string path = dir.file(std::string("cut_") + c.file);
        test_support::write_file(path, ogg_cut_from_longer_stream(test_support::read_file(original), c.offset));

        auto reference = PlaybackStream::open(original);
        ASSERT_TRUE(reference) << reference.error().text();
        auto stream = PlaybackStream::open(path);
        ASSERT_TRUE(stream) << stream.error().text();
        ASSERT_TRUE(reference->duration_ms);
        ASSERT_TRUE(stream->duration_ms);
        EXPECT_NEAR(double(*stream->duration_ms), double(*reference->duration_ms), c.length_ms);

        reference->seek(6000);
        reference->reset();
        stream->seek(6000);
        stream->reset();
        const size_t expected = decode_frames(*reference, SIZE_MAX, c.rate).size() / 2;
        const size_t left = decode_frames(*stream, SIZE_MAX, c.rate).size() / 2;
        EXPECT_NEAR(double(left), double(expected), 2048.0) << "what follows the seek to 6 s";
        EXPECT_LT(left, size_t(c.rate) * 5) << "and not the track from its start";
    }
}

TEST(SeekFiles, LossyDecodersSoundFromTheFirstFrameAfterASeek) {
    // Opus converges only 80 ms after a reset, and an MP3 frame takes data from the frames before
    // it: without decoding from before the landing point the first ~100 ms after a seek were
    // degraded (Opus: -1 to -4 dB from the continuous decode) or partly silent (MP3). The output
    // right after the seek must match a continuous decode of the same position: MP3 exactly, Opus
    // as its 80 ms pre-roll gives it (-13 to -20 dB in its first 20 ms, falling away after).
    struct Case {
        const char* file;
        uint32_t rate;  // the source's own rate: no resampler start-up in the comparison
        int64_t packet_frames;
        double error;  // largest error energy over signal energy in the first 100 ms
    };
    for (const Case& c : {Case{"chirp.mp3", 44100, 1152, 1e-9}, Case{"chirp.opus", 48000, 960, 0.05}}) {
        SCOPED_TRACE(c.file);
        const std::string path = test_support::fixture(std::string("decode/") + c.file);
        auto whole_stream = PlaybackStream::open(path);
        ASSERT_TRUE(whole_stream) << whole_stream.error().text();
        const auto whole = decode_frames(*whole_stream, std::numeric_limits<size_t>::max(), c.rate);

        for (uint64_t ms : {3000, 5010}) {
            SCOPED_TRACE(ms);
            auto stream = PlaybackStream::open(path);
            ASSERT_TRUE(stream);
            stream->seek(ms);
            stream->reset();
            const auto part = decode_frames(*stream, 16384, c.rate);
            ASSERT_EQ(part.size(), 16384u * 2);
            const auto target = int64_t(ms * c.rate / 1000);
            const int64_t first = source_position(whole, part, 8192, target - 2 * c.packet_frames, target + c.packet_frames);
            ASSERT_GE(first, 0);
            // The first 100 ms after the seek against the same stretch of the continuous decode.
            const size_t frames = c.rate / 10;
            double error = 0, energy = 0;
            for (size_t i = 0; i < frames * 2; ++i) {
                const double want = whole[size_t(first) * 2 + i];
                error += (part[i] - want) * (part[i] - want);
                energy += want * want;
            }
            EXPECT_LT(error, energy * c.error) << "first frame at " << first;
        }
    }
}

// The granule position (the end, in frames) of the second-to-last Ogg page of `bytes`.
int64_t granule_before_last_page(const std::vector<uint8_t>& file) {
    const std::string bytes(file.begin(), file.end());
    const size_t last = bytes.rfind("OggS");
    const size_t before = last == std::string::npos || last == 0 ? std::string::npos : bytes.rfind("OggS", last - 1);
    if (before == std::string::npos || before + 14 > bytes.size()) return -1;
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule * 256 + static_cast<unsigned char>(bytes[before + 6 + size_t(i)]);
    return granule;
}

TEST(SeekFiles, OggVorbisSeeksIntoTheLastPageLandWithinOnePacketBeforeTheTarget) {
    // FFmpeg times the packets of an Ogg stream's last page by counting on from where it lands. A
    // second seek there (the Vorbis priming seek, or the user's next one) landed at the page's start
    // under a later packet's timestamp: output began up to the whole page (here over a second)
    // before the target, while the position shown said the target.
    const std::string path = test_support::fixture("decode/chirp_long_pages.ogg");
    ASSERT_LT(granule_before_last_page(test_support::read_file(path)), 9000 * 44100 / 1000)
        << "the fixture's last page no longer holds the targets";
    auto whole_stream = PlaybackStream::open(path);
    ASSERT_TRUE(whole_stream) << whole_stream.error().text();
    const auto whole = decode_frames(*whole_stream);
    constexpr int64_t kPacketFrames = 2048;  // as for chirp.ogg above

    auto stream = PlaybackStream::open(path);  // one stream: the later seeks find FFmpeg's index filled
    ASSERT_TRUE(stream);
    for (uint64_t ms : {9000, 9500, 9200}) {
        SCOPED_TRACE(ms);
        stream->seek(ms);
        stream->reset();
        const auto part = decode_frames(*stream, 8192);
        ASSERT_EQ(part.size(), 8192u * 2);
        const auto target = int64_t(ms * 44100 / 1000);
        const int64_t first = source_position(whole, part, 2048, target - 8 * kPacketFrames, target + kPacketFrames);
        EXPECT_GE(first, target - kPacketFrames);
        EXPECT_LE(first, target);
    }
}

TEST(SeekFiles, ChainedOggHasTheLengthOfItsChainsAndSeeksIntoEachOfThem) {
    // A chained file (streams one after another, each with its granule positions from zero) showed
    // the last chain's end at the first chain's rate as its length, and a seek searched granule
    // positions across chains and landed in the wrong one. Each chain here is a file of its own
    // end to end: the length is theirs added, and after a seek into any chain, back or forth, the
    // output is that chain's own audio from within a packet before the target.
    struct Chain {
        const char* file;  // the chain alone
        uint32_t rate;
    };
    struct Case {
        const char* file;
        std::vector<Chain> chains;
        // The longest packet; for Opus with its pre-skip (312 frames), which FFmpeg's timestamps
        // count: a seek lands up to that much earlier, as in a file of one stream.
        int64_t packet_frames;
        double error;  // largest error energy over signal energy, past the decoder's settling
    };
    const Case cases[] = {
        {"chained_long.ogg", {{"noise44.ogg", 44100}, {"sweep22.ogg", 22050}, {"noise48.ogg", 48000}}, 2048, 1e-9},
        {"chained_long.opus", {{"noise48.opus", 48000}, {"sweep22.opus", 48000}}, 960 + 312, 1e-3},
        {"chained_rates.ogg", {{"tone.ogg", 44100}, {"tone22.ogg", 22050}}, 2048, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto stream = PlaybackStream::open(test_support::fixture(std::string("builtin/") + c.file));
        ASSERT_TRUE(stream) << stream.error().text();
        std::vector<std::vector<float>> wholes;
        std::vector<uint64_t> starts_ms = {0};
        for (const Chain& chain : c.chains) {
            auto alone = PlaybackStream::open(test_support::fixture(std::string("builtin/") + chain.file));
            ASSERT_TRUE(alone && alone->duration_ms) << chain.file;
            starts_ms.push_back(starts_ms.back() + *alone->duration_ms);
            wholes.push_back(decode_frames(*alone, std::numeric_limits<size_t>::max(), chain.rate));
        }
        ASSERT_TRUE(stream->duration_ms);
        EXPECT_NEAR(double(*stream->duration_ms), double(starts_ms.back()), double(c.chains.size()));

        // Into the last chain first, then back to the first, then each in turn.
        std::vector<std::pair<size_t, uint64_t>> targets;  // chain, ms into it
        for (size_t i = c.chains.size(); i-- > 0;) targets.push_back({i, (starts_ms[i + 1] - starts_ms[i]) / 2});
        for (size_t i = 0; i < c.chains.size(); ++i) targets.push_back({i, 300});
        for (const auto& [index, into_ms] : targets) {
            const Chain& chain = c.chains[index];
            SCOPED_TRACE(std::string(chain.file) + " at " + std::to_string(into_ms) + " ms");
            const uint64_t ms = starts_ms[index] + into_ms;
            EXPECT_LE(stream->seek(ms), ms);
            stream->reset();
            const size_t settle = 2048;
            const auto heard = decode_frames(*stream, settle + 4096, chain.rate);
            ASSERT_EQ(heard.size(), (settle + 4096) * 2);
            const auto target = int64_t(into_ms * chain.rate / 1000);
            const std::vector<float>& whole = wholes[index];
            const int64_t first = source_position(whole, heard, settle, target - 2 * c.packet_frames, target + c.packet_frames);
            ASSERT_GE(first, 0);
            EXPECT_GE(first, target - c.packet_frames);
            EXPECT_LE(first, target);
            double error = 0, energy = 0;
            for (size_t i = settle * 2; i < heard.size(); ++i) {
                const double want = whole[size_t(first) * 2 + i];
                error += (heard[i] - want) * (heard[i] - want);
                energy += want * want;
            }
            EXPECT_LT(error, energy * c.error) << "not this chain's audio: first frame at " << first;
        }
    }
}

TEST(SeekFiles, SeekingToZeroAfterTheEndReplaysFromTheStart) {
    for (const char* file : {"chirp.flac", "chirp.mp3"}) {
        SCOPED_TRACE(file);
        auto stream = PlaybackStream::open(test_support::fixture(std::string("decode/") + file));
        ASSERT_TRUE(stream);
        const auto first = decode_frames(*stream);
        ASSERT_TRUE(stream->drained);
        EXPECT_EQ(stream->seek(0), 0u);
        stream->reset();
        const auto again = decode_frames(*stream);
        EXPECT_EQ(again.size(), first.size());
        EXPECT_EQ(again, first);
    }
}

}  // namespace
}  // namespace orrisong::playback
