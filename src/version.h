// The program's own version: printed by --version, shown in the settings view and compared by the
// update check with the releases it finds.
#pragma once

#include <string_view>

namespace skiffdeck {

inline constexpr std::string_view kProgramVersion = "1.6.0";

}  // namespace skiffdeck
