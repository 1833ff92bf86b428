#include "text_encoding/letter_or_digit.h"

#include <unicode/uchar.h>

namespace orrisong::text_encoding {

bool is_letter_or_digit(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_isUAlphabetic(code)) return true;
    const int8_t type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace orrisong::text_encoding
