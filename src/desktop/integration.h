// Per-user file-manager registration: --register installs, for the current user only, a desktop
// entry ("Open with" and the default-application choice for the player's file types, not for
// folders, with the two verbs as its actions), the program icon, and a service menu that puts the
// two verbs into the file manager's context menu of those files and of folders; --unregister
// removes exactly these files. A change of interface language
// rewrites them in the new language when the installed entry starts this very executable.
//
//   $XDG_DATA_HOME/applications/app.orrisong.skiffdeck.desktop
//   $XDG_DATA_HOME/icons/hicolor/128x128/apps/app.orrisong.skiffdeck.png
//   $XDG_DATA_HOME/kio/servicemenus/app.orrisong.skiffdeck.desktop   (executable, as the file manager
//                                                                    requires of service menus)
//
// Each file is written to a temporary name beside it and renamed over it; afterwards the desktop's
// MIME cache of the applications folder is rebuilt (update-desktop-database; its outcome does not
// matter). No partial registration is rolled back.
//
// Threads: register and unregister run on the main thread during start-up; each language change runs
// refresh_shell_labels on an unnamed thread of its own. Refreshes take turns, and one that a later
// language change has overtaken writes nothing, so the last language chosen is the one installed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sys/environment.h"
#include "texts/language.h"
#include "texts/texts.h"

namespace skiffdeck::integration {

// Target of the label refresh's events.
inline constexpr std::string_view kLogTarget = "orrisong_skiffdeck::app";

// One file extension the player registers for, with the MIME types the desktop gives such files.
struct ShellExtension {
    std::string_view extension;
    std::span<const std::string_view> mime_types;
};

// The 17 extensions, always in this order: the first 15 are audio files, the last two playlists. The
// open-files dialog offers the same list.
inline constexpr size_t kShellExtensionCount = 17;
inline constexpr size_t kAudioExtensionCount = 15;
extern const std::array<ShellExtension, kShellExtensionCount> kShellExtensions;

// The MimeType list of the service menu: every type of kShellExtensions once, in order, then
// "inode/directory" for folders. The application entry lists the same types without the folder type.
std::vector<std::string_view> shell_mime_types();

// One file of the registration, relative to the data folder.
struct ShellFile {
    std::filesystem::path relative_path;
    std::string content;
    bool executable = false;
};

// The relative paths of the files, in the order they are written.
std::array<std::filesystem::path, 3> shell_file_paths();

// The files that register `exe` with the labels of `texts`. Error: an executable path that holds a
// line break ("the executable path ... cannot be written into a desktop entry").
orrisong::Result<std::vector<ShellFile>> shell_integration_files(std::string_view exe, const Texts& texts);

// The line --register prints: the two verb labels, the number of extensions and the executable.
std::string registration_summary(const Texts& texts, std::string_view exe);

// Where the registration goes and how the desktop learns of it.
struct ShellTarget {
    // $XDG_DATA_HOME (else ~/.local/share); none when neither names a folder.
    std::optional<std::filesystem::path> data_home;
    // Called with the applications folder after a successful change, when that folder exists.
    std::function<void(const std::filesystem::path& applications)> notify;
};

// The current user's target: the data folder from the environment and update-desktop-database.
ShellTarget default_shell_target(const sys::EnvLookup& env = sys::process_environment());

// --register: writes the files for `exe` with the labels of `texts`, then notifies the desktop.
// Returns the summary line, or the first error (nothing is notified then): no data folder, a folder
// that cannot be created, a file that cannot be written.
orrisong::Result<std::string> register_shell_integration(std::string_view exe, const Texts& texts,
                                                         const ShellTarget& target = default_shell_target());

// --unregister: removes the files (a missing one is fine), then notifies the desktop. Error: no data
// folder, or the first file that exists but cannot be removed (the others are still tried).
orrisong::Status unregister_shell_integration(const ShellTarget& target = default_shell_target());

// What a label refresh needs; tests replace the executable's path and the target.
struct LabelRefreshContext {
    std::function<orrisong::Result<std::string>()> exe_path;  // plain_exe_path when empty
    ShellTarget target = default_shell_target();
};

// The executable that the installed desktop entry starts: the first word of its Exec line. None when
// the entry is missing, unreadable or has no usable Exec line.
std::optional<std::string> registered_executable(const ShellTarget& target);

// Body of the label-refresh thread. Waits for any refresh before it; writes nothing when a later
// language change has started (`ticket` is no longer the latest), when the player is not registered
// or when the entry starts another executable (compared byte for byte). Otherwise registers again
// with the texts of `language` and logs INFO "file-manager labels rewritten" (field `lang`); a failure
// logs WARN "file-manager labels not rewritten" (field `err`).
void refresh_shell_labels(Language language, uint64_t ticket, const LabelRefreshContext& context);

// The ticket of a new refresh; every later ticket overtakes it.
uint64_t take_label_refresh_ticket();

// A language change's refresh, for a thread of its own (the caller starts it unnamed and does not
// wait): takes the ticket now, on the caller's thread, so that tickets follow the order of the
// changes, and runs refresh_shell_labels when called.
std::function<void()> label_refresh_job(Language language, LabelRefreshContext context = {});

}  // namespace skiffdeck::integration
