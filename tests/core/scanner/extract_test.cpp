/*
 * Checks which files is_indexable accepts and what it logs when it refuses one. Most extensions
 * are settled by the name alone, while Ogg, WavPack and Monkey's Audio names also lead to a look
 * at the content. For those, check_content writes each case to a temporary folder, runs the check
 * under a log capture and compares the answer and the log record. Files that cannot be opened are
 * kept in all three families.
 */
#include "scanner/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/test_support.h"

namespace orrisong::scanner {
namespace {

using test_support::fixture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Both texts are compared with the logged message, so a change of wording in the scanner must be
// repeated here. This one is expected for WavPack and Monkey's Audio, the next one for Ogg.
constexpr std::string_view kUndecodable = "this build cannot decode the stream; not indexing it";
constexpr std::string_view kContainerUndecodable = "container holds a stream this build cannot decode; not indexing it";

// Names decided without opening anything: none of these files exist.
TEST(IsIndexable, DecidesByTheLowerCasedExtension) {
    // The extension comes from the last path component, after a trailing slash or "/." is dropped,
    // so "a/b.flac/" counts and "/music.flac/track" does not. A leading dot starts a name and not
    // an extension: ".flac" is refused, but "..flac" has the stem "." and passes. The literal with
    // \xFF is split because "ac" would otherwise be read as more hex digits.
    struct Case {
        const char* path;
        bool indexed;
    } cases[] = {
        {"/music/Song.FLAC", true},  {"/music/song.Mp3", true},   {"a.aiff", true},  {"a.aif", true},
        {"a.opus", true},           {"a.wav", true},             {"a.m4a", true},   {"a.MP4", true},
        {"a.aac", true},            {"a.dsf", true},             {"a.DFF", true},   {"..flac", true},
        {"a/b.flac/", true},        {"a/b.flac/.", true},        {"C:\\Music\\x.flac", true},
        {"a.aifc", false},          {"a.m4b", false},            {"a.wma", false},  {"a.txt", false},
        {"/music/noextension", false}, {".flac", false},         {"/music/.flac", false},
        {"trailing.", false},       {"flac", false},             {"", false},       {"/", false},
        {"/music/..", false},       {".", false},                {"a.fl\xFF" "ac", false},
        {"a.\xE2\x84\xAA", false},  // KELVIN SIGN: full lower-casing gives "k", still no match
        {"/music.flac/track", false},
    };
    // One capture spans the whole loop, so a log record from any of these paths fails the final
    // check.
    log::Capture capture;
    for (const Case& c : cases) {
        EXPECT_EQ(is_indexable(c.path), c.indexed) << c.path;
    }
    EXPECT_TRUE(capture.records().empty());
}

struct ContentCase {
    const char* fixture;     // under scanner/, or "" for bytes written by the test
    std::string bytes;       // used when fixture is ""
    const char* name;        // the file name the check sees
    bool indexed;
    std::string_view message;  // the INFO event expected, or "" for none
    // Compared with the record's "codec" field, which holds a codec name for Ogg and the engine's
    // reason for the other formats. It is not looked at when no message is expected.
    std::string codec;
};

// Cases of one call share a folder, so each needs its own file name.
void check_content(const std::vector<ContentCase>& cases) {
    TempDir dir;
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + (*c.fixture ? c.fixture : "bytes"));
        const std::string path = dir.file(c.name);
        if (*c.fixture) {
            write_file(path, read_file(fixture(std::string("scanner/") + c.fixture)));
        } else {
            write_file(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        }
        // Created anew for each case, after the file is written, so the count of one record below
        // covers this call alone.
        log::Capture capture;
        EXPECT_EQ(is_indexable(path), c.indexed);
        const auto records = capture.find(c.message.empty() ? kUndecodable : c.message, kExtractTarget);
        // A kept file must log neither refusal; the records fetched above are not used on this
        // path.
        if (c.message.empty()) {
            EXPECT_EQ(capture.count(kUndecodable), 0u);
            EXPECT_EQ(capture.count(kContainerUndecodable), 0u);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Info);
        EXPECT_EQ(records[0].field("path"), path);
        EXPECT_EQ(records[0].field("codec"), c.codec);
    }
}

// The same Speex bytes are refused under both extensions while Vorbis bytes pass under both, which
// shows that the stream and not the name decides.
TEST(IsIndexable, OggFilesHoldingSpeexAreRefused) {
    check_content({
        {"speex.ogg", "", "voice.ogg", false, kContainerUndecodable, "Speex"},
        {"speex.ogg", "", "Voice.OGA", false, kContainerUndecodable, "Speex"},
        {"vorbis.ogg", "", "music.ogg", true, "", ""},
        {"vorbis.ogg", "", "a.b.oga", true, "", ""},
        {"opus.ogg", "", "opus-in.ogg", true, "", ""},
        // Types the guess does not know, and files it cannot read, are kept.
        {"", "this is no audio file at all", "text.ogg", true, "", ""},
        {"", "", "empty.ogg", true, "", ""},
        {"tone.wav", "", "wave-named.ogg", true, "", ""},
    });
}

TEST(IsIndexable, OggFilesThatCannotBeOpenedAreKept) {
    TempDir dir;
    EXPECT_TRUE(is_indexable(dir.file("missing.ogg")));
    // A folder with an Ogg name cannot be read as a file.
    std::filesystem::create_directory(dir.path() / "folder.ogg");
    EXPECT_TRUE(is_indexable(dir.file("folder.ogg")));
}

// Unlike Ogg, readable junk under these names is refused, because here the content has to parse.
TEST(IsIndexable, WavPackAndMonkeysAudioMustPassTheEngineChecks) {
    // Loaded so that the cut.ape case can take its first 400 bytes; the fixture must be at least
    // that long for the iterator range to be valid.
    const auto ape = read_file(fixture("scanner/tone.ape"));
    check_content({
        {"lossless.wv", "", "lossless.wv", true, "", ""},
        {"hybrid.wv", "", "Lossy.WV", false, kUndecodable, "wavpack: hybrid (lossy) streams are not supported"},
        {"", "wvpk but not a WavPack file", "junk.wv", false, kUndecodable, "not a WavPack stream"},
        {"tone.ape", "", "tone.ape", true, "", ""},
        {"", std::string(ape.begin(), ape.begin() + 400), "cut.ape", false, kUndecodable,
         "a Monkey's Audio file cut short inside its first frame"},
        {"", "MAC and then nothing that parses", "junk.APE", false, kUndecodable, "not a Monkey's Audio stream"},
    });
    // A missing file is not the same as a bad one: with nothing to read there is no verdict, and
    // the name stands.
    TempDir dir;
    EXPECT_TRUE(is_indexable(dir.file("missing.wv")));
    EXPECT_TRUE(is_indexable(dir.file("missing.ape")));
}

}  // namespace
}  // namespace orrisong::scanner
