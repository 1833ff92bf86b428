// Artist keys need full Unicode case mapping and character properties: ICU supplies both.
#include <unicode/utf16.h>

#include "tagio/dsd_tags.h"
#include "text_encoding/icu_functions.h"
#include "text_encoding/letter_or_digit.h"
#include "text_encoding/utf8.h"
#include "text_encoding/white_space.h"

namespace orrisong::tagio {

namespace {

// Appends the full lower-case mapping of one character, taken on its own (no context, root
// locale), with every character of the mapping that is not alphanumeric made a space.
void append_lowered(std::string& out, UChar32 c) {
    UChar source[2];
    int32_t source_len = 0;
    U16_APPEND_UNSAFE(source, source_len, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t lowered_len = 0;
    if (const text_encoding::IcuFunctions* icu = text_encoding::icu_functions()) {
        lowered_len = icu->str_to_lower(lowered, 8, source, source_len, "", &status);
    } else if (c >= 'A' && c <= 'Z') {
        lowered_len = 1;
        lowered[0] = static_cast<UChar>(c - 'A' + 'a');
    } else {
        status = U_UNSUPPORTED_ERROR;
    }
    if (U_FAILURE(status)) {
        lowered_len = source_len;
        std::copy(source, source + source_len, lowered);
    }
    for (int32_t i = 0; i < lowered_len;) {
        UChar32 mapped;
        U16_NEXT(lowered, i, lowered_len, mapped);
        const auto code = static_cast<char32_t>(mapped);
        if (text_encoding::is_letter_or_digit(code)) text_encoding::append_code_point(out, code);
        else out.push_back(' ');
    }
}

}  // namespace

std::string artist_key(std::string_view name) {
    const std::string_view trimmed = text_encoding::trim_unicode(name);
    std::string spaced;
    for (size_t at = 0; at < trimmed.size();) {
        const auto cp = text_encoding::code_point_at(trimmed, at);
        at += cp.length;
        append_lowered(spaced, static_cast<UChar32>(cp.value));
    }
    // Only ASCII spaces remain as white space: collapse them.
    std::string key;
    for (size_t i = 0; i < spaced.size(); ++i) {
        if (spaced[i] == ' ') continue;
        if (!key.empty() && spaced[i - 1] == ' ') key.push_back(' ');
        key.push_back(spaced[i]);
    }
    return key;
}

}  // namespace orrisong::tagio
