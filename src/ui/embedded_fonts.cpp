#include "ui/embedded_fonts.h"

// The build passes the font files' paths; the assembler copies their bytes into read-only data, so
// the program carries them without a generated source file or a copy at start-up.
#ifndef SKIFFDECK_INTER_REGULAR_FILE
#error "SKIFFDECK_INTER_REGULAR_FILE must name Inter Regular"
#endif
#ifndef SKIFFDECK_INTER_SEMIBOLD_FILE
#error "SKIFFDECK_INTER_SEMIBOLD_FILE must name Inter SemiBold"
#endif

#define SKIFFDECK_EMBED(symbol, file)                  \
    __asm__(".pushsection .rodata\n"                   \
            ".balign 16\n"                             \
            ".globl " #symbol "_begin\n" #symbol       \
            "_begin:\n"                                \
            ".incbin \"" file "\"\n"                   \
            ".globl " #symbol "_end\n" #symbol         \
            "_end:\n"                                  \
            ".popsection\n")

SKIFFDECK_EMBED(skiffdeck_inter_regular, SKIFFDECK_INTER_REGULAR_FILE);
SKIFFDECK_EMBED(skiffdeck_inter_semibold, SKIFFDECK_INTER_SEMIBOLD_FILE);

extern "C" {
extern const uint8_t skiffdeck_inter_regular_begin[];
extern const uint8_t skiffdeck_inter_regular_end[];
extern const uint8_t skiffdeck_inter_semibold_begin[];
extern const uint8_t skiffdeck_inter_semibold_end[];
}

namespace skiffdeck::ui {

std::span<const uint8_t> embedded_inter_regular() {
    return {skiffdeck_inter_regular_begin, skiffdeck_inter_regular_end};
}

std::span<const uint8_t> embedded_inter_semibold() {
    return {skiffdeck_inter_semibold_begin, skiffdeck_inter_semibold_end};
}

}  // namespace skiffdeck::ui
