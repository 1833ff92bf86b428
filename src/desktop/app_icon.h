// The program icon: a 128 x 128 RGBA PNG (src/desktop/resources/app-icon.png, made by
// scripts/make-app-icon.py) compiled into the executable. The window shows it decoded; the
// file-manager registration installs the PNG as the desktop entry's icon.
#pragma once

#include <cstdint>
#include <span>

namespace skiffdeck {

// The PNG file's bytes.
std::span<const uint8_t> app_icon_png();

}  // namespace skiffdeck
