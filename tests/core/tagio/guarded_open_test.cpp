// The guarded readers in place in the engine's probe: files opened and played through the real
// playback stream and decoders.
#include <gtest/gtest.h>

#include <limits>

#include "audio_format/registry.h"
#include "core/tagio/tag_bytes.h"
#include "playback/stream/decode.h"
#include "playback/stream/playback_stream.h"
#include "support/test_support.h"

namespace orrisong::tagio {
namespace {

using namespace tag_bytes;
using playback::PlaybackStream;
using playback::SpeakerPosition;

// The order here fixes the interleaving: left lands on even indices and right on odd ones, which
// is_test_signal relies on.
const playback::SpeakerLayout kStereo = {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight};

// Runs decode steps at the source's own rate (no resampler) to the end; interleaved stereo.
std::vector<float> play(PlaybackStream& stream, uint32_t rate) {
    std::vector<float> out, scratch;
    // The cap turns a stream that never reports its end into a test failure instead of a hang.
    for (int steps = 0; steps < 100000; ++steps) {
        auto ended = playback::decode_next(stream, out, scratch, rate, kStereo);
        EXPECT_TRUE(ended) << ended.error().text();
        // EXPECT_TRUE lets the function go on, so this line also leaves on an error and returns
        // the sound decoded so far.
        if (!ended || *ended) return out;
    }
    ADD_FAILURE() << "the track never ended";
    return out;
}

// Whether the probe's reader for the file carries a tag with this value in any revision.
bool reader_has_tag_value(const std::string& path, const std::string& value) {
    auto source = audio_format::BufferedSource::open_file(path);
    EXPECT_TRUE(source);
    auto reader = audio_format::format_probe().format({}, std::move(*source), {}, {});
    EXPECT_TRUE(reader) << reader.error().text();
    // Without a reader there is nothing to look through. The false would satisfy a caller that
    // expects no tag, but the failure recorded above still fails that test.
    if (!reader) return false;
    for (const auto& revision : (*reader)->metadata().revisions()) {
        for (const auto& tag : revision.tags) {
            if (tag.value == value) return true;
        }
    }
    return false;
}

TEST(GuardedOpen, Mp3WhoseLeadingTagNestsChaptersStillPlaysWithoutThatTag) {
    const std::string plain_path = test_support::fixture("chapter_guard/tone_1s.mp3");
    const Bytes mp3 = test_support::read_file(plain_path);
    ASSERT_FALSE(mp3.empty());
    // The title sits beside the chapters, not inside them, so it would show up in the reader's
    // metadata if this tag were parsed.
    const Bytes nested = tag(cat({text_frame("TIT2", "Refused title"),
                                  chap("outer", cat({chap("a", {}), chap("b", {}), chap("c", {}), chap("d", {})}))}));
    const Bytes flat = tag(text_frame("TIT2", "Kept title"));
    test_support::TempDir dir;
    const std::string nested_path = dir.file("nested.mp3");
    const std::string both_path = dir.file("both.mp3");  // a tag the guard accepts, then the refused one
    test_support::write_file(nested_path, cat({nested, mp3}));
    test_support::write_file(both_path, cat({flat, nested, mp3}));

    auto plain = PlaybackStream::open(plain_path);
    ASSERT_TRUE(plain) << plain.error().text();
    const std::vector<float> plain_sound = play(*plain, 44100);
    // One second of stereo at 44,100 Hz is about 88,200 floats. The lower bound keeps the
    // comparisons below from passing on two empty or cut-off results.
    ASSERT_GT(plain_sound.size(), 2u * 40000);

    for (const std::string& path : {nested_path, both_path}) {
        SCOPED_TRACE(path);
        auto stream = PlaybackStream::open(path);
        ASSERT_TRUE(stream) << stream.error().text();
        EXPECT_EQ(stream->codec_label, "MP3");
        // Floats are compared exactly: the leading tags must not add, drop or change a single
        // sample.
        EXPECT_EQ(play(*stream, 44100), plain_sound);
        // The framework never parsed the refused tag behind the guard's back.
        EXPECT_FALSE(reader_has_tag_value(path, "Refused title"));
    }
    // Refusing one tag must not cost the accepted one before it. A hit here also shows that
    // reader_has_tag_value can find a title, which gives the misses above their meaning.
    EXPECT_TRUE(reader_has_tag_value(both_path, "Kept title"));
}

// 16-bit stereo PCM at 8000 Hz, one second; the test puts each chunk where it wants it.
struct AiffParts {
    // A ramp that repeats after 80 frames, from -16000 up to 79 * 400 - 16000 = 15600, so its
    // negation for the right channel fits 16 bits too.
    static int16_t left(int frame) { return int16_t((frame % 80) * 400 - 16000); }
    Bytes common = aiff_chunk("COMM", aiff_common(2, 8000, 16, 8000));
    Bytes sound = [] {
        // An SSND chunk starts with a 32-bit offset and a 32-bit block size; with both zero the
        // first sample comes right behind them.
        Bytes data = cat({be32(0), be32(0)});
        for (int i = 0; i < 8000; ++i) {
            const int16_t l = left(i);
            const int16_t r = int16_t(-l);
            // AIFF samples are big-endian: frame 1 has left -15600, stored as C3 10, and right
            // 15600, stored as 3C F0.
            append(data, {uint8_t(l >> 8), uint8_t(l), uint8_t(r >> 8), uint8_t(r)});
        }
        return aiff_chunk("SSND", data);
    }();
    Bytes marker = aiff_chunk("MARK", cat({{0, 1, 0, 1}, be32(4000), {3, 'm', 'i', 'd'}}));
};

// Whether `sound` (interleaved stereo floats) is the test signal from `first_frame` on.
::testing::AssertionResult is_test_signal(const std::vector<float>& sound, int first_frame) {
    for (size_t i = 0; i < sound.size() / 2; ++i) {
        // Dividing a 16-bit integer by 32768 is exact in a float, so the comparison needs no
        // tolerance.
        const float expected = AiffParts::left(first_frame + int(i)) / 32768.0f;
        if (sound[2 * i] != expected || sound[2 * i + 1] != -expected) {
            return ::testing::AssertionFailure() << "frame " << first_frame + int(i) << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(GuardedOpen, ReorderedAiffPlaysWithItsDurationAndSeeks) {
    const AiffParts parts;
    test_support::TempDir dir;
    const std::string path = dir.file("reordered.aiff");
    test_support::write_file(
        path, aiff_file(cat({parts.common, aiff_chunk("ID3 ", flat_chapter_tag()), parts.marker, parts.sound})));

    auto stream = PlaybackStream::open(path);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->duration_ms, 1000u);
    EXPECT_EQ(stream->codec_label, "PCM");
    const std::vector<float> sound = play(*stream, 8000);
    EXPECT_EQ(sound.size(), 2u * 8000);
    EXPECT_TRUE(is_test_signal(sound, 0));

    // Seeking moves within the sound data behind the rebuilt header.
    EXPECT_EQ(stream->seek(500), 500u);
    // The reset comes between the seek and the next decode step. At 8000 Hz, 500 ms is frame 4000,
    // so 4000 of the 8000 frames are left to play.
    stream->reset();
    const std::vector<float> second_half = play(*stream, 8000);
    EXPECT_EQ(second_half.size(), 2u * 4000);
    EXPECT_TRUE(is_test_signal(second_half, 4000));
}

TEST(GuardedOpen, AiffWhoseId3ChunkNestsChaptersDoesNotOpen) {
    const AiffParts parts;
    // This chapter holds just a title, yet its compression flag leads to the same refusal as real
    // nesting.
    const Bytes compressed_chapter = tag(chap("c1", text_frame("TIT2", "x"), 3, 0x80));
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"nested chapters after the sound",
         aiff_file(cat({parts.common, parts.sound, aiff_chunk("ID3 ", nested_chapter_tag())}))},
        {"compressed chapter ahead of the sound",
         aiff_file(cat({parts.common, aiff_chunk("ID3 ", compressed_chapter), parts.sound}))},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("refused.aiff");
        test_support::write_file(path, c.file);
        auto stream = PlaybackStream::open(path);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().text(), "probe: id3v2: nested chapter frames");
    }
}

}  // namespace
}  // namespace orrisong::tagio
