/*
 * Checks how LRC lyrics are parsed, searched and found on disk. Tables drive parse_lrc_timestamp
 * and parse_lrc with text held in memory, and the lookup test queries the sorted lines by
 * position. The side-car tests write files into a temporary directory and call load_lyrics with
 * the path of a track, which need not exist, since the lyrics path is derived from its name. Log
 * filters are shared by the whole process, so tests that need debug events raise the level through
 * DebugLog and read the events from a Capture.
 */
#include "library/lyrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::pair<uint64_t, std::string>>;

// Flattens the result into plain pairs that compare by value. Missing lyrics become an empty list,
// so a table row expects "no lyrics" by listing no lines.
Lines lines_of(const std::optional<Lyrics>& lyrics) {
    Lines out;
    if (!lyrics) return out;
    for (const auto& line : lyrics->lines()) out.emplace_back(line.time_ms, *line.text);
    return out;
}

// Raises the lyrics target to debug for one scope. Restoring in the destructor also covers a test
// that a failed ASSERT ends early. It goes back to the default filter, not to whatever was set
// before.
class DebugLog {
public:
    DebugLog() { orrisong::log::set_filter("info,orrisong_skiffdeck::lyrics=debug"); }
    ~DebugLog() { orrisong::log::set_filter(orrisong::log::kDefaultFilter); }
};

// ---- Timestamps -----------------------------------------------------------------------------------

TEST(LrcTimestamp, ReadsMinutesSecondsAndUpToThreeFractionDigits) {
    // The fraction counts by place, so .5 is 500 ms and .05 is 50 ms, and a second colon may stand
    // for the point. A plus sign is accepted before minutes and seconds but not in the fraction.
    // The largest time is 307445734561825 * 60000 + 51615 = 2^64 - 1, so overflow has to be caught
    // in the multiplication, in the addition and while reading the digits.
    const std::pair<std::string, std::optional<uint64_t>> cases[] = {
        {"01:02", 62000},
        {"1:02.5", 62500},
        {"01:02:50", 62500},
        {"01:02.345", 62345},
        {"00:00.00", 0},
        {"+1:+2.05", 62050},
        {" 1 : 2 .5", 62500},      // minutes and seconds are trimmed, the fraction is not
        {"99:75", 99 * 60000 + 75000},  // 60 seconds and more are taken as they are
        {"01:02.3456", std::nullopt},
        {"01:02.", std::nullopt},
        {"01:02. 5", std::nullopt},
        {"01:02.+5", std::nullopt},
        {"01:02.-5", std::nullopt},
        {"-1:02", std::nullopt},
        {"1:-02", std::nullopt},
        {"0102", std::nullopt},
        {":02", std::nullopt},
        {"01:", std::nullopt},
        {"ar:Someone", std::nullopt},
        {"offset:100", std::nullopt},
        {"1x:02", std::nullopt},
        {"\xEF\xBC\x91:02", std::nullopt},  // a full-width digit is no digit
        {"307445734561825:51.615", 18446744073709551615u},
        {"307445734561825:51.616", std::nullopt},  // one ms past 2^64 - 1
        {"307445734561826:00", std::nullopt},
        {"0:18446744073709551616", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_lrc_timestamp(text), expected) << text;
}

// ---- Whole files ----------------------------------------------------------------------------------

struct FileCase {
    // A phrase with spaces and signs; the name generator below turns it into a legal test name.
    const char* name;
    std::string text;
    Lines lines;
};

// Makes GoogleTest print the case's phrase instead of the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class LrcFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(LrcFiles, GiveTheTimedLinesSorted) {
    const FileCase& c = GetParam();
    // Comparing the full list checks times, texts and order at once.
    EXPECT_EQ(lines_of(parse_lrc(c.text)), c.lines);
}

// The offset is subtracted from the times of the whole file, including lines above its tag: with
// +500, 300 ms stops at 0 and 2000 becomes 1500. Offsets do not add up: 100 followed by 200 gives
// 1000 - 200 = 800, not 700. The smallest offset, -2^63, has no positive counterpart in 64 signed
// bits, so it cannot simply be negated.
INSTANTIATE_TEST_SUITE_P(
    Table, LrcFiles,
    ::testing::Values(
        FileCase{"one line, two times", "[00:12.00][00:45.50]Chorus\n", {{12000, "Chorus"}, {45500, "Chorus"}}},
        FileCase{"tags other than times give no line",
                 "[ar:Someone]\n[ti:Song]\n[00:01.00]One\n", {{1000, "One"}}},
        FileCase{"a positive offset moves lines earlier, down to zero",
                 "[00:00.30]A\n[offset:+500]\n[00:02.00]B\n", {{0, "A"}, {1500, "B"}}},
        FileCase{"a negative offset moves lines later", "[offset: -250 ]\n[00:01.00]A\n", {{1250, "A"}}},
        FileCase{"the last offset wins", "[offset:100]\n[00:01.00]A\n[offset:200]\n", {{800, "A"}}},
        FileCase{"an offset tag in another case is ignored", "[Offset:100]\n[00:01.00]A\n", {{1000, "A"}}},
        FileCase{"an offset past the start of the track saturates at zero",
                 "[offset:9223372036854775807]\n[00:01.00]A\n", {{0, "A"}}},
        FileCase{"a negative offset past the end saturates",
                 "[offset:-9223372036854775808]\n[307445734561825:51.615]A\n", {{18446744073709551615u, "A"}}},
        FileCase{"word timestamps are removed and white space collapsed",
                 "[00:10.00]<00:10.00>Hel<00:10.40>lo  there\n", {{10000, "Hello there"}}},
        FileCase{"angle brackets that hold no timestamp stay", "[00:10.00]a <b> c\n", {{10000, "a <b> c"}}},
        FileCase{"a second < opens its own span", "[00:10.00]x <y <00:01>z\n", {{10000, "x <y z"}}},
        FileCase{"an unclosed < keeps the rest", "[00:10.00]x <00:01\n", {{10000, "x <00:01"}}},
        FileCase{"a tag alone gives an empty line", "[00:10.00]\n", {{10000, ""}}},
        FileCase{"a line without tags gives nothing", "Just words\n[00:01.00]A\n", {{1000, "A"}}},
        FileCase{"an unclosed tag ends the tags", "[00:01.00][00:02.00 words\n", {{1000, "[00:02.00 words"}}},
        FileCase{"text between tags ends the tags", "[00:01.00]a[00:02.00]b\n", {{1000, "a[00:02.00]b"}}},
        FileCase{"white space between tags is passed over", "  [00:01.00] \t[00:02.00]  A  \n",
                 {{1000, "A"}, {2000, "A"}}},
        FileCase{"lines out of order are sorted, equal times keep file order",
                 "[00:03.00]C\n[00:01.00]A1\n[00:02.00]B\n[00:01.00]A2\n",
                 {{1000, "A1"}, {1000, "A2"}, {2000, "B"}, {3000, "C"}}},
        FileCase{"carriage returns and a last line without a line feed", "[00:01.00]A\r\n[00:02.00]B\r",
                 {{1000, "A"}, {2000, "B"}}},
        FileCase{"only untimed lines give no lyrics", "[ar:X]\nwords\n\n", {}},
        FileCase{"an empty file gives no lyrics", "", {}}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores, so other characters are replaced:
        // "an unclosed < keeps the rest" becomes an_unclosed___keeps_the_rest. Two phrases that
        // differ just in punctuation would collide.
        std::string name = info.param.name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can have.
        for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(LrcFiles, TimesOfOneSourceLineShareOneText) {
    const auto lyrics = parse_lrc("[00:12.00][00:45.50]Chorus\n[00:20.00]Verse\n");
    ASSERT_TRUE(lyrics);
    ASSERT_EQ(lyrics->size(), 3u);
    EXPECT_EQ(lyrics->lines()[0].text.get(), lyrics->lines()[2].text.get());
    EXPECT_NE(lyrics->lines()[0].text.get(), lyrics->lines()[1].text.get());
}

TEST(LrcFiles, UnreadableOffsetIsLoggedAndIgnored) {
    DebugLog debug;
    orrisong::log::Capture log;
    // The readable offset of 100 stays in force, 1000 - 100 = 900; the broken tags after it
    // neither replace it nor reset it to zero.
    EXPECT_EQ(lines_of(parse_lrc("[offset:100]\n[offset:abc]\n[offset:]\n[00:01.00]A\n")), (Lines{{900, "A"}}));
    const auto ignored = log.find("lrc offset unreadable, ignored", kLyricsTarget);
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_EQ(ignored[0].level, orrisong::log::Level::Debug);
    // The field carries the text between the brackets, and events come in file order.
    EXPECT_EQ(ignored[0].field("tag"), "offset:abc");
    EXPECT_EQ(ignored[1].field("tag"), "offset:");
}

// ---- Lookups --------------------------------------------------------------------------------------

TEST(LyricsLookup, LineAtAndNextAfterSearchTheSortedLines) {
    // B and C share a time on purpose: at 2000 both have started, and line_at must give the later
    // one, index 2.
    const auto lyrics = parse_lrc("[00:01.00]A\n[00:02.00]B\n[00:02.00]C\n[00:05.00]D\n");
    ASSERT_TRUE(lyrics);
    struct Case {
        uint64_t position_ms;
        // Index of the last line whose time is at or before the position; empty before the first
        // line.
        std::optional<size_t> line;
        // Time of the first line strictly after the position, so at 1000 it is 2000 and not 1000
        // again; empty once the last line has started.
        std::optional<uint64_t> next;
    };
    const Case cases[] = {
        {0, std::nullopt, 1000}, {999, std::nullopt, 1000}, {1000, 0, 2000}, {1999, 0, 2000},
        {2000, 2, 5000},         {4999, 2, 5000},           {5000, 3, std::nullopt},
        {UINT64_MAX, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lyrics->line_at(c.position_ms), c.line) << c.position_ms;
        EXPECT_EQ(lyrics->next_after(c.position_ms), c.next) << c.position_ms;
    }
    // An empty list gives no Lyrics at all, so a caller that holds one has at least one line.
    EXPECT_FALSE(Lyrics::from_sorted({}));
}

// ---- The side-car file ----------------------------------------------------------------------------

TEST(LrcSidecar, ExtensionVariantsRaiseOneLetterPerBit) {
    // Bit 0 raises the l, bit 1 the r and bit 2 the c: variant 5 is binary 101 and gives LrC. The
    // loop is bounded by the constant, so this array must have at least that many entries.
    const char* expected[] = {"lrc", "Lrc", "lRc", "LRc", "lrC", "LrC", "lRC", "LRC"};
    for (unsigned v = 0; v < kLrcExtensionVariants; ++v) EXPECT_EQ(lrc_extension_variant(v), expected[v]);
}

TEST(LrcSidecar, FoundInAnyLetterCaseLowerCaseFirst) {
    test_support::TempDir dir;
    const std::string song = dir.file("song.mp3");
    test_support::write_text(dir.file("song.LRC"), "[00:01.00]Upper\n");
    // Variant 0 looks for the all lower-case name and must miss song.LRC, which relies on a file
    // system that tells letter cases apart.
    EXPECT_FALSE(find_lrc_sidecar(song, 0));
    EXPECT_EQ(find_lrc_sidecar(song, 7), dir.file("song.LRC"));
    EXPECT_EQ(lines_of(load_lyrics(song)), (Lines{{1000, "Upper"}}));

    test_support::write_text(dir.file("song.lrc"), "[00:01.00]Lower\n");
    // Both spellings now exist, and the lower-case file takes precedence over the upper-case one
    // found before.
    EXPECT_EQ(lines_of(load_lyrics(song)), (Lines{{1000, "Lower"}}));

    // Only the extension is replaced, and a track without one gets it added.
    test_support::write_text(dir.file("two.dots.lRc"), "[00:01.00]Dots\n");
    EXPECT_EQ(find_lrc_sidecar(dir.file("two.dots.flac"), 2), dir.file("two.dots.lRc"));
    test_support::write_text(dir.file("bare.lrc"), "[00:01.00]Bare\n");
    EXPECT_EQ(find_lrc_sidecar(dir.file("bare"), 0), dir.file("bare.lrc"));
}

TEST(LrcSidecar, OnlyRegularFilesCount) {
    test_support::TempDir dir;
    fs::create_directory(dir.path() / "a.lrc");
    // Opening a FIFO for reading blocks until a writer appears, so the file type has to be known
    // before a normal open, or this test would hang.
    ASSERT_EQ(::mkfifo(dir.file("b.lrc").c_str(), 0600), 0);
    // The link's target is not created, so following it finds nothing. The link to target.txt
    // leads to a regular file and counts as one.
    fs::create_symlink(dir.path() / "missing.lrc", dir.path() / "c.lrc");
    test_support::write_text(dir.file("target.txt"), "[00:01.00]Linked\n");
    fs::create_symlink(dir.path() / "target.txt", dir.path() / "d.lrc");
    orrisong::log::Capture log;
    for (const char* track : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_FALSE(load_lyrics(dir.file(track))) << track;
    EXPECT_EQ(lines_of(load_lyrics(dir.file("d.mp3"))), (Lines{{1000, "Linked"}}));
    EXPECT_TRUE(log.records().empty());  // nothing to tell: these tracks have no side-car
    // Neither path ends in a file name from which a side-car could be derived.
    EXPECT_FALSE(load_lyrics(""));
    EXPECT_FALSE(load_lyrics(dir.path().string() + "/"));
}

TEST(LrcSidecar, OneMebibyteIsReadOneByteMoreIsRefused) {
    test_support::TempDir dir;
    std::string text = "[00:01.00]Fits\n";
    // Pads with spaces after the line feed. They form a last line without a tag, which yields
    // nothing, so the size grows while the result stays one line.
    text.resize(kLyricsMaxBytes, ' ');
    test_support::write_text(dir.file("exact.lrc"), text);
    // Done after the exact file was written, so the two files differ by this one byte.
    text.push_back(' ');
    test_support::write_text(dir.file("over.lrc"), text);

    // The "lrc loaded" event needs the debug level. DebugLog comes before the capture, so it is
    // destroyed after it.
    DebugLog debug;
    orrisong::log::Capture log;
    EXPECT_EQ(lines_of(load_lyrics(dir.file("exact.mp3"))), (Lines{{1000, "Fits"}}));
    const auto loaded = log.find("lrc loaded", kLyricsTarget);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].field("path"), dir.file("exact.lrc"));
    EXPECT_EQ(loaded[0].field("lines"), "1");

    EXPECT_FALSE(load_lyrics(dir.file("over.mp3")));
    const auto refused = log.find("lrc too large, ignored", kLyricsTarget);
    ASSERT_EQ(refused.size(), 1u);
    // A refusal is a warning, since a file that is there gets ignored; the field max gives the
    // limit in bytes, 1024 * 1024.
    EXPECT_EQ(refused[0].level, orrisong::log::Level::Warn);
    EXPECT_EQ(refused[0].field("path"), dir.file("over.lrc"));
    EXPECT_EQ(refused[0].field("max"), "1048576");
}

TEST(LrcSidecar, UnreadableFileIsLogged) {
    // Permission bits do not stop root from reading, so the load would succeed and the test would
    // fail for no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test_support::TempDir dir;
    test_support::write_text(dir.file("song.lrc"), "[00:01.00]A\n");
    fs::permissions(dir.path() / "song.lrc", fs::perms::none);
    orrisong::log::Capture log;
    EXPECT_FALSE(load_lyrics(dir.file("song.mp3")));
    const auto warned = log.find("lrc unreadable", kLyricsTarget);
    ASSERT_EQ(warned.size(), 1u);
    // The system's text for EACCES, passed on in the event.
    EXPECT_EQ(warned[0].field("error"), "Permission denied");
}

TEST(LrcSidecar, OnlyUtf8IsDecoded) {
    test_support::TempDir dir;
    // A byte order mark is skipped; an invalid byte becomes U+FFFD.
    test_support::write_text(dir.file("utf8.lrc"), "\xEF\xBB\xBF[00:01.00]Caf\xE9\n");
    // 0xE9 opens a three-byte UTF-8 sequence, but a line feed follows, so that one byte alone is
    // replaced by EF BF BD. The mark at the start has to go, or the first line would not begin
    // with its tag.
    EXPECT_EQ(lines_of(load_lyrics(dir.file("utf8.mp3"))), (Lines{{1000, "Caf\xEF\xBF\xBD"}}));

    // UTF-16 text is read as UTF-8: no tag survives, so no lyrics.
    const std::string line = "[00:01.00]A\n";
    // The little-endian UTF-16 byte order mark; neither byte can occur in valid UTF-8.
    std::string utf16 = "\xFF\xFE";
    // Adds a zero byte after each character. The initialiser list keeps that zero, which a C
    // string would end at. Between the brackets the digits are then split by zeros and no longer
    // read as a time.
    for (char c : line) utf16 += std::string{c, '\0'};
    test_support::write_text(dir.file("utf16.lrc"), utf16);
    DebugLog debug;
    orrisong::log::Capture log;
    EXPECT_FALSE(load_lyrics(dir.file("utf16.mp3")));
    // Debug events are switched on here, so the count of zero means that a file without timed
    // lines is not reported as loaded.
    EXPECT_EQ(log.count("lrc loaded"), 0u);
}

}  // namespace
}  // namespace skiffdeck
