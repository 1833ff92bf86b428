#include "common/path_name.h"

#include <gtest/gtest.h>

namespace orrisong {
namespace {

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
        EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension) << c.path;
        EXPECT_EQ(lower_file_extension(c.path), c.lower) << c.path;
        EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    }
}

TEST(PathName, HasExtensionIgnoresLetterCase) {
    EXPECT_TRUE(has_extension("/music/a.DSF", "dsf"));
    EXPECT_TRUE(has_extension("a.b.Dff", "dff"));
    EXPECT_FALSE(has_extension("a.dsf.flac", "dsf"));
    EXPECT_FALSE(has_extension(".dsf", "dsf"));
    EXPECT_FALSE(has_extension("a.dsfx", "dsf"));
    EXPECT_FALSE(has_extension("a.ds", "dsf"));
}

}  // namespace
}  // namespace orrisong
