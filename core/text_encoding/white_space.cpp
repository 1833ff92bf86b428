#include "text_encoding/white_space.h"

#include <unicode/uchar.h>

#include "text_encoding/utf8.h"

namespace orrisong::text_encoding {

std::string_view trim_unicode(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const auto cp = code_point_at(text, begin);
        if (!u_isUWhiteSpace(static_cast<UChar32>(cp.value))) break;
        begin += cp.length;
    }
    size_t end = begin;
    for (size_t at = begin; at < text.size();) {
        const auto cp = code_point_at(text, at);
        at += cp.length;
        if (!u_isUWhiteSpace(static_cast<UChar32>(cp.value))) end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orrisong::text_encoding
