// The update cache folder: package file names, cached copies, partial downloads and pruning.
//
// Runs on the update-check thread; the folder is not locked. Cached copies are read only when they
// are regular files, opened without blocking (a FIFO planted in the cache cannot stall the check).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/chunked_bytes.h"

namespace skiffdeck::update {

// Size cap of a package, cached or downloaded.
inline constexpr size_t kPackageSizeCap = 268'435'456;  // 256 MiB

// The per-user cache folder: $XDG_CACHE_HOME (when absolute), else $HOME/.cache, then
// "orrisong-skiffdeck/updates"; none when neither is known. Created only when a package is fetched.
std::optional<std::filesystem::path> update_cache_folder();

// The file name of a package: the text after the last "/" of its URL, unaltered (a query stays);
// none when that text is empty, "." or "..", or holds anything but ASCII letters, digits and "._-+".
std::optional<std::string> safe_package_name(std::string_view url);

// Where a download is written before it is renamed to `cached`: its extension replaced by "part"
// ("setup.exe" -> "setup.part"; "setup" -> "setup.part").
std::filesystem::path partial_download_path(const std::filesystem::path& cached);

// Deletes every regular file (links followed) in `folder` whose path is not in `keep`; folders and
// entries that cannot be examined stay. Never fails: a folder that cannot be listed is left as it is.
void prune_update_cache(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& keep);

// The bytes of a cached copy when it is a regular file of at most `cap` bytes; an error otherwise.
orrisong::Result<ChunkedBytes> read_cached_package(const std::filesystem::path& path, size_t cap);

// Writes the bytes to the partial download path (created or truncated, owner-only and executable:
// the package is a program started at exit), then renames it to `cached`, replacing a file there.
orrisong::Status store_package(const std::filesystem::path& cached, const ChunkedBytes& bytes);

}  // namespace skiffdeck::update
