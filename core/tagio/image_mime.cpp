/*
 * Compares the leading bytes with known image signatures; data shorter than a signature simply
 * does not match it.
 */
#include "tagio/image_mime.h"

#include <cstring>
#include <string_view>

namespace orrisong::tagio {

std::optional<std::string> sniff_image_mime(std::span<const uint8_t> d) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("BM")) return "image/bmp";
    // Bytes 4 to 7 hold the RIFF size, so the form name is compared at offset 8.
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    // The explicit length keeps the zero byte, at which a plain literal would end.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "image/tiff";
    return std::nullopt;
}

}  // namespace orrisong::tagio
