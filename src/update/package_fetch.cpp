/*
 * Gets a verified update package into the cache folder and returns its version and path. The
 * choices are tried in the order given and the first that succeeds wins; each one is taken from
 * the cache if the copy there verifies, and otherwise downloaded, verified in memory and then
 * stored. Verification covers the signature and also the version and file name the package was
 * signed for.
 */
#include "update/package_fetch.h"

#include <fmt/format.h>

#include "common/files.h"
#include "common/log.h"
#include "update/minisign.h"
#include "update/package_cache.h"
#include "update/update_status.h"

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;
namespace fs = std::filesystem;
namespace log = orrisong::log;

// A verified copy of the package at `cached`, reused or downloaded and stored.
orrisong::Status fetch_one(HttpClient& http, const PackageChoice& choice, const fs::path& cached,
                           const std::string& file_name, std::string_view public_key) {
    // A cached file is verified on every run, not taken on its name. One that is absent,
    // unreadable or fails the check leads to a download, and its error is dropped.
    if (auto bytes = orrisong::read_regular_file(cached, kPackageSizeCap)) {
        if (verify_update(*bytes, choice.package.signature, choice.version, file_name, public_key)) return {};
    }
    log::info(kLogTarget, "downloading the update", {{"version", choice.version}, {"url", choice.package.url}});
    TRY(ChunkedBytes bytes, http.get(choice.package.url, kPackageSizeCap));
    // Verified before anything is written, so bytes that fail never replace the file at `cached`.
    TRY_VOID(verify_update(bytes, choice.package.signature, choice.version, file_name, public_key));
    auto blocks = bytes.blocks();
    return orrisong::replace_file(cached, partial_download_path(cached), blocks);
}

}  // namespace

// For version 1.2.0 and file setup.exe this is "orrisong-skiffdeck 1.2.0 setup.exe". The
// comparison is exact, so signing must use this very format.
std::string expected_trusted_comment(std::string_view version, std::string_view file_name) {
    return fmt::format("orrisong-skiffdeck {} {}", version, file_name);
}

orrisong::Status verify_update(const ChunkedBytes& bytes, std::string_view signature, std::string_view version,
                               std::string_view file_name, std::string_view public_key) {
    // BytePieces only views the list of blocks, so the list needs a name to live through the call.
    auto blocks = bytes.blocks();
    return verify_update(BytePieces(blocks), signature, version, file_name, public_key);
}

orrisong::Status verify_update(std::string_view bytes, std::string_view signature, std::string_view version,
                               std::string_view file_name, std::string_view public_key) {
    const std::span<const uint8_t> whole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return verify_update(BytePieces(&whole, 1), signature, version, file_name, public_key);
}

orrisong::Status verify_update(BytePieces bytes, std::string_view signature, std::string_view version,
                               std::string_view file_name, std::string_view public_key) {
    TRY(MinisignPublicKey key, decode_public_key(public_key));
    TRY(MinisignSignature sig, decode_signature(signature));
    TRY_VOID(verify_signature(key, sig, bytes));
    std::string expected = expected_trusted_comment(version, file_name);
    // Compared only after verify_signature has passed, since the comment is unproven until then.
    // It stops a correctly signed package of another version or name from being accepted for this
    // one.
    if (sig.trusted_comment != expected) {
        return fail(fmt::format("signed as \"{}\", not \"{}\"", sig.trusted_comment, expected));
    }
    return {};
}

Result<FetchedPackage> fetch_update_package(HttpClient& http, const std::vector<PackageChoice>& packages,
                                            const std::optional<fs::path>& cache_folder,
                                            std::string_view public_key) {
    if (!cache_folder) return fail("no cache directory");
    std::error_code ec;
    fs::create_directories(*cache_folder, ec);
    if (ec) return fail(fmt::format("{}: {}", cache_folder->string(), ec.message()));

    // Names of all choices are gathered before pruning, so a copy belonging to a later choice
    // survives for reuse. A choice without a usable name adds nothing.
    std::vector<fs::path> keep;
    for (const auto& choice : packages) {
        if (auto name = safe_package_name(choice.package.url)) keep.push_back(*cache_folder / *name);
    }
    prune_update_cache(*cache_folder, keep);

    // Returned as it stands when `packages` is empty; otherwise each failure replaces it, and the
    // caller gets the error of the last choice tried.
    orrisong::Error last_error{"no package to fetch"};
    for (const auto& choice : packages) {
        auto name = safe_package_name(choice.package.url);
        orrisong::Status outcome = name ? fetch_one(http, choice, *cache_folder / *name, *name, public_key)
                                        : fail(fmt::format("no file name in {}", choice.package.url));
        if (outcome) {
            // `name` is set here, because a choice without one has a failed outcome.
            fs::path file = *cache_folder / *name;
            // Started at exit; a copy cached by an earlier run may have lost the bit.
            std::error_code ignored;
            fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ignored);
            log::info(kLogTarget, "update ready, installed on close", {{"version", choice.version}, {"file", file.string()}});
            return FetchedPackage{choice.version, std::move(file)};
        }
        log::warn(kLogTarget, "could not fetch the update",
                  {{"version", choice.version}, {"url", choice.package.url}, {"error", outcome.error().text()}});
        // Moved only after the log line above has read the error's text.
        last_error = std::move(outcome).error();
    }
    return fail(std::move(last_error));
}

}  // namespace skiffdeck::update
