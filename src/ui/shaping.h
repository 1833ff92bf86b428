// Shaping for the Indic scripts (Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Tamil, Telugu,
// Kannada, Malayalam, Sinhala). Their letters change form with their neighbours: a consonant, a
// virama and another consonant make one conjunct, a vowel sign written before its consonant is
// stored after it, a repha moves above the letter that follows. The views draw one atlas glyph per
// code point at its advance, so a run of such a script is shaped with HarfBuzz in the face that
// draws the script (its Noto face from fonts-noto-core), and each glyph it gives, with its advance
// and its offset from the pen, stands for itself under a private-use code point of ours
// (U+E000..U+F8FF). The font builder bakes that code point as that glyph of that face, placed as
// shaped; display_form puts the code points in place of the run.
//
// Text without these scripts never reaches the shaper (display_form's scan), and HarfBuzz is opened
// when the first such run is shaped. Private-use characters a text brings itself show as U+FFFD.
// A run whose face is missing keeps its letters (each drawn by itself), as does every run once all
// 6,400 code points are given out. Any thread: the table is guarded by a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skiffdeck::ui {

inline constexpr char32_t kFirstShapedCodePoint = 0xE000;
inline constexpr char32_t kLastShapedCodePoint = 0xF8FF;

// Whether the code point belongs to a script that is shaped.
bool shaped_script(char32_t c);
inline bool private_use(char32_t c) { return c >= kFirstShapedCodePoint && c <= kLastShapedCodePoint; }

// A shaped glyph: glyph `glyph` of the face file `file` (a name of kScriptFaces, in the script font
// folder), placed `x_offset`, `y_offset` (upwards) from the pen and moving it by `x_advance`, all in
// font units. `source` is the first character of its cluster, which names the face to load.
struct ShapedGlyph {
    std::string_view file;
    uint32_t glyph = 0;
    int32_t x_advance = 0;
    int32_t x_offset = 0;
    int32_t y_offset = 0;
    char32_t source = 0;
};

// Replaces every run of a shaped script in `text` with the code points of its shaped glyphs, and
// private-use code points the text holds with U+FFFD.
void shape_runs(std::u32string& text);

// The glyph a code point given out by shape_runs stands for.
std::optional<ShapedGlyph> shaped_glyph(char32_t code_point);

// The folder the faces are read from (kScriptFontDir unless a test points it elsewhere).
void set_shaping_font_dir(std::string dir);

}  // namespace skiffdeck::ui
