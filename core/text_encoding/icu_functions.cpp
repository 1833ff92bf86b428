#include "text_encoding/icu_functions.h"

#include <dlfcn.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/log.h"

// ICU renames every function after its major version (u_charType is u_charType_72): the names to
// look up are the macros' expansions, and the library is the one of the same version.
#define ORRISONG_ICU_TEXT(x) ORRISONG_ICU_TEXT_(x)
#define ORRISONG_ICU_TEXT_(x) #x

namespace orrisong::text_encoding {
namespace {

constexpr std::string_view kTarget = "orrisong_core::text_encoding";
constexpr const char* kIcuLibrary = "libicuuc.so." ORRISONG_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

std::optional<IcuFunctions> open_icu(std::string& why) {
    void* library = dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : kIcuLibrary;
        return std::nullopt;
    }
    IcuFunctions f;
    bool complete = true;
    auto take = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (function == nullptr) {
            complete = false;
            why = std::string(kIcuLibrary) + ": no " + name;
        }
    };
    take(f.is_alphabetic, ORRISONG_ICU_TEXT(u_isUAlphabetic));
    take(f.char_type, ORRISONG_ICU_TEXT(u_charType));
    take(f.str_to_lower, ORRISONG_ICU_TEXT(u_strToLower));
    if (!complete) return std::nullopt;
    return f;
}

}  // namespace

const IcuFunctions* icu_functions() {
    static const std::optional<IcuFunctions> functions = [] {
        std::string why;
        auto opened = open_icu(why);
        if (!opened) log::warn(kTarget, "text properties unavailable; ASCII only", {{"error", why}});
        return opened;
    }();
    return functions ? &*functions : nullptr;
}

}  // namespace orrisong::text_encoding
