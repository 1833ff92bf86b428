#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "text_encoding/letter_or_digit.h"
#include "text_encoding/white_space.h"

namespace orrisong::text_encoding {
namespace {

TEST(UnicodeClasses, WhiteSpaceIsTheWhiteSpaceProperty) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << uint32_t(c);
    // Format characters that look blank are not white space.
    for (char32_t c : {U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', U'a', U'\0', U'\u001F', U'_'})
        EXPECT_FALSE(is_white_space(c)) << uint32_t(c);
}

// The table is our own (the small launch program links no ICU): it must agree with ICU's White_Space
// on every scalar value.
TEST(UnicodeClasses, WhiteSpaceAgreesWithIcuOnEveryScalarValue) {
    int disagreements = 0;
    for (char32_t c = 0; c <= 0x10FFFF && disagreements < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
        if (is_white_space(c) != icu) {
            ++disagreements;
            ADD_FAILURE() << "U+" << std::hex << uint32_t(c) << ": ICU says " << icu;
        }
    }
}

TEST(UnicodeClasses, LettersAndEveryKindOfNumber) {
    // Latin, accented, CJK, a combining mark with the Alphabetic property, decimal digits of two
    // scripts, a letter number (Roman twelve) and an other number (superscript two).
    for (char32_t c : {U'a', U'Z', U'\u00C9', U'\u4E2D', U'\u0345', U'7', U'\u0663', U'\u216B', U'\u00B2'})
        EXPECT_TRUE(is_letter_or_digit(c)) << uint32_t(c);
    for (char32_t c : {U' ', U'-', U'_', U'/', U'\u3000', U'\u2014', U'\U0001F600'})
        EXPECT_FALSE(is_letter_or_digit(c)) << uint32_t(c);
}

TEST(UnicodeTrim, DropsWhiteSpaceAtTheEndsOnly) {
    const struct {
        std::string_view text;
        std::string_view start, end, both;
    } cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\u3000\u00A0x\u2028", "x\u2028", "\u3000\u00A0x", "x"},
        {" \t\r\n", "", "", ""},
        {"", "", "", ""},
        // A malformed byte is a character that is not white space.
        {" \xff ", "\xff ", " \xff", "\xff"},
        {"\xe3\x80 x", "\xe3\x80 x", "\xe3\x80 x", "\xe3\x80 x"},  // a cut ideographic space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_start(c.text), c.start) << c.text;
        EXPECT_EQ(trim_unicode_end(c.text), c.end) << c.text;
        EXPECT_EQ(trim_unicode(c.text), c.both) << c.text;
    }
}

}  // namespace
}  // namespace orrisong::text_encoding
