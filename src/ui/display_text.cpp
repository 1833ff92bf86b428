#include "ui/display_text.h"

#include <fribidi.h>

#include <limits>
#include <optional>
#include <vector>

#include "text_encoding/utf8.h"
#include "ui/shaping.h"

namespace skiffdeck::ui {
namespace {

using orrisong::text_encoding::code_point_at;

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentationSelector = 0xFE0F;
constexpr char32_t kLastAtlasCodePoint = 0xFFFF;
// Beyond this many code points a text keeps its logical order (FriBidi counts in int; no title is
// near it).
constexpr size_t kMaxBidiLength = size_t{1} << 20;

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan, Mandaic and the Arabic extensions and
// presentation forms: the scripts that run right to left or join, within what the atlas holds.
bool is_right_to_left_or_joining(char32_t c) {
    return in(c, 0x0590, 0x08FF) || in(c, 0xFB1D, 0xFDFF) || in(c, 0xFE70, 0xFEFE);
}

// Characters that steer layout but have no glyph: zero-width space, non-joiner and joiner,
// direction marks, embeddings and overrides, word joiner, isolates, variation selectors, the
// byte-order mark.
bool is_invisible_format(char32_t c) {
    return in(c, 0x200B, 0x200F) || in(c, 0x202A, 0x202E) || in(c, 0x2060, 0x206F) || in(c, 0xFE00, 0xFE0F) ||
           c == 0xFEFF;
}

// What belongs to the character before it above U+FFFF: skin-tone modifiers, tag characters
// (flags of regions), supplementary variation selectors.
bool is_emoji_appendage(char32_t c) {
    return in(c, 0x1F3FB, 0x1F3FF) || in(c, 0xE0020, 0xE007F) || in(c, 0xE0100, 0xE01EF);
}

// Pictographs an emoji sequence may join after a zero-width joiner.
bool is_pictograph(char32_t c) { return c > kLastAtlasCodePoint || in(c, 0x2600, 0x27BF) || in(c, 0x2B00, 0x2BFF); }

// Code points above U+FFFF become one U+FFFD each; what belongs to them goes. Returns whether a
// right-to-left or joining character is among them.
bool fold_unshowable(std::u32string& text) {
    bool bidi = false;
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (is_emoji_appendage(c)) continue;
        // Invisible, and dropped at the end anyway; dropped here after a pictograph, so that a joiner
        // that follows it still finds the pictograph (the rainbow flag is U+1F3F3 U+FE0F U+200D U+1F308).
        if (c == kEmojiPresentationSelector && !out.empty() &&
            (out.back() == kReplacementCharacter || is_pictograph(out.back())))
            continue;
        if (c == kZeroWidthJoiner && i + 1 < text.size() && is_pictograph(text[i + 1]) && !out.empty() &&
            (out.back() == kReplacementCharacter || is_pictograph(out.back()))) {
            ++i;  // the joined pictograph is drawn as part of the one before
            continue;
        }
        if (c > kLastAtlasCodePoint) {
            out.push_back(kReplacementCharacter);
            continue;
        }
        bidi = bidi || is_right_to_left_or_joining(c);
        out.push_back(c);
    }
    text = std::move(out);
    return bidi;
}

// Visual order with Arabic joining, by FriBidi; the logical order when it fails. The paragraph's
// direction is the given one, else that of its first strong character. Returns whether the paragraph
// runs right to left.
bool reorder(std::u32string& text, std::optional<bool> right_to_left) {
    if (text.size() > kMaxBidiLength) return false;
    static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
    std::vector<FriBidiChar> logical(text.begin(), text.end());
    std::vector<FriBidiChar> visual(logical.size() + 1, 0);
    FriBidiParType direction = !right_to_left ? FRIBIDI_PAR_ON : *right_to_left ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    const FriBidiLevel levels = fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(logical.size()),
                                                &direction, visual.data(), nullptr, nullptr, nullptr);
    if (levels == 0) return false;
    text.assign(visual.begin(), visual.begin() + static_cast<ptrdiff_t>(logical.size()));
    return FRIBIDI_IS_RTL(direction);
}

}  // namespace

bool needs_display_form(std::string_view logical) {
    size_t pos = 0;
    while (pos < logical.size()) {
        if (static_cast<unsigned char>(logical[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const auto [c, length] = code_point_at(logical, pos);
        if (c == kReplacementCharacter && length == 1) return true;  // malformed: shown as U+FFFD
        if (c > kLastAtlasCodePoint || is_right_to_left_or_joining(c) || is_invisible_format(c) || shaped_script(c) ||
            private_use(c))
            return true;
        pos += length;
    }
    return false;
}

namespace {

// display_form, in a paragraph of the given direction when there is one.
std::string form(std::string_view logical, std::optional<bool> direction, bool* right_to_left) {
    if (right_to_left) *right_to_left = false;
    if (!needs_display_form(logical)) return std::string(logical);
    std::u32string text = orrisong::text_encoding::code_points(logical);
    shape_runs(text);
    if (fold_unshowable(text)) {
        const bool rtl = reorder(text, direction);
        if (right_to_left) *right_to_left = rtl;
    }
    std::string out;
    out.reserve(logical.size());
    for (char32_t c : text)
        if (!is_invisible_format(c)) orrisong::text_encoding::append_code_point(out, c);
    return out;
}

}  // namespace

std::string display_form(std::string_view logical, bool* right_to_left) {
    return form(logical, std::nullopt, right_to_left);
}

std::string display_form_line(std::string_view logical_line, bool right_to_left) {
    return form(logical_line, right_to_left, nullptr);
}

DisplayText::DisplayText(std::string_view logical) {
    if (needs_display_form(logical)) {
        owned_ = display_form(logical, &right_to_left_);
        view_ = owned_;
    } else {
        view_ = logical;
    }
}

}  // namespace skiffdeck::ui
