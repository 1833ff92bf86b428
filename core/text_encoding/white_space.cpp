#include "text_encoding/white_space.h"

#include "text_encoding/utf8.h"

namespace orrisong::text_encoding {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Unicode's White_Space property, unchanged since Unicode 6.3: a table of our own rather than ICU's
// query, so that the small launch program, which trims the language setting, links no ICU (and
// lines of lyrics and playlists, mostly ASCII, are answered by the first test).
bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint cp = code_point_at(text, begin);
        if (!is_white_space(cp.value)) break;
        begin += cp.length;
    }
    return text.substr(begin);
}

std::string_view trim_unicode_end(std::string_view text) {
    // From the end backwards: the last code point starts at most three continuation bytes back, and
    // a piece that does not decode as one whole code point is malformed, which is never trimmed.
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && is_continuation_byte(text[start]) && end - start < 4) --start;
        const CodePoint cp = code_point_at(text, start);
        if (cp.length != end - start || !is_white_space(cp.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;  // white space seen since the last word
    for (size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        if (is_white_space(cp.value)) {
            gap = true;
        } else {
            if (gap && !out.empty()) out.push_back(' ');
            gap = false;
            out.append(text.substr(at, cp.length));
        }
        at += cp.length;
    }
    return out;
}

}  // namespace orrisong::text_encoding
