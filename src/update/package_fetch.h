// Turns the packages the update check picked into one verified package file in the update cache:
// a cached copy that still verifies is reused, otherwise the package is downloaded, verified in memory
// and only then written. A package is accepted only when its minisign signature verifies against
// the trusted update key and its trusted comment names this product, the release and the file.
//
// Runs on the update-check thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/chunked_bytes.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace skiffdeck::update {

// The only key whose packages are installed: the base64 line of the maker's minisign public key.
// A constant on purpose: a key read from a setting could be replaced by whoever can write that file.
inline constexpr std::string_view kUpdatePublicKey = "RWSZMm4D/WUGJ8D1vrRw9jAnYKstMAMxpscppoBwXT6Uvbh2hRWVAInX";

// "orrisong-skiffdeck {version} {file name}".
std::string expected_trusted_comment(std::string_view version, std::string_view file_name);

// Accepts the bytes when the signature is a prehashed minisign signature by `public_key` and its
// trusted comment is exactly expected_trusted_comment(version, file_name); otherwise the error is the
// verifier's, or "signed as \"{found}\", not \"{expected}\"".
orrisong::Status verify_update(BytePieces bytes, std::string_view signature, std::string_view version,
                               std::string_view file_name, std::string_view public_key = kUpdatePublicKey);
orrisong::Status verify_update(const ChunkedBytes& bytes, std::string_view signature, std::string_view version,
                               std::string_view file_name, std::string_view public_key = kUpdatePublicKey);
orrisong::Status verify_update(std::string_view bytes, std::string_view signature, std::string_view version,
                               std::string_view file_name, std::string_view public_key = kUpdatePublicKey);

// One package of the list, with the version of the release that offers it.
struct PackageChoice {
    std::string version;
    Package package;
};

struct FetchedPackage {
    std::string version;
    std::filesystem::path file;  // the cached package path
};

// Tries the packages in order (best first) and returns the first that verifies, from the cache or
// downloaded; prunes the cache of everything not on the list first. A cached copy is read only when
// it is a regular file of at most 256 MiB (opened without blocking: a FIFO cannot stall the check);
// a download is written only once it has verified, to the partial path, then renamed, and left
// executable by its owner (it is the program started at exit). Fails with "no cache directory"
// without a folder, else with the last package's error when none verifies.
orrisong::Result<FetchedPackage> fetch_update_package(HttpClient& http, const std::vector<PackageChoice>& packages,
                                                      const std::optional<std::filesystem::path>& cache_folder,
                                                      std::string_view public_key = kUpdatePublicKey);

}  // namespace skiffdeck::update
