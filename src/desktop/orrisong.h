// The main application, Orrisong: finding an installed copy that takes a hand-off, and handing the
// queue over to it ("Continue in Orrisong").
//
// Lookup, in this order (the first place that yields a copy decides):
//   1. SKIFFDECK_ORRISONG naming an existing file: taken as it is, without a version check;
//   2. desktop entries in $XDG_DATA_HOME/applications, then in each $XDG_DATA_DIRS/*/applications
//      (files in name order) whose unlocalised Name is "Orrisong": the folder is the entry's Path,
//      else the folder of its Exec's program (a bare name is looked up in $PATH, as the desktop
//      does), and must be absolute and hold the executable "orrisong"; the version is the entry's
//      X-Orrisong-Version;
//   3. the usual install folders $XDG_DATA_HOME/Orrisong and /opt/Orrisong holding "orrisong".
// A copy from 2 or 3 takes a hand-off only from version 2.0.0-beta.1 on; an executable carries no
// version of its own here, so a copy without a versioned entry takes none.
//
// Threads: the lookup runs once per run on the thread "skiffdeck-find-orrisong" (started by the App,
// which keeps the result in its set-once cell). The hand-off runs on the GUI thread.
// Log target: orrisong_skiffdeck::orrisong.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "handoff/handoff_file.h"
#include "sys/environment.h"

namespace skiffdeck::main_app {

using orrisong::handoff::HandoffState;

inline constexpr std::string_view kLogTarget = "orrisong_skiffdeck::orrisong";
inline constexpr std::string_view kPathVariable = "SKIFFDECK_ORRISONG";
inline constexpr std::string_view kDisplayName = "Orrisong";
inline constexpr std::string_view kExecutableName = "orrisong";
inline constexpr std::string_view kFolderName = "Orrisong";
inline constexpr std::string_view kVersionKey = "X-Orrisong-Version";
inline constexpr std::string_view kMinimumVersion = "2.0.0-beta.1";

// One pre-release identifier: a number, or a text in ASCII lower case.
using VersionIdent = std::variant<uint64_t, std::string>;

// A version as the main application writes it ("2.1.0", "v2.0.0-beta.2", "2.0.0-rc1+build.5").
struct AppVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<VersionIdent> pre_release;

    bool operator==(const AppVersion&) const = default;
};

// Order: major, minor, patch; then a release above any of its pre-releases; then identifier by
// identifier (a number below a text, numbers by value, texts byte by byte, a prefix below the
// longer), and a longer list above its prefix.
std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);

// A piece of decimal digits that fits in 64 bits is a number; anything else its lower-cased text.
VersionIdent version_ident(std::string_view piece);

// The version in a text: trimmed, one leading "v" dropped, build information after "+" ignored, the
// leading run of digits and dots as major.minor.patch (missing parts 0, further parts ignored), the
// rest as pre-release identifiers split at "." and "-" ("beta1" gives "beta" and 1). None without a
// leading number or with a number beyond 64 bits.
std::optional<AppVersion> parse_app_version(std::string_view text);

// Whether a copy of that version takes a hand-off: it has a version, and it is at least 2.0.0-beta.1.
bool takes_handoff(const std::optional<std::string>& version);

// What the lookup found before the decision.
struct MainAppInfo {
    std::filesystem::path exe;
    std::optional<std::string> version;
    bool takes_handoff = false;
};

// Where the lookup searches; tests point every place at temporary folders.
struct LookupPlaces {
    sys::EnvLookup env;                               // for SKIFFDECK_ORRISONG and PATH
    std::vector<std::filesystem::path> entry_folders; // applications folders, most important first
    std::vector<std::filesystem::path> usual_folders; // install folders, in order
};

// The places of the current user: the environment, $XDG_DATA_HOME/applications and
// $XDG_DATA_DIRS/*/applications, $XDG_DATA_HOME/Orrisong and /opt/Orrisong.
LookupPlaces default_lookup_places(const sys::EnvLookup& env = sys::process_environment());

// The lookup: the executable of a main application that takes a hand-off, or nothing. Logs DEBUG
// "Orrisong from SKIFFDECK_ORRISONG" (field `exe`) for the environment's path, or DEBUG
// "Orrisong lookup" (fields `exe`, `version`, `takes_handoff`) for a copy found elsewhere. The App
// runs it once per run on the thread "skiffdeck-find-orrisong" and keeps the result in its
// MainAppCell.
std::optional<std::filesystem::path> find_main_app(const LookupPlaces& places = default_lookup_places());

// Writes the hand-off file into `folder` and starts `exe` with "--handoff" and the file's path, its
// standard streams on /dev/null and no other descriptor of the player. The child is not waited for
// (it is reaped when it ends). Errors: the file's (nothing is started), or the start's (the file is
// removed again).
orrisong::Status hand_off_to_main_app(const std::filesystem::path& exe, const HandoffState& state,
                                      const std::filesystem::path& folder);
// The same into the temporary folder of sys/folders.h.
orrisong::Status hand_off_to_main_app(const std::filesystem::path& exe, const HandoffState& state);

}  // namespace skiffdeck::main_app
