/*
 * Checks the conversion of text from logical order, as it is stored, to the form that is drawn:
 * right-to-left runs reversed, Arabic letters joined, and characters that cannot be shown replaced
 * or dropped. The same cases go through display_form, needs_display_form and DisplayText, which
 * have to agree with each other. Further tests cover the direction a text or a single line is
 * given, that unchanged text is not copied, and that long mixed text keeps its length.
 */
#include "ui/display_text.h"

#include <gtest/gtest.h>

namespace skiffdeck::ui {
namespace {

struct Case {
    const char* what;
    std::string_view logical;
    std::string_view shown;  // left to right, as the layout walks it
};

TEST(DisplayForm, OrdersRightToLeftRunsJoinsArabicAndFoldsWhatTheAtlasCannotHold) {
    // The expected texts are in visual order, so the Hebrew letters stand reversed. In "Track 2
    // …!" the first strong letter is Latin, which keeps the exclamation mark at the right end. The
    // "\xFF" "b" literal is split because a hex escape would otherwise take the b as another
    // digit.
    const Case cases[] = {
        {"plain ASCII", "02_flac_400", "02_flac_400"},
        {"Latin with accents", "Marta Ili\u0107", "Marta Ili\u0107"},
        {"Hebrew runs right to left", "\u05E9\u05DC\u05D5\u05DD", "\u05DD\u05D5\u05DC\u05E9"},
        {"a Hebrew run in a Latin line keeps its place",
         "Track 2 \u05E9\u05DC\u05D5\u05DD!", "Track 2 \u05DD\u05D5\u05DC\u05E9!"},
        {"a Hebrew line: its number stays left to right, at the left end",
         "\u05E9\u05DC\u05D5\u05DD 123", "123 \u05DD\u05D5\u05DC\u05E9"},
        {"brackets are mirrored in a right-to-left run", "(\u05E9\u05DC\u05D5\u05DD)", "(\u05DD\u05D5\u05DC\u05E9)"},
        // meem, reh, hah, beh, alef: initial meem joins final reh; reh does not join onwards, so hah
        // starts again, beh is medial and alef final; then in visual order.
        {"Arabic letters take their joined forms",
         "\u0645\u0631\u062D\u0628\u0627", "\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
        {"lam and alef make one ligature", "\u0644\u0627", "\uFEFB"},
        {"a zero-width non-joiner parts two letters, then goes",
         "\u0628\u200C\u0628", "\uFE8F\uFE8F"},
        {"emoji above U+FFFF: one replacement each, modifiers and selectors dropped",
         "Love \u2764\uFE0F \U0001F44D\U0001F3FD Song \U0001F600", "Love \u2764 \uFFFD Song \uFFFD"},
        {"a joined emoji sequence is one replacement",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467!", "\uFFFD!"},
        {"also when a presentation selector stands before the joiner",
         "\U0001F3F3\uFE0F\u200D\U0001F308 \U0001F575\uFE0F\u200D\u2642\uFE0F \u2764\uFE0F\u200D\U0001F525!",
         "\uFFFD \uFFFD \u2764!"},
        {"invisible format characters go", "a\u200Bb\uFEFFc\u200Ed", "abcd"},
        {"malformed bytes show the replacement", "a\xFF" "b", "a\uFFFD" "b"},
        {"Thai keeps its order and marks", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_form(c.logical), c.shown) << c.what;
        // The quick test has to be exact both ways: true for each text that changes, false for
        // each that stays the same, such as the Thai one.
        EXPECT_EQ(needs_display_form(c.logical), c.logical != c.shown) << c.what;
        EXPECT_EQ(DisplayText(c.logical).view(), c.shown) << c.what;
    }
}

TEST(DisplayForm, TellsWhetherTheTextReadsFromTheRight) {
    struct Direction {
        std::string_view text;
        bool right_to_left;
    };
    // The first strong character decides. Digits and emoji are not strong, so "12" before Arabic
    // still gives right to left.
    const Direction cases[] = {
        {"Track 2", false},
        {"Track 2 \u05E9\u05DC\u05D5\u05DD", false},
        {"\u05E9\u05DC\u05D5\u05DD Track 2", true},
        {"12 \u0645\u0631\u062D\u0628\u0627", true},
        {"\U0001F600 Song", false},
    };
    for (const Direction& c : cases) {
        // Starts as the opposite of the expected value, so a call that left the flag unset would
        // fail.
        bool rtl = !c.right_to_left;
        display_form(c.text, &rtl);
        EXPECT_EQ(rtl, c.right_to_left) << c.text;
        EXPECT_EQ(DisplayText(c.text).right_to_left(), c.right_to_left) << c.text;
    }
}

// A line of a paragraph broken into lines is ordered in the paragraph's direction, not by its own
// first strong character: the second line of a Hebrew title may start with Latin letters.
TEST(DisplayForm, ALineTakesTheDirectionOfItsParagraph) {
    struct Line {
        std::string_view logical;
        bool right_to_left;
        std::string_view shown;
    };
    // With a right-to-left paragraph, "Live" moves to the right end and the reversed Hebrew stands
    // left of it. "Live 2004" stays as it is even there, since a number after Latin letters
    // belongs to their run.
    const Line cases[] = {
        {"Live \u05E9\u05DC\u05D5\u05DD", true, "\u05DD\u05D5\u05DC\u05E9 Live"},
        {"Live \u05E9\u05DC\u05D5\u05DD", false, "Live \u05DD\u05D5\u05DC\u05E9"},
        {"\u05E9\u05DC\u05D5\u05DD Live", false, "\u05DD\u05D5\u05DC\u05E9 Live"},
        {"Live 2004", true, "Live 2004"},
    };
    for (const Line& c : cases)
        EXPECT_EQ(display_form_line(c.logical, c.right_to_left), c.shown) << c.logical << " " << c.right_to_left;
}

TEST(DisplayForm, TextThatNeedsNothingIsNotCopied) {
    const std::string title = "Caf\u00E9 \u65E5\u672C\u8A9E \u0417\u0432\u0443\u043A";
    const DisplayText shown(title);
    // Equal addresses, not just equal text, show that the view points into title itself; the
    // string must therefore outlive the DisplayText.
    EXPECT_EQ(shown.view().data(), title.data());
}

TEST(DisplayForm, LongMixedTextKeepsEveryCharacter) {
    std::string logical;
    // Each round adds 8 bytes: "ab " is 3, the two Hebrew letters are 2 each, and the last space
    // is 1. Reordering only moves them, so all 16000 bytes must come back.
    for (int i = 0; i < 2000; ++i) logical += "ab \u05E9\u05DC ";
    const std::string shown = display_form(logical);
    EXPECT_EQ(shown.size(), logical.size());
}

}  // namespace
}  // namespace skiffdeck::ui
