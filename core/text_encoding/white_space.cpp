#include "text_encoding/white_space.h"

#include <unicode/uchar.h>

#include "text_encoding/utf8.h"

namespace orrisong::text_encoding {
namespace {

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const auto cp = code_point_at(text, begin);
        if (!is_white_space(cp.value)) break;
        begin += cp.length;
    }
    size_t end = begin;
    for (size_t at = begin; at < text.size();) {
        const auto cp = code_point_at(text, at);
        at += cp.length;
        if (!is_white_space(cp.value)) end = at;
    }
    return text.substr(begin, end - begin);
}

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
