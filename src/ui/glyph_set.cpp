/*
 * Keeps a set of 16-bit code points as a bitmap, 64 to a word. Single code points and decoded text
 * enter through add, which refuses controls and anything above kLast; add_all merges whole words
 * and relies on the other set having been filled the same way. covers tests text by the same rule,
 * and ranges turns runs of set bits into ImGui's list.
 */
#include "ui/glyph_set.h"

#include <bit>

#include "text_encoding/utf8.h"

namespace skiffdeck::ui {
namespace {

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

}  // namespace

bool GlyphSet::add(char32_t code_point) {
    if (code_point > kLast || is_control(code_point) || contains(code_point)) return false;
    words_[code_point / 64] |= uint64_t{1} << (code_point % 64);
    return true;
}

void GlyphSet::add_range(char32_t first, char32_t last) {
    // The kLast bound also ends the loop for a last of 0xFFFFFFFF, which c could never exceed.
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

void GlyphSet::add_all(const GlyphSet& other, std::vector<char32_t>* added) {
    for (size_t i = 0; i < words_.size(); ++i) {
        // Taken before the merge, or no bit would look new. Bit 1 of word 1 is reported as 1 * 64
        // + 1 = 65.
        uint64_t fresh = other.words_[i] & ~words_[i];
        words_[i] |= fresh;
        for (; added && fresh != 0; fresh &= fresh - 1)
            added->push_back(static_cast<char32_t>(i * 64 + size_t(std::countr_zero(fresh))));
    }
}

size_t GlyphSet::size() const {
    size_t count = 0;
    for (uint64_t word : words_) count += size_t(std::popcount(word));
    return count;
}

bool GlyphSet::covers(std::string_view utf8) const {
    // Views ask this for every text they draw, each frame: ASCII is taken byte by byte, and nothing
    // is allocated.
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = static_cast<unsigned char>(utf8[pos]);
        size_t length = 1;
        if (cp >= 0x80) {
            const auto decoded = orrisong::text_encoding::code_point_at(utf8, pos);
            cp = decoded.value;
            length = decoded.length;
        }
        // Passes over what add refuses; otherwise a text with a line break could never be covered.
        if (cp <= kLast && !is_control(cp) && !contains(cp)) return false;
        pos += length;
    }
    return true;
}

std::vector<ImWchar> GlyphSet::ranges() const {
    std::vector<ImWchar> out;
    // Starts at 1 because a 0 ends ImGui's list.
    char32_t c = 1;
    while (c <= kLast) {
        // Whole empty words at once.
        if (words_[c / 64] >> (c % 64) == 0) {
            // The shift drops the bits below c, so the rest of a word counts as empty too: from c
            // = 70 this jumps to 128.
            c = (c / 64 + 1) * 64;
            continue;
        }
        if (!contains(c)) {
            ++c;
            continue;
        }
        char32_t last = c;
        while (last < kLast && contains(last + 1)) ++last;
        out.push_back(static_cast<ImWchar>(c));
        out.push_back(static_cast<ImWchar>(last));
        c = last + 1;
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
