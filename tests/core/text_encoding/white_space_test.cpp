/*
 * Runs one table of strings through both trim_unicode, which cuts white space at the ends only,
 * and collapse_white_space, which also turns each inner run into one ASCII space.
 */
#include "text_encoding/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace orrisong::text_encoding {
namespace {

TEST(WhiteSpace, TrimAndCollapseKnowUnicodeWhiteSpace) {
    struct Case {
        std::string text, trimmed, collapsed;
    };
    // Spelled as UTF-8 bytes of two or three each. The two ideographic spaces between x and y
    // survive trimming but collapse to a single space.
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_separator = "\xE2\x80\xA8";
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"a", "a", "a"},
        {"  a  b\t\tc  ", "a  b\t\tc", "a b c"},
        {nbsp + "x" + ideographic + ideographic + "y" + line_separator, "x" + ideographic + ideographic + "y",
         "x y"},
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // a zero-width space is no white space
        {"\xFF a \xFF", "\xFF a \xFF", "\xFF a \xFF"},                  // malformed bytes stay as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.text), c.trimmed) << c.text;
        EXPECT_EQ(collapse_white_space(c.text), c.collapsed) << c.text;
    }
}

}  // namespace
}  // namespace orrisong::text_encoding
