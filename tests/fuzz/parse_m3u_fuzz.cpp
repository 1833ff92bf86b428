// Fuzzes the M3U parser over arbitrary text, malformed UTF-8 included. Every entry must be a
// non-empty path that is no directive, and the entry limit must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scanner/m3u.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orrisong::scanner;
    const auto playlist = parse_m3u(std::string_view(reinterpret_cast<const char*>(data), size));
    if (playlist.entries.size() > kM3uEntryLimit) std::abort();
    for (const auto& entry : playlist.entries) {
        if (entry.path.empty() || entry.path.front() == '#') std::abort();
        if (entry.duration_ms && *entry.duration_ms > 9223372036854775807ULL) std::abort();
        if (entry.artist && !entry.title) std::abort();
    }
    if (playlist.name && playlist.name->empty()) std::abort();
    return 0;
}
