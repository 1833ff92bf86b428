// The three ICU functions the engine uses (character properties and full case mapping), taken from
// libicuuc when first needed rather than linked: ICU is among the largest libraries the dynamic
// loader would otherwise map and relocate before main on every start, and the engine only needs it
// when it builds artist keys from tags, never on the way to a track's first sound.
//
// Thread: any; the library is opened once, by the first caller, and never closed.
// Errors: when ICU cannot be opened or lacks a function, icu_functions() returns nullptr and logs
// one WARN "text properties unavailable; ASCII only" with the loader's text; callers then treat
// characters by their ASCII properties.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace orrisong::text_encoding {

struct IcuFunctions {
    decltype(&u_isUAlphabetic) is_alphabetic = nullptr;
    decltype(&u_charType) char_type = nullptr;
    decltype(&u_strToLower) str_to_lower = nullptr;
};

const IcuFunctions* icu_functions();

}  // namespace orrisong::text_encoding
