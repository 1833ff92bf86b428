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

}  // namespace skiffdeck::sys
