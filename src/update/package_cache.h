// The update cache folder: package file names, partial downloads and pruning.
//
// Runs on the update-check thread; the folder is not locked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/environment.h"

namespace skiffdeck::update {

// Size cap of a package, cached or downloaded.
inline constexpr size_t kPackageSizeCap = 268'435'456;  // 256 MiB

// The per-user cache folder: the local cache folder, then "orrisong-skiffdeck/updates"; none when
// that folder is unknown. Created only when a package is fetched.
std::optional<std::filesystem::path> update_cache_folder(const sys::EnvLookup& env = sys::process_environment());

// The file name of a package: the text after the last "/" of its URL, unaltered (a query stays);
// none when that text is empty, "." or "..", or holds anything but ASCII letters, digits and "._-+".
std::optional<std::string> safe_package_name(std::string_view url);

// Where a download is written before it is renamed to `cached`: its extension replaced by "part"
// ("setup.exe" -> "setup.part"; "setup" -> "setup.part").
std::filesystem::path partial_download_path(const std::filesystem::path& cached);

// Deletes every regular file (links followed) in `folder` whose path is not in `keep`; folders and
// entries that cannot be examined stay. Never fails: a folder that cannot be listed is left as it is.
void prune_update_cache(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& keep);

}  // namespace skiffdeck::update
