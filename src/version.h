// The player's version, as the command line, the start-up log and the update check give it.
#pragma once

#include <string_view>

namespace skiffdeck {

inline constexpr std::string_view kVersion = "1.6.0";

}  // namespace skiffdeck
