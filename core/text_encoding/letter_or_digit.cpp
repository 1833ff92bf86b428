/*
 * Asks ICU's Alphabetic property first and its character type second; when icu_functions() returns
 * null, ASCII ranges decide alone, so U+00E9 is then no letter.
 */
#include "text_encoding/letter_or_digit.h"

#include "text_encoding/icu_functions.h"

namespace orrisong::text_encoding {

bool is_letter_or_digit(char32_t c) {
    const IcuFunctions* icu = icu_functions();
    if (icu == nullptr) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const auto code = static_cast<UChar32>(c);
    if (icu->is_alphabetic(code)) return true;
    const int8_t type = icu->char_type(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace orrisong::text_encoding
