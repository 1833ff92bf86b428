// Known folders of the user. The Linux bindings follow the XDG base directory rules: a variable
// counts only when it holds an absolute path; otherwise the folder under $HOME is used.
#pragma once

#include <filesystem>
#include <optional>

#include "sys/environment.h"

namespace skiffdeck::sys {

// The roaming application-data folder, where per-user settings live: $XDG_CONFIG_HOME, else
// $HOME/.config; none when neither gives an absolute path.
std::optional<std::filesystem::path> roaming_app_data_dir(const EnvLookup& env = process_environment());

// The local, non-roaming folder for data that can be fetched again (downloaded update packages):
// $XDG_CACHE_HOME, else $HOME/.cache; none when neither gives an absolute path.
std::optional<std::filesystem::path> local_cache_dir(const EnvLookup& env = process_environment());

}  // namespace skiffdeck::sys
