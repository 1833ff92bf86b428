#include "library/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/log.h"
#include "scanner/m3u.h"
#include "support/code_page.h"
#include "support/test_support.h"

namespace skiffdeck::library {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Empty files do: every extension used here is accepted by name, without a look at the content.
std::string touch(const test_support::TempDir& dir, const std::string& relative) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    test_support::write_text(path.string(), "");
    return path.string();
}

std::string in(const test_support::TempDir& dir, const std::string& relative) { return dir.file(relative); }

class DebugLog {
public:
    DebugLog() { orrisong::log::set_filter("info,orrisong_skiffdeck::library=debug"); }
    ~DebugLog() { orrisong::log::set_filter(orrisong::log::kDefaultFilter); }
};

// ---- Folders --------------------------------------------------------------------------------------

TEST(ScanFolders, ContentsAreSortedByComponentsAndBytes) {
    test_support::TempDir dir;
    // Made in an order unlike the result, so that listing order cannot pass for sorting.
    for (const char* name : {"b.mp3", "a.mp3", "A b/d.flac", "A/c.flac", "B.wav", "A b/a.mp3", "A/z/e.opus",
                             "notes.txt", "cover.jpg", "inner.m3u", "noext"}) {
        touch(dir, name);
    }
    const Paths found = scan_paths({dir.path().string()}).items;
    const Paths expected = {in(dir, "A/c.flac"), in(dir, "A/z/e.opus"), in(dir, "A b/a.mp3"), in(dir, "A b/d.flac"),
                            in(dir, "B.wav"),    in(dir, "a.mp3"),      in(dir, "b.mp3")};
    EXPECT_EQ(found, expected);
}

TEST(ScanFolders, WalksThreeLevelsOfSubFolders) {
    test_support::TempDir dir;
    touch(dir, "R/top.mp3");
    touch(dir, "R/a/b/c/deep.mp3");
    touch(dir, "R/a/b/c/d/deeper.mp3");
    EXPECT_EQ(scan_paths({in(dir, "R")}).items, (Paths{in(dir, "R/a/b/c/deep.mp3"), in(dir, "R/top.mp3")}));
}

TEST(ScanFolders, FollowsLinksAndPassesOverBrokenOnes) {
    test_support::TempDir dir;
    touch(dir, "elsewhere/x.flac");
    touch(dir, "R/sub/y.mp3");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "R/linked");
    fs::create_symlink(dir.path() / "missing.mp3", dir.path() / "R/broken.mp3");
    fs::create_symlink(dir.path() / "elsewhere/x.flac", dir.path() / "R/file-link.flac");
    const Paths found = scan_paths({in(dir, "R")}).items;
    EXPECT_EQ(found, (Paths{in(dir, "R/file-link.flac"), in(dir, "R/linked/x.flac"), in(dir, "R/sub/y.mp3")}));
}

// Links back up the tree (to the folder itself, to a parent, to the root given) and two links to one
// folder: every folder is listed once, so each file comes once, under the path of the folder's real
// place wherever the listing puts the links.
TEST(ScanFolders, EachFolderIsListedOnceWhateverLinksLeadToIt) {
    test_support::TempDir dir;
    touch(dir, "R/a.mp3");
    touch(dir, "R/sub/b.mp3");
    touch(dir, "R/sub/deeper/c.mp3");
    touch(dir, "shared/d.mp3");
    const fs::path r = dir.path() / "R";
    fs::create_directory_symlink(".", r / "self");
    fs::create_directory_symlink("..", r / "sub/up");
    fs::create_directory_symlink("../..", r / "sub/deeper/top");
    fs::create_directory_symlink(r / "sub", r / "0-sub-again");  // listed before "sub" by name
    fs::create_directory_symlink(dir.path() / "shared", r / "one");
    fs::create_directory_symlink(dir.path() / "shared", r / "sub/two");

    DebugLog debug;
    orrisong::log::Capture log;
    const Paths found = scan_paths({r.string()}).items;
    const Paths real = {in(dir, "R/a.mp3"), in(dir, "R/sub/b.mp3"), in(dir, "R/sub/deeper/c.mp3")};
    ASSERT_EQ(found.size(), 4u) << ::testing::PrintToString(found);
    for (const std::string& path : real) EXPECT_NE(std::find(found.begin(), found.end(), path), found.end()) << path;
    // The shared folder once, under either link.
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const std::string& p) { return p.ends_with("/d.mp3"); }), 1);
    const auto walked = log.find("folder walked", kLibraryTarget);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].field("folders"), "4");
    EXPECT_EQ(walked[0].field("tracks"), "4");
}

// A link near the top to a folder that is also reached deep down (through the real tree, or
// through a link met first): its files come once, and its sub-folders are walked from the nearer
// depth, so the tracks they hold are not lost to the deeper path's cut-off.
TEST(ScanFolders, AFolderReachedNearerTheTopIsWalkedFromThere) {
    test_support::TempDir dir;
    touch(dir, "R/a/b/c/x.mp3");
    touch(dir, "R/a/b/c/d/y.mp3");
    fs::create_directory_symlink("a/b/c", dir.path() / "R/L");
    EXPECT_EQ(scan_paths({in(dir, "R")}).items, (Paths{in(dir, "R/L/d/y.mp3"), in(dir, "R/a/b/c/x.mp3")}));

    // The deep link is met while the real folders are walked, the near one only inside a linked
    // folder, so the deep one comes first whatever the listing order.
    touch(dir, "S/x.mp3");
    touch(dir, "S/d/y.mp3");
    fs::create_directories(dir.path() / "T/a/b");
    fs::create_directories(dir.path() / "M");
    fs::create_directory_symlink(dir.path() / "S", dir.path() / "T/a/b/deep");
    fs::create_directory_symlink(dir.path() / "M", dir.path() / "T/m");
    fs::create_directory_symlink(dir.path() / "S", dir.path() / "M/near");
    EXPECT_EQ(scan_paths({in(dir, "T")}).items, (Paths{in(dir, "T/a/b/deep/x.mp3"), in(dir, "T/m/near/d/y.mp3")}));
}

// The fixture that once gave 376,832 rows: 50 files and 20 links up the tree in a three-level
// folder. The scan lists each of its folders once and returns the 50 files.
TEST(ScanFolders, ManyLoopsStayBounded) {
    test_support::TempDir dir;
    const fs::path r = dir.path() / "R";
    const fs::path levels[] = {r, r / "a", r / "a/b", r / "a/b/c"};
    for (int i = 0; i < 50; ++i) touch(dir, (levels[i % 4] / ("t" + std::to_string(i) + ".mp3")).lexically_relative(dir.path()).string());
    for (int i = 0; i < 20; ++i) {
        const fs::path& at = levels[i % 4];
        fs::create_directory_symlink(i % 2 == 0 ? fs::path(".") : r, at / ("loop" + std::to_string(i)));
    }
    const Paths found = scan_paths({r.string()}).items;
    EXPECT_EQ(found.size(), 50u);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), 50u);
}

TEST(ScanFolders, UnreadableFolderGivesNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    test_support::TempDir dir;
    touch(dir, "locked/a.mp3");
    fs::permissions(dir.path() / "locked", fs::perms::none);
    EXPECT_TRUE(scan_paths({in(dir, "locked")}).items.empty());
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

TEST(ScanPaths, KeepsInputOrderAcrossFilesFoldersAndPlaylists) {
    test_support::TempDir dir;
    const std::string song = touch(dir, "song.mp3");
    touch(dir, "folder/b.flac");
    touch(dir, "folder/a.flac");
    touch(dir, "lists/two.mp3");
    touch(dir, "lists/one.mp3");
    test_support::write_text(in(dir, "lists/list.m3u"), "#EXTM3U\ntwo.mp3\none.mp3\n");
    const std::string missing = in(dir, "not-there.mp3");

    const Paths found = scan_paths({song, in(dir, "folder"), in(dir, "lists/list.m3u"), missing, in(dir, "x.txt")}).items;
    EXPECT_EQ(found, (Paths{song, in(dir, "folder/a.flac"), in(dir, "folder/b.flac"), in(dir, "lists/two.mp3"),
                            in(dir, "lists/one.mp3"), missing}));
}

TEST(ScanPaths, PlaylistNamesAreToldByExtensionInAnyCase) {
    for (const char* name : {"a.m3u", "a.M3U8", "dir/a.m3U", "x.tar.m3u8"}) EXPECT_TRUE(is_playlist_path(name)) << name;
    for (const char* name : {"a.m3u.txt", ".m3u", "m3u", "a.pls", "a.m3u9", ""}) EXPECT_FALSE(is_playlist_path(name)) << name;
}

TEST(ScanPaths, SortComparesComponentsThenBytes) {
    Paths paths = {"/m/a b/x", "/m/a/y", "/m/B/z", "/m/a", "/m/a/y", "/m/\xC3\xA9", "/m/e"};
    sort_scan_paths(paths);
    EXPECT_EQ(paths, (Paths{"/m/B/z", "/m/a", "/m/a/y", "/m/a/y", "/m/a b/x", "/m/e", "/m/\xC3\xA9"}));
}

// ---- Playlists ------------------------------------------------------------------------------------

TEST(ScanPlaylists, SixteenMebibytesAreReadOneByteMoreIsRefused) {
    test_support::TempDir dir;
    const std::string track = touch(dir, "t.mp3");
    std::string text = "t.mp3\n#";
    text.resize(kPlaylistMaxBytes, 'x');
    test_support::write_text(in(dir, "exact.m3u"), text);
    text.push_back('x');
    test_support::write_text(in(dir, "over.m3u"), text);

    orrisong::log::Capture log;
    EXPECT_EQ(scan_paths({in(dir, "exact.m3u")}).items, Paths{track});
    EXPECT_EQ(log.count("playlist larger than 16 MiB, not read"), 0u);

    EXPECT_TRUE(scan_paths({in(dir, "over.m3u")}).items.empty());
    const auto warned = log.find("playlist larger than 16 MiB, not read", kLibraryTarget);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, orrisong::log::Level::Warn);
    EXPECT_EQ(warned[0].field("path"), in(dir, "over.m3u"));
}

TEST(ScanPlaylists, EntriesPastTheCapAreLeftOutWithAWarningAndTheirCount) {
    test_support::TempDir dir;
    const std::string track = touch(dir, "t.mp3");
    std::string text = "#EXTM3U\n";
    for (size_t i = 0; i < orrisong::scanner::kM3uEntryLimit + 7; ++i) text += "t.mp3\n";
    test_support::write_text(in(dir, "big.m3u"), text);
    test_support::write_text(in(dir, "small.m3u"), "t.mp3\n");

    orrisong::log::Capture log;
    const ScanResult found = scan_paths({in(dir, "big.m3u"), in(dir, "small.m3u"), in(dir, "big.m3u")});
    EXPECT_EQ(found.items.size(), 2 * orrisong::scanner::kM3uEntryLimit + 1);
    EXPECT_EQ(found.entries_left_out, 14u);  // both readings of the long playlist
    const auto warned = log.find("playlist longer than 10000 entries; the rest left out", kLibraryTarget);
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].level, orrisong::log::Level::Warn);
    EXPECT_EQ(warned[0].field("path"), in(dir, "big.m3u"));
    EXPECT_EQ(warned[0].field("left_out"), "7");

    // The scan thread hands the count on with the tracks.
    auto [tx, rx] = orrisong::unbounded<LibraryEvent>();
    scan_thread(tx, ScanJob{{in(dir, "big.m3u")}, 1, 0, false}, nullptr);
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->as<LibraryEvent::ScanDone>()->entries_left_out, 7u);
    EXPECT_EQ(event->as<LibraryEvent::ScanDone>()->items.size(), orrisong::scanner::kM3uEntryLimit);
}

TEST(ScanPlaylists, PlaylistThatIsNoRegularFileIsRefusedAtOnce) {
    test_support::TempDir dir;
    ASSERT_EQ(::mkfifo(in(dir, "list.m3u").c_str(), 0600), 0);  // a blocking open would wait for a writer
    orrisong::log::Capture log;
    EXPECT_TRUE(scan_paths({in(dir, "list.m3u"), in(dir, "missing.m3u8")}).items.empty());
    const auto warned = log.find("playlist unreadable", kLibraryTarget);
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].level, orrisong::log::Level::Warn);
    EXPECT_EQ(warned[0].field("path"), in(dir, "list.m3u"));
    EXPECT_EQ(warned[0].field("err"), "not a regular file");
    EXPECT_EQ(warned[1].field("path"), in(dir, "missing.m3u8"));
    EXPECT_EQ(warned[1].field("err"), "No such file or directory");
}

TEST(ScanPlaylists, RejectedEntriesAreCountedOnce) {
    test_support::TempDir dir;
    const std::string kept = touch(dir, "lists/sub/x.mp3");
    const std::string absolute = touch(dir, "music/y.flac");
    touch(dir, "lists/notes.txt");
    touch(dir, "lists/other.m3u");
    fs::create_directories(dir.path() / "lists/folder.mp3");
    ASSERT_EQ(::mkfifo(in(dir, "lists/pipe.mp3").c_str(), 0600), 0);
    test_support::write_text(in(dir, "lists/a.m3u8"),
                             "#EXTM3U\n"
                             "#EXTINF:12,Artist - Title\n"
                             "sub/x.mp3\n" +
                                 absolute +
                                 "\n"
                                 "missing.mp3\n"
                                 "folder.mp3\n"
                                 "other.m3u\n"
                                 "notes.txt\n"
                                 "pipe.mp3\n"
                                 "http://example.com/z.mp3\n"
                                 "sub/x.mp3\n");
    DebugLog debug;
    orrisong::log::Capture log;
    EXPECT_EQ(scan_paths({in(dir, "lists/a.m3u8")}).items, (Paths{kept, absolute, kept}));
    const auto skipped = log.find("playlist entries skipped", kLibraryTarget);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].level, orrisong::log::Level::Debug);
    EXPECT_EQ(skipped[0].field("path"), in(dir, "lists/a.m3u8"));
    EXPECT_EQ(skipped[0].field("skipped"), "6");

    // A playlist whose every entry is kept logs nothing.
    test_support::write_text(in(dir, "lists/b.m3u"), "sub/x.mp3\n");
    log.clear();
    EXPECT_EQ(scan_paths({in(dir, "lists/b.m3u")}).items, Paths{kept});
    EXPECT_EQ(log.count("playlist entries skipped"), 0u);
}

TEST(ScanPlaylists, FileUrlsNameLocalFiles) {
    test_support::TempDir dir;
    const std::string spaced = touch(dir, "a b.mp3");
    const std::string plain = touch(dir, "c.mp3");
    const std::string root = dir.path().string();
    test_support::write_text(in(dir, "urls.m3u"),
                             "file://" + root + "/a%20b.mp3\n" +           // empty host
                                 "file://localhost" + root + "/a%20b.mp3\n" +  // the local machine
                                 "FILE://LocalHost" + root + "/c.mp3\n" +      // both in any case
                                 "file://server" + root + "/c.mp3\n" +         // a foreign host
                                 "smb://server" + root + "/c.mp3\n" +          // a foreign scheme
                                 "file://" + root + "/c%00.mp3\n");            // a NUL byte
    touch(dir, "c");  // what "c%00.mp3" would name if the NUL ended the string
    DebugLog debug;
    orrisong::log::Capture log;
    EXPECT_EQ(scan_paths({in(dir, "urls.m3u")}).items, (Paths{spaced, spaced, plain}));
    const auto skipped = log.find("playlist entries skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field("skipped"), "3");
}

TEST(ScanPlaylists, EntriesOfAPlaylistThatIsNotUtf8NameFilesByTheirTextOrTheirBytes) {
    test_support::TempDir dir;
    // A name in the file system's bytes that is not UTF-8, and one in UTF-8 that the playlist spells
    // in Latin-1: read as Latin-1 text, the first names no file, the second does.
    const std::string latin = touch(dir, "caf\xE9.mp3");
    const std::string utf8 = touch(dir, "na\xC3\xAFve.mp3");
    const std::string plain = touch(dir, "plain.mp3");
    test_support::write_text(in(dir, "list.m3u"), "caf\xE9.mp3\nna\xEFve.mp3\nplain.mp3\n" + dir.path().string() +
                                                      "/caf\xE9.mp3\nmissing\xE9.mp3\n");
    EXPECT_EQ(scan_paths({in(dir, "list.m3u")}).items, (Paths{latin, utf8, plain, latin}));
}

// A playlist written on Windows in the writer's code page, naming files that are stored under their
// UTF-8 names. The charset guess misses on such short texts (Spanish read as Nordic, a line of GBK as
// Greek, Shift-JIS as Western), yet every entry names its file.
TEST(ScanPlaylists, ShortPlaylistsInWindowsCodePagesNameTheirFiles) {
    struct Case {
        const char* code_page;
        std::string entry;  // in UTF-8; the playlist holds it in the code page
        std::string file;   // what it names, below the playlist's folder
    };
    const Case cases[] = {
        {"CP1252", "Señorita.mp3", "Señorita.mp3"},
        {"CP1252", "Blue Öyster Cult - Don’t Fear the Reaper.mp3", "Blue Öyster Cult - Don’t Fear the Reaper.mp3"},
        {"CP1252", "Queensrÿche - Silent Lucidity.mp3", "Queensrÿche - Silent Lucidity.mp3"},
        {"CP1250", "Żółć.mp3", "Żółć.mp3"},
        {"CP1251", "Кино.mp3", "Кино.mp3"},
        {"GBK", "王菲 - 红豆.mp3", "王菲 - 红豆.mp3"},
        {"GBK", "陈奕迅 - 十年.mp3", "陈奕迅 - 十年.mp3"},
        {"SHIFT_JIS", "宇多田ヒカル - First Love.mp3", "宇多田ヒカル - First Love.mp3"},
        {"SHIFT_JIS", "米津玄師 - Lemon.mp3", "米津玄師 - Lemon.mp3"},
        {"CP932", "C:\\音楽\\ソナタ.mp3", "音楽/ソナタ.mp3"},  // a 0x5C trail byte inside "ソ"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        test_support::TempDir dir;
        const std::string file = touch(dir, "lists/" + c.file);
        touch(dir, "lists/other.mp3");
        const std::string playlist = in(dir, "lists/list.m3u");
        test_support::write_text(playlist, "#EXTM3U\r\n" + test_support::encode_code_page(c.entry, c.code_page) +
                                               "\r\nmissing.mp3\r\n");
        EXPECT_EQ(scan_paths({playlist}).items, Paths{file});
    }

    // Several entries (read as ISO-8859-10), the code page found by the first serving the others.
    test_support::TempDir dir;
    const std::string senorita = touch(dir, "Señorita.flac");
    const std::string plain = touch(dir, "plain.flac");
    const std::string nino = touch(dir, "Niño.flac");
    const std::string playlist = in(dir, "list.m3u");
    test_support::write_text(
        playlist, test_support::encode_code_page("Señorita.flac\nplain.flac\nmissing.flac\nNiño.flac\n", "CP1252"));
    EXPECT_EQ(scan_paths({playlist}).items, (Paths{senorita, plain, nino}));
}

TEST(ScanPlaylists, EntryPathsFromTextAndUrls) {
    struct Case {
        std::string entry;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"sub/x.mp3", "/lists/sub/x.mp3"},
        {"/music/x.mp3", "/music/x.mp3"},
        {"x.mp3", "/lists/x.mp3"},
        {"file:///music/a%20b.mp3", "/music/a b.mp3"},
        {"file://localhost/music/a%20b.mp3", "/music/a b.mp3"},
        {"File://LOCALHOST/music/x.mp3", "/music/x.mp3"},
        {"file:///music/%e2%82%ac.mp3", "/music/\xE2\x82\xAC.mp3"},  // hex digits in either case
        {"file:///music/100%.mp3", "/music/100%.mp3"},               // a lone % stays
        {"file:///music/%4.mp3", "/music/%4.mp3"},
        {"file:///music/%zz.mp3", "/music/%zz.mp3"},
        {"file://relative%20name.mp3", std::nullopt},  // no "/" after the host
        {"file://server/music/x.mp3", std::nullopt},
        {"http://localhost/music/x.mp3", std::nullopt},
        {"://music/x.mp3", std::nullopt},
        {"file:///music/%00x.mp3", std::nullopt},
        {"file:///music/caf%E9%0A.mp3", "/music/caf\xE9\n.mp3"},  // bytes, UTF-8 or not
        {std::string("a\0b.mp3", 7), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(playlist_entry_path(c.entry, "/lists"), c.path) << c.entry;
    // A playlist named without a folder leaves relative entries relative to the current folder.
    EXPECT_EQ(playlist_entry_path("x.mp3", ""), "x.mp3");
}

// A playlist written on Windows: backslashes, a drive letter, a path from the drive's root. An entry
// that names a file as written keeps that file (a backslash is an ordinary character of a Linux
// name); the others are tried with slashes, then a drive letter path's rest from the playlist's folder.
TEST(ScanPlaylists, WindowsEntriesNameTheirFiles) {
    test_support::TempDir dir;
    const std::string root = dir.path().string();
    const std::string sub = touch(dir, "lists/sub/x.mp3");
    const std::string music = touch(dir, "lists/Music/y.flac");
    const std::string drive_relative = touch(dir, "lists/deep/z.opus");
    const std::string absolute = touch(dir, "elsewhere/w.wav");
    const std::string literal = touch(dir, "lists/odd\\name.mp3");
    touch(dir, "lists/sub/notes.txt");
    std::string backslashed_root = root;
    std::replace(backslashed_root.begin(), backslashed_root.end(), '/', '\\');
    test_support::write_text(in(dir, "lists/win.m3u8"),
                             "#EXTM3U\r\n"
                             "sub\\x.mp3\r\n"
                             "C:\\Music\\y.flac\r\n"
                             "D:deep\\z.opus\r\n" +
                                 backslashed_root + "\\elsewhere\\w.wav\r\n" +
                                 "odd\\name.mp3\r\n"
                                 "C:\\Music\\missing.flac\r\n"  // nothing by either spelling
                                 "sub\\notes.txt\r\n"             // not a track
                                 "C:\\\r\n");                     // the drive alone
    DebugLog debug;
    orrisong::log::Capture log;
    EXPECT_EQ(scan_paths({in(dir, "lists/win.m3u8")}).items, (Paths{sub, music, drive_relative, absolute, literal}));
    const auto skipped = log.find("playlist entries skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field("skipped"), "3");

    using Spellings = std::vector<std::string>;
    EXPECT_EQ(windows_spellings("sub\\x.mp3"), Spellings{"sub/x.mp3"});
    EXPECT_EQ(windows_spellings("C:\\Music\\y.flac"), (Spellings{"C:/Music/y.flac", "Music/y.flac"}));
    EXPECT_EQ(windows_spellings("d:\\\\x.mp3"), (Spellings{"d://x.mp3", "x.mp3"}));
    EXPECT_EQ(windows_spellings("C:\\"), Spellings{"C:/"});
    EXPECT_TRUE(windows_spellings("sub/x.mp3").empty());
    EXPECT_TRUE(windows_spellings("file:///C:\\x.mp3").empty());
}

TEST(ScanPlaylists, VolumeOfAPath) {
    EXPECT_EQ(path_volume("/music/x.mp3"), PathVolume::Local);
    EXPECT_EQ(path_volume("x.mp3"), PathVolume::Local);
    EXPECT_EQ(path_volume(""), PathVolume::Unknown);
}

// ---- The thread body ------------------------------------------------------------------------------

TEST(ScanThread, SendsTheResultWithTheJobThenRepaints) {
    test_support::TempDir dir;
    const std::string song = touch(dir, "song.mp3");
    auto [tx, rx] = orrisong::unbounded<LibraryEvent>();
    int repaints = 0;
    scan_thread(tx, ScanJob{{song, in(dir, "x.txt")}, 7, 3, true}, [&] { ++repaints; });
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    const auto* done = event->as<LibraryEvent::ScanDone>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->items, Paths{song});
    EXPECT_EQ(done->id, 7u);
    EXPECT_EQ(done->epoch, 3u);
    EXPECT_TRUE(done->play);
    EXPECT_EQ(repaints, 1);

    // A closed channel drops the result and asks for no repaint.
    auto [closed_tx, closed_rx] = orrisong::unbounded<LibraryEvent>();
    { auto gone = std::move(closed_rx); }
    scan_thread(closed_tx, ScanJob{{song}, 8, 3, false}, [&] { ++repaints; });
    EXPECT_EQ(repaints, 1);
}

TEST(ScanThread, AFailedScanStillAnswersWithAnEmptyResult) {
    auto [tx, rx] = orrisong::unbounded<LibraryEvent>();
    orrisong::log::Capture log;
    int repaints = 0;
    const ScanFunction failures[] = {
        [](const Paths&) -> ScanResult { throw std::bad_alloc(); },
        [](const Paths&) -> ScanResult { throw fs::filesystem_error("walk", std::make_error_code(std::errc::io_error)); },
        [](const Paths&) -> ScanResult { throw 42; },
    };
    for (const auto& failing : failures) {
        scan_thread(tx, ScanJob{{"/music"}, 9, 1, true}, [&] { ++repaints; }, failing);
        auto event = rx.try_recv();
        ASSERT_TRUE(event);
        const auto* done = event->as<LibraryEvent::ScanDone>();
        ASSERT_NE(done, nullptr);
        EXPECT_TRUE(done->items.empty());
        EXPECT_EQ(done->id, 9u);
    }
    EXPECT_EQ(repaints, 3);
    const auto warned = log.find("scan failed", kLibraryTarget);
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_EQ(warned[0].level, orrisong::log::Level::Warn);
    EXPECT_FALSE(warned[0].field("err").empty());
}

}  // namespace
}  // namespace skiffdeck::library
