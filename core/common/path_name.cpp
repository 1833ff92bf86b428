/*
 * Takes paths apart as plain text, without asking the file system what they lead to. The extension
 * and stem functions start from the final component and share one rule for where the dot stands,
 * so they agree on what counts as an extension. Results given as string_view point into the
 * caller's path and are valid only as long as it is. Joining against a working folder rebuilds the
 * path from its components.
 */
#include "common/path_name.h"

#include <limits.h>
#include <unistd.h>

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
    // Each round drops trailing slashes, then one final "." component: "a/./" becomes "a/.", then
    // "a/", then "a". A path of only "." ends up empty, which also ends the loop.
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
    // Equal sizes make the indexing below valid. Only the path's side is lower-cased, so an
    // upper-case argument letter never matches.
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

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") components.push_back(part);
        // When no slash is left, slash equals the size, so start passes it and the loop ends.
        start = slash + 1;
    }
    return components;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is kept as it is. "%2F" gives 2
        // * 16 + 15 = 47, a "/".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = text_encoding::hex_digit_value(text[i + 1]);
            const int low = text_encoding::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits, so decoded bytes are not decoded again: "%2541" gives
                // "%41".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string absolute_path(std::string_view path, std::string_view working_folder) {
    if (path.empty()) return {};
    const bool relative = path.front() != '/';
    if (relative && (working_folder.empty() || working_folder.front() != '/')) return {};
    std::string out;
    out.reserve(path.size() + (relative ? working_folder.size() + 1 : 0));
    auto append = [&out](std::string_view text) {
        for (std::string_view part : path_components(text)) {
            out += '/';
            out += part;
        }
    };
    if (relative) append(working_folder);
    append(path);
    // Paths such as "/" and "/." have no components and would otherwise give an empty text, which
    // stands for failure.
    if (out.empty()) return "/";
    if (path.back() == '/') out += '/';
    return out;
}

std::string absolute_path(std::string_view path) {
    // An absolute path needs no working folder, so it still succeeds when that folder cannot be
    // read.
    if (!path.empty() && path.front() == '/') return absolute_path(path, "/");
    // The working folder can be longer than PATH_MAX only on exotic set-ups; such a path is left
    // relative, as when it cannot be read at all.
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
    return absolute_path(path, buffer);
}

}  // namespace orrisong
