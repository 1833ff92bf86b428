// The form in which a text is drawn. The views lay text out one code point after another, left to
// right, each glyph at its advance, from a font atlas keyed by code point; display_form turns a text
// as stored (logical order) into what that layout must walk to show it right:
//   - right-to-left runs (Hebrew, Arabic, ...) in visual order, by the Unicode bidirectional
//     algorithm (GNU FriBidi), the paragraph's direction taken from its first strong character;
//     mirrored characters (brackets) swapped in those runs;
//   - Arabic letters joined: each letter becomes its isolated, initial, medial or final presentation
//     form, and lam with alef one ligature, so that the atlas's glyphs join;
//   - runs of the Indic scripts shaped (conjuncts, reordered vowel signs): their glyphs under
//     private-use code points of ours (ui/shaping.h);
//   - what the atlas cannot hold shows as one replacement character, U+FFFD, per character: code
//     points above U+FFFF (emoji, rare ideographs; the atlas's code points are 16-bit), with the
//     modifiers, variation selectors and tags that belong to them dropped, and an emoji joined to
//     the previous one by a zero-width joiner drawn as part of it;
//   - invisible format characters (zero-width spaces and joiners, direction marks and embeddings,
//     the byte-order mark) dropped: they have no glyph of their own.
// Text without any of these comes back unchanged, after a scan of its bytes; an all-ASCII text after
// a scan for a byte at or above 0x80.
//
// Apply it once to a text, just before laying it out: the result is a visual order, and running
// the algorithm on it again would reverse its runs back. Any thread; the same text always gives the
// same form.
#pragma once

#include <string>
#include <string_view>

namespace skiffdeck::ui {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Whether display_form would change the text.
bool needs_display_form(std::string_view logical);

// The text to lay out left to right (see above). Malformed UTF-8 bytes become U+FFFD. With
// `right_to_left`, whether the text's paragraph direction is right to left (its first strong
// character is Hebrew, Arabic, ...).
std::string display_form(std::string_view logical, bool* right_to_left = nullptr);
// The display form of one line of a paragraph broken into lines in its logical order: the line's
// runs are ordered as in a paragraph of the given direction (that of the whole text, which
// display_form tells), not by the line's own first strong character. Reordering line by line keeps
// the lines of a right-to-left paragraph in reading order, which breaking its display form does not.
std::string display_form_line(std::string_view logical_line, bool right_to_left);

// A text ready to lay out: a view of the original when it needs no change, else of its display form.
class DisplayText {
public:
    explicit DisplayText(std::string_view logical);
    DisplayText(const DisplayText&) = delete;
    DisplayText& operator=(const DisplayText&) = delete;

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }
    // The text reads from the right: cut, it keeps its end (its logical start) and loses its left.
    bool right_to_left() const { return right_to_left_; }

private:
    std::string owned_;
    std::string_view view_;
    bool right_to_left_ = false;
};

}  // namespace skiffdeck::ui
