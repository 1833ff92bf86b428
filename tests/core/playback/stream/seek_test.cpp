// Seek and reset: where each source variant lands, what the stream reports, and that every stage
// starts again clean.
#include <gtest/gtest.h>

#include "audio_format/dsd/dsd_to_pcm.h"
#include "common/log.h"
#include "playback/stream/decode.h"
#include "playback/stream/playback_stream.h"
#include "support/scripted_media.h"
#include "support/test_support.h"

namespace orrisong::playback {
namespace {

using namespace audio_format;
using test_support::ScriptedRead;

const SpeakerLayout kStereo = {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight};

// An answer to queue in the scripted reader's seek_answers. The timestamp counts in the track's
// time base, 44100 to the second in these tests, and the stream keeps it as decoded_to, while
// seek() returns milliseconds worked out from it.
MediaResult<SeekOutcome> landed(uint64_t ts) { return SeekOutcome{1, 0, ts}; }

TEST(FormatSeek, ReturnsTheReachedPositionButNeverMoreThanTheTarget) {
    struct Case {
        uint64_t ms;
        uint64_t landed_ts;
        uint64_t expected;
    };
    // A landing is turned into milliseconds rounded down, then capped at the target: 217088 * 1000
    // / 44100 = 4922.6 gives 4922, 220500 gives exactly 5000, and 230000 would be 5215 but is
    // reported as 5000.
    for (const Case& c : {Case{5000, 217088, 4922}, Case{5000, 220500, 5000}, Case{5000, 230000, 5000},
                          Case{0, 0, 0}}) {
        auto s = test_support::scripted_stream();
        s.reader->seek_answers.push_back(landed(c.landed_ts));
        // Set by hand so that the check after the seek proves seek() itself clears the flag,
        // without help from reset().
        s.stream.drained = true;
        EXPECT_EQ(s.stream.seek(c.ms), c.expected);
        // The cap applies to the returned milliseconds only: in the third case decoded_to is the
        // raw 230000, past the target, because it has to match where the reader really stands.
        EXPECT_EQ(s.format().decoded_to, c.landed_ts);
        EXPECT_FALSE(s.stream.drained);
        ASSERT_EQ(s.reader->seeks.size(), 1u);
        const auto& request = s.reader->seeks[0];
        EXPECT_EQ(request.precision, SeekRequest::Precision::Accurate);
        // std::get throws when the target holds another alternative, so this also checks that the
        // first request is made by time and not by timestamp.
        const auto& to_time = std::get<SeekRequest::ToTime>(request.target);
        EXPECT_EQ(to_time.time.seconds, c.ms / 1000);
        EXPECT_EQ(to_time.time.nanos, (c.ms % 1000) * 1000000u);
        EXPECT_EQ(to_time.track_id, 1u);
    }
}

// Nothing asks for coarse seeks: a stream as open() makes it asks its reader for accurate ones.
TEST(FormatSeek, AStreamAsOpenedSeeksAccurately) {
    auto stream = PlaybackStream::open(test_support::fixture("builtin/tone.flac"));
    ASSERT_TRUE(stream) << stream.error().text();
    // Only the reader and the track id are replaced below. Everything else, the choice between
    // coarse and accurate included, stays as open() left it, which is what this test is about;
    // scripted_stream() would bypass open().
    auto scripted =
        std::make_unique<test_support::ScriptedReader>(std::vector<TrackRecord>{test_support::scripted_track()});
    // Taken before the move below. Moving the unique_ptr hands over ownership without moving the
    // object, so the pointer stays good for as long as the stream holds this reader.
    test_support::ScriptedReader* reader = scripted.get();
    reader->seek_answers.push_back(landed(44100));
    auto& format = std::get<FormatSource>(stream->source);
    format.reader = std::move(scripted);
    // The id has to be the scripted track's own, or seek() would find no track to take a time base
    // from and would just echo the target, as the next test shows.
    format.track_id = 1;
    EXPECT_EQ(stream->seek(1000), 1000u);
    ASSERT_EQ(reader->seeks.size(), 1u);
    EXPECT_EQ(reader->seeks[0].precision, SeekRequest::Precision::Accurate);
}

TEST(FormatSeek, WithoutATimeBaseOrTheTrackTheTargetIsReturned) {
    auto no_base = test_support::scripted_stream();
    // With a zero in the time base, timestamp 1000 cannot be turned into a time, so seek() falls
    // back to the 3000 ms asked for. decoded_to needs no conversion and still takes the landing.
    no_base.reader->mutable_tracks()[0].time_base = TimeBase{0, 1};
    no_base.reader->seek_answers.push_back(landed(1000));
    EXPECT_EQ(no_base.stream.seek(3000), 3000u);
    EXPECT_EQ(no_base.format().decoded_to, 1000u);

    auto gone = test_support::scripted_stream();
    // The stream goes on looking for the id it was built with, so renaming the reader's only track
    // makes the lookup fail. The outcome is the same as without a time base.
    gone.reader->mutable_tracks()[0].id = 7;
    gone.reader->seek_answers.push_back(landed(1000));
    EXPECT_EQ(gone.stream.seek(3000), 3000u);
    EXPECT_EQ(gone.format().decoded_to, 1000u);
}

TEST(FormatSeek, ACoarseSeekThatCannotBeMadeIsRetriedAccuratelyOnce) {
    struct Case {
        bool coarse;
        SeekErrorKind first_error;
        size_t calls;
        bool succeeds;
    };
    // A retry takes both conditions: a coarse request and the Unseekable error. A coarse seek that
    // is OutOfRange, or an accurate one that is Unseekable, fails after a single call.
    for (const Case& c : {Case{true, SeekErrorKind::Unseekable, 2, true}, Case{true, SeekErrorKind::OutOfRange, 1, false},
                          Case{false, SeekErrorKind::Unseekable, 1, false}}) {
        auto s = test_support::scripted_stream();
        s.stream.coarse_seek = c.coarse;
        // A marker no landing here produces, so that a failed seek which touched decoded_to would
        // be noticed.
        s.format().decoded_to = 77;
        s.reader->seek_answers.push_back(fail(MediaError::seek(c.first_error)));
        // Queued in every case, though only the retry should use it. An unwanted second call would
        // therefore succeed and show up both in the number of seeks and in the position reached.
        s.reader->seek_answers.push_back(landed(44100));
        log::Capture capture;
        const uint64_t reached = s.stream.seek(2000);
        // Fatal on a mismatch, because the checks below index into seeks by this count.
        ASSERT_EQ(s.reader->seeks.size(), c.calls);
        EXPECT_EQ(s.reader->seeks[0].precision,
                  c.coarse ? SeekRequest::Precision::Coarse : SeekRequest::Precision::Accurate);
        if (c.calls == 2) {
            EXPECT_EQ(s.reader->seeks[1].precision, SeekRequest::Precision::Accurate);
        }
        if (c.succeeds) {
            // The landing at 44100 is 1000 ms, not the 2000 asked for: the result comes from the
            // retry's answer and is not the target echoed back, which is what a failure returns.
            EXPECT_EQ(reached, 1000u);
            EXPECT_EQ(s.format().decoded_to, 44100u);
            EXPECT_EQ(capture.count("format seek failed"), 0u);
        } else {
            EXPECT_EQ(reached, 2000u);
            EXPECT_EQ(s.format().decoded_to, 77u);  // the old position stands
            const auto events = capture.find("format seek failed", kStreamLogTarget);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].level, log::Level::Warn);
            EXPECT_EQ(events[0].field("ms"), "2000");
            EXPECT_EQ(events[0].field("err"), c.first_error == SeekErrorKind::OutOfRange ? "Seek(OutOfRange)"
                                                                                          : "Seek(Unseekable)");
        }
    }
}

// A Vorbis decoder only primes itself with the first packet after a reset, so the reader is moved
// to the packet before the one holding the target; the position reported is still that packet's.
TEST(FormatSeek, VorbisStartsOnePacketEarlierSoThatTheTargetPacketIsHeard) {
    struct Case {
        bool earlier_fails;
        std::vector<uint64_t> requested;  // the timestamp seeks after the first one
        uint64_t decoded_to;
    };
    // The first landing, 219712, starts the packet that holds the target. Asking for one timestamp
    // less, 219711, falls into the packet before it, which starts at 218688. When that request
    // fails, the reader is sent back to 219712, since a failed seek may not leave it where the
    // first one did.
    for (const Case& c : {Case{false, {219711}, 218688}, Case{true, {219711, 219712}, 219712}}) {
        auto tracks = std::vector<TrackRecord>{test_support::scripted_track()};
        tracks[0].params.codec = codec::kVorbis;
        auto s = test_support::scripted_stream(tracks);
        // Answers are used in the order they are queued: the seek by time, then the step back (a
        // failure in the second case), then the landing that stands.
        s.reader->seek_answers.push_back(landed(219712));
        if (c.earlier_fails) s.reader->seek_answers.push_back(fail(MediaError::seek(SeekErrorKind::OutOfRange)));
        s.reader->seek_answers.push_back(landed(c.earlier_fails ? 219712 : 218688));
        EXPECT_EQ(s.stream.seek(5000), 4982u);  // floor(219712 / 44.1)
        EXPECT_EQ(s.format().decoded_to, c.decoded_to);
        ASSERT_EQ(s.reader->seeks.size(), 1 + c.requested.size());
        for (size_t i = 0; i < c.requested.size(); ++i) {
            const auto* to_ts = std::get_if<SeekRequest::ToTimestamp>(&s.reader->seeks[1 + i].target);
            // get_if gives null when the request was not made by timestamp; stopping here keeps
            // the next line from dereferencing it.
            ASSERT_NE(to_ts, nullptr);
            EXPECT_EQ(to_ts->ts, c.requested[i]);
            EXPECT_EQ(s.reader->seeks[1 + i].precision, SeekRequest::Precision::Accurate);
        }
    }
}

// A track that ended and was sought back decodes again, even when the seek failed.
TEST(FormatSeek, AFailedSeekStillClearsTheEndOfTheTrack) {
    auto s = test_support::scripted_stream();
    std::vector<float> out, scratch;
    // No packets are scripted, so the first call meets the end of the track at once. ASSERT_TRUE
    // on the result only says that there was no error; the drained flag is what tells the end.
    ASSERT_TRUE(decode_next(s.stream, out, scratch, 44100, kStereo));
    ASSERT_TRUE(s.stream.drained);
    s.stream.seek(0);  // the reader cannot seek
    s.stream.reset();
    EXPECT_FALSE(s.stream.drained);
    s.reader->reads = {ScriptedRead::packet(0)};
    auto result = decode_next(s.stream, out, scratch, 44100, kStereo);
    ASSERT_TRUE(result);
    // The outer result says that decoding worked, the inner bool whether the track ended. One
    // packet of 1024 stereo frames makes the 2048 values checked next.
    EXPECT_FALSE(*result);
    EXPECT_EQ(out.size(), 2048u);
}

TEST(StreamReset, ReturnsEveryStageToItsStartAndSetsTheTrim) {
    auto s = test_support::scripted_stream();
    for (uint64_t i = 0; i < 4; ++i) s.reader->reads.push_back(ScriptedRead::packet(i * 1024));
    std::vector<float> out, scratch;
    // Asking for 48000 from a 44100 source is what brings the resampler into being; at equal rates
    // there would be none to reset.
    ASSERT_TRUE(decode_next(s.stream, out, scratch, 48000, kStereo));
    ASSERT_TRUE(s.stream.resampler);
    // Makes sure the resampler has taken input, since otherwise the zero counts after the reset
    // would prove nothing.
    ASSERT_GT(s.stream.resampler->frames_in(), 0u);
    const auto layout = s.stream.source_layout;

    for (int i = 0; i < 2; ++i) {  // twice in a row is the same as once
        s.stream.reset();
        // Each reset must reach the decoder too, or audio from before the seek could run on into
        // the new position.
        EXPECT_EQ(s.decoder->reset_calls, i + 1);
        ASSERT_TRUE(s.stream.resampler);
        EXPECT_EQ(s.stream.resampler->frames_in(), 0u);
        EXPECT_EQ(s.stream.resampler->pending_values(), 0u);
        // The converter's start-up is dropped as the resampled output comes out, not by the stretch stage.
        EXPECT_EQ(s.stream.resampler_trim, Resampler::delay_samples(s.stream.resampler));
        EXPECT_GT(s.stream.resampler_trim, 0u);
        EXPECT_EQ(s.stream.stretch.trim_samples, 0u);
        // From here on come the things a reset must keep: the layout, rate and settled format
        // learned from the source, and the count of frames decoded so far, one packet of 1024.
        EXPECT_EQ(s.stream.source_layout, layout);
        EXPECT_EQ(s.stream.source_rate, 44100u);
        EXPECT_TRUE(s.format().format_settled);
        EXPECT_EQ(s.stream.decoded_frames, 1024u);
    }

    auto same_rate = test_support::scripted_stream();
    // Stale trims on a stream without a resampler: they must go to zero, or the next output would
    // lose samples for a start-up delay that does not exist.
    same_rate.stream.stretch.trim_samples = 99;
    same_rate.stream.resampler_trim = 99;
    same_rate.stream.reset();
    EXPECT_EQ(same_rate.stream.stretch.trim_samples, 0u);
    EXPECT_EQ(same_rate.stream.resampler_trim, 0u);
}

TEST(StreamReset, AStretchStageGoesBackToItsPreroll) {
    auto s = test_support::scripted_stream();
    // Twice as many packets as there are decode calls below, to keep the end of the track out of
    // this test.
    for (uint64_t i = 0; i < 40; ++i) s.reader->reads.push_back(ScriptedRead::packet(i * 1024));
    s.stream.pitch = 3.0f;
    std::vector<float> out, scratch;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(decode_next(s.stream, out, scratch, 48000, kStereo));
    ASSERT_TRUE(s.stream.stretch.stretcher);
    // The pre-roll has to be over before the reset, or finding it unfinished afterwards would say
    // nothing.
    ASSERT_TRUE(s.stream.stretch.stretcher->preroll_done());
    s.stream.reset();
    ASSERT_TRUE(s.stream.stretch.stretcher);
    EXPECT_FALSE(s.stream.stretch.stretcher->preroll_done());
    EXPECT_EQ(s.stream.stretch.stretcher->frames_pushed(), 0u);
    EXPECT_EQ(s.stream.resampler_trim, Resampler::delay_samples(s.stream.resampler));
    EXPECT_EQ(s.stream.stretch.trim_samples, 0u);
}

// The byte the file holds at `position`: distinct enough to tell where a read starts.
uint8_t pattern_byte(uint64_t position) { return static_cast<uint8_t>(position * 7 + position / 251); }

// Reads the next byte of the stream's file, or none at its end.
std::optional<uint8_t> next_file_byte(PlaybackStream& stream) {
    // Works for the two DSD variants only; with any other source std::get throws. The reference
    // points at the file the stream owns.
    MediaSource& file = std::holds_alternative<DsdSource>(stream.source) ? *std::get<DsdSource>(stream.source).file
                                                                         : *std::get<DopSource>(stream.source).file;
    uint8_t byte = 0;
    // This moves the file on by one byte, so a caller has to check the position with its first
    // read.
    auto got = file.read(std::span(&byte, 1));
    if (!got || *got == 0) return std::nullopt;
    return byte;
}

// A DSD stream over `bytes` of audio data starting at offset 16 of an in-memory file.
PlaybackStream dsd_stream(std::optional<uint32_t> block_size, uint64_t data_bytes, bool dop = false) {
    DsdStreamInfo info;
    info.block_size = block_size;
    info.sample_rate = 2822400;
    info.channel_kind = 1;
    info.channel_count = 2;
    info.data_offset = 16;
    info.data_bytes = data_bytes;
    // In these streams data grouped in blocks per channel has its least significant bit first, and
    // data without blocks its most significant bit first.
    info.lsb_first = block_size.has_value();
    // The 16 bytes ahead of the data are filled as well, so the pattern follows the absolute file
    // position: data offset n holds pattern_byte(16 + n).
    std::vector<uint8_t> bytes(16 + data_bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(i);
    auto file = std::make_unique<MemorySource>(std::move(bytes));
    if (dop) {
        DopSource source;
        source.info = info;
        source.packer = dsd::DopPacker::create(2, block_size, info.sample_rate, info.lsb_first);
        source.file = std::move(file);
        return PlaybackStream(StreamSource(std::move(source)));
    }
    DsdSource source;
    source.info = info;
    source.fir_taps = 256;
    source.converter = dsd::design_dsd_filter(2, block_size, info.sample_rate, info.lsb_first, 256);
    source.file = std::move(file);
    return PlaybackStream(StreamSource(std::move(source)));
}

TEST(DsdSeek, LandsOnWholeFramesWithinTheData) {
    struct Case {
        std::optional<uint32_t> block;
        uint64_t data_bytes;
        uint64_t ms;
        uint64_t offset;
        uint64_t reached;
    };
    const std::vector<Case> cases = {
        {4096, 8'000'000, 1000, 704'512, 998},      // 705,600 aligned down to 8192
        {std::nullopt, 8'000'000, 1000, 705'600, 1000},
        {std::nullopt, 8'000'000, 0, 0, 0},
        {4096, 100'000, 60'000, 100'000, 100'000 * 8000 / (2822400 * 2)},  // past the end: the end
        {4096, 8'000'000, 1, 0, 0},
    };
    for (bool dop : {false, true}) {
        for (const Case& c : cases) {
            PlaybackStream stream = dsd_stream(c.block, c.data_bytes, dop);
            stream.drained = true;
            EXPECT_EQ(stream.seek(c.ms), c.reached) << c.ms;
            EXPECT_FALSE(stream.drained);
            const uint64_t bytes_read = dop ? std::get<DopSource>(stream.source).bytes_read
                                            : std::get<DsdSource>(stream.source).bytes_read;
            EXPECT_EQ(bytes_read, c.offset);
            // The end of the data is left out because it need not fall on a frame boundary.
            if (c.block && c.offset != c.data_bytes) {
                EXPECT_EQ(bytes_read % 8192, 0u);
            }
            // The file stands at data_offset + offset.
            const auto byte = next_file_byte(stream);
            if (c.offset == c.data_bytes) {
                EXPECT_EQ(byte, std::nullopt);
            } else {
                EXPECT_EQ(byte, pattern_byte(16 + c.offset));
            }
        }
    }
}

// A file that cannot move keeps its position; the failure is logged with the variant's message.
class UnseekableSource final : public MediaSource {
public:
    // A size of 0 means the end of the file, so nothing can be read from this source.
    MediaResult<size_t> read(std::span<uint8_t>) override { return size_t(0); }
    MediaResult<uint64_t> seek(uint64_t) override { return fail(MediaError::io(IoErrorKind::Other, "no seeking here")); }
    bool is_seekable() const override { return false; }
    std::optional<uint64_t> byte_len() const override { return std::nullopt; }
};

TEST(DsdSeek, AFileThatCannotMoveKeepsItsPosition) {
    for (bool dop : {false, true}) {
        PlaybackStream stream = dsd_stream(4096, 1'000'000, dop);
        if (dop) {
            auto& source = std::get<DopSource>(stream.source);
            source.file = std::make_unique<UnseekableSource>();
            // Neither the start nor the 704512 this seek aims for, so a position updated before
            // the file had moved would show.
            source.bytes_read = 8192;
        } else {
            auto& source = std::get<DsdSource>(stream.source);
            source.file = std::make_unique<UnseekableSource>();
            source.bytes_read = 8192;
        }
        log::Capture capture;
        // As with a failed format seek, the target is returned although nothing moved; only
        // bytes_read and the log tell the difference.
        EXPECT_EQ(stream.seek(1000), 1000u);
        const auto events = capture.find(dop ? "dop seek failed" : "dsd seek failed", kStreamLogTarget);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].field("ms"), "1000");
        EXPECT_EQ(events[0].field("err"), "Io(Other, \"no seeking here\")");
        EXPECT_EQ(dop ? std::get<DopSource>(stream.source).bytes_read : std::get<DsdSource>(stream.source).bytes_read,
                  8192u);
    }
}

TEST(DsdReset, RebuildsTheConverterAndEmptiesThePacker) {
    PlaybackStream stream = dsd_stream(4096, 1'000'000);
    auto& source = std::get<DsdSource>(stream.source);
    std::vector<float> pcm;
    // One 4096-byte block for each channel is 32768 bits, or 512 samples at 64 bits each, enough
    // to use up the outputs skipped at the start.
    dsd::feed_dsd_to_pcm(source.converter, std::vector<uint8_t>(8192, 0xFF), pcm);
    ASSERT_EQ(source.converter.skip_outputs[0], 0u);
    stream.reset();
    // Back to the state of a new converter: 2822400 / 44100 = 64 bits go into each sample, so the
    // 256 taps span 4 samples, the number to be skipped again for each channel. The taps, rate and
    // bit order below must survive the rebuild.
    EXPECT_EQ(source.converter.skip_outputs, (std::vector<size_t>{4, 4}));
    EXPECT_EQ(source.converter.ring_positions, (std::vector<size_t>{0, 0}));
    EXPECT_EQ(source.converter.taps, 256u);
    EXPECT_EQ(source.converter.output_rate, 44100u);
    EXPECT_TRUE(source.converter.lsb_first);
    EXPECT_EQ(stream.stretch.trim_samples, 0u);

    PlaybackStream dop = dsd_stream(std::nullopt, 1'000'000, true);
    auto& packer = std::get<DopSource>(dop.source).packer;
    packer.states[1] = {5, 6};
    packer.counter = 12;
    dop.reset();
    // Of the pair only the first value is cleared and the second keeps its 6, so a reset packer is
    // not equal to a new one byte for byte.
    EXPECT_EQ(packer.states[1], (std::array<uint8_t, 2>{0, 6}));
    EXPECT_EQ(packer.counter, 0u);
}

}  // namespace
}  // namespace orrisong::playback
