/*
 * Checks path handling that works on the text of a path: splitting the final component, matching
 * extensions, making a path absolute and listing its components. Apart from the test that asks for
 * the process's working folder, the paths are plain strings and need not exist. Across these
 * functions, "." and repeated separators are dropped while ".." is kept.
 */
#include "common/path_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orrisong {
namespace {

// The last dot splits the name, so "a.b.Ogg" gives "Ogg" and "a.b". No extension and an empty one
// are different answers: "noext" has none, while "song." has an empty one.
TEST(PathName, NameExtensionAndStemOfTheFinalComponent) {
    struct Case {
        const char* path;
        const char* name;
        std::optional<std::string> extension;  // as written
        std::optional<std::string> lower;
        const char* stem;
    } cases[] = {
        {"/music/Track.FLAC", "Track.FLAC", "FLAC", "flac", "Track"},
        {"/music/a.b.Ogg", "a.b.Ogg", "Ogg", "ogg", "a.b"},
        {"dir.x/Track.OgA", "Track.OgA", "OgA", "oga", "Track"},
        {"/music/.flac", ".flac", std::nullopt, std::nullopt, ".flac"},  // a leading dot starts no extension
        {"/music/noext", "noext", std::nullopt, std::nullopt, "noext"},
        {"/a.b/noext", "noext", std::nullopt, std::nullopt, "noext"},
        {"/music/..", "..", std::nullopt, std::nullopt, ".."},
        {"/", "", std::nullopt, std::nullopt, ""},
        {"", "", std::nullopt, std::nullopt, ""},
        {"/music/song.", "song.", "", "", "song"},
        {"/music/x.flac/", "x.flac", "flac", "flac", "x"},  // trailing separators and "." do not count
        {"/music/x.mp3/.", "x.mp3", "mp3", "mp3", "x"},
        {"a\\b.wv", "a\\b.wv", "wv", "wv", "a\\b"},  // '\' is an ordinary character
        // Non-ASCII letters stay as they are; an extension that is not UTF-8 is none, the stem stands.
        {"x.\xC3\x89T\xC3\x89", "x.\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", "x"},
        {"/music/x.\xff\xfe", "x.\xff\xfe", std::nullopt, std::nullopt, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_name(c.path), c.name) << c.path;
        const auto extension = file_extension(c.path);
        // Copied into an optional string so that a missing extension and an empty one still
        // compare as different.
        EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension) << c.path;
        EXPECT_EQ(lower_file_extension(c.path), c.lower) << c.path;
        EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    }
}

TEST(PathName, HasExtensionIgnoresLetterCase) {
    // The wanted extension is given in lower case without its dot, and must equal the whole final
    // extension: neither "dsfx" nor "ds" matches "dsf", and an earlier "dsf" in the name does not
    // count.
    EXPECT_TRUE(has_extension("/music/a.DSF", "dsf"));
    EXPECT_TRUE(has_extension("a.b.Dff", "dff"));
    EXPECT_FALSE(has_extension("a.dsf.flac", "dsf"));
    EXPECT_FALSE(has_extension(".dsf", "dsf"));
    EXPECT_FALSE(has_extension("a.dsfx", "dsf"));
    EXPECT_FALSE(has_extension("a.ds", "dsf"));
}


TEST(PathName, AbsolutePathJoinsTheWorkingFolderAndDropsDotsAndRepeatedSeparators) {
    struct Case {
        const char* path;
        const char* working_folder;
        const char* absolute;
    };
    // An absolute path ignores the working folder. Otherwise the two are joined and cleaned
    // together, so "f" in "//w/./" gives "/w/f". An empty result means that no absolute path could
    // be made, as with a working folder that is itself relative.
    const Case cases[] = {
        {"song.flac", "/home/u/Music", "/home/u/Music/song.flac"},
        {"./a//b/./c.mp3", "/w", "/w/a/b/c.mp3"},
        {"../x.ogg", "/w/sub", "/w/sub/../x.ogg"},  // ".." kept: "sub" may be a link
        {"/abs//dir/../f", "/ignored", "/abs/dir/../f"},
        {"dir/", "/w", "/w/dir/"},                   // a trailing "/" stays
        {".", "/w//x/", "/w/x"},
        {"/", "/w", "/"},
        {"//", "/w", "/"},
        {"a\\b.mp3", "/w", "/w/a\\b.mp3"},            // "\" is a name character
        {"f", "//w/./", "/w/f"},
        {"", "/w", ""},                               // nothing to make absolute
        {"f", "", ""},                                // no working folder
        {"f", "relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(absolute_path(c.path, c.working_folder), c.absolute) << c.path << " in " << c.working_folder;
}

TEST(PathName, AbsolutePathUsesTheProcessWorkingFolder) {
    char buffer[4096];
    // getcwd returns null when the folder's path does not fit the buffer, which stops the test
    // here.
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    // The root folder already ends in a separator, so "/" is followed by "x/y"; another folder,
    // such as "/w", needs "/x/y".
    EXPECT_EQ(absolute_path("x/./y"), std::string(buffer) + (std::string(buffer) == "/" ? "x/y" : "/x/y"));
    EXPECT_EQ(absolute_path("/a//b"), "/a/b");
}

TEST(PathName, ComponentsSkipEmptyAndDotParts) {
    // The outer slashes, the double slash and "." yield no parts, so the list does not tell an
    // absolute path from a relative one.
    EXPECT_EQ(path_components("/a//./b/"), (std::vector<std::string_view>{"a", "b"}));
    // ".." stays a part of its own and does not cancel the "a" before it.
    EXPECT_EQ(path_components("../a/.."), (std::vector<std::string_view>{"..", "a", ".."}));
    EXPECT_TRUE(path_components("/").empty());
    EXPECT_TRUE(path_components("").empty());
}
}  // namespace
}  // namespace orrisong
