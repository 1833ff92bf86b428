/*
 * Checks that shell registration writes a valid desktop entry, icon and service menu, that removal
 * takes away just those, and that a language change rewrites the labels of an entry that starts
 * this same executable. The tests write below a temporary data folder, through a target that pairs
 * this folder with a notification, and then read the files back with the desktop entry parser, the
 * system's validator or a plain text search. Refresh jobs run on threads, and their results are
 * read only after the join. Since desktop-file-validate is really run, it must be installed for
 * the tests to pass.
 */
#include "desktop/integration.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "desktop/app_icon.h"
#include "support/test_support.h"
#include "sys/desktop_entry.h"

namespace skiffdeck::integration {
namespace {

namespace fs = std::filesystem;
using orrisong::log::Capture;

// An executable path that exercises every escaping rule of an Exec line.
const std::string kAwkwardExe = "/opt/My Player/100% \"real\" $HOME `x`\\skiffdeck";

// Keeps the bytes as they are, with no text conversion, so the PNG icon can be compared through it
// as well as the entries.
std::string read_text(const fs::path& path) {
    const auto bytes = test_support::read_file(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// The validator's verdict on a file: its exit status and its report.
struct Validation {
    int status;
    std::string report;
};

// Both output streams go into one report, in a temporary folder of its own that lives until the
// report has been read into the result. The paths stand in single quotes for the shell, so spaces
// are fine but a path must not hold a single quote itself.
Validation validate(const fs::path& file) {
    test_support::TempDir dir;
    const std::string report = dir.file("report");
    const int status = test_support::run_command("desktop-file-validate '" + file.string() + "' > '" + report + "' 2>&1");
    return {status, read_text(report)};
}

// A final line break adds no empty line: "a\nb\n" gives "a" and "b", and an empty text gives no
// lines. Without a final break, end is npos and the huge count passed to substr is cut at the end
// of the text, after which the loop must stop because npos + 1 would wrap to 0 and start over.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// A data folder of its own, with the real update-desktop-database as notification unless a test
// records the calls instead.
struct Desktop {
    // Must stay above target, whose initializer already asks for its path; members are built in
    // the order they are declared.
    test_support::TempDir dir;
    ShellTarget target{dir.path() / "data", default_shell_target().notify};

    // These paths are spelled out by hand instead of being asked from the code under test, so a
    // changed folder layout or file name fails here.
    fs::path entry() const { return dir.path() / "data/applications/app.orrisong.skiffdeck.desktop"; }
    fs::path icon() const { return dir.path() / "data/icons/hicolor/128x128/apps/app.orrisong.skiffdeck.png"; }
    fs::path service_menu() const { return dir.path() / "data/kio/servicemenus/app.orrisong.skiffdeck.desktop"; }
    fs::path mime_cache() const { return dir.path() / "data/applications/mimeinfo.cache"; }

    // The lambda holds its own copy of exe, because the context is used after this function has
    // returned, in most tests on another thread.
    LabelRefreshContext refresh_as(std::string exe) const {
        return LabelRefreshContext{[exe] { return orrisong::Result<std::string>(exe); }, target};
    }
};

TEST(Registration, WritesValidEntriesThatStartThisExecutable) {
    Desktop desktop;
    auto summary = register_shell_integration(kAwkwardExe, TEXTS[Language::En], desktop.target);
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(*summary,
              "registered for the current user: \"Play with Skiffdeck\" and \"Add to Skiffdeck playlist\" on 17 audio "
              "and playlist extensions and on folders, in a desktop entry (offered to open them and as their default "
              "application) with its icon and a file-manager service menu (" + kAwkwardExe + ").");

    const Validation entry = validate(desktop.entry());
    EXPECT_EQ(entry.status, 0) << entry.report;
    // The validator can print warnings and still exit with 0, so the report has to be empty too.
    EXPECT_EQ(entry.report, "");

    // The validator knows no service menus: everything it says must come from Type=Service alone.
    const Validation menu = validate(desktop.service_menu());
    // An empty report passes as well. The exit status is left out on purpose, as the unknown type
    // alone may make it fail.
    for (const auto& line : lines_of(menu.report)) {
        EXPECT_TRUE(line.find("the type is \"Service\"") != std::string::npos) << line;
    }
    struct stat st {};
    ASSERT_EQ(::stat(desktop.service_menu().c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "the file manager runs only executable service menus";
    const auto icon = app_icon_png();
    EXPECT_EQ(read_text(desktop.icon()), std::string(icon.begin(), icon.end()));

    // Both Exec layers read back to the executable, in the entry and in both verbs of both files.
    EXPECT_EQ(registered_executable(desktop.target), kAwkwardExe);
    // The layers come off in the reverse order of writing: first the escapes of the key file's
    // values, then the quoting of the command line. A backslash inside a quoted argument is four
    // in the file, two after unescape_value and one after split_exec_line. Swapping the two calls
    // would give a different path.
    for (const auto& file : {desktop.entry(), desktop.service_menu()}) {
        const std::string text = read_text(file);
        auto exec_words = [&](std::string_view group) {
            const auto keys = sys::parse_desktop_entry(text, group);
            return *sys::split_exec_line(sys::unescape_value(keys->at("Exec")));
        };
        // "--" ends the options, so a file whose name starts with a dash is still taken as a file.
        // %F has to come back as a word of its own, because the desktop replaces it with one
        // argument for each chosen file.
        EXPECT_EQ(exec_words("Desktop Action play"), (std::vector<std::string>{kAwkwardExe, "--", "%F"}));
        EXPECT_EQ(exec_words("Desktop Action enqueue"), (std::vector<std::string>{kAwkwardExe, "--enqueue", "--", "%F"}));
    }
}

TEST(Registration, EntryCarriesTheLabelsTypesAndWindowClass) {
    Desktop desktop;
    // French shows that the labels follow the table passed in and are not fixed to English. Where
    // a label is compared, it goes through unescape_value first, since the file holds values in
    // escaped form.
    ASSERT_TRUE(register_shell_integration("/usr/bin/orrisong-skiffdeck", TEXTS[Language::Fr], desktop.target));
    const std::string text = read_text(desktop.entry());
    const auto keys = *sys::parse_desktop_entry(text);
    EXPECT_EQ(keys.at("Name"), "Orrisong Skiffdeck");
    EXPECT_EQ(sys::unescape_value(keys.at("Comment")), TEXTS[Language::Fr].app_description);
    EXPECT_EQ(keys.at("Icon"), "app.orrisong.skiffdeck");
    EXPECT_EQ(keys.at("StartupWMClass"), "app.orrisong.skiffdeck");
    EXPECT_EQ(keys.at("Actions"), "play;enqueue;");
    EXPECT_EQ(sys::unescape_value(sys::parse_desktop_entry(text, "Desktop Action play")->at("Name")),
              TEXTS[Language::Fr].verb_play);
    EXPECT_EQ(sys::unescape_value(sys::parse_desktop_entry(text, "Desktop Action enqueue")->at("Name")),
              TEXTS[Language::Fr].verb_enqueue);

    const std::string types = keys.at("MimeType");
    // The semicolon belongs to each search text: "audio/mpeg" alone would also be found inside a
    // longer name such as "audio/mpegurl".
    for (const char* type : {"audio/mpeg;", "audio/flac;", "audio/x-wav;", "audio/x-aiff;", "audio/x-vorbis+ogg;",
                             "audio/x-opus+ogg;", "audio/mp4;", "audio/aac;", "audio/x-wavpack;", "audio/x-ape;",
                             "audio/x-dsf;", "audio/x-dff;", "audio/x-mpegurl;"}) {
        EXPECT_NE(types.find(type), std::string::npos) << type;
    }
    // The verbs reach folders through the service menu only: an application entry for folders
    // would become the program that opens them wherever no default is set.
    EXPECT_EQ(types.find("inode/directory"), std::string::npos) << types;
    // Equality here also fixes the order: the menu repeats the entry's list unchanged and adds
    // folders at the end. It relies on the entry's list ending in a semicolon.
    EXPECT_EQ(types + "inode/directory;", sys::parse_desktop_entry(read_text(desktop.service_menu()))->at("MimeType"));

    // The desktop's MIME cache now offers the player for those types, and not for folders.
    const std::string cache = read_text(desktop.mime_cache());
    EXPECT_NE(cache.find("audio/flac=app.orrisong.skiffdeck.desktop;"), std::string::npos) << cache;
    EXPECT_EQ(cache.find("inode/directory="), std::string::npos) << cache;
}

TEST(Registration, ExtensionTableCoversEveryExtensionOnce) {
    // The size is asserted first because index 16 is read below. kAudioExtensionCount divides the
    // table: audio extensions stand before that index, and playlists start at it.
    ASSERT_EQ(kShellExtensions.size(), 17u);
    EXPECT_EQ(kShellExtensions[0].extension, "mp3");
    EXPECT_EQ(kShellExtensions[kAudioExtensionCount - 1].extension, "dff");
    EXPECT_EQ(kShellExtensions[kAudioExtensionCount].extension, "m3u");
    EXPECT_EQ(kShellExtensions[16].extension, "m3u8");
    for (const auto& extension : kShellExtensions) EXPECT_FALSE(extension.mime_types.empty()) << extension.extension;
    const auto types = shell_mime_types();
    EXPECT_EQ(types.back(), "inode/directory");
    // When two extensions share a type, the list must still name it once. A duplicate is reported
    // at both of its positions.
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(std::count(types.begin(), types.end(), types[i]), 1) << types[i];
    }
}

TEST(Registration, RefusesWhatCannotBeWrittenAndNotifiesNothing) {
    Desktop desktop;
    int notified = 0;
    // Counts the calls in place of running the system tool. The last case below uses a target of
    // its own, so the final zero speaks for the first two failures.
    desktop.target.notify = [&](const fs::path&) { ++notified; };

    auto line_break = register_shell_integration("/tmp/two\nlines", TEXTS[Language::En], desktop.target);
    ASSERT_FALSE(line_break);
    EXPECT_EQ(line_break.error().text(),
              "the executable path /tmp/two\nlines holds a line break and cannot be written into a desktop entry");
    // Not even the data folder exists, so the path was refused before anything was created.
    EXPECT_FALSE(fs::exists(desktop.dir.path() / "data"));

    // A file where the applications folder belongs: nothing can be created under it.
    fs::create_directories(desktop.dir.path() / "data");
    test_support::write_text((desktop.dir.path() / "data/applications").string(), "");
    auto blocked = register_shell_integration("/usr/bin/x", TEXTS[Language::En], desktop.target);
    ASSERT_FALSE(blocked);
    // Only the start is compared, as the rest is the reason for the failure.
    EXPECT_TRUE(blocked.error().text().starts_with("cannot create " + (desktop.dir.path() / "data/applications").string() + ": "))
        << blocked.error().text();

    auto no_home = register_shell_integration("/usr/bin/x", TEXTS[Language::En], ShellTarget{std::nullopt, {}});
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error().text(),
              "no folder for desktop entries: neither XDG_DATA_HOME nor HOME names an absolute folder");
    EXPECT_EQ(notified, 0);
}

TEST(Registration, UnregisterRemovesExactlyItsOwnFiles) {
    Desktop desktop;
    ASSERT_TRUE(register_shell_integration("/usr/bin/orrisong-skiffdeck", TEXTS[Language::En], desktop.target));
    // Shares the folder with the player's entry, so a removal that cleared the whole folder would
    // be noticed.
    const fs::path neighbour = desktop.entry().parent_path() / "other.desktop";
    test_support::write_text(neighbour.string(), "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");

    ASSERT_TRUE(unregister_shell_integration(desktop.target));
    EXPECT_FALSE(fs::exists(desktop.entry()));
    EXPECT_FALSE(fs::exists(desktop.icon()));
    EXPECT_FALSE(fs::exists(desktop.service_menu()));
    EXPECT_TRUE(fs::exists(neighbour));
    // Registration had put the player into this cache, so its absence shows that removal notified
    // the desktop too.
    EXPECT_EQ(read_text(desktop.mime_cache()).find("skiffdeck"), std::string::npos);

    // Again, with nothing left to remove: still a success.
    EXPECT_TRUE(unregister_shell_integration(desktop.target));
    // Without any data folder the desktop is not asked to rebuild a cache of a folder that is not there.
    Desktop empty;
    int notified = 0;
    empty.target.notify = [&](const fs::path&) { ++notified; };
    EXPECT_TRUE(unregister_shell_integration(empty.target));
    EXPECT_EQ(notified, 0);
}

TEST(LabelRefresh, RewritesOnlyAnEntryThatStartsThisExecutable) {
    const std::string exe = "/opt/Skiffdeck/orrisong-skiffdeck";
    struct Case {
        const char* name;
        std::optional<std::string> registered;  // the executable of the installed entry, if any
        bool rewritten;
    };
    // The installed path must match byte for byte. File names on Linux differ by letter case, so
    // "/opt/skiffdeck" is another copy, whose entry has to stay as it is.
    const Case cases[] = {
        {"this executable", exe, true},
        {"another copy", "/usr/bin/orrisong-skiffdeck", false},
        {"differs in letter case only", "/opt/skiffdeck/orrisong-skiffdeck", false},
        {"not registered", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        if (c.registered) {
            ASSERT_TRUE(register_shell_integration(*c.registered, TEXTS[Language::En], desktop.target));
        }
        const std::string before = c.registered ? read_text(desktop.entry()) : "";

        // Starts after the registration, so the records checked below come from the refresh alone.
        Capture log;
        std::thread(label_refresh_job(Language::De, desktop.refresh_as(exe))).join();
        if (c.rewritten) {
            EXPECT_NE(read_text(desktop.entry()).find("Name=" + std::string(TEXTS[Language::De].verb_play)),
                      std::string::npos);
            const auto events = log.find("file-manager labels rewritten", kLogTarget);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].field("lang"), "de");
        } else {
            // Where no entry was registered both sides are empty; the next check then makes sure
            // that the refresh did not create one.
            EXPECT_EQ(c.registered ? read_text(desktop.entry()) : "", before);
            EXPECT_EQ(fs::exists(desktop.entry()), c.registered.has_value());
            EXPECT_TRUE(log.records().empty());
        }
    }
}

TEST(LabelRefresh, FailuresAreWarnings) {
    Desktop desktop;
    ASSERT_TRUE(register_shell_integration("/usr/bin/orrisong-skiffdeck", TEXTS[Language::En], desktop.target));
    Capture log;
    // The context's function stands for finding the running executable, and its failure text has
    // to reach the log unchanged, even with a byte that is not UTF-8. The space after \xff also
    // ends the escape, which would otherwise take in following hex digits.
    LabelRefreshContext no_exe{[] { return orrisong::Result<std::string>(orrisong::fail("/x\xff is not valid Unicode")); },
                               desktop.target};
    std::thread(label_refresh_job(Language::Fr, no_exe)).join();
    auto warnings = log.find("file-manager labels not rewritten", kLogTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("err"), "/x\xff is not valid Unicode");

    // The icon's folder became a file: the rewrite fails half-way and says so.
    fs::remove_all(desktop.icon().parent_path());
    test_support::write_text(desktop.icon().parent_path().string(), "");
    // Drops the first warning, so that the count of one below belongs to the second refresh.
    log.clear();
    // The executable matches the installed entry this time, so the refresh gets as far as writing
    // and fails there.
    std::thread(label_refresh_job(Language::Fr, desktop.refresh_as("/usr/bin/orrisong-skiffdeck"))).join();
    warnings = log.find("file-manager labels not rewritten", kLogTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].field("err").starts_with("cannot create ")) << warnings[0].field("err");
}

TEST(LabelRefresh, TheLastLanguageChosenIsTheOneWritten) {
    const std::string exe = "/usr/bin/orrisong-skiffdeck";
    Desktop desktop;
    ASSERT_TRUE(register_shell_integration(exe, TEXTS[Language::En], desktop.target));
    auto play_label = [&] {
        return sys::unescape_value(sys::parse_desktop_entry(read_text(desktop.entry()), "Desktop Action play")->at("Name"));
    };

    // An overtaken refresh that gets its turn last writes nothing.
    const uint64_t first = take_label_refresh_ticket();
    const uint64_t second = take_label_refresh_ticket();
    refresh_shell_labels(Language::Ja, second, desktop.refresh_as(exe));
    refresh_shell_labels(Language::Fr, first, desktop.refresh_as(exe));
    EXPECT_EQ(play_label(), TEXTS[Language::Ja].verb_play);

    // Two quick changes on threads of their own, whichever runs first.
    for (int round = 0; round < 10; ++round) {
        // The jobs are made one after the other on this thread, so b is the later choice however
        // the threads are scheduled. This holds only if label_refresh_job takes its ticket when it
        // is called, not when the thread runs it.
        std::thread a(label_refresh_job(Language::Ko, desktop.refresh_as(exe)));
        std::thread b(label_refresh_job(round % 2 ? Language::It : Language::Es, desktop.refresh_as(exe)));
        a.join();
        b.join();
        // The winner alternates, Spanish in round 0 and Italian in round 1, so a label left from
        // the round before cannot pass for this one.
        EXPECT_EQ(play_label(), TEXTS[round % 2 ? Language::It : Language::Es].verb_play) << round;
    }
}

}  // namespace
}  // namespace skiffdeck::integration
