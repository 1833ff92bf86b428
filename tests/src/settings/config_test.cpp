/*
 * Puts JSON texts, odd file types, links and file modes before the settings loader and saver, and
 * compares the records, files and log warnings that come out. The early tests pass a path or a
 * text directly to the loader or the parser. The fixture tests go through the XDG_CONFIG_HOME
 * variable, so a save by one call and a load by the next meet at the same file in a temporary
 * folder. Captured log records serve as the second result beside the returned record, because a
 * refused file and an absent one both give the defaults. The variable and, in one test, the umask
 * belong to the whole process, so tests that change them must not run at the same time in other
 * threads.
 */
#include "settings/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/fake_environment.h"
#include "support/test_support.h"

namespace skiffdeck {
namespace {

namespace fs = std::filesystem;
using orrisong::log::Capture;
using test_support::TempDir;

// Matched as the message of the load warning; the reason and the path travel in the record's
// fields "err" and "path".
constexpr std::string_view kUnreadable = "settings unreadable; using defaults";

// The exact bytes of a saved default record: two-space indent, each size spread over several
// lines, whole floats with ".0", and no newline after the closing brace. The order of the keys is
// also the order of the values in the array form. A new setting or a changed default has to be
// entered here too.
const char* const kDefaultsText = R"({
  "compact_width": 420.0,
  "expanded_size": [
    420.0,
    574.0
  ],
  "expanded": false,
  "always_on_top": false,
  "volume": 0.8,
  "show_playlist": false,
  "show_spectrum": true,
  "playlist_size": [
    340.0,
    420.0
  ],
  "language": "",
  "repeat": "off",
  "shuffle": false,
  "check_updates": true
})";

// Goes through bytes, so comparisons cover the entire file, including embedded nulls and a missing
// or extra final newline.
std::string file_text(const fs::path& path) {
    auto bytes = test_support::read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// Builds an expected record by editing a default one, so a case names just the fields that differ
// and any stray change in the others fails the comparison.
Settings with(const std::function<void(Settings&)>& edit) {
    Settings s;
    edit(s);
    return s;
}

// One text and its two outcomes. The warning flag is separate from the record because a value out
// of range yields the defaults silently, while a refused file yields the same defaults with a
// warning.
struct LoadCase {
    const char* name;
    std::string text;
    std::function<void(Settings&)> expect;  // applied to the defaults; nothing: the defaults
    bool warns;
};

// Each case writes the text as settings.json and loads it through the real file path.
TEST(LoadSettings, FileContentsGiveTheRecordOrTheDefaultsWithOneWarning) {
    // Leaves the defaults as they are: either nothing usable was given or the file was refused,
    // and `warns` tells the two apart.
    auto same = [](Settings&) {};
    // Range errors are settled per number, type and syntax errors per file. [100, 600] for
    // expanded_size keeps the default width 420 and takes the height 600, with no warning. The
    // volume 1e39 still fits a double but not a float, so it counts as out of range; 1e400 fits
    // neither and the file is refused. In the array form values go by position and the missing
    // ones at the end take their defaults, so [500, [640, 480], true] sets the first three
    // settings, whereas a thirteenth value is refused.
    const LoadCase cases[] = {
        {"empty file", "", same, true},
        {"only white space", " \t\r\n ", same, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", same, true},
        {"top-level null", "null", same, true},
        {"top-level string", "\"x\"", same, true},
        {"empty object", "{}", same, false},
        {"bad JSON", "{\"volume\": 0.5,}", same, true},
        {"comment", "// settings\n{}", same, true},
        {"text after the record", "{} x", same, true},
        {"second record", "{}{}", same, true},
        // Each of the twelve keys alone.
        {"compact_width alone", R"({"compact_width": 500})", [](Settings& s) { s.compact_width = 500; }, false},
        {"expanded_size alone", R"({"expanded_size": [640, 480.5]})", [](Settings& s) { s.expanded_size = {640, 480.5f}; }, false},
        {"expanded alone", R"({"expanded": true})", [](Settings& s) { s.expanded = true; }, false},
        {"always_on_top alone", R"({"always_on_top": true})", [](Settings& s) { s.always_on_top = true; }, false},
        {"volume alone", R"({"volume": 0.5})", [](Settings& s) { s.volume = 0.5f; }, false},
        {"show_playlist alone", R"({"show_playlist": true})", [](Settings& s) { s.show_playlist = true; }, false},
        {"show_spectrum alone", R"({"show_spectrum": false})", [](Settings& s) { s.show_spectrum = false; }, false},
        {"playlist_size alone", R"({"playlist_size": [300, 200]})", [](Settings& s) { s.playlist_size = {300, 200}; }, false},
        {"language alone", R"({"language": "d\u00e9\"\\"})", [](Settings& s) { s.language = "dé\"\\"; }, false},
        {"repeat alone", R"({"repeat": "one"})", [](Settings& s) { s.repeat = RepeatMode::One; }, false},
        {"shuffle alone", R"({"shuffle": true})", [](Settings& s) { s.shuffle = true; }, false},
        {"check_updates alone", R"({"check_updates": false})", [](Settings& s) { s.check_updates = false; }, false},
        // Ranges: a value out of range takes its default, never the nearest bound.
        {"volume above 1", R"({"volume": 1.5, "shuffle": true})", [](Settings& s) { s.shuffle = true; }, false},
        {"volume below 0", R"({"volume": -0.1})", same, false},
        {"integer volume", R"({"volume": 1})", [](Settings& s) { s.volume = 1.0f; }, false},
        {"exponent volume", R"({"volume": 25e-2})", [](Settings& s) { s.volume = 0.25f; }, false},
        {"volume past the float range", R"({"volume": 1e39})", same, false},
        {"width just under the bound", R"({"compact_width": 319.9})", same, false},
        {"width at the upper bound", R"({"compact_width": 4096})", [](Settings& s) { s.compact_width = 4096; }, false},
        {"width far too large", R"({"compact_width": 5000})", same, false},
        {"huge integer width", R"({"compact_width": 100000000000000000000000})", same, false},
        {"one size component out of range", R"({"expanded_size": [100, 600]})", [](Settings& s) { s.expanded_size.height = 600; }, false},
        {"wide size component out of range", R"({"expanded_size": [9000, 300]})", [](Settings& s) { s.expanded_size.height = 300; }, false},
        {"size components within range", R"({"expanded_size": [5000, 8192]})", [](Settings& s) { s.expanded_size = {5000, 8192}; }, false},
        {"playlist size at its lower bounds", R"({"playlist_size": [240, 160]})", [](Settings& s) { s.playlist_size = {240, 160}; }, false},
        // Types: one bad value throws the whole file away.
        {"volume as a string", R"({"shuffle": true, "volume": "0.5"})", same, true},
        {"null value", R"({"language": null})", same, true},
        {"boolean as a number", R"({"expanded": 1})", same, true},
        {"size with one number", R"({"expanded_size": [420]})", same, true},
        {"size with three numbers", R"({"expanded_size": [420, 574, 1]})", same, true},
        {"size as an object", R"({"expanded_size": {"w": 420}})", same, true},
        {"size holding a string", R"({"expanded_size": [420, "574"]})", same, true},
        {"number past the double range", R"({"volume": 1e400})", same, true},
        {"repeat in capitals", R"({"repeat": "One"})", same, true},
        {"repeat unknown", R"({"repeat": "twice"})", same, true},
        {"repeat as a one-member object", R"({"repeat": {"all": null}})", [](Settings& s) { s.repeat = RepeatMode::All; }, false},
        {"repeat object with a value", R"({"repeat": {"all": 1}})", same, true},
        {"repeat object with two members", R"({"repeat": {"all": null, "one": null}})", same, true},
        {"empty repeat object", R"({"repeat": {}})", same, true},
        // Keys.
        {"unknown keys with nested values", R"({"x": {"a": [1, {"b": [[]]}]}, "y": [null], "shuffle": true})",
         [](Settings& s) { s.shuffle = true; }, false},
        {"keys match with their case", R"({"Volume": 0.1})", same, false},
        {"key given twice", R"({"volume": 0.5, "volume": 0.5})", same, true},
        {"unknown key given twice", R"({"x": 1, "x": 2})", same, true},
        // The array form.
        {"array form", R"([500, [640, 480], true])",
         [](Settings& s) { s.compact_width = 500; s.expanded_size = {640, 480}; s.expanded = true; }, false},
        {"empty array", "[]", same, false},
        {"twelve values", R"([420, [420, 574], false, false, 0.3, false, true, [340, 420], "de", "all", true, false])",
         [](Settings& s) { s.volume = 0.3f; s.language = "de"; s.repeat = RepeatMode::All; s.shuffle = true; s.check_updates = false; }, false},
        {"thirteen values", R"([420, [420, 574], false, false, 0.3, false, true, [340, 420], "de", "all", true, false, 1])", same, true},
        {"array with a wrong type", R"([true])", same, true},
    };
    TempDir dir;
    // The same path serves the whole table; each case replaces the text of the one before.
    const fs::path path = dir.path() / "settings.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_text(path.string(), c.text);
        // Made anew for each case, so that warnings of earlier cases do not enter the counts
        // below.
        Capture capture;
        const Settings loaded = load_settings_from(path);
        EXPECT_EQ(loaded, with(c.expect));
        // The first count checks for the expected warning, the second that nothing else was logged
        // beside it. Without the second, an extra message from a silent case would pass.
        EXPECT_EQ(capture.count(kUnreadable, kConfigTarget), c.warns ? 1u : 0u);
        EXPECT_EQ(capture.records().size(), c.warns ? 1u : 0u);
    }
}

// Calls the parser directly, since the loader turns an error into a warning and returns the
// defaults. The texts are searched for a part of the message, so wording around that part may
// change.
TEST(LoadSettings, ErrorsNameTheKeyAndThePlace) {
    struct Case {
        const char* text;
        const char* contains;
    };
    const Case cases[] = {
        {"{\n  \"volume\": \"x\"\n}", "`volume`: invalid type: string, expected a number at line 2, column 15"},
        {"{\"repeat\": 5}", "`repeat`: invalid type: integer, expected \"off\", \"all\" or \"one\" at line 1, column 12"},
        {"{\"repeat\": \"One\"}", "unknown variant `One`, expected one of `off`, `all`, `one`"},
        {"{\"shuffle\": true,\n\"shuffle\": true}", "duplicate field `shuffle` at line 2, column 9"},
        {"{\"expanded_size\": [1, 2, 3]}", "`expanded_size`: invalid length 3, expected 2 numbers at line 1, column 26"},
        {"{\n\n  \"volume\": 0.5,\n}", "line 4, column 1"},
        {"\xEF\xBB\xBF{}", "byte-order mark at line 1, column 1"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_settings(c.text);
        // Must end the test on failure, because the next line reads the error, which a successful
        // result does not have.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().text().find(c.contains), std::string::npos) << parsed.error().text();
    }
}

TEST(LoadSettings, WarningCarriesTheErrorAndThePath) {
    TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    test_support::write_text(path.string(), R"({"volume": "loud"})");
    Capture capture;
    EXPECT_EQ(load_settings_from(path), Settings{});
    auto records = capture.find(kUnreadable, kConfigTarget);
    // Stops here if the number is wrong, since the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, orrisong::log::Level::Warn);
    EXPECT_EQ(records[0].field("path"), path.string());
    EXPECT_NE(records[0].field("err").find("`volume`"), std::string::npos);
}

// A first run has no file yet, so absence is not an error and must not be logged as one.
TEST(LoadSettings, MissingFileGivesTheDefaultsSilently) {
    TempDir dir;
    Capture capture;
    EXPECT_EQ(load_settings_from(dir.path() / "settings.json"), Settings{});
    EXPECT_TRUE(capture.records().empty());
}

// What is not a small regular file is refused at once: no wait for a FIFO's writer, no endless read
// of a device, no megabytes taken into memory.
TEST(LoadSettings, NonRegularOrOversizedFilesGiveOneWarningAtOnce) {
    TempDir dir;
    const fs::path fifo = dir.path() / "fifo" / "settings.json";
    fs::create_directories(fifo.parent_path());
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
    // does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = dir.path() / "device" / "settings.json";
    fs::create_directories(device.parent_path());
    // The name itself is a link, so a check has to look at what it leads to. Links as such are
    // accepted: the tests on linked files below load through them.
    fs::create_symlink("/dev/zero", device);
    const fs::path large = dir.path() / "large" / "settings.json";
    fs::create_directories(large.parent_path());
    // An object with nothing but spaces in it, two bytes more than 2 MiB. It is valid JSON that
    // would load silently as the defaults, so the expected warning can come from its size alone.
    test_support::write_text(large.string(), "{" + std::string(2 * 1024 * 1024, ' ') + "}");
    const fs::path folder = dir.path() / "folder" / "settings.json";
    // Here the last part of the path, settings.json, is itself the folder.
    fs::create_directories(folder);

    for (const fs::path& path : {fifo, device, large, folder}) {
        SCOPED_TRACE(path.string());
        Capture capture;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(load_settings_from(path), Settings{});
        // Catches a load that is slow but does return, such as a long read of the device. One that
        // blocks for good does not get as far as this line and shows as a hanging test.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        auto records = capture.find(kUnreadable, kConfigTarget);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_FALSE(records[0].field("err").empty());
    }
}

// An empty or relative XDG_CONFIG_HOME counts as unset and the search goes on to HOME, which must
// be absolute as well. With "cfg" and "/home/u" the result lies under /home/u/.config, not under
// the working directory. The lookup is passed in, so the real environment plays no part.
TEST(SettingsPath, FollowsTheConfigFolderRules) {
    using test_support::fake_environment;
    struct Case {
        const char* name;
        sys::EnvLookup env;
        // Empty when neither variable gives an absolute folder; there is then no place for
        // settings.
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"config home", fake_environment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}),
         fs::path("/cfg/orrisong-skiffdeck/settings.json")},
        {"home only", fake_environment({{"HOME", "/home/u"}}), fs::path("/home/u/.config/orrisong-skiffdeck/settings.json")},
        {"empty config home", fake_environment({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}),
         fs::path("/home/u/.config/orrisong-skiffdeck/settings.json")},
        {"relative config home", fake_environment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}),
         fs::path("/home/u/.config/orrisong-skiffdeck/settings.json")},
        {"neither", fake_environment({}), std::nullopt},
        {"relative home only", fake_environment({{"HOME", "home"}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_path(c.env), c.expected) << c.name;
}

// load_settings and save_settings on the real environment, pointed at a fresh folder.
class SettingsFile : public ::testing::Test {
protected:
    // Runs before each fixture test and sets the path without creating the application's folder,
    // so tests that need it there create it themselves.
    void SetUp() override {
        // Copied into a string at once, because the pointer from getenv may no longer hold the old
        // value after setenv.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        // Must agree with what settings_path() derives from the variable; the first fixture test
        // checks this.
        path_ = dir_.path() / "orrisong-skiffdeck" / "settings.json";
    }
    // Puts the variable back as it was. Unset and empty are different states of the environment,
    // so a variable that was absent is removed rather than set to an empty string.
    void TearDown() override {
        if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }

    TempDir dir_;
    fs::path path_;
    // No value means that the variable was not set before the test.
    std::optional<std::string> saved_;
};

TEST_F(SettingsFile, FirstSaveCreatesTheFolderAndTheFileOfTheDefaults) {
    // An assertion rather than an expectation: if the override did not take effect, the test ends
    // before save_settings could write over the real settings of whoever runs it.
    ASSERT_EQ(settings_path(), path_);
    Capture capture;
    // Nothing has been saved yet, so this is also the silent load of a missing file through the
    // public entry point.
    EXPECT_EQ(load_settings(), Settings{});
    save_settings(Settings{});
    EXPECT_EQ(file_text(path_), kDefaultsText);
    // The text is first written to a temporary file beside the target and then renamed over it; a
    // completed save leaves no trace of the first step.
    EXPECT_FALSE(fs::exists(dir_.path() / "orrisong-skiffdeck" / "settings.json.tmp"));
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(SettingsFile, SavedRecordLoadsBackUnchanged) {
    // Every field differs from its default, so one that is left out on save or on load shows up in
    // the comparison. The numbers also stay within the accepted ranges, since a value outside them
    // would come back as its default.
    Settings s;
    s.compact_width = 333.33f;
    s.expanded_size = {1234.5f, 987.25f};
    s.expanded = true;
    s.always_on_top = true;
    s.volume = 0.1f;
    s.show_playlist = true;
    s.show_spectrum = false;
    s.playlist_size = {4096, 160};
    // A quote, a backslash, a line break and a control character have to be escaped in JSON, while
    // the é is UTF-8 beyond ASCII. Each must come back as the same bytes.
    s.language = "zh-CN \"é\"\\\n\x01";
    s.repeat = RepeatMode::One;
    s.shuffle = true;
    s.check_updates = false;
    save_settings(s);
    EXPECT_EQ(load_settings(), s);
    // Shortest forms: "0.1" and "333.33", not the float's long decimal expansion.
    const std::string text = file_text(path_);
    // The float nearest to 0.1 is about 0.100000001; "0.1" is enough to read the same float back.
    // The comma and newline in the search text make sure that no further digits follow.
    EXPECT_NE(text.find("\"volume\": 0.1,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"compact_width\": 333.33,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"repeat\": \"one\",\n"), std::string::npos) << text;
}

// JSON has no notation for NaN or infinity, and a file holding one would be refused on the next
// load, taking the good settings with it. Replacement goes by single number: the size {640,
// -infinity} comes back as {640, 574}, with its valid width kept.
TEST_F(SettingsFile, NonFiniteValuesAreSavedAsTheirDefaults) {
    Settings s;
    s.volume = std::numeric_limits<float>::quiet_NaN();
    s.compact_width = std::numeric_limits<float>::infinity();
    s.expanded_size = {640, -std::numeric_limits<float>::infinity()};
    s.shuffle = true;
    s.language = "fr";
    save_settings(s);
    // Started after the save, so the silence checked below is that of the load.
    Capture capture;
    Settings expected;
    expected.expanded_size = {640, 574};
    expected.shuffle = true;
    expected.language = "fr";
    EXPECT_EQ(load_settings(), expected);
    EXPECT_TRUE(capture.records().empty());
}

// The old file must survive because the new text reaches its name only by the rename, the last
// step of a save.
TEST_F(SettingsFile, AFailedRenameLeavesTheOldFileAndNoTemporaryFile) {
    Settings old;
    old.volume = 0.3f;
    save_settings(old);
    const std::string before = file_text(path_);

    Settings changed;
    changed.volume = 0.9f;
    Capture capture;
    // Stands in for the rename call and fails the way the system call does, with -1 and errno set.
    // The temporary file has been written by then, so the test also covers its removal.
    save_settings_to(path_, changed, [](const char*, const char*) {
        errno = EIO;
        return -1;
    });
    EXPECT_EQ(file_text(path_), before);
    EXPECT_FALSE(fs::exists(path_.parent_path() / "settings.json.tmp"));
    auto records = capture.find("settings not saved", kConfigTarget);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].field("path"), path_.string());
    // The error names the step that failed, which tells this case from a failure to write the
    // temporary file.
    EXPECT_NE(records[0].field("err").find("rename"), std::string::npos);
    EXPECT_EQ(load_settings(), old);
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileIsReportedOnLoadAndSave) {
    // The folder is not empty, so its content can show at the end that the failed save neither
    // removed nor replaced it.
    fs::create_directories(path_ / "inside");
    Capture capture;
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(capture.count(kUnreadable, kConfigTarget), 1u);
    save_settings(Settings{});
    EXPECT_EQ(capture.count("settings not saved", kConfigTarget), 1u);
    // A file cannot be renamed over a folder, so the save fails late and still has to remove what
    // it wrote.
    EXPECT_FALSE(fs::exists(path_.parent_path() / "settings.json.tmp"));
    EXPECT_TRUE(fs::is_directory(path_ / "inside"));
}

TEST_F(SettingsFile, UnusableFolderIsReportedAndNothingIsWritten) {
    // A regular file takes the name of the settings folder, so creating the folder fails before
    // there is anywhere to put a temporary file. The message therefore differs from that of a
    // failed save.
    test_support::write_text(path_.parent_path().string(), "a file where the folder belongs");
    Capture capture;
    save_settings(Settings{});
    auto records = capture.find("cannot create settings directory", kConfigTarget);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].field("err").empty());
    EXPECT_EQ(file_text(path_.parent_path()), "a file where the folder belongs");
}

TEST_F(SettingsFile, BadFileIsReplacedByTheNextSave) {
    fs::create_directories(path_.parent_path());
    // The object is not closed, so the load returns plain defaults. Without a request to move it
    // aside, the file stays in place and the save below replaces it.
    test_support::write_text(path_.string(), "{\"volume\": 2");
    Settings s = load_settings();
    s.shuffle = true;
    save_settings(s);
    Settings expected;
    expected.shuffle = true;
    EXPECT_EQ(load_settings(), expected);
}

// The player's load keeps what it refuses: the file is renamed beside settings.json, byte for byte
// and with its mode, before any save could replace it; a later refusal takes the next free name.
TEST_F(SettingsFile, RefusedFilesAreMovedAsideUnderNewNames) {
    const fs::path folder = path_.parent_path();
    fs::create_directories(folder);
    // Three different grounds for refusal: syntax, encoding mark and type. Each text also holds a
    // volume that the user would lose if the next save replaced the file.
    const std::string texts[] = {
        "{\"volume\": 0.3, \"language\": \"de\",}",     // a trailing comma
        "\xEF\xBB\xBF{\"volume\": 0.3}",                    // a byte-order mark
        "{\"volume\": \"0.3\", \"language\": \"de\"}",   // one value of the wrong type
    };
    // The first free name has no number and counting starts at 2. The loop relies on this order,
    // since the names taken in earlier rounds must still be there in later ones.
    const char* const names[] = {"settings.json.refused", "settings.json.refused-2", "settings.json.refused-3"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(names[i]);
        test_support::write_text(path_.string(), texts[i]);
        // Differs from the 0644 that a new file gets under the common umask 022, so a copy that
        // did not carry the mode over would be noticed.
        ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
        Capture capture;
        EXPECT_EQ(load_settings(RefusedFile::MoveAside), Settings{});
        // Two separate warnings are due: one for the refusal, with the defaults taken instead, and
        // one that tells the user where the text went.
        EXPECT_EQ(capture.count(kUnreadable, kConfigTarget), 1u);
        auto moved = capture.find("refused settings file moved aside", kConfigTarget);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].level, orrisong::log::Level::Warn);
        EXPECT_EQ(moved[0].field("path"), path_.string());
        EXPECT_EQ(moved[0].field("moved_to"), (folder / names[i]).string());
        // A move, not a copy: the original name is free until the save below writes the defaults
        // there.
        EXPECT_FALSE(fs::exists(path_));
        EXPECT_EQ(file_text(folder / names[i]), texts[i]);
        EXPECT_EQ(fs::status(folder / names[i]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        save_settings(Settings{});
        EXPECT_EQ(file_text(path_), kDefaultsText);
    }
    // Nothing earlier was overwritten.
    for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(file_text(folder / names[i]), texts[i]);
}

// A load that only reads (the help text, the registration) leaves the refused file; a file that is
// not the user's text (a folder in its place) and a good file stay where they are.
TEST_F(SettingsFile, OnlyTheUsersRefusedTextIsMovedAside) {
    const fs::path folder = path_.parent_path();
    fs::create_directories(folder);
    test_support::write_text(path_.string(), "{\"volume\": 2,}");
    // Spans the three loads below. The first and the last still warn that the settings are
    // unreadable; what must not appear is the message about moving a file.
    Capture capture;
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(file_text(path_), "{\"volume\": 2,}");

    test_support::write_text(path_.string(), "{\"volume\": 0.5}");
    EXPECT_EQ(load_settings(RefusedFile::MoveAside).volume, 0.5f);
    EXPECT_TRUE(fs::exists(path_));

    // The regular file has to go first, since a folder cannot be created under a name that is
    // taken.
    fs::remove(path_);
    fs::create_directories(path_ / "inside");
    EXPECT_EQ(load_settings(RefusedFile::MoveAside), Settings{});
    EXPECT_TRUE(fs::is_directory(path_ / "inside"));
    EXPECT_EQ(capture.count("refused settings file moved aside", kConfigTarget), 0u);
    EXPECT_FALSE(fs::exists(folder / "settings.json.refused"));
}

// A refused settings.json that is a link: the link is moved aside, its target (the user's dotfiles)
// is not touched, and the next save writes a file of its own.
TEST_F(SettingsFile, ARefusedLinkIsMovedAsideAndItsTargetKept) {
    const fs::path folder = path_.parent_path();
    fs::create_directories(folder);
    const fs::path dotfile = dir_.path() / "dotfiles" / "skiffdeck.json";
    fs::create_directories(dotfile.parent_path());
    test_support::write_text(dotfile.string(), "{\"volume\": 0.3,}");
    // The target is refused for its trailing comma, so the link is what stands in the way of the
    // next save.
    fs::create_symlink(dotfile, path_);
    Capture capture;
    EXPECT_EQ(load_settings(RefusedFile::MoveAside), Settings{});
    // Looks at the link itself without following it, and the next line shows that it still leads
    // to the same file. A copy of the target's text under this name would fail here.
    EXPECT_TRUE(fs::is_symlink(folder / "settings.json.refused"));
    EXPECT_EQ(fs::read_symlink(folder / "settings.json.refused"), dotfile);
    save_settings(Settings{});
    // With the link out of the way, the save creates a regular file instead of writing through to
    // the dotfile.
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(file_text(dotfile), "{\"volume\": 0.3,}");
}

// A settings.json that links into a dotfiles folder (relative, absolute, through a second link) is
// saved through the link: the link stays, its target gets the new text, and the temporary file is
// written beside the target, not beside the link.
TEST_F(SettingsFile, SavesGoThroughALinkedFile) {
    const fs::path folder = path_.parent_path();
    const fs::path dots = dir_.path() / "dots";
    fs::create_directories(folder);
    fs::create_directories(dots / "deeper");
    struct Case {
        const char* name;
        fs::path link;      // what settings.json points at
        fs::path second;    // a second link on the way, or empty
        fs::path target;    // the file that takes the text
    };
    // A relative link is resolved from the folder that holds it, not from the working directory.
    // In the third case settings.json leads to dots/current.json, which leads to deeper/real.json
    // seen from dots, so the text belongs in dots/deeper/real.json. No target is written
    // beforehand, so each save also has to create the file at the end of the chain.
    const Case cases[] = {
        {"relative", fs::path("../dots/skiffdeck.json"), {}, dots / "skiffdeck.json"},
        {"absolute", dots / "settings.json", {}, dots / "settings.json"},
        {"through a link", dots / "current.json", fs::path("deeper/real.json"), dots / "deeper" / "real.json"},
        {"to a file not made yet", dots / "new.json", {}, dots / "new.json"},
    };
    // Changes from case to case, so a load that found the text of an earlier save would not match.
    float volume = 0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link from the round before, not the file it leads to; creating a link fails
        // if the name is taken.
        fs::remove(path_);
        fs::create_symlink(c.link, path_);
        // The second link goes where the first one points, with a relative first link taken from
        // the settings folder.
        if (!c.second.empty()) fs::create_symlink(c.second, c.link.is_absolute() ? c.link : folder / c.link);
        Settings s;
        s.volume = volume;
        volume += 0.1f;
        Capture capture;
        save_settings(s);
        EXPECT_TRUE(capture.records().empty());
        EXPECT_TRUE(fs::is_symlink(path_));
        EXPECT_EQ(fs::read_symlink(path_), c.link);
        // Uses the status of the name itself, so a link at the target's place would not pass for
        // the file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.target)));
        EXPECT_EQ(load_settings(), s);
        // Replaces ".json" by ".json.tmp": skiffdeck.json gives skiffdeck.json.tmp, the temporary
        // name beside the target.
        fs::path temp = c.target;
        temp.replace_extension("json.tmp");
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
    }
}

// A save keeps the mode the user gave the file (a private 0600 file stays private), also through a
// link and over a temporary file left with another mode; a new file gets the usual mode less the umask.
TEST_F(SettingsFile, SavesKeepTheModeOfTheFileTheyReplace) {
    const fs::path folder = path_.parent_path();
    const fs::path dotfile = dir_.path() / "dots" / "skiffdeck.json";
    fs::create_directories(folder);
    fs::create_directories(dotfile.parent_path());
    // Fixed so that the expected modes do not depend on the caller's umask, and put back at the
    // end because it holds for the whole process.
    const mode_t old_umask = ::umask(022);
    // Follows links, so it gives the mode of the file and not of the link. A failed lookup gives
    // 07777, which matches no expected mode.
    auto mode_of = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    struct Case {
        const char* name;
        mode_t mode;          // of the file before the save; 0: there is none
        bool linked;          // settings.json links to the dotfile
        bool stale_temporary; // a settings.json.tmp of mode 0644 is left from an earlier run
        mode_t expected;
    };
    // A new file starts from 0666, and the umask 022 takes away the write bits of group and
    // others, leaving 0644. The same umask must not turn an existing 0666 into 0644, so creating
    // the temporary file with the old mode is not enough. Nor is opening a leftover one, since
    // that keeps its own 0644, which would open a 0600 file to other users.
    const Case cases[] = {
        {"new file", 0, false, false, 0644},
        {"private", 0600, false, false, 0600},
        {"group may read", 0640, false, false, 0640},
        {"others may write", 0666, false, false, 0666},
        {"private over a stale temporary file", 0600, false, true, 0600},
        {"private dotfile through a link", 0600, true, false, 0600},
    };
    float volume = 0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        // Removed along with settings.json, so that no mode from an earlier round is carried into
        // this one.
        fs::remove(dotfile);
        const fs::path file = c.linked ? dotfile : path_;
        if (c.linked) fs::create_symlink(dotfile, path_);
        if (c.mode != 0) {
            test_support::write_text(file.string(), "{}");
            // Set explicitly, because the mode of a newly created file is cut by the umask.
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        // The leftover holds text that is not JSON, so the load below also shows that the save
        // replaced its content.
        if (c.stale_temporary) {
            test_support::write_text((folder / "settings.json.tmp").string(), "half");
            ASSERT_EQ(::chmod((folder / "settings.json.tmp").c_str(), 0644), 0);
        }
        Settings s;
        s.volume = volume;
        volume += 0.1f;
        save_settings(s);
        EXPECT_EQ(load_settings(), s);
        EXPECT_EQ(mode_of(file), c.expected);
        EXPECT_EQ(fs::is_symlink(path_), c.linked);
        EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
    }
    ::umask(old_umask);
}

// A link whose target cannot be replaced (its folder is gone) is reported and left as it was.
TEST_F(SettingsFile, ALinkWhoseTargetCannotBeWrittenIsLeftAlone) {
    fs::create_directories(path_.parent_path());
    // The folder "missing" is not created, which sets this apart from the link to a file not made
    // yet: a save creates the target file but not the folder around it.
    const fs::path target = dir_.path() / "missing" / "settings.json";
    fs::create_symlink(target, path_);
    Capture capture;
    save_settings(Settings{});
    EXPECT_EQ(capture.count("settings not saved", kConfigTarget), 1u);
    // The failed save must not fall back to putting a regular file in the link's place, which
    // would cut the settings off from the user's chosen location.
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), target);
}

}  // namespace
}  // namespace skiffdeck
