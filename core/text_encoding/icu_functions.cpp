#include "text_encoding/icu_functions.h"

#include <string_view>

#include "common/log.h"
#include "common/shared_library.h"

// ICU renames every function after its major version (u_charType is u_charType_72): the names to
// look up are the macros' expansions, and the library is the one of the same version.
#define ORRISONG_ICU_TEXT(x) ORRISONG_ICU_TEXT_(x)
#define ORRISONG_ICU_TEXT_(x) #x

namespace orrisong::text_encoding {
namespace {

constexpr std::string_view kTarget = "orrisong_core::text_encoding";
constexpr const char* kIcuLibrary = "libicuuc.so." ORRISONG_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

Result<IcuFunctions> resolve_icu(const SharedLibrary& library) {
    IcuFunctions f;
    TRY_VOID(library.resolve(f.is_alphabetic, ORRISONG_ICU_TEXT(u_isUAlphabetic)));
    TRY_VOID(library.resolve(f.char_type, ORRISONG_ICU_TEXT(u_charType)));
    TRY_VOID(library.resolve(f.str_to_lower, ORRISONG_ICU_TEXT(u_strToLower)));
    return f;
}

}  // namespace

const IcuFunctions* icu_functions() {
    // Kept after the first call: the callers ask once per character.
    static const IcuFunctions* const functions = []() -> const IcuFunctions* {
        auto loaded = load_once<IcuFunctions>(kIcuLibrary, resolve_icu);
        if (loaded) return *loaded;
        log::warn(kTarget, "text properties unavailable; ASCII only", {{"error", loaded.error().text()}});
        return nullptr;
    }();
    return functions;
}

}  // namespace orrisong::text_encoding
