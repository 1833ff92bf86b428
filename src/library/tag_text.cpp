/*
 * Trims a view of the tag text, then copies only what is left.
 */
#include "library/tag_text.h"

#include "text_encoding/white_space.h"

namespace skiffdeck::library {

std::optional<std::string> tag_text(std::string_view text) {
    const std::string_view trimmed = orrisong::text_encoding::trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    // The copy lets the result outlive the caller's buffer.
    return std::string(trimmed);
}

}  // namespace skiffdeck::library
