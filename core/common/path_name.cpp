#include "common/path_name.h"

#include "text_encoding/ascii.h"
#include "text_encoding/utf8.h"

namespace orrisong {
namespace {

// Where the extension's dot stands in the name; none when the name has no extension.
std::optional<size_t> extension_dot(std::string_view name) {
    if (name.empty() || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return dot;
}

}  // namespace

std::string_view file_name(std::string_view path) {
    while (true) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const size_t slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last != ".") return last;
        path.remove_suffix(1);
    }
}

std::optional<std::string_view> file_extension(std::string_view path) {
    const std::string_view name = file_name(path);
    const auto dot = extension_dot(name);
    if (!dot) return std::nullopt;
    const std::string_view extension = name.substr(*dot + 1);
    if (!text_encoding::is_valid_utf8(extension)) return std::nullopt;
    return extension;
}

std::optional<std::string> lower_file_extension(std::string_view path) {
    const auto extension = file_extension(path);
    if (!extension) return std::nullopt;
    return text_encoding::ascii_lowercase(*extension);
}

bool has_extension(std::string_view path, std::string_view extension) {
    const auto found = file_extension(path);
    if (!found || found->size() != extension.size()) return false;
    for (size_t i = 0; i < extension.size(); ++i)
        if (text_encoding::ascii_lower((*found)[i]) != extension[i]) return false;
    return true;
}

std::string_view file_stem(std::string_view path) {
    const std::string_view name = file_name(path);
    const auto dot = extension_dot(name);
    return dot ? name.substr(0, *dot) : name;
}

}  // namespace orrisong
