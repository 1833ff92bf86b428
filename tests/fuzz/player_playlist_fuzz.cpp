// Fuzzes the player's reading of a playlist's entries over arbitrary bytes, as the scan reads an
// M3U file: the text decoded and parsed, then each entry (and each of its Windows spellings) made
// into the path it names, beside a playlist in "/music/lists". Every path must be free of NUL bytes,
// and no spelling may keep a backslash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "library/scan.h"
#include "scanner/m3u.h"
#include "text_encoding/text_encoding.h"

namespace {

void check_entry(std::string_view entry) {
    const std::string folder = "/music/lists";
    if (auto path = skiffdeck::library::playlist_entry_path(entry, folder); path && path->find('\0') != std::string::npos)
        std::abort();
    for (const std::string& spelling : skiffdeck::library::windows_spellings(entry)) {
        if (spelling.find('\\') != std::string::npos) std::abort();
        (void)skiffdeck::library::playlist_entry_path(spelling, folder);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrisong;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = text_encoding::decode_text(std::span(data, size));
    for (const auto& entry : scanner::parse_m3u(decoded.text()).entries) check_entry(entry.path);
    for (const auto& entry : scanner::parse_m3u(bytes).entries) check_entry(entry.path);
    return 0;
}
