// Known folders of the user. The Linux bindings follow the XDG base directory rules: a variable
// counts only when it holds an absolute path; otherwise the folder under $HOME is used.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "sys/environment.h"

namespace skiffdeck::sys {

// The roaming application-data folder, where per-user settings live: $XDG_CONFIG_HOME, else
// $HOME/.config; none when neither gives an absolute path.
std::optional<std::filesystem::path> roaming_app_data_dir(const EnvLookup& env = process_environment());

// The local, non-roaming folder for data that can be fetched again (downloaded update packages):
// $XDG_CACHE_HOME, else $HOME/.cache; none when neither gives an absolute path.
std::optional<std::filesystem::path> local_cache_dir(const EnvLookup& env = process_environment());
// The local application-data folder, where per-user desktop entries, icons and installed programs
// live: $XDG_DATA_HOME, else $HOME/.local/share; none when neither gives an absolute path.
std::optional<std::filesystem::path> local_app_data_dir(const EnvLookup& env = process_environment());

// The system's data folders, most important first: the absolute entries of $XDG_DATA_DIRS (a
// colon-separated list), else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> system_data_dirs(const EnvLookup& env = process_environment());

// The user's private runtime folder: $XDG_RUNTIME_DIR when it holds an absolute path naming a folder
// that belongs to this process's user, that nobody else may enter (no permission for group or
// others, as the XDG rules require of it) and that its user may write to (mode 0700, not on a
// read-only mount); none otherwise. Reads the folder's metadata.
std::optional<std::filesystem::path> private_runtime_dir(const EnvLookup& env = process_environment());

// The folder for the player's short-lived private files (the hand-off file, the restart state):
// the private runtime folder above, else $TMPDIR, else /tmp (also where $XDG_RUNTIME_DIR names a
// folder that is missing, as the socket does). Files there are created exclusively with mode 0600,
// since the fallbacks are shared with other users.
std::filesystem::path temporary_dir(const EnvLookup& env = process_environment());

}  // namespace skiffdeck::sys
