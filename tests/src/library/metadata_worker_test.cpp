/*
 * Exercises read_track_meta, stem_title and the metadata thread with tagged fixtures, audio files
 * assembled byte by byte and paths that are not regular files. The direct tests mostly write bytes
 * into a temporary directory, read them back as a TrackMeta and compare it with facts worked out
 * by hand, often as a whole value so that a field which should be absent is checked too. The
 * thread tests then take read_track_meta itself as the reference for the worker's answers. A test
 * that changes the log filter does so before its reads and puts the default back after them,
 * because later tests share it.
 */
#include "library/metadata_worker.h"
#include "library/ordered_readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/log.h"
#include "core/tagio/tag_bytes.h"
#include "support/test_support.h"
#include "src/library/worker_harness.h"

namespace skiffdeck::library {
namespace {

using tag_bytes::append;
using tag_bytes::be16;
using tag_bytes::Bytes;
using tag_bytes::cat;
using tag_bytes::dff_chunk;
using tag_bytes::dff_file;
using tag_bytes::le64;
using tag_bytes::text;

// 64 times 44100 Hz. The tests multiply it for the higher rates: times 2 is expected to be named
// DSD128, times 16 DSD1024.
constexpr uint32_t kDsd64 = 2822400;

std::string fixture(const std::string& name) { return test_support::fixture("library/" + name); }

// ---- Tagged files through the real tag reader ----------------------------------------------------

struct TagCase {
    const char* file;
    // An empty value here means that the reader must report none; it does not switch the check
    // off.
    std::optional<std::string> title, artist, album, format;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing case;
// without it the parameter would be shown as raw bytes.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.file; }

class TaggedFiles : public ::testing::TestWithParam<TagCase> {};

// All the fixtures share the sample rate and the rough length, so those two are fixed here instead
// of being carried in each case.
TEST_P(TaggedFiles, TextsComeFromThePrimaryTagTrimmed) {
    const TagCase& c = GetParam();
    const TrackMeta meta = read_track_meta(fixture(c.file));
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.artist, c.artist);
    EXPECT_EQ(meta.album, c.album);
    EXPECT_EQ(meta.format, c.format);
    EXPECT_EQ(meta.sample_rate, 44100u);
    // ASSERT rather than EXPECT, because the next check dereferences the optional and must not run
    // when it is empty.
    ASSERT_TRUE(meta.duration_ms);
    EXPECT_NEAR(double(*meta.duration_ms), 200.0, 60.0);  // 0.2 s; MP3 adds encoder delay and padding
}

// Two of the files name their tag sources in the expected texts: with both ID3v1 and ID3v2, or
// RIFF INFO and ID3v2, the ID3v2 text has to win. Where nothing usable is found, artist and album
// stay absent, and only the title has a substitute, the file stem.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TaggedFiles,
    ::testing::Values(
        // A blank title gives the file stem; an artist of spaces gives way to the album artist.
        TagCase{"blank_title.flac", "blank_title", "The Album Artist", "The Album", "FLAC"},
        TagCase{"blank_artist.flac", "blank_artist", std::nullopt, std::nullopt, "FLAC"},
        TagCase{"v1_v2.mp3", "Title ID3v2", "Artist ID3v2", "Album", "MP3"},
        TagCase{"ape_only.mp3", "Title APE", "Artist APE", std::nullopt, "MP3"},
        TagCase{"info_id3.wav", "Title ID3v2", "Artist ID3v2", std::nullopt, "WAV"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a case name, so "v1_v2.mp3"
        // becomes "v1_v2_mp3". The cast to unsigned char is needed because isalnum is undefined
        // for negative char values.
        std::string name = info.param.file;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A plain TEST may share the name with the parameterised suite, since the cases of that one run
// under "Fixtures/TaggedFiles".
TEST(TaggedFiles, AudioPropertiesOfALosslessFile) {
    const TrackMeta meta = read_track_meta(fixture("blank_title.flac"));
    EXPECT_EQ(meta.bits_per_sample, 16u);
    ASSERT_TRUE(meta.bitrate_kbps);
    EXPECT_GT(*meta.bitrate_kbps, 0u);
    // 44100 Hz * 16 bits * 2 channels / 1000 = 1411.2 kbps, the stereo PCM rate.
    EXPECT_LE(*meta.bitrate_kbps, 1411u);  // below the uncompressed rate
}

// Covers the middle road: the tags cannot be read but the audio behind them can. Format, rate and
// duration then come from the stream, the title from the file stem, and bitrate, bit depth and
// artist stay absent.
TEST(TagFailure, StreamIsProbedAndTheFailureLoggedAtDebug) {
    test_support::TempDir dir;
    const std::string path = dir.file("nested chapters.mp3");
    test_support::write_file(path, cat({tag_bytes::nested_chapter_tag(),
                                        test_support::read_file(test_support::fixture("chapter_guard/tone_1s.mp3"))}));
    // Debug is enabled for the library's target alone, and before the read, since the expected
    // event is a debug one that the surrounding info level would drop.
    orrisong::log::set_filter("info,orrisong_skiffdeck::library=debug");
    orrisong::log::Capture capture;
    const TrackMeta meta = read_track_meta(path);
    // Restored before the first check: a failing ASSERT returns from the test at once and would
    // otherwise leave the debug filter on for the tests that follow.
    orrisong::log::set_filter(orrisong::log::kDefaultFilter);

    EXPECT_EQ(meta.title, "nested chapters");
    EXPECT_EQ(meta.format, "MP3");
    EXPECT_EQ(meta.sample_rate, 44100u);
    ASSERT_TRUE(meta.duration_ms);
    EXPECT_NEAR(double(*meta.duration_ms), 1000.0, 60.0);
    EXPECT_FALSE(meta.bitrate_kbps);
    EXPECT_FALSE(meta.bits_per_sample);
    EXPECT_FALSE(meta.artist);
    const auto events = capture.find("tags unreadable; probing the stream", kLibraryTarget);
    // The size has to be certain before events[0] is touched below.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, orrisong::log::Level::Debug);
    EXPECT_EQ(events[0].field("path"), path);
    EXPECT_FALSE(events[0].field("err").empty());
}

// Unreadable content and a missing file end alike. Comparing whole TrackMeta values also proves
// that no format is taken from the .flac or .ogg extension when nothing could be read.
TEST(TagFailure, NeitherTagsNorStreamLeaveTheStemAlone) {
    test_support::TempDir dir;
    const std::string path = dir.file("noise.flac");
    test_support::write_file(path, Bytes(3000, 0x5a));
    EXPECT_EQ(read_track_meta(path), TrackMeta{.title = "noise"});
    EXPECT_EQ(read_track_meta(dir.file("missing.ogg")), TrackMeta{.title = "missing"});
}

// ---- DSD files built as bytes -------------------------------------------------------------------

// A DSF file: header, fmt and data chunks (a few bytes of audio whatever the sample count says) and,
// when given, an ID3v2 tag the metadata pointer leads to.
Bytes dsf_file(uint32_t rate, uint32_t channels, uint64_t samples, const Bytes& id3 = {}) {
    // The size depends on the channel count alone, so a header may claim any number of samples
    // without the file growing.
    const Bytes audio(64 * channels, 0x69);
    const uint64_t data_size = 12 + audio.size();
    // The header takes 28 bytes and the fmt chunk 52. In stereo the data chunk is 12 + 128 = 140
    // bytes, so a tag starts at 28 + 52 + 140 = 220.
    const uint64_t tag_offset = 28 + 52 + data_size;
    // The total size includes the tag, and the last field points to it; 0 there says that the file
    // has none. Both offsets must follow any change to the chunk sizes below.
    Bytes out = cat({text("DSD "), le64(28), le64(tag_offset + id3.size()), le64(id3.empty() ? 0 : tag_offset)});
    append(out, cat({text("fmt "), le64(52), tag_bytes::le32(1), tag_bytes::le32(0),
                     tag_bytes::le32(channels == 2 ? 2 : 1), tag_bytes::le32(channels), tag_bytes::le32(rate),
                     tag_bytes::le32(1), le64(samples), tag_bytes::le32(4096), tag_bytes::le32(0)}));
    append(out, cat({text("data"), le64(data_size), audio, id3}));
    return out;
}

// Chunk ids are four bytes long, hence the two spaces that pad "FS".
Bytes fs_chunk(uint32_t rate) { return dff_chunk("FS  ", tag_bytes::be32(rate)); }
// Writes the count and then one four-byte id per channel, alternating left and right, so the body
// agrees with its count even for the unusable counts: 0 channels leave just the two count bytes, 9
// give 2 + 36 = 38 bytes.
Bytes chnl_chunk(uint16_t channels) {
    Bytes body = be16(channels);
    for (uint16_t i = 0; i < channels; ++i) append(body, text(i % 2 ? "SRGT" : "SLFT"));
    return dff_chunk("CHNL", body);
}
// The four bytes "SND " come ahead of the sub-chunks and say what kind of properties follow; one
// case below swaps them to make the whole chunk unusable.
Bytes prop_chunk(const Bytes& sub_chunks) { return dff_chunk("PROP", cat({text("SND "), sub_chunks})); }
// The title is nested two chunks deep and preceded by its length as a big-endian 32-bit number.
Bytes diti_chunk(std::string_view title) {
    return dff_chunk("DIIN", dff_chunk("DITI", cat({tag_bytes::be32(uint32_t(title.size())), text(title)})));
}

// The name matters as much as the bytes, because its stem is the title when no tag gives one.
// Callers write several contents under one name in turn, so each write has to replace the file
// before it.
TrackMeta meta_of(const test_support::TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    test_support::write_file(path, bytes);
    return read_track_meta(path);
}

TEST(DsdFiles, HeaderFactsOfDsf) {
    struct Case {
        uint32_t rate, channels;
        uint64_t samples;
        TrackMeta expected;
    };
    // Bitrate is rate * channels / 1000, rounded to nearest: 2822400 * 2 gives 5644.8 and so 5645,
    // while 45158400 * 1 gives 45158.4 and so 45158. Duration is samples * 1000 / rate; for the
    // last case that product does not fit in 64 bits although the quotient does.
    const Case cases[] = {
        {kDsd64, 2, uint64_t(kDsd64) * 60,
         {.duration_ms = 60000, .title = "x", .format = "DSD64", .sample_rate = kDsd64, .bitrate_kbps = 5645,
          .bits_per_sample = 1}},
        {kDsd64 * 16, 1, uint64_t(kDsd64) * 16 * 3,
         {.duration_ms = 3000, .title = "x", .format = "DSD1024", .sample_rate = kDsd64 * 16, .bitrate_kbps = 45158,
          .bits_per_sample = 1}},
        // The largest count a header can hold: the duration is worked out without overflow.
        {kDsd64, 2, UINT64_MAX,
         {.duration_ms = 6535836193916366, .title = "x", .format = "DSD64", .sample_rate = kDsd64,
          .bitrate_kbps = 5645, .bits_per_sample = 1}},
    };
    test_support::TempDir dir;
    for (const Case& c : cases)
        EXPECT_EQ(meta_of(dir, "x.dsf", dsf_file(c.rate, c.channels, c.samples)), c.expected) << c.rate;
}

// Bytes of a DSF file under a .flac name are read as DSD; the name still supplies the title.
// 2822400 samples at 2822400 Hz make the 1000 ms.
TEST(DsdFiles, ContentChoosesTheRoadOverTheName) {
    test_support::TempDir dir;
    const TrackMeta meta = meta_of(dir, "renamed.flac", dsf_file(kDsd64, 2, kDsd64));
    EXPECT_EQ(meta.format, "DSD64");
    EXPECT_EQ(meta.duration_ms, 1000u);
    EXPECT_EQ(meta.title, "renamed");
}

// Unlike the tagged fixtures, where a blank artist gives way to the album artist, a DSF with just
// a TPE2 frame must report no artist at all.
TEST(DsdFiles, DsfTagsAreTrimmedWithoutAlbumArtistFallback) {
    test_support::TempDir dir;
    const Bytes id3 = tag_bytes::tag(cat({tag_bytes::text_frame("TIT2", "  Spaced Title "),
                                          tag_bytes::text_frame("TPE2", "Album Artist"),
                                          tag_bytes::text_frame("TALB", "Album")}));
    const TrackMeta meta = meta_of(dir, "tagged.DSF", dsf_file(kDsd64, 2, kDsd64, id3));
    EXPECT_EQ(meta.title, "Spaced Title");
    EXPECT_EQ(meta.artist, std::nullopt);
    EXPECT_EQ(meta.album, "Album");
    EXPECT_EQ(meta.duration_ms, 1000u);
}

TEST(DsdFiles, DffHeaderFactsAndTitle) {
    test_support::TempDir dir;
    // A DFF states no sample count, so the duration follows from the size of the sound data: 2 *
    // 5644800 / 8 / 10 = 141120 bytes, times 8 bits, over 2 channels, is 564480 samples, which at
    // 5644800 Hz last 100 ms.
    const Bytes file = dff_file(cat({prop_chunk(cat({fs_chunk(kDsd64 * 2), chnl_chunk(2)})),
                                     dff_chunk("DSD ", Bytes(2 * kDsd64 * 2 / 8 / 10, 0x69)), diti_chunk("DFF Title")}));
    EXPECT_EQ(meta_of(dir, "y.dff", file),
              (TrackMeta{.duration_ms = 100, .title = "DFF Title", .format = "DSD128", .sample_rate = kDsd64 * 2,
                         .bitrate_kbps = 11290, .bits_per_sample = 1}));
}

// Headers that give no facts: the answer has the title and what any opened DSD file has.
TEST(DsdFiles, UnusableHeadersGiveAbsentFactsAtOnce) {
    // Sound data and a good PROP chunk shared by the cases, so that each case is unusable for the
    // one reason its name gives.
    const Bytes sound = dff_chunk("DSD ", Bytes(64, 0x69));
    const Bytes stereo = prop_chunk(cat({fs_chunk(kDsd64), chnl_chunk(2)}));
    // The checks after the loop pick cases by position, 0 for "no FS" and 8 for "not DSD", so a
    // new case belongs at the end.
    const std::pair<const char*, Bytes> cases[] = {
        {"no FS", dff_file(cat({prop_chunk(chnl_chunk(2)), sound, diti_chunk("t")}))},
        {"no channels", dff_file(cat({prop_chunk(cat({fs_chunk(kDsd64), chnl_chunk(0)})), sound, diti_chunk("t")}))},
        {"nine channels", dff_file(cat({prop_chunk(cat({fs_chunk(kDsd64), chnl_chunk(9)})), sound, diti_chunk("t")}))},
        {"PCM rate", dff_file(cat({prop_chunk(cat({fs_chunk(44100), chnl_chunk(2)})), sound, diti_chunk("t")}))},
        // Sound data before any PROP chunk (nothing to divide its size by) and no PROP after it.
        {"DSD before PROP", dff_file(cat({sound, diti_chunk("t")}))},
        // A chunk size that would wrap the walk around: it ends there, before PROP.
        {"size 2^64-1", dff_file(cat({dff_chunk("COMT", Bytes(8, 0), UINT64_MAX), stereo, sound, diti_chunk("t")}))},
        {"PROP size 2^64-1", dff_file(cat({dff_chunk("PROP", cat({text("SND "), fs_chunk(kDsd64)}), UINT64_MAX)}))},
        {"PROP not SND", dff_file(cat({dff_chunk("PROP", cat({text("XYZ "), fs_chunk(kDsd64), chnl_chunk(2)})), sound}))},
        {"not DSD", text("RIFF this is no DSD file at all")},
    };
    test_support::TempDir dir;
    // The widest filter, so the empty capture below shows that a bad header is met without a log
    // event at any level.
    orrisong::log::set_filter("trace");
    orrisong::log::Capture capture;
    for (const auto& [name, bytes] : cases) {
        const TrackMeta meta = meta_of(dir, "x.dff", bytes);
        // One check covers all three optionals: it fails as soon as one of them holds a value.
        EXPECT_FALSE(meta.duration_ms || meta.sample_rate || meta.bitrate_kbps) << name;
        EXPECT_EQ(meta.format, "DSD") << name;
        EXPECT_EQ(meta.bits_per_sample, 1u) << name;
    }
    orrisong::log::set_filter(orrisong::log::kDefaultFilter);
    EXPECT_TRUE(capture.records().empty());
    // A DFF without FS still has its tags read.
    EXPECT_EQ(meta_of(dir, "x.dff", cases[0].second).title, "t");
    // With content that is not DSD, the format can come only from the .dff name.
    EXPECT_EQ(meta_of(dir, "x.dff", cases[8].second), (TrackMeta{.title = "x", .format = "DSD", .bits_per_sample = 1}));
}

// The sound chunk may come first, when neither rate nor channel count is known yet; its size must
// be kept until PROP has been read. Both files go by the same name, since the stem is the title
// and a second name would make the values differ.
TEST(DsdFiles, ChunkOrderDoesNotChangeTheFacts) {
    const Bytes prop = prop_chunk(cat({fs_chunk(kDsd64), chnl_chunk(2)}));
    const Bytes sound = dff_chunk("DSD ", Bytes(2 * kDsd64 / 8 / 10, 0x69));
    test_support::TempDir dir;
    const TrackMeta usual = meta_of(dir, "a.dff", dff_file(cat({prop, sound})));
    EXPECT_EQ(usual.duration_ms, 100u);
    EXPECT_EQ(meta_of(dir, "a.dff", dff_file(cat({sound, prop}))), usual);
}

// ---- What is not a regular file -----------------------------------------------------------------

TEST(SpecialFiles, AreAnsweredWithTheStemAloneWithoutOpening) {
    test_support::TempDir dir;
    const std::string fifo = dir.file("x.dsf");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so a
    // reader that opened it would hang instead of failing a check.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory with an audio extension: the name alone must not send it to the tag reader.
    const std::string folder = dir.file("album.flac");
    std::filesystem::create_directory(folder);
    orrisong::log::set_filter("debug");
    orrisong::log::Capture capture;
    EXPECT_EQ(read_track_meta(fifo), TrackMeta{.title = "x"});
    EXPECT_EQ(read_track_meta(folder), TrackMeta{.title = "album"});
    EXPECT_EQ(read_track_meta("/dev/null"), TrackMeta{.title = "null"});
    orrisong::log::set_filter(orrisong::log::kDefaultFilter);
    // Neither road was taken: the tag reader would have failed and logged on opening them.
    EXPECT_TRUE(capture.records().empty());
}

TEST(StemTitle, NameWithoutItsLastExtension) {
    // The rules at the edges: only the last extension goes, a name that merely begins with a dot
    // is kept whole, and a path without a file name gives no title. Each byte that is not valid
    // UTF-8 becomes one U+FFFD, so the two bytes ff fe give two. A hex escape runs on while hex
    // digits follow, so the text after one has to start with another character.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"song.flac", "song"},
        {"/music/A.B/song.live.mp3", "song.live"},
        {"/music/noext", "noext"},
        {"/music/.flac", ".flac"},
        {"/music/song.", "song"},
        {"..", ".."},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/music/caf\xe9 \xff\xfe.flac", "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8: U+FFFD
        {"/music/two\nlines.flac", "two\nlines"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(stem_title(path), stem) << path;
}

// ---- The worker thread ----------------------------------------------------------------------------

struct Worker : WorkerHarness<LibraryEvent::Metadata> {
    // Hands the harness the real spawn function and the thread name, so a Worker is already
    // running once it is constructed.
    Worker() { start(spawn_metadata_thread, kMetadataThreadName); }
};

TEST(MetadataThread, AnswersEveryRequestInOrderWithOneRepaintEach) {
    test_support::TempDir dir;
    const std::string fifo = dir.file("x.dsf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The ids neither rise nor are unique: 3 and 9 are asked twice with the same path, which shows
    // that repeats are answered one by one and not merged.
    const std::vector<std::pair<uint64_t, std::string>> asked = {
        {7, fixture("v1_v2.mp3")}, {3, fifo}, {9, fixture("blank_title.flac")}, {3, fifo}, {9, fixture("blank_title.flac")},
    };
    size_t answered = 0;
    {
        Worker worker;
        ASSERT_TRUE(worker.thread.joinable());
        for (const auto& [id, path] : asked) worker.ask(id, path);
        for (const auto& [id, path] : asked) {
            const auto answer = worker.answer();
            EXPECT_EQ(answer.id, id);
            // The worker has to give what a direct call gives, including the stem alone for the
            // FIFO.
            EXPECT_EQ(answer.meta, read_track_meta(path));
            ++answered;
        }
        // Replacing the sender closes the request channel. This must come before the join, which
        // would otherwise wait for a thread that is still waiting for requests.
        worker.requests.first = {};
        worker.thread.join();  // the closed request channel ends it
        // Counted after the join, when no repaint can still be on its way.
        EXPECT_EQ(worker.repaints.load(), int(asked.size()));
        EXPECT_TRUE(worker.named_thread);
    }
    EXPECT_EQ(answered, asked.size());
}

TEST(MetadataThread, ABurstOfRequestsIsReadSeveralAtATimeAndAnsweredInOrder) {
    const std::string files[] = {fixture("v1_v2.mp3"), fixture("blank_title.flac"), fixture("ape_only.mp3"),
                                 fixture("info_id3.wav"), "/nonexistent/gone.flac"};
    std::vector<TrackMeta> expected;
    for (const std::string& path : files) expected.push_back(read_track_meta(path));
    constexpr size_t kRequests = 400;
    Worker worker;
    // The worker waits in its first answer's repaint until every request has queued up behind it.
    worker.hold_next();
    // Ids and files follow from i: request 7 carries id 1007 and files[7 % 5], which is
    // ape_only.mp3.
    for (size_t i = 0; i < kRequests; ++i) worker.ask(1000 + i, files[i % std::size(files)]);
    ASSERT_TRUE(worker.wait_until_holding());
    worker.release();
    for (size_t i = 0; i < kRequests; ++i) {
        const auto answer = worker.answer();
        ASSERT_EQ(answer.id, 1000 + i);
        EXPECT_EQ(answer.meta, expected[i % std::size(files)]) << i;
    }
    // An answer can arrive here before its repaint has been counted, so the test waits for the
    // count instead of reading it once.
    EXPECT_TRUE(worker.wait_for_repaints(int(kRequests)));
    EXPECT_TRUE(worker.named_thread);  // every answer and its repaint come from the worker itself
    // The helper's name can be looked for only where there are helpers, as their count may be 0.
    if (metadata_helper_count() > 0) {
        const auto names = test_support::thread_names();
        EXPECT_NE(std::find(names.begin(), names.end(), "sd-metadata-2"), names.end());
    }
}

TEST(MetadataThread, EndsWhenTheAppIsGone) {
    Worker worker;
    // Dropped before the request is sent, so that the very first answer already fails.
    worker.events.second = {};  // the App dropped its receiver
    worker.ask(1, fixture("v1_v2.mp3"));
    // The failed send ends the thread although the request channel is open; its end drops the
    // channel's receiver.
    EXPECT_TRUE(test_support::wait_until([&] { return !worker.requests.first.is_connected(); }, std::chrono::seconds(20)));
    // A repaint belongs to a delivered answer; a failed send must not ask for one.
    EXPECT_EQ(worker.repaints.load(), 0);
}

}  // namespace
}  // namespace skiffdeck::library
