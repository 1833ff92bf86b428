// The program's version, as the command line, the start-up log, the settings view and the update
// check give it, and the log target of main.
#pragma once

#include <string_view>

namespace skiffdeck {

inline constexpr std::string_view kProgramVersion = "1.6.0";
inline constexpr std::string_view kMainTarget = "orrisong_skiffdeck";

}  // namespace skiffdeck
