// Unicode white space (the White_Space property: ASCII blanks, no-break spaces, the ideographic
// space, line and paragraph separators...) and trimming it from the ends of UTF-8 text.
//
// Pure functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace orrisong::text_encoding {

// The White_Space property: tab to carriage return, space, NEL, no-break space, the Ogham space
// mark, the en quad to hair space, the line and paragraph separators, the narrow no-break and
// medium mathematical spaces and the ideographic space.
bool is_white_space(char32_t c);

// The text without Unicode white space at its start, its end, or either end; malformed UTF-8 is
// never trimmed.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// The text split at runs of Unicode white space and joined again with single spaces: no white
// space at either end, one U+0020 wherever there was white space inside.
std::string collapse_white_space(std::string_view text);

}  // namespace orrisong::text_encoding
