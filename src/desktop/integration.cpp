/*
 * Registers the player with the desktop for the current user by writing three files under the data
 * folder: a desktop entry, its icon and a file-manager service menu. The contents are built in
 * memory from the executable path and the translated texts, then installed one by one, after which
 * the desktop is notified. Removal walks the same three paths. The installed entry also serves as
 * the record of which executable is registered, and a language change reads it before rewriting
 * the labels. Label refreshes run one at a time, and numbered tickets let outdated ones drop out.
 */
#include "desktop/integration.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "common/files.h"
#include "common/log.h"
#include "desktop/app_icon.h"
#include "desktop/app_identity.h"
#include "sys/desktop_entry.h"
#include "sys/executable.h"
#include "sys/folders.h"
#include "sys/process/spawn.h"

namespace skiffdeck::integration {
namespace {

namespace fs = std::filesystem;
using orrisong::Result;
using orrisong::Status;

// The MIME types shared-mime-info gives each extension (canonical names, no aliases).
constexpr std::string_view kMp3Types[] = {"audio/mpeg"};
constexpr std::string_view kFlacTypes[] = {"audio/flac"};
constexpr std::string_view kWavTypes[] = {"audio/x-wav"};
constexpr std::string_view kAiffTypes[] = {"audio/x-aiff"};
// An Ogg file may be typed by its container or by the codec inside, so all of these are claimed.
constexpr std::string_view kOggTypes[] = {"audio/ogg", "audio/x-vorbis+ogg", "audio/x-flac+ogg", "audio/x-opus+ogg"};
constexpr std::string_view kOpusTypes[] = {"audio/x-opus+ogg"};
constexpr std::string_view kM4aTypes[] = {"audio/mp4"};
constexpr std::string_view kMp4Types[] = {"video/mp4", "audio/mp4"};
constexpr std::string_view kAacTypes[] = {"audio/aac"};
constexpr std::string_view kWavPackTypes[] = {"audio/x-wavpack"};
constexpr std::string_view kApeTypes[] = {"audio/x-ape"};
constexpr std::string_view kDsfTypes[] = {"audio/x-dsf"};
constexpr std::string_view kDffTypes[] = {"audio/x-dff"};
constexpr std::string_view kPlaylistTypes[] = {"audio/x-mpegurl", "application/vnd.apple.mpegurl"};

constexpr std::string_view kFolderType = "inode/directory";

constexpr std::string_view kPlayAction = "play";
constexpr std::string_view kEnqueueAction = "enqueue";

// The size limit handed to the read of an installed entry in registered_executable().
constexpr size_t kMaxEntryBytes = 1024 * 1024;

// Each file goes to its own temporary name, so that two writers never share one.
std::atomic<uint32_t> temp_counter{0};

// Label refreshes: the latest ticket handed out, and the turn they take.
std::atomic<uint64_t> latest_refresh_ticket{0};
// Held for a whole refresh, so that two languages' files are not written in a mix.
std::mutex refresh_turn;

// These paths are relative to the data folder. The desktop entry and icon are both named by the
// application id, which is how the Icon key finds the image without a path.
fs::path entry_path() { return fs::path("applications") / (std::string(kApplicationId) + ".desktop"); }
fs::path icon_path() { return fs::path("icons/hicolor/128x128/apps") / (std::string(kApplicationId) + ".png"); }
fs::path service_menu_path() { return fs::path("kio/servicemenus") / (std::string(kApplicationId) + ".desktop"); }

// The MimeType value: every type of shell_mime_types, the folder type only when `with_folders`.
std::string mime_type_list(bool with_folders) {
    // Each type ends with a semicolon, the last one included, as the desktop entry format writes
    // lists: "audio/mpeg;audio/flac;".
    std::string list;
    for (const auto type : shell_mime_types()) {
        if (type == kFolderType && !with_folders) continue;
        list += type;
        list += ';';
    }
    return list;
}

struct ExecLines {
    std::string play;     // the Exec value of the entry and of the play verb
    std::string enqueue;  // the Exec value of the enqueue verb
};

// Two layers, in this order: the path is quoted as one word of a command line, then the whole line
// is escaped as a desktop entry value. registered_executable() undoes them in reverse. The "--"
// ends the options, so a file name that starts with a dash stays a file name, and the desktop
// replaces %F with the selected files.
Result<ExecLines> exec_lines(std::string_view exe) {
    TRY(const std::string quoted, sys::quote_exec_argument(exe, fmt::format("the executable path {}", exe)));
    return ExecLines{
        sys::escape_value(quoted + " -- %F"),
        sys::escape_value(quoted + " --enqueue -- %F"),
    };
}

// Writes one group per verb, shared by the desktop entry and the service menu. The group names
// must match the ids in the caller's Actions key, or the desktop has no command for the verb. Each
// group opens with a blank line, so the text can be appended straight to the main group.
std::string action_groups(const Texts& texts, const ExecLines& exec, bool with_icon) {
    std::string text;
    auto group = [&](std::string_view action, std::string_view label, const std::string& command) {
        text += fmt::format("\n[Desktop Action {}]\nName={}\n", action, sys::escape_value(label));
        if (with_icon) text += fmt::format("Icon={}\n", kApplicationId);
        // Goes in as it is: exec_lines() has already escaped it, and a second pass would double
        // the backslashes.
        text += fmt::format("Exec={}\n", command);
    };
    group(kPlayAction, texts.verb_play, exec.play);
    group(kEnqueueAction, texts.verb_enqueue, exec.enqueue);
    return text;
}

std::string application_entry(const Texts& texts, const ExecLines& exec) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.4\n";
    text += fmt::format("Name={}\n", kPlayerTitle);
    text += fmt::format("Comment={}\n", sys::escape_value(texts.app_description));
    text += fmt::format("Icon={}\n", kApplicationId);
    text += fmt::format("Exec={}\n", exec.play);
    text += "Terminal=false\n";
    text += "Categories=AudioVideo;Audio;Player;\n";
    // Folders stay out of the application entry: where the user has set no default for folders,
    // the desktop opens them with the first application of the user's own entries that names the
    // folder type, so every folder opened from anywhere would start the player. The service menu
    // carries the verbs on folders.
    text += fmt::format("MimeType={}\n", mime_type_list(false));
    // Lets the desktop match a running window to this entry; it has to equal the class the window
    // sets.
    text += fmt::format("StartupWMClass={}\n", kApplicationId);
    text += fmt::format("Actions={};{};\n", kPlayAction, kEnqueueAction);
    return text + action_groups(texts, exec, false);
}

// The counterpart for KDE's file manager: it has the same two verbs but also names the folder
// type, and its verbs carry the icon.
std::string service_menu(const Texts& texts, const ExecLines& exec) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Service\n";
    text += fmt::format("Name={}\n", kPlayerTitle);
    text += "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    text += fmt::format("MimeType={}\n", mime_type_list(true));
    text += fmt::format("Actions={};{};\n", kPlayAction, kEnqueueAction);
    return text + action_groups(texts, exec, true);
}

// Registering and unregistering both stop here when no data folder is known, before any file is
// touched.
Result<fs::path> require_data_home(const ShellTarget& target) {
    if (!target.data_home) {
        return orrisong::fail("no folder for desktop entries: neither XDG_DATA_HOME nor HOME names an absolute folder");
    }
    return *target.data_home;
}

// Creates missing parent folders, then hands the content to replace_file() with a temporary path
// beside the target, and so on the same filesystem.
Status install_file(const fs::path& data_home, const ShellFile& file) {
    const fs::path path = data_home / file.relative_path;
    const fs::path folder = path.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return orrisong::fail(fmt::format("cannot create {}: {}", folder.string(), orrisong::os_error_text(error.value())));
    }
    // The process id separates running players and the counter separates writes within one, giving
    // names such as ".app.orrisong.skiffdeck.desktop.4711-0.tmp". Relaxed ordering is enough,
    // because only the number's uniqueness matters.
    const fs::path temp = folder / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(),
                                               temp_counter.fetch_add(1, std::memory_order_relaxed));
    return orrisong::replace_file(path, temp, file.content, nullptr, file.executable ? 0777u : 0666u);
}

void notify_desktop(const fs::path& data_home, const ShellTarget& target) {
    const fs::path applications = data_home / "applications";
    std::error_code error;
    // Skipped when the target has no callback or the applications folder doesn't exist. The
    // error_code overload makes a failed check count as "no folder" instead of throwing.
    if (target.notify && fs::is_directory(applications, error)) target.notify(applications);
}

void run_update_desktop_database(const fs::path& applications) {
    sys::SpawnOptions options;
    options.null_stdout = true;
    options.null_stderr = true;
    options.search_path = true;
    // The cache only speeds up the desktop's lookups; a missing or failing tool changes nothing here.
    if (auto pid = sys::spawn_process("update-desktop-database", {applications.string()}, options)) {
        (void)sys::wait_for_exit(*pid);
    }
}

}  // namespace

// The order here sets the order of types in both MimeType lists. Extensions that name the same
// format share one type list.
const std::array<ShellExtension, kShellExtensionCount> kShellExtensions = {{
    {"mp3", kMp3Types},
    {"flac", kFlacTypes},
    {"wav", kWavTypes},
    {"aiff", kAiffTypes},
    {"aif", kAiffTypes},
    {"ogg", kOggTypes},
    {"oga", kOggTypes},
    {"opus", kOpusTypes},
    {"m4a", kM4aTypes},
    {"mp4", kMp4Types},
    {"aac", kAacTypes},
    {"wv", kWavPackTypes},
    {"ape", kApeTypes},
    {"dsf", kDsfTypes},
    {"dff", kDffTypes},
    {"m3u", kPlaylistTypes},
    {"m3u8", kPlaylistTypes},
}};

// Keeps the first occurrence of each type: "aif" adds nothing after "aiff", "opus" nothing after
// "ogg", and "mp4" adds only video/mp4 after "m4a". The folder type comes last and belongs to no
// extension.
std::vector<std::string_view> shell_mime_types() {
    std::vector<std::string_view> types;
    for (const auto& extension : kShellExtensions) {
        for (const auto type : extension.mime_types) {
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
        }
    }
    types.push_back(kFolderType);
    return types;
}

// Unregistering deletes exactly these paths, so a file added to shell_integration_files() must be
// added here too, or it stays behind.
std::array<fs::path, 3> shell_file_paths() { return {entry_path(), icon_path(), service_menu_path()}; }

Result<std::vector<ShellFile>> shell_integration_files(std::string_view exe, const Texts& texts) {
    // Comes first because it can fail: a path that can't be quoted ends the call before any
    // content is built.
    TRY(const ExecLines exec, exec_lines(exe));
    std::vector<ShellFile> files;
    files.push_back({entry_path(), application_entry(texts, exec), false});
    const auto icon = app_icon_png();
    files.push_back({icon_path(), std::string(icon.begin(), icon.end()), false});
    // The one file marked executable: KDE expects that of service menus in a user's own folder.
    files.push_back({service_menu_path(), service_menu(texts, exec), true});
    return files;
}

std::string registration_summary(const Texts& texts, std::string_view exe) {
    return fmt::format(
        "registered for the current user: \"{}\" and \"{}\" on {} audio and playlist extensions and on folders, "
        "in a desktop entry (offered to open them and as their default application) with its icon and a "
        "file-manager service menu ({}).",
        texts.verb_play, texts.verb_enqueue, kShellExtensionCount, exe);
}

ShellTarget default_shell_target(const sys::EnvLookup& env) {
    return ShellTarget{sys::local_app_data_dir(env), run_update_desktop_database};
}

// Everything that can fail without the disk is done before the first write. The first failed write
// ends the call, with earlier files left in place and the desktop not notified. A repeated call
// replaces the same three files, which is how the labels are refreshed.
Result<std::string> register_shell_integration(std::string_view exe, const Texts& texts, const ShellTarget& target) {
    TRY(const fs::path data_home, require_data_home(target));
    TRY(const std::vector<ShellFile> files, shell_integration_files(exe, texts));
    for (const auto& file : files) TRY_VOID(install_file(data_home, file));
    notify_desktop(data_home, target);
    return registration_summary(texts, exe);
}

Status unregister_shell_integration(const ShellTarget& target) {
    TRY(const fs::path data_home, require_data_home(target));
    Status outcome;
    for (const auto& relative : shell_file_paths()) {
        const fs::path path = data_home / relative;
        std::error_code error;
        fs::remove(path, error);
        // Goes on to the other files after a failure but reports only the first one. A file that
        // is already gone counts as removed, so unregistering twice succeeds.
        if (error && error != std::errc::no_such_file_or_directory && outcome) {
            outcome = orrisong::fail(fmt::format("cannot remove {}: {}", path.string(), orrisong::os_error_text(error.value())));
        }
    }
    if (!outcome) return outcome;
    notify_desktop(data_home, target);
    return {};
}

// Returns the program path from the installed entry's Exec line. A missing data folder, an
// unreadable or unparsable entry, and an absent or empty Exec all give the same answer: nothing
// registered.
std::optional<std::string> registered_executable(const ShellTarget& target) {
    if (!target.data_home) return std::nullopt;
    auto text = orrisong::read_regular_file(*target.data_home / entry_path(), kMaxEntryBytes);
    if (!text) return std::nullopt;
    const auto keys = sys::parse_desktop_entry(*text);
    if (!keys) return std::nullopt;
    const auto exec = keys->find("Exec");
    if (exec == keys->end()) return std::nullopt;
    // For a line such as "/opt/player" -- %F, unescaping and splitting give three words, and the
    // first is the path without its quotes.
    auto words = sys::split_exec_line(sys::unescape_value(exec->second));
    if (!words || words->empty()) return std::nullopt;
    return std::move(words->front());
}

// Rewrites all three files in the new language, but only for a registration that already exists.
// Failures are logged and not returned, as a label refresh has no caller waiting for a result.
void refresh_shell_labels(Language language, uint64_t ticket, const LabelRefreshContext& context) {
    std::lock_guard turn(refresh_turn);
    // A later language change has its own refresh, which writes its language after this one.
    if (ticket != latest_refresh_ticket.load()) return;

    auto exe = context.exe_path ? context.exe_path() : sys::plain_exe_path();
    if (!exe) {
        orrisong::log::warn(kLogTarget, "file-manager labels not rewritten", {{"err", exe.error().text()}});
        return;
    }
    const auto registered = registered_executable(context.target);
    // A user who never registered stays unregistered, and an entry that points to another copy of
    // the player is left alone.
    if (!registered || *registered != *exe) return;

    auto summary = register_shell_integration(*exe, TEXTS[language], context.target);
    if (!summary) {
        orrisong::log::warn(kLogTarget, "file-manager labels not rewritten", {{"err", summary.error().text()}});
        return;
    }
    orrisong::log::info(kLogTarget, "file-manager labels rewritten", {{"lang", code(language)}});
}

// fetch_add returns the old value, so adding 1 gives the number now stored as the latest. The
// first ticket is 1.
uint64_t take_label_refresh_ticket() { return latest_refresh_ticket.fetch_add(1) + 1; }

std::function<void()> label_refresh_job(Language language, LabelRefreshContext context) {
    // The ticket is taken when the job is made, not when it runs. If jobs 1 and 2 exist before
    // either starts, job 1 finds 2 as the latest and returns, whichever thread gets the lock
    // first.
    return [language, ticket = take_label_refresh_ticket(), context = std::move(context)] {
        refresh_shell_labels(language, ticket, context);
    };
}

}  // namespace skiffdeck::integration
