/*
 * Checks how the main application is found, whether its version is recent enough, and how playback
 * is handed over to it. Version texts are parsed and ranked first, since the lookup returns a copy
 * found through an entry or install folder only if its version takes a hand-off. The lookup tests
 * build desktop entries, install folders and variables below a temporary folder and compare the
 * path returned and the events logged. The hand-off tests start a real shell script, which records
 * what it received and waits for a file before it ends, so files and timing matter there.
 */
#include "desktop/orrisong.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "support/fake_environment.h"
#include "support/test_support.h"

namespace skiffdeck::main_app {
namespace {

namespace fs = std::filesystem;
using orrisong::log::Capture;

std::string read_text(const fs::path& path) {
    const auto bytes = test_support::read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// Makes the parent folders first and sets the mode after writing, as a newly written file is not
// executable. The lookup tests leave the text empty because they never start the file.
void write_executable(const fs::path& path, const std::string& text = "") {
    fs::create_directories(path.parent_path());
    test_support::write_text(path.string(), text);
    fs::permissions(path, fs::perms::owner_all);
}

// DEBUG events of the lookup are visible while one lives.
struct DebugEvents {
    DebugEvents() { orrisong::log::set_filter("info,orrisong_skiffdeck::orrisong=debug"); }
    ~DebugEvents() { orrisong::log::set_filter(orrisong::log::kDefaultFilter); }
};

TEST(AppVersion, ParsesTheWaysVersionsAreWritten) {
    using Ident = std::vector<VersionIdent>;
    struct Case {
        const char* text;
        // Empty where the text holds no usable version.
        std::optional<AppVersion> version;
    };
    // Outer spaces and one leading v are dropped, missing numbers count as 0, a fourth number is
    // ignored and empty parts are skipped, so "2..5" is 2.5.0. What follows "+" is cut off. After
    // "-" or "~" the rest becomes identifiers in lower case: "Beta1" splits into "beta" and 1,
    // "007" is the number 7, while "1a" stays text. A number too large for 64 bits is kept as text
    // among the identifiers but makes the whole version invalid in front, as 18446744073709551616
    // shows, one above UINT64_MAX.
    const Case cases[] = {
        {"2.0.0", AppVersion{2, 0, 0, {}}},
        {"  v2.1 ", AppVersion{2, 1, 0, {}}},
        {"V3", AppVersion{3, 0, 0, {}}},
        {"2.0.0.7", AppVersion{2, 0, 0, {}}},
        {"2..5", AppVersion{2, 5, 0, {}}},
        {"2.0.0-rc.1+build.5", AppVersion{2, 0, 0, Ident{std::string("rc"), uint64_t{1}}}},
        {"2.0.0-Beta1", AppVersion{2, 0, 0, Ident{std::string("beta"), uint64_t{1}}}},
        {"2.0.0~beta-2_x", AppVersion{2, 0, 0, Ident{std::string("beta"), std::string("2_x")}}},
        {"2.0.0-1a.007", AppVersion{2, 0, 0, Ident{std::string("1a"), uint64_t{7}}}},
        {"2.0.0-99999999999999999999", AppVersion{2, 0, 0, Ident{std::string("99999999999999999999")}}},
        {"18446744073709551615", AppVersion{UINT64_MAX, 0, 0, {}}},
        {"18446744073709551616", std::nullopt},
        {"beta", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"...", std::nullopt},
        {"+2.0.0", std::nullopt},
    };
    // An identifier is either a number or a text, so the comparison also tells uint64_t{1} from
    // "1", which matters for the order checked next.
    for (const auto& c : cases) EXPECT_EQ(parse_app_version(c.text), c.version) << c.text;
}

TEST(AppVersion, OrdersReleasesAbovePreReleasesAndIdentifiersInTurn) {
    // Each text ranks strictly below the next one.
    const char* ascending[] = {
        "1.9.9",        "2.0.0-1",      "2.0.0-2",     "2.0.0-10",     "2.0.0-alpha",   "2.0.0-alpha.1",
        "2.0.0-alpha.5", "2.0.0-beta",  "2.0.0-beta.1", "2.0.0-beta.2", "2.0.0-beta.2.a", "2.0.0-betax",
        "2.0.0-rc.1",   "2.0.0",        "2.0.1",       "2.1",          "10.0.0",
    };
    // Comparing neighbours is enough for a consistent order. The list covers the rules in turn:
    // numbers compare by value, so 2 is below 10; a number ranks below a word; a list ranks above
    // its own beginning, as alpha.1 above alpha; the first differing identifier decides, so
    // beta.2.a is below betax; and a release ranks above its pre-releases.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = *parse_app_version(ascending[i]);
        const auto higher = *parse_app_version(ascending[i + 1]);
        EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(higher, lower) << ascending[i + 1] << " > " << ascending[i];
    }
    // Both texts parse to "beta" and 1, so spelling leaves no trace in the order.
    EXPECT_EQ(*parse_app_version("2.0.0-beta1") <=> *parse_app_version("2.0.0-Beta.1"), std::strong_ordering::equal);
    EXPECT_EQ(*parse_app_version("2.0.0.9") <=> *parse_app_version("2.0.0"), std::strong_ordering::equal);
}

TEST(AppVersion, AHandOffNeedsAtLeastTheFirstBeta) {
    // The limit itself is included: "2.0.0-beta1" and "2.0.0-Beta.1" both equal beta.1.
    for (const char* yes : {"2.0.0", "2.0.0.0", "2.1", "2.0.0-rc.1", "v2.0.0-rc.1", "2.0.0-beta.2", "2.0.0-beta1",
                            "2.0.0-Beta.1", "2.0.0-beta.1", "3"}) {
        EXPECT_TRUE(takes_handoff(std::string(yes))) << yes;
    }
    // "2.0.0-beta" has no number after the word and so ranks below beta.1, as does beta.0. "beta
    // 2" and the empty text are not versions at all.
    for (const char* no : {"1.9.9", "2.0.0-alpha.5", "2.0.0-beta", "beta 2", "", "2.0.0-beta.0"}) {
        EXPECT_FALSE(takes_handoff(std::string(no))) << no;
    }
    // A copy whose version is unknown gets no hand-off.
    EXPECT_FALSE(takes_handoff(std::nullopt));
}

// Temporary places for the lookup: a user's data folder, two system data folders and the install
// folders, all empty until a test fills them.
struct Places {
    test_support::TempDir dir;
    std::map<std::string, std::string, std::less<>> variables;

    fs::path user_entries() const { return dir.path() / "home/applications"; }
    fs::path system_entries() const { return dir.path() / "usr/share/applications"; }
    fs::path other_system_entries() const { return dir.path() / "usr/local/share/applications"; }
    fs::path user_folder() const { return dir.path() / "home/Orrisong"; }
    fs::path opt_folder() const { return dir.path() / "opt/Orrisong"; }

    // The order of the lists is the order of the search: the user's entries before the system's,
    // and entries before install folders. Each call builds the result anew from variables, so a
    // test can change one between two lookups.
    LookupPlaces places() const {
        return LookupPlaces{test_support::fake_environment(variables),
                            {user_entries(), other_system_entries(), system_entries()},
                            {user_folder(), opt_folder()}};
    }

    // Adds the header and the type that every entry needs. The body brings the other keys and must
    // end its lines itself.
    void entry(const fs::path& folder, const std::string& file_name, const std::string& body) const {
        fs::create_directories(folder);
        test_support::write_text((folder / file_name).string(), "[Desktop Entry]\nType=Application\n" + body);
    }
};

TEST(MainAppLookup, TheEnvironmentWinsWithoutAnyCheck) {
    DebugEvents debug;
    Places p;
    const fs::path old = p.dir.path() / "old-orrisong";
    write_executable(old);
    // A complete entry with a high version, which would be chosen if the variable were not looked
    // at first.
    p.entry(p.user_entries(), "orrisong.desktop", "Name=Orrisong\nPath=" + p.opt_folder().string() + "\nX-Orrisong-Version=9.0.0\n");
    write_executable(p.opt_folder() / "orrisong");
    p.variables["SKIFFDECK_ORRISONG"] = old.string();

    Capture log;
    EXPECT_EQ(find_main_app(p.places()), old);
    const auto events = log.find("Orrisong from SKIFFDECK_ORRISONG", kLogTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("exe"), old.string());
    // No lookup event means that neither entries nor folders decided, and that no version was
    // judged for the path in the variable.
    EXPECT_EQ(log.count("Orrisong lookup"), 0u);

    // A folder or a missing file there falls through to the entries.
    for (const fs::path& not_a_file : {p.dir.path(), p.dir.path() / "missing"}) {
        p.variables["SKIFFDECK_ORRISONG"] = not_a_file.string();
        EXPECT_EQ(find_main_app(p.places()), p.opt_folder() / "orrisong") << not_a_file;
    }
}

TEST(MainAppLookup, DesktopEntriesNamedOrrisong) {
    struct Case {
        const char* name;
        // Fills the empty places before the lookup runs.
        std::function<void(Places&)> setup;
        std::optional<std::string> found;  // relative to the temporary folder
    };
    // An entry leads to a folder, by its Path or else by the program in its Exec, and the file
    // "orrisong" in that folder is the candidate. Its version comes from the entry. No result
    // means either that no candidate was found or that the one found takes no hand-off.
    const std::vector<Case> cases = {
        {"Path names the folder",
         [](Places& p) {
             write_executable(p.opt_folder() / "orrisong");
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong\nPath=" + p.opt_folder().string() + "\nX-Orrisong-Version=2.1.0\n");
         },
         "opt/Orrisong/orrisong"},
        {"Exec's program names the folder, quoted and with arguments",
         [](Places& p) {
             // The launcher named in Exec is never created: only its folder counts, and "orrisong"
             // beside it is taken. The quotes keep the space in the folder's name, and %U is no
             // part of the path.
             write_executable(p.dir.path() / "My Apps/orrisong");
             p.entry(p.system_entries(), "a.desktop",
                     "Name=Orrisong\nExec=\"" + (p.dir.path() / "My Apps/launcher").string() + "\" %U\nX-Orrisong-Version=2.0.0-rc.1\n");
         },
         "My Apps/orrisong"},
        // A packaged copy's entry names its program bare; the desktop finds it in $PATH.
        {"a bare Exec program is found in PATH",
         [](Places& p) {
             write_executable(p.dir.path() / "bin/orrisong");
             fs::create_directories(p.dir.path() / "sbin");
             // The search has to get past a relative folder and a folder without the program
             // before it reaches the last one.
             p.variables["PATH"] = "relative:" + (p.dir.path() / "sbin").string() + ":" + (p.dir.path() / "bin").string();
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong\nExec=orrisong %U\nX-Orrisong-Version=2.1.0\n");
         },
         "bin/orrisong"},
        {"a bare Exec program missing from PATH is not found",
         [](Places& p) {
             // The program exists, but in a folder that PATH does not name.
             write_executable(p.dir.path() / "bin/orrisong");
             p.variables["PATH"] = (p.dir.path() / "sbin").string();
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong\nExec=orrisong %U\nX-Orrisong-Version=2.1.0\n");
         },
         std::nullopt},
        {"other names are not taken",
         [](Places& p) {
             write_executable(p.opt_folder() / "orrisong");
             // With this rest any of the four would lead to a good copy, so only the name or the
             // file's ending can rule them out: an added word, another letter case, a name given
             // for one language only, and a file that is not a .desktop file.
             const std::string rest = "\nPath=" + p.opt_folder().string() + "\nX-Orrisong-Version=2.1.0\n";
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong Beta" + rest);
             p.entry(p.system_entries(), "b.desktop", "Name=orrisong" + rest);
             p.entry(p.system_entries(), "c.desktop", "Name[en]=Orrisong" + rest);
             p.entry(p.system_entries(), "d.txt", "Name=Orrisong" + rest);
         },
         std::nullopt},
        {"a Path without the executable is not rescued by Exec",
         [](Places& p) {
             write_executable(p.opt_folder() / "orrisong");
             // The folder exists but holds no executable. A Path that is present decides alone,
             // even though Exec names a good copy.
             fs::create_directories(p.dir.path() / "empty");
             p.entry(p.system_entries(), "a.desktop",
                     "Name=Orrisong\nPath=" + (p.dir.path() / "empty").string() + "\nExec=" + (p.opt_folder() / "orrisong").string() +
                         "\nX-Orrisong-Version=2.1.0\n");
         },
         std::nullopt},
        {"the user's entries win over the system's, and entries over folders",
         [](Places& p) {
             write_executable(p.dir.path() / "user/orrisong");
             write_executable(p.dir.path() / "system/orrisong");
             write_executable(p.user_folder() / "orrisong");
             // The system's entry has the higher version and the earlier file name, yet loses: the
             // folder's place in the list counts before both.
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong\nPath=" + (p.dir.path() / "system").string() + "\nX-Orrisong-Version=3\n");
             p.entry(p.user_entries(), "z.desktop", "Name=Orrisong\nPath=" + (p.dir.path() / "user").string() + "\nX-Orrisong-Version=2.0.0\n");
         },
         "user/orrisong"},
        {"entries are read in name order and the first found decides",
         [](Places& p) {
             write_executable(p.dir.path() / "first/orrisong");
             write_executable(p.dir.path() / "second/orrisong");
             // Written before a.desktop, so the order of creation differs from the order of names.
             // Then a.desktop is found first, its version 1.0 is too old, and the search ends
             // without trying version 3 here.
             p.entry(p.system_entries(), "b.desktop", "Name=Orrisong\nPath=" + (p.dir.path() / "second").string() + "\nX-Orrisong-Version=3\n");
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong\nPath=" + (p.dir.path() / "first").string() + "\nX-Orrisong-Version=1.0\n");
         },
         std::nullopt},
        {"an entry without a version takes no hand-off",
         [](Places& p) {
             write_executable(p.opt_folder() / "orrisong");
             // A version made of spaces counts as none.
             p.entry(p.system_entries(), "a.desktop", "Name=Orrisong\nPath=" + p.opt_folder().string() + "\nX-Orrisong-Version=  \n");
         },
         std::nullopt},
        {"an install folder has no version to read",
         [](Places& p) { write_executable(p.opt_folder() / "orrisong"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so no file of an earlier case can be found.
        Places p;
        c.setup(p);
        const auto found = find_main_app(p.places());
        EXPECT_EQ(found, c.found ? std::optional<fs::path>(p.dir.path() / *c.found) : std::nullopt);
    }
}

// The lookup runs in whatever folder the player was started in: an entry that names its program
// relatively must not make that folder's "rel/orrisong" the main application.
TEST(MainAppLookup, RelativeFoldersOfAnEntryAreNotTaken) {
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"a relative Exec program", "Name=Orrisong\nExec=rel/orrisong %U\nX-Orrisong-Version=2.1.0\n"},
        {"a relative Exec program in quotes", "Name=Orrisong\nExec=\"./rel/orrisong\"\nX-Orrisong-Version=2.1.0\n"},
        {"a relative Path", "Name=Orrisong\nPath=rel\nExec=orrisong\nX-Orrisong-Version=2.1.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Places p;
        // Exists, so that the relative entries would really find a program once the test stands in
        // the temporary folder.
        write_executable(p.dir.path() / "rel/orrisong");
        write_executable(p.opt_folder() / "orrisong");
        // Read before b.desktop by name, so the lookup meets the refused entry first and must go
        // on from there.
        p.entry(p.user_entries(), "a.desktop", c.body);
        // A later entry that names an absolute folder is still found.
        p.entry(p.user_entries(), "b.desktop", "Name=Orrisong\nPath=" + p.opt_folder().string() + "\nX-Orrisong-Version=2.1.0\n");

        // The current folder belongs to the whole process, so it is put back before the result is
        // checked. Without the change the relative paths would point nowhere and the test would
        // pass for the wrong reason.
        const fs::path before = fs::current_path();
        fs::current_path(p.dir.path());
        const auto found = find_main_app(p.places());
        fs::current_path(before);
        EXPECT_EQ(found, p.opt_folder() / "orrisong");
    }
}

// The version comes from a file anyone can write: its quotes and line breaks are escaped, so that the
// field cannot be read as another field or another line.
TEST(MainAppLookup, LogsTheEntrysVersionEscaped) {
    DebugEvents debug;
    Places p;
    write_executable(p.dir.path() / "old/orrisong");
    // The C++ text puts a backslash and an n into the file, which the entry parser turns into a
    // line break. The quotes are written as they are and try to close the field and open one
    // called x.
    p.entry(p.system_entries(), "o.desktop",
            "Name=Orrisong\nPath=" + (p.dir.path() / "old").string() + "\nX-Orrisong-Version=1.\"9\\n\" x=\"y\n");

    Capture log;
    (void)find_main_app(p.places());
    const auto events = log.find("Orrisong lookup", kLogTarget);
    ASSERT_EQ(events.size(), 1u);
    // The entry's "\n" is a line break there; it comes out escaped.
    EXPECT_EQ(events[0].field("version"), "Some(\"1.\\\"9\\n\\\" x=\\\"y\")");
}

TEST(MainAppLookup, LogsWhatItFoundAndStopsAtTheFirstCopy) {
    DebugEvents debug;
    Places p;
    write_executable(p.dir.path() / "old/orrisong");
    // A second copy that the first lookup must not reach, although the one from the entry is too
    // old.
    write_executable(p.user_folder() / "orrisong");
    p.entry(p.system_entries(), "o.desktop", "Name=Orrisong\nPath=" + (p.dir.path() / "old").string() + "\nX-Orrisong-Version=1.9.9\n");

    Capture log;
    EXPECT_EQ(find_main_app(p.places()), std::nullopt);
    auto events = log.find("Orrisong lookup", kLogTarget);
    ASSERT_EQ(events.size(), 1u) << "the install folders are not searched after an entry";
    EXPECT_EQ(events[0].field("exe"), (p.dir.path() / "old/orrisong").string());
    EXPECT_EQ(events[0].field("version"), "Some(\"1.9.9\")");
    EXPECT_EQ(events[0].field("takes_handoff"), "false");

    // With the entries gone the same lookup reaches the install folder. That copy brings no
    // version with it, so it is logged but not returned.
    fs::remove_all(p.system_entries());
    log.clear();
    EXPECT_EQ(find_main_app(p.places()), std::nullopt);
    events = log.find("Orrisong lookup", kLogTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("exe"), (p.user_folder() / "orrisong").string());
    EXPECT_EQ(events[0].field("version"), "None");

    fs::remove_all(p.user_folder());
    log.clear();
    // By now the folders that held a copy are gone. Missing folders are passed over without an
    // event.
    EXPECT_EQ(find_main_app(p.places()), std::nullopt);
    EXPECT_TRUE(log.records().empty()) << "nothing found, nothing logged";
}

// A stand-in for the main application: records its process id, its arguments and the hand-off file
// as it found it, then stays until the test lets it go, so that its descriptors can be looked at.
struct RecordingApp {
    // Stands first because the paths below are built from it.
    test_support::TempDir dir;
    fs::path exe = dir.path() / "orrisong";
    fs::path record = dir.path() / "record";
    fs::path go = dir.path() / "go";
    fs::path spool = dir.path() / "spool";

    RecordingApp() {
        fs::create_directories(spool);
        // The record is written under another name and then moved within the same folder, which is
        // atomic, so a reader never sees half of it. The JSON goes through printf because echo in
        // some shells would interpret its backslashes. $2 is the hand-off file, and the loop at
        // the end keeps the process alive until go exists.
        write_executable(exe, "#!/bin/sh\n"
                              "rec='" + record.string() + "'\n"
                              "{ echo \"pid=$$\"; echo \"argc=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                              "  echo \"mode=$(stat -c %a \"$2\")\"; printf 'json=%s\\n' \"$(cat \"$2\")\"; } > \"$rec.tmp\"\n"
                              "mv \"$rec.tmp\" \"$rec\"\n"
                              "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\n");
    }

    // Gives an empty map if no record appears within 20 seconds. Each line is cut at its first
    // "=", so values may hold more of them, and repeated keys collect in order: the two arg lines
    // become fields["arg"][0] and [1]. The JSON must be a single line, or its later lines would
    // end up under other keys.
    std::map<std::string, std::vector<std::string>> wait_for_record() const {
        std::map<std::string, std::vector<std::string>> fields;
        if (!test_support::wait_until([&] { return fs::exists(record); }, std::chrono::seconds(20))) return fields;
        std::string text = read_text(record);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            const size_t equals = line.find('=');
            fields[line.substr(0, equals)].push_back(line.substr(equals + 1));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return fields;
    }
};

TEST(HandOff, StartsTheMainAppWithThePrivateFileAndNothingElse) {
    RecordingApp app;
    HandoffState state;
    // A quote, a backslash and letters outside ASCII, all of which have to survive both the JSON
    // and the shell.
    state.paths = {"/music/one.flac", "/music/tw\"o\\.mp3", "/música/三.opus"};
    state.index = 2;
    state.position_ms = 61500;
    state.playing = true;

    // Returns while the script is still waiting for go, so the start must not wait for the main
    // application to end.
    ASSERT_TRUE(hand_off_to_main_app(app.exe, state, app.spool));
    const auto fields = app.wait_for_record();
    ASSERT_FALSE(fields.empty()) << "the main application did not run";

    // Asserted before args[0] and args[1] are read.
    ASSERT_EQ(fields.at("argc"), std::vector<std::string>{"2"});
    const auto& args = fields.at("arg");
    EXPECT_EQ(args[0], "--handoff");
    const fs::path file = args[1];
    EXPECT_EQ(file.parent_path(), app.spool);
    // The process id in the name keeps the files of two running players apart.
    EXPECT_TRUE(file.filename().string().starts_with("orrisong-handoff-" + std::to_string(::getpid()) + "-"));
    // Read and write for the owner alone, as the script saw it on its start.
    EXPECT_EQ(fields.at("mode"), std::vector<std::string>{"600"});
    EXPECT_TRUE(fs::exists(file)) << "the file is the main application's to delete";

    const auto json = nlohmann::json::parse(fields.at("json").at(0));
    EXPECT_EQ(json.at("paths").get<std::vector<std::string>>(), state.paths);
    EXPECT_EQ(json.at("index").get<uint64_t>(), 2u);
    EXPECT_EQ(json.at("position_ms").get<uint64_t>(), 61500u);
    EXPECT_TRUE(json.at("playing").get<bool>());

    // Standard streams on /dev/null; beyond them only the shell's own script is open.
    const fs::path proc = "/proc/" + fields.at("pid").at(0);
    for (const auto& fd : fs::directory_iterator(proc / "fd")) {
        const std::string number = fd.path().filename().string();
        // A descriptor may be closed between the listing and this read; the error code turns that
        // into a skipped entry instead of an exception. For the three standard streams a failed
        // read still fails the test, since the target is then empty.
        std::error_code gone;
        const fs::path target = fs::read_symlink(fd.path(), gone);
        if (number == "0" || number == "1" || number == "2") {
            EXPECT_EQ(target, "/dev/null") << number;
        } else if (!gone) {
            EXPECT_EQ(target, app.exe) << number;
        }
    }

    // The main application ends; the player collects it, so no zombie stays behind.
    test_support::write_text(app.go.string(), "");
    EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists(proc); }, std::chrono::seconds(10)));
}

TEST(HandOff, AMainAppThatCannotStartLeavesNoFile) {
    RecordingApp app;
    HandoffState state;
    state.paths = {"/music/one.flac"};

    // A program that is not there must be reported by the call itself, not merely by a child
    // process that ends at once.
    auto missing = hand_off_to_main_app(app.dir.path() / "missing", state, app.spool);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    // Without any execute bit the start is refused even for root.
    fs::permissions(app.exe, fs::perms::owner_read | fs::perms::owner_write);
    auto denied = hand_off_to_main_app(app.exe, state, app.spool);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().text(), "Permission denied (os error 13)");
    // One check for both failures: whatever was written for them has to be gone again.
    EXPECT_TRUE(fs::is_empty(app.spool));

    // The program still lacks its execute bit here, so error 2 rather than 13 shows that the
    // hand-off file is tried before the program is started.
    auto no_spool = hand_off_to_main_app(app.exe, state, app.dir.path() / "no-such-folder");
    ASSERT_FALSE(no_spool);
    EXPECT_EQ(no_spool.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace skiffdeck::main_app
