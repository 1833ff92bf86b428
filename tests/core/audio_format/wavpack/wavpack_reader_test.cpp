/*
 * Checks the WavPack reader and decoder against fixture files whose WAV twins supply the expected
 * samples, and against streams built block by block in memory. Bytes enter through the format
 * probe or go straight to the reader; packets then pass to a decoder from the registry, and the
 * decoded words are compared with a window of the WAV. Timestamps are frame counts, so a packet's
 * ts and dur pick that window directly. Damage, cuts and refusals are made by changing bytes
 * before the open. A log capture has to exist before the open too, because the cut-short warning
 * is given there.
 */
#include "audio_format/wavpack/wavpack_reader.h"

#include <gtest/gtest.h>

#include "audio_format/registry.h"
#include "core/audio_format/wavpack/wavpack_test_helpers.h"
#include "common/log.h"

namespace orrisong::audio_format::wavpack {
namespace {

using namespace test;

// Log captures filter on this target as well as on the message, so it has to match the one the
// reader logs under.
constexpr std::string_view kTarget = "orrisong_core::audio_format::wavpack";

// A memory source that counts the reads that reach it, and can say it is not seekable.
class CountingSource final : public MediaSource {
public:
    CountingSource(std::vector<uint8_t> bytes, bool seekable, int* reads)
        : inner_(std::move(bytes)), seekable_(seekable), reads_(reads) {}
    // Counts calls, not bytes, and counts a call before its outcome is known, so failed and empty
    // reads are included. Seeks are not counted.
    MediaResult<size_t> read(std::span<uint8_t> out) override {
        ++*reads_;
        return inner_.read(out);
    }
    MediaResult<uint64_t> seek(uint64_t position) override { return inner_.seek(position); }
    bool is_seekable() const override { return seekable_; }
    std::optional<uint64_t> byte_len() const override { return inner_.byte_len(); }

private:
    MemorySource inner_;
    bool seekable_;
    // Borrowed: the source ends up owned by the reader, so the count lives in the test and must
    // outlive that reader.
    int* reads_;
};

// Goes past the format probe, so a test sees the reader's own errors even for bytes that are not
// WavPack at all.
MediaResult<std::unique_ptr<WavPackReader>> open_bytes(std::vector<uint8_t> bytes, bool check_length = true) {
    return open_wavpack_reader(BufferedSource::from_bytes(std::move(bytes)), {}, check_length);
}

// Takes the route through the registered formats, so it also proves that the probe picks the
// WavPack reader. A failure to open the file comes back as an error, in the same way as a refusal
// by the probe.
MediaResult<std::unique_ptr<ContainerReader>> probe_file(const std::string& path) {
    auto source = BufferedSource::open_file(path);
    if (!source) return fail(source.error());
    return format_probe().format({}, std::move(*source), {}, {});
}

// Builds the decoder from the parameters the reader published for its first track, so a wrong
// parameter shows up as a failed or wrong decode.
std::unique_ptr<PacketDecoder> decoder_for(const ContainerReader& reader) {
    const DecoderRegistration* registration = decoder_registry().get(codec::kWavPack);
    EXPECT_NE(registration, nullptr);
    auto decoder = registration->factory(reader.tracks().front().params, {});
    EXPECT_TRUE(decoder) << decoder.error().text();
    return std::move(*decoder);
}

// Words are interleaved, so frame positions are multiplied by the channel count: frames 10 to 12
// of a stereo file are words 20 to 23. A window past the end is shortened rather than refused.
std::vector<int32_t> frames_of(const WavSamples& wav, uint64_t first, uint64_t count) {
    // Clamping first before count keeps the subtraction on the next line from wrapping below zero.
    first = std::min(first, wav.frames());
    count = std::min(count, wav.frames() - first);
    return {wav.words.begin() + static_cast<ptrdiff_t>(first * wav.channels),
            wav.words.begin() + static_cast<ptrdiff_t>((first + count) * wav.channels)};
}

// Offsets of every block in a WavPack file, in order.
std::vector<size_t> block_offsets(const std::vector<uint8_t>& file) {
    std::vector<size_t> offsets;
    size_t pos = 0;
    // The 32 bytes are a whole block header; anything shorter, or without the magic, ends the
    // walk, so trailing tags and cut headers are not listed.
    while (pos + 32 <= file.size() && std::memcmp(&file[pos], "wvpk", 4) == 0) {
        offsets.push_back(pos);
        // The size field leaves out the first 8 bytes of the block, the magic and the field
        // itself, so they are added back to reach the next block.
        pos += load_u32le(&file[pos + 4]) + 8;
    }
    return offsets;
}

struct RoundTripCase {
    // Names both the .wav and .wv fixtures and the test instance, so it may hold only letters,
    // digits and underscores, as GoogleTest requires of parameter names.
    std::string name;
    uint32_t rate;
    Channels channels;
    SampleFormat format;
    uint32_t bits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase; without it a failure would print the case as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class WavPackRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// sox -> wavpack -> format probe -> our reader and decoder gives back the source, sample for
// sample, and decoding never changes the packet it reads.
TEST_P(WavPackRoundTrip, DecodesToTheSourceSamples) {
    const RoundTripCase& c = GetParam();
    WavSamples wav = read_wav(wav_fixture(c.name));
    ASSERT_GT(wav.frames(), 0u);

    auto reader = probe_file(wv_fixture(c.name));
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ((*reader)->format_info().short_name, "wavpack");
    ASSERT_EQ((*reader)->tracks().size(), 1u);
    const TrackRecord& track = (*reader)->tracks().front();
    EXPECT_EQ(track.params.codec, codec::kWavPack);
    EXPECT_EQ(track.params.sample_rate, c.rate);
    EXPECT_EQ(track.params.channels, c.channels);
    EXPECT_EQ(track.params.sample_format, c.format);
    EXPECT_EQ(track.params.bits_per_sample, c.bits);
    EXPECT_EQ(track.frame_count, wav.frames());
    // One tick is one frame, which is what lets the other tests use ts and dur as frame positions.
    EXPECT_EQ(track.time_base, (TimeBase{1, c.rate}));

    auto decoder = decoder_for(**reader);
    std::vector<int32_t> words;
    MediaPacket packet;
    while (true) {
        auto more = (*reader)->next_packet(packet);
        ASSERT_TRUE(more) << more.error().text();
        // The end of the stream is a successful result holding false; an error is caught by the
        // assertion above it.
        if (!*more) break;
        // A full copy, because the decoder is handed the packet itself and a change made in place
        // would otherwise go unseen.
        const std::vector<uint8_t> before = packet.data;
        auto audio = decoder->decode_packet(packet);
        ASSERT_TRUE(audio) << audio.error().text();
        EXPECT_EQ(packet.data, before);
        EXPECT_EQ((*audio)->frames(), packet.dur);
        EXPECT_EQ((*audio)->sample_rate(), c.rate);
        append_words(**audio, words);
    }
    // Comparing the whole run, not packet by packet, also catches packets that are missing,
    // repeated or out of order.
    EXPECT_EQ(words, wav.words);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WavPackRoundTrip,
    ::testing::Values(
        RoundTripCase{"s8_mono_8k", 8000, Channels::from_mask(speaker::kFrontCentre), SampleFormat::S8, 8},
        RoundTripCase{"s16_mono_22k", 22050, Channels::from_mask(speaker::kFrontCentre), SampleFormat::S16, 16},
        RoundTripCase{"s16_stereo_44k", 44100, Channels::from_mask(0x3), SampleFormat::S16, 16},
        RoundTripCase{"s24_6ch_48k", 48000, Channels::from_mask(0x3F), SampleFormat::S24, 24},
        RoundTripCase{"s32_stereo_48k", 48000, Channels::from_mask(0x3), SampleFormat::S32, 32},
        RoundTripCase{"f32_stereo_44k", 44100, Channels::from_mask(0x3), SampleFormat::F32, 32},
        RoundTripCase{"s24_stereo_384k", 384000, Channels::from_mask(0x3), SampleFormat::S24, 24},
        RoundTripCase{"s16_stereo_unassigned", 44100, Channels::from_mask(0x3), SampleFormat::S16, 16}),
    [](const auto& info) { return info.param.name; });

// Seeks in any order land on the exact sample: the first packet starts at the target and decodes
// to the source from there.
TEST(WavPackSeek, LandsOnTheExactSample) {
    for (const std::string name : {"s16_stereo_44k", "s24_6ch_48k"}) {
        WavSamples wav = read_wav(wav_fixture(name));
        auto source = BufferedSource::open_file(wv_fixture(name));
        ASSERT_TRUE(source);
        auto reader = open_wavpack_reader(std::move(*source), {}, true);
        ASSERT_TRUE(reader) << reader.error().text();
        // One decoder serves all the seeks of a fixture, so state left from an earlier position
        // would spoil the samples compared below.
        auto decoder = decoder_for(**reader);
        const uint64_t total = wav.frames();
        // Used as the length of one group. In the stereo fixture it is 4410 frames, and ten of
        // them make the 44100 frames of the file.
        const uint64_t block = (*reader)->tracks().front().params.max_frames_per_packet.value();
        const uint64_t quarter = wav.rate / 4;

        // The order jumps back and forth and touches both sides of a group boundary. For the
        // stereo fixture the targets are 4411, 0, 44099, 4409, 4410, 22050, 1 and 39690; 22050 is
        // 5 times 4410 and so a group start as well.
        for (uint64_t target : {block + 1, uint64_t(0), total - 1, block - 1, block, total / 2, uint64_t(1), total - block}) {
            SCOPED_TRACE(name + " to " + std::to_string(target));
            // Even a coarse seek has to be exact here: both timestamps in the outcome must equal
            // the target.
            auto outcome = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Coarse, target, 0));
            ASSERT_TRUE(outcome) << outcome.error().text();
            EXPECT_EQ(outcome->required_ts, target);
            EXPECT_EQ(outcome->actual_ts, target);

            MediaPacket packet;
            auto more = (*reader)->next_packet(packet);
            ASSERT_TRUE(more && *more);
            EXPECT_EQ(packet.ts, target);
            // A target inside a group brings at least a quarter second; one at a group's start
            // simply starts there.
            if (target % block != 0) {
                // Near the end less than a quarter second is left: for target 44099 of 44100 the
                // bound is min(11025, 1), so one frame is enough.
                EXPECT_GE(packet.dur, std::min(quarter, total - target));
                // The packet carries its data from the start of the group and has the decoder drop
                // the lead-in: target 4411 lies in the group starting at 4410, so one frame is
                // trimmed. The dur does not count trimmed frames, as the comparison below shows.
                EXPECT_EQ(packet.trim_start, target % block);
            } else {
                EXPECT_EQ(packet.dur, block);
            }
            auto audio = decoder->decode_packet(packet);
            ASSERT_TRUE(audio) << audio.error().text();
            std::vector<int32_t> words;
            append_words(**audio, words);
            EXPECT_EQ(words, frames_of(wav, target, packet.dur));
        }
    }
}

TEST(WavPackSeek, TimeTargetsAndTheEnds) {
    WavSamples wav = read_wav(wav_fixture("s16_stereo_44k"));
    auto reader = probe_file(wv_fixture("s16_stereo_44k"));
    ASSERT_TRUE(reader);
    auto decoder = decoder_for(**reader);
    const uint64_t total = wav.frames();

    // The second field is in nanoseconds: half a second at 44100 Hz is frame 22050.
    auto by_time = (*reader)->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{0, 500000000}));
    ASSERT_TRUE(by_time);
    EXPECT_EQ(by_time->actual_ts, 22050u);

    // Exactly the announced length is allowed and yields nothing more; one frame beyond is not.
    auto at_end = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, total, 0));
    ASSERT_TRUE(at_end);
    auto rest = decode_all(**reader, *decoder);
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_TRUE(rest->empty());

    auto beyond = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, total + 1, 0));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind(), MediaErrorKind::Seek);
    EXPECT_EQ(beyond.error().seek_kind(), SeekErrorKind::OutOfRange);
    // 2^62 seconds times 44100 does not fit in 64 bits. Because 44100 is divisible by 4, the
    // wrapped product would be exactly 0, a perfectly valid frame, so the overflow must be noticed
    // and reported as out of range.
    auto huge = (*reader)->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{uint64_t(1) << 62, 0}));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().seek_kind(), SeekErrorKind::OutOfRange);
}

// The index grows only as far as a target needs; once built, seeking back reads nothing; a failed
// seek leaves playback where it was.
TEST(WavPackSeek, BuildsItsIndexOnceAndFailsWithoutMovingThePlayback) {
    // Declared ahead of the reader so that it is still alive when the reader destroys the source
    // that points to it.
    int reads = 0;
    auto bytes = test_support::read_file(wv_fixture("s16_stereo_44k"));
    auto reader = open_wavpack_reader(
        std::make_unique<BufferedSource>(std::make_unique<CountingSource>(bytes, true, &reads)), {}, true);
    ASSERT_TRUE(reader);
    WavSamples wav = read_wav(wav_fixture("s16_stereo_44k"));
    auto decoder = decoder_for(**reader);

    // Frame 5000 lies in the second block, 4410 to 8819, so the index needs two entries. Frame
    // 44000 lies in the tenth, so the next seek extends it to all ten.
    ASSERT_TRUE((*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 5000, 0)));
    EXPECT_EQ((*reader)->seek_index().size(), 2u);
    ASSERT_TRUE((*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 44000, 0)));
    EXPECT_EQ((*reader)->seek_index().size(), 10u);

    // Taken after the index is complete, so only the backward seek itself can change the count.
    // Loading packet data is left to next_packet, which comes after the check.
    const int reads_before = reads;
    ASSERT_TRUE((*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 100, 0)));
    EXPECT_EQ(reads, reads_before);

    MediaPacket packet;
    // Moves the playback on by one packet, so that the failed seek has a position to disturb that
    // is neither the start of the file nor the last seek target.
    ASSERT_TRUE(*(*reader)->next_packet(packet));
    ASSERT_EQ(packet.ts, 100u);
    auto failed = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 1u << 30, 0));
    ASSERT_FALSE(failed);
    auto after = decode_all(**reader, *decoder, 1000);
    ASSERT_TRUE(after);
    // The packet at 100 was read but not decoded, so playback must go on at its end, 100 + dur, as
    // though the failed seek had never been asked for.
    EXPECT_EQ(*after, frames_of(wav, 100 + packet.dur, 1000));
}

TEST(WavPackSeek, UnseekableSourceIsRefused) {
    int reads = 0;
    auto bytes = test_support::read_file(wv_fixture("s8_mono_8k"));
    auto reader = open_wavpack_reader(
        std::make_unique<BufferedSource>(std::make_unique<CountingSource>(bytes, false, &reads)), {}, true);
    // Opening must work without seeking; only the seek itself is refused, although frame 10 is
    // well inside the file.
    ASSERT_TRUE(reader) << reader.error().text();
    auto outcome = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 10, 0));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().seek_kind(), SeekErrorKind::Unseekable);
}

// The offset counts from the start of the file, which in these fixtures is the start of the first
// block header. The value is written little-endian, in two bytes for width 2 and in four for any
// other width.
std::vector<uint8_t> with_first_header_patched(const std::string& name, size_t at, uint32_t value, int width) {
    auto bytes = test_support::read_file(wv_fixture(name));
    if (width == 2) put_u16le(bytes, at, static_cast<uint16_t>(value));
    else put_u32le(bytes, at, value);
    return bytes;
}

// The varieties the engine does not play reach the reader through the probe, which then says why;
// the indexability check gets the same text.
TEST(WavPackRefusals, HybridDsdAndOldVersionsSayWhy) {
    test_support::TempDir dir;
    // The flags are read first so that the DSD case changes one bit and leaves the rest of the
    // header as it was. The temporary vector lives until the end of this full expression, so the
    // pointer into it is still valid inside load_u32le.
    const uint32_t flags = load_u32le(&test_support::read_file(wv_fixture("s16_stereo_44k"))[24]);
    struct Case {
        std::string file;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {"hybrid.wv", test_support::read_file(test_support::fixture("wavpack/hybrid.wv")),
         "wavpack: hybrid (lossy) streams are not supported"},
        {"dsd.wv", with_first_header_patched("s16_stereo_44k", 24, flags | 0x80000000u, 4),
         "wavpack: DSD streams are not supported"},
        {"old.wv", with_first_header_patched("s16_stereo_44k", 8, 0x401, 2), "wavpack: stream version is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        test_support::write_file(path, c.bytes);
        auto reader = probe_file(path);
        ASSERT_FALSE(reader);
        // Unsupported, not Decode: the stream is recognised but of a kind that is not played,
        // unlike the broken streams of the open tests below.
        EXPECT_EQ(reader.error().kind(), MediaErrorKind::Unsupported);
        EXPECT_EQ(reader.error().text(), c.text);
        EXPECT_EQ(probe_wavpack_file(path), c.text);
    }
}

TEST(WavPackFileProbe, AcceptsWavPackAndNamesWhatItRefuses) {
    test_support::TempDir dir;
    auto good = test_support::read_file(wv_fixture("s16_stereo_44k"));
    // An ID3v2 tag of 20 bytes of body ahead of the stream.
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    id3.resize(30, 0);
    std::vector<uint8_t> tagged = concat({id3, good});
    auto cut = good;
    // Leaves 1000 bytes of the first block, so the magic and the header are there but no whole
    // block is.
    cut.resize(block_offsets(good).at(0) + 1000);

    struct Case {
        std::string file;
        std::optional<std::vector<uint8_t>> bytes;  // none: the file is not there
        // None means there is no objection to report. A missing file gives none as well, so the
        // answer alone does not show that a file can be played.
        std::optional<std::string> answer;
    } cases[] = {
        {"good.wv", good, std::nullopt},
        {"tagged.wv", tagged, std::nullopt},
        {"missing.wv", std::nullopt, std::nullopt},
        {"tiny.wv", std::vector<uint8_t>{'w', 'v', 'p', 'k', 0}, "not a WavPack stream"},
        {"text.wv", std::vector<uint8_t>(100, 'x'), "not a WavPack stream"},
        {"cut.wv", cut, "not a WavPack stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The case without bytes writes nothing, so its path names a file that does not exist.
        if (c.bytes) test_support::write_file(dir.file(c.file), *c.bytes);
        EXPECT_EQ(probe_wavpack_file(dir.file(c.file)), c.answer);
    }
}

// A file whose end is missing opens with the length it really holds, plays to its last whole
// block and warns once for each thing it found.
TEST(WavPackCutShort, PlaysToTheLastWholeBlock) {
    struct Case {
        std::string name;
        int cut_block_from_end;    // which block the cut falls in (1 = the last)
        size_t bytes_into_block;  // where in that block
        // Whole groups only: the stereo file loses its last block of 4410 frames, and 44100 - 4410
        // = 39690.
        uint64_t frames_held;
        // A stereo group is a single block, so a cut there leaves no group half read. With six
        // channels two whole blocks of the group come before the cut one, which earns this second
        // warning.
        size_t inside_packet_warnings;
    } cases[] = {
        {"s16_stereo_44k", 1, 2000, 39690, 0},
        // Inside the third of the last group's four blocks: the group is dropped whole.
        {"s24_6ch_48k", 2, 40, 19200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSamples wav = read_wav(wav_fixture(c.name));
        auto bytes = test_support::read_file(wv_fixture(c.name));
        auto offsets = block_offsets(bytes);
        // Counting from the end, 1 is the last block and 2 the one before it, the third of four in
        // the six-channel file. There 40 bytes keep the 32-byte header and 8 bytes of body.
        bytes.resize(offsets[offsets.size() - c.cut_block_from_end] + c.bytes_into_block);

        // Must come before the open: the cut-short warning is expected as soon as the reader
        // exists, before a packet is read.
        log::Capture capture;
        auto reader = open_bytes(bytes);
        ASSERT_TRUE(reader) << reader.error().text();
        auto cut_short = capture.find("wavpack: the file is cut short; it ends with its last whole block", kTarget);
        ASSERT_EQ(cut_short.size(), 1u);
        EXPECT_EQ(cut_short[0].level, log::Level::Warn);
        EXPECT_EQ(cut_short[0].field("frames_held"), std::to_string(c.frames_held));
        EXPECT_EQ(cut_short[0].field("frames_announced"), std::to_string(wav.frames()));
        EXPECT_EQ((*reader)->tracks().front().frame_count, c.frames_held);

        auto decoder = decoder_for(**reader);
        auto words = decode_all(**reader, *decoder);
        ASSERT_TRUE(words) << words.error().text();
        EXPECT_EQ(*words, frames_of(wav, 0, c.frames_held));
        MediaPacket packet;
        // The end stays the end: asking again gives no packet, and the counts below show that it
        // adds no second warning.
        EXPECT_FALSE(*(*reader)->next_packet(packet));
        EXPECT_EQ(capture.count("wavpack: file ends inside a block; ending the track there", kTarget), 1u);
        EXPECT_EQ(capture.count("wavpack: file ends inside a packet; ending the track there", kTarget),
                  c.inside_packet_warnings);

        // Seeks up to the announced length are taken and clamped to what the file holds.
        auto outcome = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, wav.frames(), 0));
        ASSERT_TRUE(outcome) << outcome.error().text();
        // For the stereo file a seek to 44100 is accepted and lands on 39690, unlike the seek past
        // the announced length in the test of the ends, which fails.
        EXPECT_EQ(outcome->actual_ts, c.frames_held);
    }
}

// The first byte is the channel count and the rest a little-endian speaker mask: {6, 0x3F, 0, 0}
// is six channels with mask 0x3F. Six or seven bytes are the long form, where the first byte is
// one less than the count and the mask starts at the fourth.
std::vector<uint8_t> channel_info(std::vector<uint8_t> data) { return sub_block(0x0D, std::move(data)); }
// The rate goes out as three little-endian bytes, so bits above the 24th are lost: 384000 is
// 0x05DC00 and becomes 00 DC 05.
std::vector<uint8_t> rate_info(uint32_t rate) {
    return sub_block(0x27, {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16)});
}

// What the first audio block says about the stream, and the ways it can fail to say it.
TEST(WavPackOpen, ReadsStreamFactsFromTheFirstAudioBlock) {
    // The rate field is four bits wide from bit 23. Index 15 names no rate, so the stream must
    // then give one in a sub-block.
    constexpr uint32_t kRate15 = 15u << 23;
    constexpr uint32_t kNoRate = kStereo16At44k & ~(0xFu << 23);
    const uint32_t six = 0x2 | 0x800 | 0x1000 | (10u << 23);  // 24-bit, 48 kHz
    // A mask counts only if its bits match the channel count and none lies above bit 17: {3, 0x03,
    // 0x00, 0x04} is mask 0x040003, three bits for three channels, but bit 18 is set, so only the
    // count is kept. The bit depth is the stored width less the shift, 24 - 4 = 20, and stops at 0
    // when the shift is larger.
    struct Case {
        std::string what;
        BlockSpec block;
        // An expectation left empty here or in the fields below is simply not checked, so each
        // case states only the facts it is about.
        std::optional<uint32_t> rate;
        std::optional<Channels> channels;
        std::optional<SampleFormat> format;
        std::optional<uint32_t> bits;
        std::optional<std::string> error;
    } cases[] = {
        {"rate from a sub-block", {.flags = kNoRate | kRate15, .body = rate_info(384000)}, 384000, {}, {}, {}, {}},
        {"no rate", {.flags = kNoRate | kRate15}, {}, {}, {}, {}, "wavpack: stream does not declare a sample rate"},
        {"a rate of 0 is no rate", {.flags = kNoRate | kRate15, .body = rate_info(0)}, {}, {}, {}, {},
         "wavpack: stream does not declare a sample rate"},
        {"a rate of 0 leaves the table's", {.body = rate_info(0)}, 44100, {}, {}, {}, {}},
        {"the later rate wins", {.body = concat({rate_info(1000), rate_info(2000)})}, 2000, {}, {}, {}, {}},
        {"mono", {.flags = kStereo16At44k | 0x4}, {}, Channels::from_mask(0x4), {}, {}, {}},
        {"stereo carrying mono", {.flags = kStereo16At44k | 0x4 | 0x40000000}, {}, Channels::from_mask(0x3), {}, {}, {}},
        {"two channels go by the flags", {.body = channel_info({2, 0x4})}, {}, Channels::from_mask(0x3), {}, {}, {}},
        {"a mono first block of two channels", {.flags = kStereo16At44k | 0x4, .body = channel_info({2})}, {},
         Channels::from_mask(0x3), {}, {}, {}},
        {"six with six mask bits", {.flags = six, .body = channel_info({6, 0x3F, 0, 0})}, 48000,
         Channels::from_mask(0x3F), SampleFormat::S24, 24u, {}},
        {"six with five mask bits", {.flags = six, .body = channel_info({6, 0x1F})}, {}, Channels::from_count(6), {}, {}, {}},
        {"mask above bit 17", {.body = channel_info({3, 0x03, 0x00, 0x04})}, {}, Channels::from_count(3), {}, {}, {}},
        {"long form", {.body = channel_info({7, 0, 0, 0xFF, 0, 0})}, {}, Channels::from_mask(0xFF), {}, {}, {}},
        {"long form, 33 channels", {.body = channel_info({32, 0, 0, 0, 0, 0, 0})}, {}, {}, {}, {},
         "wavpack: implausible channel count"},
        {"a bad length forgets", {.body = concat({channel_info({6, 0x3F}), channel_info({})})}, {},
         Channels::from_mask(0x3), {}, {}, {}},
        {"float", {.flags = kStereo16At44k | 0x3 | 0x80}, {}, {}, SampleFormat::F32, 32u, {}},
        {"8-bit", {.flags = kStereo16At44k & ~0x3u}, {}, {}, SampleFormat::S8, 8u, {}},
        {"20 bits in 24", {.flags = (kStereo16At44k & ~0x3u) | 0x2 | (4u << 13)}, {}, {}, SampleFormat::S24, 20u, {}},
        {"shift beyond the width", {.flags = (kStereo16At44k & ~0x3u) | (31u << 13)}, {}, {}, SampleFormat::S8, 0u, {}},
        {"truncated large header", {.body = {0x8D, 0x01, 0x00}}, {}, {}, {}, {}, "wavpack: truncated sub-block header"},
        {"overrun", {.body = {0x0D, 0x05, 1, 2}}, {}, {}, {}, {}, "wavpack: sub-block overruns its block"},
        {"odd with no body", {.body = {0x4D, 0x00}}, {}, {}, {}, {}, "wavpack: odd-sized sub-block with no body"},
        {"a last single byte is ignored", {.body = concat({channel_info({6, 0x3F}), {0x0D}})}, {},
         Channels::from_mask(0x3F), {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = open_bytes(make_block(c.block));
        if (c.error) {
            ASSERT_FALSE(reader);
            EXPECT_EQ(reader.error().text(), *c.error);
            // There is no reader to inspect after an expected failure.
            continue;
        }
        ASSERT_TRUE(reader) << reader.error().text();
        const AudioParams& params = (*reader)->tracks().front().params;
        if (c.rate) {
            EXPECT_EQ(params.sample_rate, c.rate);
            EXPECT_EQ((*reader)->tracks().front().time_base, (TimeBase{1, *c.rate}));
        }
        if (c.channels) {
            EXPECT_EQ(params.channels, c.channels);
        }
        if (c.format) {
            EXPECT_EQ(params.sample_format, c.format);
        }
        if (c.bits) {
            EXPECT_EQ(params.bits_per_sample, c.bits);
        }
        // The stream is a single block that forms its own group, so the longest packet is exactly
        // that block.
        EXPECT_EQ(params.max_frames_per_packet, c.block.samples);
    }
}

TEST(WavPackOpen, StreamsThatHoldNoPlayableAudio) {
    // Without this flag a block does not close its group, so the reader goes on collecting until
    // the bytes run out.
    BlockSpec unclosed{.flags = kStereo16At44k & ~0x1000u};
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {"empty", {}, "wavpack: stream holds no audio"},
        {"shorter than a header", {'w', 'v', 'p', 'k', 1, 2, 3}, "wavpack: stream holds no audio"},
        {"not a block", std::vector<uint8_t>(64, 'x'), "wavpack: stream holds no audio"},
        {"only blocks without audio", concat({make_block({.samples = 0}), make_block({.samples = 0})}),
         "wavpack: stream holds no audio"},
        {"first group never closes", concat({make_block(unclosed), make_block(unclosed)}),
         "wavpack: file ends inside its first packet"},
        {"block size too large", [] {
             auto b = make_block({});
             // Together with the 8 bytes that the field leaves out, this announces a block of
             // 1,048,577 bytes, one more than 1 MiB.
             put_u32le(b, 4, 0xFFFF9);
             return b;
         }(), "wavpack: invalid block header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = open_bytes(c.bytes);
        ASSERT_FALSE(reader);
        // All of these fail at the open, before a packet is asked for, so a caller never holds a
        // reader with nothing to play.
        EXPECT_EQ(reader.error().kind(), MediaErrorKind::Decode);
        EXPECT_EQ(reader.error().text(), c.error);
    }
}

// A damaged stretch over the end of one block and the header of the next: the first fails its
// decode and is dropped, the reader passes over the second (warned once) and goes on at the next
// block, so every other block plays as in the source, as the format's own tool recovers them.
TEST(WavPackDamage, ReadingGoesOnAtTheNextWholeBlock) {
    WavSamples wav = read_wav(wav_fixture("s16_stereo_44k"));
    auto bytes = test_support::read_file(wv_fixture("s16_stereo_44k"));
    const auto offsets = block_offsets(bytes);
    // The damage position and the list of expected timestamps both rest on ten blocks of 4410
    // frames; a fixture encoded otherwise should stop here and not fail obscurely later.
    ASSERT_EQ(offsets.size(), 10u);
    // XOR with a value other than zero changes every byte, so none of the 200 survives by chance.
    // The first half hits the tail of block 4, whose header stays whole, and the second half wipes
    // out the header of block 5.
    for (size_t i = offsets[5] - 100; i < offsets[5] + 100; ++i) bytes[i] ^= 0x5A;

    log::Capture capture;
    auto reader = open_bytes(bytes);
    ASSERT_TRUE(reader) << reader.error().text();
    auto decoder = decoder_for(**reader);
    std::vector<uint64_t> played;  // the first frame of every packet that decoded
    size_t refused = 0;
    MediaPacket packet;
    while (true) {
        auto more = (*reader)->next_packet(packet);
        ASSERT_TRUE(more) << more.error().text();
        if (!*more) break;
        auto audio = decoder->decode_packet(packet);
        if (!audio) {
            ++refused;
            // A packet that fails to decode does not end playback; the same decoder must take the
            // next one and give correct samples.
            continue;
        }
        std::vector<int32_t> words;
        append_words(**audio, words);
        EXPECT_EQ(words, frames_of(wav, packet.ts, packet.dur)) << packet.ts;
        played.push_back(packet.ts);
    }
    EXPECT_EQ(refused, 1u);
    // Missing are 17640, which reached the decoder and was refused, and 22050, which never became
    // a packet. What follows keeps its true position, so the gap does not shift later timestamps.
    EXPECT_EQ(played, (std::vector<uint64_t>{0, 4410, 8820, 13230, 26460, 30870, 35280, 39690}));
    EXPECT_EQ(capture.count("wavpack: damaged data skipped, reading goes on at the next block", kTarget), 1u);
}

// Blocks without audio never reach a packet; bytes after the last block end the stream quietly;
// the settings' tags and chapters are handed through.
TEST(WavPackPackets, SkipEmptyBlocksAndEndAtTrailingBytes) {
    auto first = make_block({.index = 0, .samples = 1000, .total = 2000});
    auto second = make_block({.index = 1000, .samples = 1000, .total = 2000});
    auto empty = make_block({.samples = 0});
    std::vector<uint8_t> tag = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    // Longer than a 32-byte block header, so the stream does not end here merely for want of
    // bytes.
    tag.resize(64, 0);

    ReaderSettings settings;
    settings.metadata.push_back(MetadataRevision{{Tag{"TITLE", "x"}}, {}});
    settings.chapters = Chapter{"whole", 0, {}, {}};
    // Empty blocks stand both ahead of the first audio block and between the two, so the open and
    // the packet loop each have to pass over one.
    auto reader = open_wavpack_reader(BufferedSource::from_bytes(concat({empty, first, empty, second, tag})),
                                      std::move(settings), true);
    ASSERT_TRUE(reader) << reader.error().text();
    EXPECT_EQ((*reader)->metadata().size(), 1u);
    ASSERT_NE((*reader)->chapters(), nullptr);
    EXPECT_EQ((*reader)->chapters()->title, "whole");
    EXPECT_EQ((*reader)->tracks().front().frame_count, 2000u);

    MediaPacket packet;
    for (const auto& [block, ts] : {std::pair{first, 0u}, std::pair{second, 1000u}}) {
        auto more = (*reader)->next_packet(packet);
        ASSERT_TRUE(more && *more);
        EXPECT_EQ(packet.ts, ts);
        EXPECT_EQ(packet.dur, 1000u);
        // The packet is the block byte for byte, header included, with nothing of the empty blocks
        // around it.
        EXPECT_EQ(packet.data, block);
    }
    // Asked twice, because reaching the end must be repeatable: the tag bytes may not turn into an
    // error or a packet on a later call.
    for (int i = 0; i < 2; ++i) {
        auto more = (*reader)->next_packet(packet);
        ASSERT_TRUE(more) << more.error().text();
        EXPECT_FALSE(*more);
    }
}

// A group that never closes is refused once it holds more blocks than a stream has channels,
// instead of being read whole into memory.
TEST(WavPackPackets, GroupsAreBoundedByTheChannelLimit) {
    // This block closes its own group, so the open succeeds and the fault is met only when the
    // second packet is read.
    std::vector<uint8_t> bytes = make_block({.total = std::nullopt});
    // Forty is more than any channel count the reader accepts, since 33 is already refused at the
    // open.
    for (int i = 0; i < 40; ++i) bytes = concat({bytes, make_block({.flags = kStereo16At44k & ~0x1000u, .index = 1000})});
    auto reader = open_bytes(bytes);
    ASSERT_TRUE(reader) << reader.error().text();
    MediaPacket packet;
    ASSERT_TRUE(*(*reader)->next_packet(packet));
    auto second = (*reader)->next_packet(packet);
    ASSERT_FALSE(second);
    // The text matters: reading all forty blocks first would run into the end of the file and be a
    // different outcome.
    EXPECT_EQ(second.error().text(), "wavpack: group holds too many blocks");
}

}  // namespace
}  // namespace orrisong::audio_format::wavpack
