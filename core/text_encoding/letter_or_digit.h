// Letters and numbers, from ICU's character properties.
//
// Pure function; any thread may call it.
#pragma once

namespace orrisong::text_encoding {

// A letter or a number: the Alphabetic property, or a decimal digit, letter number or other number.
bool is_letter_or_digit(char32_t c);

}  // namespace orrisong::text_encoding
