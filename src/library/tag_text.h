// Tag texts as the library shows them: trimmed of Unicode white space at both ends; a text that
// is empty after trimming counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skiffdeck::library {

std::optional<std::string> tag_text(std::string_view text);

}  // namespace skiffdeck::library
