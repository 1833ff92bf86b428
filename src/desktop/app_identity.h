// The player's names toward the desktop: the product name (also the player window's title) and the
// application id, which names the window's class, the desktop entry and the icon alike.
#pragma once

#include <string_view>

namespace skiffdeck {

inline constexpr std::string_view kPlayerTitle = "Orrisong Skiffdeck";
inline constexpr std::string_view kApplicationId = "app.orrisong.skiffdeck";

}  // namespace skiffdeck
