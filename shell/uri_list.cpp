/*
 * Splits a URI list into lines and turns each acceptable entry into a local path. uri_list_paths
 * handles the lines, and entry_path judges one entry, answering with an empty text when it is to
 * be dropped.
 */
#include "shell/uri_list.h"

#include "common/path_name.h"
#include "text_encoding/ascii.h"

namespace skiffdeck::shell {
namespace {

using orrisong::text_encoding::ascii_lowercase;

// The local path one entry names, or an empty text.
std::string entry_path(std::string_view uri, std::string_view host_name) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size() || ascii_lowercase(uri.substr(0, kScheme.size())) != kScheme) return {};
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        const std::string_view host = rest.substr(0, slash);
        const std::string lower_host = ascii_lowercase(host);
        if (!host.empty() && lower_host != "localhost" && lower_host != ascii_lowercase(host_name)) return {};
        rest.remove_prefix(slash);
    }
    // Drops relative forms such as "file:a".
    if (!rest.starts_with('/')) return {};
    std::string path = orrisong::percent_decode(rest);
    // A C string ends at the NUL: the file opened would be another one than the entry names.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

}  // namespace

std::vector<std::string> uri_list_paths(std::string_view list, std::string_view host_name) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        const size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A last line without a newline takes the whole rest. Here npos + 1 would wrap to 0,
        // remove nothing and loop forever.
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::string path = entry_path(line, host_name);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace skiffdeck::shell
