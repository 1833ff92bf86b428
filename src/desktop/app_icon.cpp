// The program icon (src/desktop/resources/app-icon.png, made by scripts/make-app-icon.py) as constant
// data of the executable.
#include "desktop/app_icon.h"

#define SKIFFDECK_STRINGIFY_INNER(x) #x
#define SKIFFDECK_STRINGIFY(x) SKIFFDECK_STRINGIFY_INNER(x)

asm(".section .rodata\n"
    ".global skiffdeck_app_icon_png\n"
    "skiffdeck_app_icon_png:\n"
    ".incbin \"" SKIFFDECK_STRINGIFY(SKIFFDECK_APP_ICON) "\"\n"
    ".global skiffdeck_app_icon_png_end\n"
    "skiffdeck_app_icon_png_end:\n"
    ".previous\n");

extern "C" const unsigned char skiffdeck_app_icon_png[];
extern "C" const unsigned char skiffdeck_app_icon_png_end[];

namespace skiffdeck {

std::span<const uint8_t> app_icon_png() {
    return {skiffdeck_app_icon_png, static_cast<size_t>(skiffdeck_app_icon_png_end - skiffdeck_app_icon_png)};
}

}  // namespace skiffdeck
