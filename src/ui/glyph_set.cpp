#include "ui/glyph_set.h"

#include "text_encoding/utf8.h"

namespace skiffdeck::ui {
namespace {

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

}  // namespace

bool GlyphSet::add(char32_t code_point) {
    if (code_point > kLast || is_control(code_point) || bits_.test(code_point)) return false;
    bits_.set(code_point);
    return true;
}

void GlyphSet::add_range(char32_t first, char32_t last) {
    for (char32_t c = first; c <= last && c <= kLast; ++c) add(c);
}

size_t GlyphSet::add_text(std::string_view utf8, std::vector<char32_t>* added) {
    size_t count = 0;
    for (char32_t cp : orrisong::text_encoding::code_points(utf8)) {
        if (add(cp)) {
            ++count;
            if (added) added->push_back(cp);
        }
    }
    return count;
}

bool GlyphSet::covers(std::string_view utf8) const {
    for (char32_t cp : orrisong::text_encoding::code_points(utf8))
        if (!is_control(cp) && !contains(cp)) return false;
    return true;
}

std::vector<ImWchar> GlyphSet::ranges() const {
    std::vector<ImWchar> out;
    for (char32_t c = 1; c <= kLast; ++c) {
        if (!bits_.test(c)) continue;
        char32_t last = c;
        while (last < kLast && bits_.test(last + 1)) ++last;
        out.push_back(static_cast<ImWchar>(c));
        out.push_back(static_cast<ImWchar>(last));
        c = last;
    }
    out.push_back(0);
    return out;
}

GlyphSet base_glyphs() {
    GlyphSet set;
    set.add_range(0x20, 0x7E);
    set.add_range(0xA0, 0xFF);
    set.add_range(0x2010, 0x2027);  // dashes, quotes, bullet, ellipsis
    set.add_range(0x2030, 0x203A);  // per mille, primes, angle quotes
    set.add(0x20AC);                // euro sign
    set.add(0xFFFD);
    return set;
}

}  // namespace skiffdeck::ui
