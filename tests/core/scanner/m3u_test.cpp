/*
 * Runs playlist texts through parse_m3u and compares the entries, the playlist name and the count
 * of entries left out. The parser works line by line: an #EXTINF line is held until a path line
 * takes it, #PLAYLIST sets the name, and other "#" lines are comments. Most tests are tables
 * handed to check(), which prints both playlists when they differ. The last two tests build long
 * texts to pin down the entry limit.
 */
#include "scanner/m3u.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrisong::scanner {
namespace {

// The largest signed 64-bit value, although the field is unsigned; durations too large for it are
// clamped here.
constexpr std::uint64_t kMaxMs = 9223372036854775807ULL;

// Takes the path first so that the optional parts can be left off, then puts the values in the
// member order of M3uEntry.
M3uEntry entry(std::string path, std::optional<std::uint64_t> duration_ms = std::nullopt,
               std::optional<std::string> title = std::nullopt, std::optional<std::string> artist = std::nullopt) {
    return M3uEntry{duration_ms, std::move(path), std::move(title), std::move(artist)};
}

// Present values are quoted and missing ones print as a bare none, so an empty string and an
// absent one look different in a failure.
std::string print(const M3uPlaylist& p) {
    std::string s = "name=" + (p.name ? "'" + *p.name + "'" : std::string("none")) + "\n";
    for (const auto& e : p.entries) {
        s += "  path='" + e.path + "' ms=" + (e.duration_ms ? std::to_string(*e.duration_ms) : "none") +
             " title=" + (e.title ? "'" + *e.title + "'" : "none") +
             " artist=" + (e.artist ? "'" + *e.artist + "'" : "none") + "\n";
    }
    return s;
}

struct Case {
    const char* name;
    std::string text;
    // Written as the list of entries followed by the optional name, so {{entry("a")}, "P"} is one
    // entry in a playlist called P.
    M3uPlaylist expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const M3uPlaylist got = parse_m3u(c.text);
        EXPECT_EQ(got, c.expected) << "got:\n" << print(got) << "expected:\n" << print(c.expected);
    }
}

// Seconds become milliseconds rounded to the nearest, with halves going up: 0.0625 s is 62.5 ms
// and gives 63. Zero and negative seconds mean no duration, yet 0.0004 is positive and yields a
// present 0. 1e300 is finite and clamps, while 1e400 does not fit a double and is dropped. The
// value ends at white space, Unicode spaces included, so attributes after it are ignored.
TEST(ParseM3u, ExtinfDurations) {
    struct Duration {
        const char* info;
        std::optional<std::uint64_t> ms;
    } durations[] = {
        {"215", 215000},     {"-1", std::nullopt},  {"0", std::nullopt},        {"-0", std::nullopt},
        {"12.3456", 12346},  {"0.0004", 0},         {"0.0625", 63},             {"1e300", kMaxMs},
        {"9.3e18", kMaxMs},  {"inf", std::nullopt}, {"-inf", std::nullopt},     {"NaN", std::nullopt},
        {"1e400", std::nullopt},                    {"+2.5", 2500},             {"++2", std::nullopt},
        {"+-2", std::nullopt}, {".5", 500},         {"5.", 5000},               {"1e", std::nullopt},
        {"0x10", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},      {"  42  ", 42000},
        {"180 tvg-id=7", 180000},                   {"\xE2\x80\x83" "90\xE3\x80\x80tvg", 90000},
    };
    for (const Duration& d : durations) {
        SCOPED_TRACE(d.info);
        // The fixed title shows that an unusable duration does not discard the rest of the line.
        const auto got = parse_m3u(std::string("#EXTINF:") + d.info + ",T\nx.mp3\n");
        ASSERT_EQ(got.entries.size(), 1u);
        EXPECT_EQ(got.entries[0].duration_ms, d.ms);
        EXPECT_EQ(got.entries[0].title, "T");
    }
}

// The first comma ends the duration and the first " - " after it parts artist from title, so later
// commas and dashes stay in the text. In "1,Crosby, Stills & Nash - Wooden Ships" the second comma
// belongs to the artist. A blank title counts as absent.
TEST(ParseM3u, ExtinfTitlesAndArtists) {
    check({
        {"artist and title", "#EXTM3U\n#EXTINF:215,Artist - Song\nmusic/a.flac\n",
         {{entry("music/a.flac", 215000, "Song", "Artist")}}},
        {"first separator splits", "#EXTINF:180,A - B - C\na\n", {{entry("a", 180000, "B - C", "A")}}},
        {"empty artist keeps the whole title", "#EXTINF:180, - Song\na\n", {{entry("a", 180000, "- Song")}}},
        {"title only", "#EXTINF:180,Song\na\n", {{entry("a", 180000, "Song")}}},
        {"sides trimmed", "#EXTINF:1,  Spaced  -  Out  \na\n", {{entry("a", 1000, "Out", "Spaced")}}},
        {"comma in the title", "#EXTINF:1,Crosby, Stills & Nash - Wooden Ships\na\n",
         {{entry("a", 1000, "Wooden Ships", "Crosby, Stills & Nash")}}},
        {"no comma", "#EXTINF:100\na\n", {{entry("a", 100000)}}},
        {"blank title", "#EXTINF:100,   \na\n", {{entry("a", 100000)}}},
        {"title without duration", "#EXTINF:-1,Stream\nhttp://radio.invalid/live\n",
         {{entry("http://radio.invalid/live", std::nullopt, "Stream")}}},
        {"lower-case directive is a comment", "#extinf:100,x\na\n", {{entry("a")}}},
    });
}

// Held information outlives blank lines, comments and #PLAYLIST, is replaced by a newer #EXTINF,
// and is used up by the first path line. If no path follows, it produces no entry.
TEST(ParseM3u, PendingExtinfInformation) {
    check({
        {"survives blank, comment and name lines",
         "#EXTINF:10,A - B\n\n# a comment\n#PLAYLIST:P\n   \nsong.mp3\n",
         {{entry("song.mp3", 10000, "B", "A")}, "P"}},
        {"second extinf wins", "#EXTINF:10,First\n#EXTINF:20,Second\nsong.mp3\n", {{entry("song.mp3", 20000, "Second")}}},
        {"taken by one entry only", "#EXTINF:10,First\none.mp3\ntwo.mp3\n",
         {{entry("one.mp3", 10000, "First"), entry("two.mp3")}}},
        {"dangling extinf at the end", "a.mp3\n#EXTINF:10,Nothing follows\n", {{entry("a.mp3")}}},
    });
}

TEST(ParseM3u, LinesMarksAndWhiteSpace) {
    // Shared result for the line-ending and byte order mark variants, which must all parse alike.
    const M3uPlaylist two{{entry("a.mp3", 1000, "T"), entry("b.mp3")}};
    // Byte order marks are dropped at the very start of the text, however many there are, but one
    // that follows spaces becomes part of the path. Lines end at a line feed, with a carriage
    // return before it removed; a lone carriage return is ordinary text. That is why the text
    // without line feeds is a single comment and gives no entries.
    check({
        {"lf", "#EXTM3U\n#EXTINF:1,T\na.mp3\nb.mp3\n", two},
        {"crlf", "#EXTM3U\r\n#EXTINF:1,T\r\na.mp3\r\nb.mp3\r\n", two},
        {"no final newline", "#EXTM3U\n#EXTINF:1,T\na.mp3\nb.mp3", two},
        {"one mark", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,T\na.mp3\nb.mp3\n", two},
        {"doubled mark", "\xEF\xBB\xBF\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,T\na.mp3\nb.mp3\n", two},
        {"marks before an entry", "\xEF\xBB\xBF\xEF\xBB\xBF" "a.mp3\n", {{entry("a.mp3")}}},
        {"mark after spaces stays", "  \xEF\xBB\xBF" "a.mp3\n", {{entry("\xEF\xBB\xBF" "a.mp3")}}},
        {"lone cr does not end a line", "a.mp3\rb.mp3\r\n", {{entry("a.mp3\rb.mp3")}}},
        {"cr-only text starting with # is one comment", "#EXTM3U\r#EXTINF:1,T\ra.mp3\r", {}},
        {"unicode white space trimmed", "\xE3\x80\x80music/a b.flac\xC2\xA0\t\n", {{entry("music/a b.flac")}}},
        {"path kept as written", "  ..\\Music\\A.MP3  \n", {{entry("..\\Music\\A.MP3")}}},
        {"not a playlist", "hello\n# comment\nworld", {{entry("hello"), entry("world")}}},
        {"empty", "", {}},
    });
}

// Each #PLAYLIST line replaces the name, and an empty one removes it. A name is kept even when
// there are no entries.
TEST(ParseM3u, PlaylistName) {
    check({
        {"trimmed", "#PLAYLIST:  Road trip  \na\n", {{entry("a")}, "Road trip"}},
        {"later empty line clears", "#PLAYLIST:  Road trip  \na\n#PLAYLIST:\n", {{entry("a")}, std::nullopt}},
        {"last one wins", "#PLAYLIST:One\n#PLAYLIST:Two\n", {{}, "Two"}},
        {"lower case is a comment", "#playlist:x\n", {}},
    });
}

TEST(ParseM3u, StopsAtTheEntryLimit) {
    std::string text = "#EXTM3U\n#PLAYLIST:Big\n";
    // The loop includes 10000, so it writes 10001 tracks, one more than the limit; track9999.mp3
    // is the last one kept.
    for (int i = 0; i <= 10000; ++i) text += "#EXTINF:1,T" + std::to_string(i) + "\ntrack" + std::to_string(i) + ".mp3\n";
    // A name that comes after the limit must not replace "Big". The three entries left out are
    // track10000.mp3, extra.mp3 and last.mp3; the mark before extra.mp3 is not at the start of the
    // text and does not hide that line.
    text += "#PLAYLIST:Too late\n\n   \r\n# comment\n\xEF\xBB\xBF  extra.mp3\r\nlast.mp3";
    const auto got = parse_m3u(text);
    ASSERT_EQ(got.entries.size(), kM3uEntryLimit);
    EXPECT_EQ(got.entries.back(), entry("track9999.mp3", 1000, "T9999"));
    EXPECT_EQ(got.name, "Big");
    // Entry lines past the limit are counted, blank and "#" lines are not.
    EXPECT_EQ(got.entries_left_out, 3u);
}

// Guards the boundary from the other side: reaching the limit is not exceeding it, and the closing
// comment and blank line add nothing to the count.
TEST(ParseM3u, APlaylistOfExactlyTheLimitLeavesNothingOut) {
    std::string text;
    for (size_t i = 0; i < kM3uEntryLimit; ++i) text += "t" + std::to_string(i) + ".mp3\n";
    text += "# the end\n\n";
    const auto got = parse_m3u(text);
    EXPECT_EQ(got.entries.size(), kM3uEntryLimit);
    EXPECT_EQ(got.entries_left_out, 0u);
}

}  // namespace
}  // namespace orrisong::scanner
