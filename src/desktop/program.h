// The program's version, as the command line, the start-up log, the settings view and the update
// check give it, its name and source repository as the about view shows them, and the log target of
// main.
#pragma once

#include <string_view>

namespace skiffdeck {

inline constexpr std::string_view kProgramVersion = "1.6.0";
inline constexpr std::string_view kProductName = "Orrisong Skiffdeck";
// The project's public source repository page; release pages are below it.
inline constexpr std::string_view kSourceRepository = "https://github.com/orrisong/orrisong-skiffdeck";
inline constexpr std::string_view kMainTarget = "orrisong_skiffdeck";

}  // namespace skiffdeck
