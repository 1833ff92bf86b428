// Legacy code pages in tests: text written as another program would have written it.
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace test_support {

// UTF-8 text encoded into a legacy code page (an iconv name such as "CP1252" or "SHIFT_JIS") with the
// system converter. Throws when the text does not fit the code page.
inline std::string encode_code_page(const std::string& utf8, const char* code_page) {
    iconv_t cd = iconv_open(code_page, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter for test encoding");
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t o_left = out.size();
    size_t done = iconv(cd, &in, &in_left, &o, &o_left);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) throw std::runtime_error("test text does not fit the code page");
    out.resize(out.size() - o_left);
    return out;
}

}  // namespace test_support
