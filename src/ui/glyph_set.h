// GlyphSet: the code points a font atlas must hold. ImGui bakes glyphs up front, so the set is built
// from what the interface will show (the texts of the current language, titles, artists, playlist
// and lyrics lines) and turned into the range list ImGui's atlas takes.
//
// Only the Basic Multilingual Plane: this ImGui build stores code points in 16 bits, so characters
// above U+FFFF (emoji, rare ideographs) cannot be baked and show the replacement glyph. Control
// characters are never added. Not thread-safe; the GUI thread owns its sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace skiffdeck::ui {

class GlyphSet {
public:
    static constexpr char32_t kLast = 0xFFFF;

    // Adds one code point; true when it was not there before and can be baked.
    bool add(char32_t code_point);
    void add_range(char32_t first, char32_t last);
    // Adds every code point of the UTF-8 text (malformed bytes count as U+FFFD); returns how many
    // were new and appends them to `added` when given.
    size_t add_text(std::string_view utf8, std::vector<char32_t>* added = nullptr);
    // Adds every code point of the other set; appends those that were not there to `added` when given.
    void add_all(const GlyphSet& other, std::vector<char32_t>* added = nullptr);

    bool contains(char32_t code_point) const {
        return code_point <= kLast && (words_[code_point / 64] >> (code_point % 64)) & 1;
    }
    // Whether every code point of the text that a set can hold is in the set (controls and code
    // points above kLast are passed over).
    bool covers(std::string_view utf8) const;
    size_t size() const;

    // ImGui's glyph ranges: inclusive pairs, ending with a 0.
    std::vector<ImWchar> ranges() const;

private:
    std::array<uint64_t, (kLast + 1) / 64> words_{};
};

// What every atlas holds before any text is known: Basic Latin and Latin-1 (the Western European
// languages of the interface), typographic quotes and dashes, the ellipsis that cut labels end with,
// the middle dot of window titles, and the replacement character.
GlyphSet base_glyphs();

}  // namespace skiffdeck::ui
