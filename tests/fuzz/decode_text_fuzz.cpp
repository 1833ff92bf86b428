// Fuzzes playlist text decoding, and parsing of what it yields, over arbitrary bytes. Whatever the
// bytes, the decoded text must be well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scanner/m3u.h"
#include "text_encoding/text_encoding.h"
#include "text_encoding/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrisong;
    const auto decoded = text_encoding::decode_text(std::span(data, size));
    if (!text_encoding::is_valid_utf8(decoded.text())) std::abort();
    const auto playlist = scanner::parse_m3u(decoded.text());
    if (playlist.entries.size() > scanner::kM3uEntryLimit) std::abort();
    return 0;
}
