/*
 * Names the files of the update cache and clears out the ones no longer wanted. Names come from
 * URLs and are joined to the cache folder, so they are limited to a plain file name that cannot
 * lead out of it.
 */
#include "update/package_cache.h"

#include <algorithm>

#include "sys/folders.h"
#include "text_encoding/ascii.h"

namespace skiffdeck::update {
namespace {

namespace fs = std::filesystem;

bool is_name_char(char c) {
    return orrisong::text_encoding::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-' || c == '+';
}

}  // namespace

std::optional<fs::path> update_cache_folder(const sys::EnvLookup& env) {
    auto base = sys::local_cache_dir(env);
    if (!base) return std::nullopt;
    return *base / "orrisong-skiffdeck" / "updates";
}

std::optional<std::string> safe_package_name(std::string_view url) {
    size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // Dots are allowed characters, so "." and ".." would pass the test below. A URL ending in "/"
    // gives the empty name.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
    return std::string(name);
}

fs::path partial_download_path(const fs::path& cached) {
    fs::path partial = cached;
    partial.replace_extension("part");
    return partial;
}

void prune_update_cache(const fs::path& folder, const std::vector<fs::path>& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        // The entry is `folder` joined with the file name, so paths in `keep` match only if built
        // from the same spelling of the folder. A leftover "setup.part" goes too unless it is
        // listed.
        const fs::path& entry = it->path();
        // path equality compares component by component.
        if (std::find(keep.begin(), keep.end(), entry) != keep.end()) continue;
        std::error_code status_error;
        if (!fs::is_regular_file(fs::status(entry, status_error)) || status_error) continue;
        std::error_code remove_error;
        fs::remove(entry, remove_error);  // a link is removed, never what it points to
    }
}

}  // namespace skiffdeck::update
