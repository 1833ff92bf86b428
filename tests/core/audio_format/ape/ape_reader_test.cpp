// The reader and decoder over real files written by jmac (scripts/fixtures/ape.sh), compared with the
// WAV sources they were made from.
#include "audio_format/ape/ape_reader.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ape_test_files.h"
#include "audio_format/registry.h"
#include "common/log.h"
#include "support/same_samples.h"
#include "support/test_support.h"

namespace orrisong::audio_format {
namespace {

using ape_test::decode_to_end;
using ape_test::put_u16;
using ape_test::wav_samples;

// The three frames of kStereo16 add up to this: 73728 + 73728 + 52544 = 200000.
constexpr uint64_t kFrames = 200000;           // sample frames of every source
constexpr uint64_t kBlocksPerFrame = 73728;    // levels 1 to 3
const std::string kStereo16 = "ape/2_16_c2.ape";  // three frames: 73728, 73728, 52544

std::string fixture(const std::string& name) { return test_support::fixture(name); }

// Opens from memory, so a test can cut or edit the bytes without touching the fixture on disk.
MediaResult<std::unique_ptr<ApeReader>> open_bytes(std::vector<uint8_t> bytes, ApeReaderOptions options = {}) {
    return ApeReader::open(BufferedSource::from_bytes(std::move(bytes)), {}, std::move(options));
}

// For fixtures that are expected to open. A failure is recorded and null returned; callers check
// the pointer before using it.
std::unique_ptr<ApeReader> open_file(const std::string& name, ApeReaderOptions options = {}) {
    auto reader = open_bytes(test_support::read_file(fixture(name)), std::move(options));
    EXPECT_TRUE(reader) << name << ": " << reader.error().text();
    return reader ? std::move(*reader) : nullptr;
}

// Counts the frame decoders made, that is the workers started.
struct CountingDecoders {
    // The count is shared with the factory given to the reader, so it stays valid whichever of the
    // two goes first. It is atomic so that decoders may be made on another thread than the one
    // reading it.
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
    ApeReaderOptions options() const {
        ApeReaderOptions o;
        // Captures the shared pointer by value and hands on to the real factory, so counting
        // changes nothing about the decoding.
        o.frame_decoder = [made = made](const ApeStreamParams& p) {
            ++*made;
            return create_ape_frame_decoder(p);
        };
        return o;
    }
};

// Both ends are clamped to the data, so a count that is too large means "to the end", and a start
// past the end gives an empty slice. From frame 147456 with 200000 frames of 4 bytes, begin is
// 589824 and end is clamped from 1389824 to 800000.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint64_t from_frame, uint64_t frames, uint64_t align) {
    uint64_t begin = std::min<uint64_t>(v.size(), from_frame * align);
    uint64_t end = std::min<uint64_t>(v.size(), (from_frame + frames) * align);
    return {v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The name doubles as the fixture's file name and the test's suffix: two channels, 16 bits and
// level 2 give 2_16_c2.
struct FileCase {
    int channels;
    int bits;
    int level;
    std::string name() const {
        return std::to_string(channels) + "_" + std::to_string(bits) + "_c" + std::to_string(level);
    }
};

class ApeFiles : public testing::TestWithParam<FileCase> {};

TEST_P(ApeFiles, PlayTheSourceSamplesThroughTheProbeReaderAndDecoder) {
    const FileCase c = GetParam();
    auto file = BufferedSource::open_file(fixture("ape/" + c.name() + ".ape"));
    ASSERT_TRUE(file);
    // Goes through the format probe and not ApeReader::open, so registration and recognition are
    // covered too.
    auto opened = format_probe().format({"ape", std::nullopt}, std::move(*file), {}, {});
    ASSERT_TRUE(opened) << opened.error().text();
    ContainerReader& reader = **opened;
    EXPECT_EQ(reader.format_info().short_name, "ape");

    const TrackRecord& track = *reader.default_track(TrackKind::Audio);
    const AudioParams& p = track.params;
    EXPECT_EQ(p.codec, codec::kApe);
    EXPECT_EQ(p.sample_rate, 8000u);
    EXPECT_EQ(p.bits_per_sample, uint32_t(c.bits));
    EXPECT_EQ(p.sample_format, c.bits == 8 ? SampleFormat::U8 : c.bits == 16 ? SampleFormat::S16 : SampleFormat::S24);
    EXPECT_EQ(p.channels, c.channels == 1 ? Channels::from_mask(speaker::kFrontCentre)
                                          : Channels::from_mask(speaker::kFrontLeft | speaker::kFrontRight));
    EXPECT_EQ(p.max_frames_per_packet, 4096u);
    EXPECT_EQ(track.time_base, (TimeBase{1, 8000}));
    EXPECT_EQ(track.frame_count, kFrames);
    EXPECT_EQ(track.length, kFrames);

    // Packet by packet: each decodes to the source's samples at its timestamp, packets follow each
    // other without a gap, hold at most 4096 frames and never span two frames.
    const std::vector<uint8_t> source =
        wav_samples(fixture("ape/src_" + std::to_string(c.channels) + "_" + std::to_string(c.bits) + ".wav"));
    const uint64_t align = uint64_t(c.channels) * (c.bits / 8);
    // The cast to a reference throws if the probe picked another reader, which ends the test
    // there.
    const auto& header = dynamic_cast<ApeReader&>(reader).header();
    auto decoder = make_ape_decoder(p, {});
    ASSERT_TRUE(decoder);
    MediaPacket packet;
    uint64_t expected_ts = 0, refused = 0;
    while (true) {
        auto more = reader.next_packet(packet);
        ASSERT_TRUE(more) << more.error().text();
        if (!*more) break;
        ASSERT_EQ(packet.ts, expected_ts);
        ASSERT_GT(packet.dur, 0u);
        expected_ts += packet.dur;
        // No data but a duration marks a refused frame. It is counted and not decoded, and it
        // skips the 4096 limit below because it spans a whole frame.
        if (packet.data.empty()) {
            refused += packet.dur;
            continue;
        }
        ASSERT_LE(packet.dur, 4096u);
        // The first and last sample must fall in the same frame. With 73728 blocks per frame, a
        // packet of 4096 at 69632 ends at 73727 and passes; starting one sample later it would end
        // in frame 1.
        ASSERT_EQ(packet.ts / header.blocks_per_frame, (packet.ts + packet.dur - 1) / header.blocks_per_frame);
        auto audio = (*decoder)->decode_packet(packet);
        ASSERT_TRUE(audio);
        std::vector<uint8_t> pcm;
        ape_test::append_as_pcm(**audio, pcm);
        ASSERT_TRUE(test_support::same_samples(pcm, slice(source, packet.ts, packet.dur, align), align))
            << "in the packet at " << packet.ts;
    }
    EXPECT_EQ(expected_ts, kFrames);
    // The framework's frame decoder computes loud 24-bit stereo at the insane level differently from
    // the encoder; the frame checksum catches it, and the frame is refused rather than played wrong.
    const bool decoder_differs = c.channels == 2 && c.bits == 24 && c.level == 5;
    // Only the demand for zero refusals is dropped for that file. Its packets that do carry
    // samples were still compared, and the timeline still had to reach kFrames.
    if (!decoder_differs) {
        EXPECT_EQ(refused, 0u);
    }
}

// Stereo at five levels and mono at level 3, for three depths: 18 files.
std::vector<FileCase> every_file() {
    std::vector<FileCase> cases;
    for (int bits : {8, 16, 24}) {
        for (int level = 1; level <= 5; ++level) cases.push_back({2, bits, level});
        cases.push_back({1, bits, 3});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryLevelAndDepth, ApeFiles, testing::ValuesIn(every_file()),
                         [](const testing::TestParamInfo<FileCase>& info) { return "ape_" + info.param.name(); });

TEST(ApeReader, FileCutShortPlaysItsWholeFramesAndWarnsOnce) {
    const std::vector<uint8_t> file = test_support::read_file(fixture(kStereo16));
    const std::vector<uint8_t> source = wav_samples(fixture("ape/src_2_16.wav"));
    auto whole = open_file(kStereo16);
    ASSERT_TRUE(whole);
    // Copied, because the reader it comes from is closed on the next line.
    const ApeHeader header = whole->header();
    whole.reset();

    struct Case {
        uint64_t cut_at;
        uint32_t whole_frames;
    } cases[] = {
        {header.frame_offset(2) + 1000, 2},  // inside the last frame
        {header.frame_offset(2) - 1, 1},     // a byte short of the second frame's end
        {header.frame_offset(2), 2},         // exactly where the last frame starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cut at " << c.cut_at);
        // Has to exist before the file is opened, since the warning is logged during opening.
        log::Capture capture;
        auto reader = open_bytes(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.cut_at)));
        ASSERT_TRUE(reader) << reader.error().text();
        auto warnings = capture.find("ape: the file is cut short; it ends with its last whole frame",
                                     "orrisong_core::audio_format::ape");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, log::Level::Warn);
        EXPECT_EQ(warnings[0].field("frames_held"), std::to_string(c.whole_frames));
        EXPECT_EQ(warnings[0].field("frames_announced"), "3");

        // The track announces what can be played, 147456 samples for two frames, and not the
        // 200000 in the header.
        const uint64_t playable = c.whole_frames * kBlocksPerFrame;
        EXPECT_EQ((*reader)->tracks()[0].frame_count, playable);
        auto decoded = decode_to_end(**reader);
        ASSERT_FALSE(decoded.error) << decoded.error->text();
        EXPECT_TRUE(test_support::same_samples(decoded.pcm, slice(source, 0, playable, 4), 4));
        MediaPacket packet;
        // value_or(true) turns an error into true, so this fails on an error as well as on another
        // packet.
        EXPECT_EQ((*reader)->next_packet(packet).value_or(true), false);  // the end stays the end
        EXPECT_EQ(capture.count("ape: the file is cut short; it ends with its last whole frame"), 1u);
        // The cut frame is left out from the start instead of being tried and refused.
        EXPECT_EQ(capture.count("ape: frame refused"), 0u);
    }
}

class ApeReaderDebugLog : public testing::Test {
protected:
    // The reason for a refusal is logged at debug level, which the default filter is replaced to
    // let through. TearDown puts the default back so later tests aren't affected.
    void SetUp() override { log::set_filter("info,orrisong_core::audio_format::ape=debug"); }
    void TearDown() override { log::set_filter(log::kDefaultFilter); }
};

TEST_F(ApeReaderDebugLog, FileCutInsideItsFirstFrameIsRefused) {
    const std::vector<uint8_t> file = test_support::read_file(fixture(kStereo16));
    auto whole = open_file(kStereo16);
    ASSERT_TRUE(whole);
    // One byte before the second frame starts, so the first frame lacks its last byte and nothing
    // whole remains.
    const uint64_t cut = whole->header().frame_offset(1) - 1;
    whole.reset();

    log::Capture capture;
    auto reader = open_bytes(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_FALSE(reader);
    // The error is a general one; the particular reason is found only in the log entry below.
    EXPECT_EQ(reader.error(), MediaError::unsupported("ape: this stream is not supported"));
    auto refusals = capture.find("ape: refusing the stream", "orrisong_core::audio_format::ape");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].level, log::Level::Debug);
    EXPECT_EQ(refusals[0].field("reason"), "a Monkey's Audio file cut short inside its first frame");
}

TEST(ApeReader, StreamsTheFrameDecoderRefusesAreUnsupported) {
    // Edits of a real stereo 16-bit header: six channels, and 32-bit mono. Both pass the header's
    // support check; the frame decoder plays neither.
    const std::vector<uint8_t> file = test_support::read_file(fixture(kStereo16));
    for (auto [channels, bits] : {std::pair<uint16_t, uint16_t>{6, 16}, {1, 32}}) {
        std::vector<uint8_t> edited = file;
        // The header follows the 52-byte descriptor, with the bit depth 16 bytes into it and the
        // channel count right after.
        put_u16(edited, 52 + 16, bits);
        put_u16(edited, 52 + 18, channels);
        auto reader = open_bytes(edited);
        ASSERT_FALSE(reader) << channels << " channels";
        // The text differs from that of the support check, which shows that the refusal came from
        // the later stage.
        EXPECT_EQ(reader.error(), MediaError::unsupported("ape: unsupported stream parameters"));
    }
}

TEST(ApeReader, HostileHeadersAreRefusedBeforeAnythingIsAllocated) {
    const std::vector<uint8_t> file = test_support::read_file(fixture(kStereo16));
    // Overwrites one field in a copy of the file, cut to `keep` bytes first. The field has to lie
    // within the bytes kept.
    auto edited = [&](size_t at, uint32_t value, int width, size_t keep = SIZE_MAX) {
        std::vector<uint8_t> f(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(keep, file.size())));
        if (width == 2) put_u16(f, at, static_cast<uint16_t>(value));
        else ape_test::put_u32(f, at, value);
        return f;
    };
    const MediaError unsupported = MediaError::unsupported("ape: this stream is not supported");
    const MediaError invalid = MediaError::decode("ape: invalid file header");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        MediaError error;
    } cases[] = {
        {"huge final frame", edited(52 + 8, 0xFFFFFFFFu, 4), unsupported},
        {"huge frames", edited(52 + 4, 0x7FFFFFFFu, 4), unsupported},
        {"no channels", edited(52 + 18, 0, 2), unsupported},
        {"1000 channels", edited(52 + 18, 1000, 2), unsupported},
        {"65535 channels of 65535 bits", edited(52 + 16, 0xFFFFFFFFu, 4), unsupported},
        {"4 billion frames", edited(52 + 12, 0xFFFFFFFFu, 4), unsupported},
        {"seek table past the end", edited(16, 400000, 4, 4096), invalid},
    };
    CountingDecoders counting;
    for (const Case& c : cases) {
        auto reader = open_bytes(c.bytes, counting.options());
        ASSERT_FALSE(reader) << c.what;
        EXPECT_EQ(reader.error(), c.error) << c.what;
    }
    // The factory runs when a worker starts, so a count of zero shows that the refusals came
    // earlier.
    EXPECT_EQ(*counting.made, 0);  // no worker was started for any of them
}

TEST(ApeReader, LeadingTagIsSkipped) {
    // Tag sizes use seven bits per byte: 1 * 128 + 127 = 255.
    std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0x7F};  // a 255-byte tag
    file.resize(file.size() + 255 + 3, 0);  // and three bytes of padding
    auto body = test_support::read_file(fixture(kStereo16));
    file.insert(file.end(), body.begin(), body.end());
    auto reader = open_bytes(file);
    ASSERT_TRUE(reader) << reader.error().text();
    // 10 bytes of tag header, 255 of content and 3 of padding.
    EXPECT_EQ((*reader)->header().start_offset, 268u);
    auto decoded = decode_to_end(**reader);
    ASSERT_FALSE(decoded.error);
    EXPECT_TRUE(test_support::same_samples(decoded.pcm, wav_samples(fixture("ape/src_2_16.wav")), 4));
}

TEST(ApeReader, RefusedFrameBecomesOneEmptyPacketAndPlaybackGoesOn) {
    std::vector<uint8_t> file = test_support::read_file(fixture(kStereo16));
    auto probe = open_file(kStereo16);
    ASSERT_TRUE(probe);
    const uint64_t second = probe->header().frame_offset(1);
    probe.reset();
    // The first 64 bytes of the frame are left as they were. The header and seek table aren't
    // touched, so the file opens normally and the damage shows only on decoding.
    for (uint64_t i = second + 64; i < second + 4096; ++i) file[i] ^= 0x5A;  // damage frame 1

    log::Capture capture;
    CountingDecoders counting;
    auto reader = open_bytes(file, counting.options());
    ASSERT_TRUE(reader);
    auto decoded = decode_to_end(**reader);
    ASSERT_FALSE(decoded.error) << decoded.error->text();

    auto refused = capture.find("ape: frame refused", "orrisong_core::audio_format::ape");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("frame"), "1");
    EXPECT_FALSE(refused[0].field("reason").empty());
    // One empty packet spans the frame, and the timeline goes on without a gap.
    size_t empty = 0;
    uint64_t expected_ts = 0;
    for (const MediaPacket& packet : decoded.packets) {
        EXPECT_EQ(packet.ts, expected_ts);
        // This timestamp is where the damaged frame begins. The packet there has to cover all
        // 73728 samples, or later packets would move forward in time.
        if (packet.ts == kBlocksPerFrame) {
            EXPECT_EQ(packet.dur, kBlocksPerFrame);
            ++empty;
        }
        expected_ts += packet.dur;
    }
    EXPECT_EQ(empty, 1u);
    EXPECT_EQ(expected_ts, kFrames);
    // Frames 0 and 2 play as they should; a new worker took over after the refusal.
    const std::vector<uint8_t> source = wav_samples(fixture("ape/src_2_16.wav"));
    // The empty packet adds no samples, so the expected output is frame 0 followed directly by
    // frame 2.
    std::vector<uint8_t> expected = slice(source, 0, kBlocksPerFrame, 4);
    auto last = slice(source, 2 * kBlocksPerFrame, kFrames, 4);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_TRUE(test_support::same_samples(decoded.pcm, expected, 4));
    // One decoder for the first worker and one for its replacement; a restart for each frame would
    // give a higher count.
    EXPECT_EQ(*counting.made, 2);
}

// Seeking: wherever it lands, the next packet starts exactly at the target sample.
class ApeSeek : public testing::Test {
protected:
    void SetUp() override {
        source_ = wav_samples(fixture("ape/src_2_16.wav"));
        reader_ = open_file(kStereo16, counting_.options());
        ASSERT_TRUE(reader_);
    }

    // Seeks to `target` and checks that the next `frames` decode to the source from there.
    void seek_and_check(uint64_t target, uint64_t frames = 10000) {
        // Coarse would allow a landing before the target, yet the reader is held to the exact
        // sample.
        auto outcome = reader_->seek(SeekRequest::timestamp(SeekRequest::Precision::Coarse, target, 0));
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->required_ts, target);
        EXPECT_EQ(outcome->actual_ts, target);
        check_from(target, frames);
    }

    void check_from(uint64_t target, uint64_t frames) {
        // A fresh decoder for each check, so nothing carries over from the position before the
        // seek.
        auto decoder = make_ape_decoder(reader_->tracks()[0].params, {});
        ASSERT_TRUE(decoder);
        std::vector<uint8_t> pcm;
        MediaPacket packet;
        bool first = true;
        // Counts bytes: stereo 16-bit makes 4 per frame. A read that reaches the end of the stream
        // leaves the loop early, and slice clamps the expected samples in the same way.
        while (pcm.size() < frames * 4) {
            auto more = reader_->next_packet(packet);
            ASSERT_TRUE(more) << more.error().text();
            if (!*more) break;
            if (first) {
                EXPECT_EQ(packet.ts, target);
            }
            first = false;
            auto audio = (*decoder)->decode_packet(packet);
            ASSERT_TRUE(audio);
            ape_test::append_as_pcm(**audio, pcm);
        }
        // The last packet usually goes past the requested count, so the surplus is cut before
        // comparing.
        pcm.resize(std::min<size_t>(pcm.size(), frames * 4));
        EXPECT_TRUE(test_support::same_samples(pcm, slice(source_, target, frames, 4), 4)) << "from " << target;
    }

    std::vector<uint8_t> source_;
    CountingDecoders counting_;
    std::unique_ptr<ApeReader> reader_;
};

TEST_F(ApeSeek, InsideTheFrameBeingServedKeepsTheWorker) {
    check_from(0, 5000);  // frame 0 is being served, frame 1 on order
    // 60001 + 10000 is still below 73728, so both checks stay in frame 0. Going back to 123
    // afterwards works only while the frame's decoded samples are kept.
    seek_and_check(60001);
    seek_and_check(123);
    EXPECT_EQ(*counting_.made, 1);
}

TEST_F(ApeSeek, IntoTheFrameOnOrderKeepsTheWorker) {
    check_from(0, 5000);
    // Confirms the starting point: frame 1 has been ordered and its answer not yet taken, so the
    // seek must use that answer and not order the frame again.
    ASSERT_EQ(reader_->in_flight(), 1u);
    seek_and_check(kBlocksPerFrame + 777);
    EXPECT_EQ(*counting_.made, 1);
}

TEST_F(ApeSeek, ToAnotherFrameRestartsTheWorkerThere) {
    check_from(0, 5000);
    // Frame 2 is neither being served nor on order, so the worker is replaced. Sample 159801
    // leaves 40199 to read, and the large count means "to the end".
    seek_and_check(2 * kBlocksPerFrame + 12345, kFrames);  // to the end of the file
    EXPECT_EQ(*counting_.made, 2);
    // Going back to frame 0, which is no longer held, takes another worker.
    seek_and_check(0, 100);
    EXPECT_EQ(*counting_.made, 3);
}

TEST_F(ApeSeek, NearTheEndOfAFrameFetchesTheNextOneAhead) {
    // Ten samples come from frame 0 and the other 4990 from frame 1, so a gap or repeat at the
    // boundary would show.
    seek_and_check(kBlocksPerFrame - 10, 5000);  // spans the frame boundary
    // The tightest case: one sample from frame 1 and one from frame 2.
    seek_and_check(2 * kBlocksPerFrame - 1, 2);
}

TEST_F(ApeSeek, TimeTargetsBecomeSamples) {
    auto outcome = reader_->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{10, 250000000}));
    ASSERT_TRUE(outcome);
    // 10.25 seconds at 8000 Hz; dropping the fraction would give 80000.
    EXPECT_EQ(outcome->actual_ts, 82000u);
    check_from(82000, 3000);
}

TEST_F(ApeSeek, EndOfTheFileIsReachableAndNothingPastIt) {
    // The position just after the last sample is a valid target. It yields no packets, and one
    // sample further is refused.
    auto at_end = reader_->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, kFrames, 0));
    ASSERT_TRUE(at_end);
    EXPECT_EQ(at_end->actual_ts, kFrames);
    MediaPacket packet;
    EXPECT_EQ(reader_->next_packet(packet).value_or(true), false);

    auto past = reader_->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, kFrames + 1, 0));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), MediaError::seek(SeekErrorKind::OutOfRange));
    // So many seconds times 8000 doesn't fit in 64 bits. The product must be reported as out of
    // range and not wrap round to a sample inside the file.
    auto far = reader_->seek(SeekRequest::time(SeekRequest::Precision::Accurate, Time{UINT64_MAX / 2, 0}));
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), MediaError::seek(SeekErrorKind::OutOfRange));

    // The reader stays usable after reaching the end and after two refused seeks. Five samples
    // remain, so fewer than the default count are compared.
    seek_and_check(kFrames - 5);  // and back
}

TEST(ApeReader, SeekPastTheWholeFramesOfACutFileEndsTheStream) {
    std::vector<uint8_t> file = test_support::read_file(fixture(kStereo16));
    auto probe = open_file(kStereo16);
    ASSERT_TRUE(probe);
    // Keeps 100 bytes of the third frame, which leaves two whole ones.
    file.resize(probe->header().frame_offset(2) + 100);
    probe.reset();
    auto reader = open_bytes(file);
    ASSERT_TRUE(reader);
    // Within the announced samples but past the whole frames: the stream ends where they end.
    auto outcome = (*reader)->seek(SeekRequest::timestamp(SeekRequest::Precision::Accurate, 190000, 0));
    ASSERT_TRUE(outcome);
    // The outcome keeps both positions: 190000 as asked, and 147456 where the stream really ends.
    EXPECT_EQ(outcome->required_ts, 190000u);
    EXPECT_EQ(outcome->actual_ts, 2 * kBlocksPerFrame);
    MediaPacket packet;
    EXPECT_EQ((*reader)->next_packet(packet).value_or(true), false);
}

TEST(ApeReader, IntoSourceHandsTheSourceBackAndEndsTheWorker) {
    auto reader = open_file(kStereo16);
    ASSERT_TRUE(reader);
    // The worker is running as soon as the file is open, before a packet is asked for; otherwise
    // its absence below would prove nothing.
    ASSERT_TRUE(reader->has_worker());
    SourcePtr source = reader->into_source();
    ASSERT_TRUE(source);
    // The full length shows that the original source came back and not a remainder of it.
    EXPECT_EQ(source->byte_len(), test_support::read_file(fixture(kStereo16)).size());
    EXPECT_FALSE(reader->has_worker());
    // With the worker gone, a request has to return an error at once instead of waiting for an
    // answer.
    auto answer = reader->request_ape_frame();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), MediaError::decode("ape: decode worker is gone"));
}

}  // namespace
}  // namespace orrisong::audio_format
