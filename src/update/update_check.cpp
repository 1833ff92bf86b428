/*
 * Decides what the update check reports: nothing newer, a newer release to announce, or a verified
 * package ready to install. Each manifest URL is read and its version parsed, releases above the
 * running version are sorted newest first, and those with a package for this kind of install go to
 * the fetcher as one ordered list. One manifest that fails is only logged; the check fails when
 * none could be read or when no listed package verifies. The thread body builds the inputs from
 * the running program, runs the check, and passes on the outcome.
 */
#include "update/update_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/program.h"
#include "text_encoding/utf8.h"
#include "update/package_cache.h"
#include "update/semver.h"

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;
namespace fs = std::filesystem;
namespace log = orrisong::log;

}  // namespace

std::string user_agent() { return fmt::format("orrisong-skiffdeck/{}", kProgramVersion); }

InstallKind detect_install_kind(const std::optional<fs::path>& executable) {
    if (!executable) return InstallKind::Elsewhere{};
    std::error_code ec;
    // The error_code overload does not throw; a missing marker or a failed lookup both end as
    // Elsewhere.
    if (fs::is_regular_file(executable->parent_path() / kInstallerMarker, ec) && !ec) return InstallKind::Windows{};
    return InstallKind::Elsewhere{};
}

std::vector<std::string> manifest_urls(const sys::EnvLookup& env) {
    auto value = env(kManifestUrlVariable);
    if (value && orrisong::text_encoding::is_valid_utf8(*value)) return {*value};
    return {std::string(kBuiltInManifestUrls[0]), std::string(kBuiltInManifestUrls[1])};
}

// The visitor has no catch-all, so a new install kind does not compile until it is given a key
// here.
std::optional<std::string_view> platform_key(const InstallKind& install) {
    struct Visitor {
        std::optional<std::string_view> operator()(const InstallKind::Windows&) const { return "windows-x86_64"; }
        std::optional<std::string_view> operator()(const InstallKind::MacApp&) const { return "darwin-universal"; }
        std::optional<std::string_view> operator()(const InstallKind::AppImage&) const {
            return "linux-x86_64-appimage";
        }
        std::optional<std::string_view> operator()(const InstallKind::Elsewhere&) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, install.value);
}

std::optional<Package> find_platform_package(const Manifest& manifest, std::string_view key,
                                             const InstallKind& install) {
    auto it = manifest.platforms.find(std::string(key));
    if (it == manifest.platforms.end()) return std::nullopt;
    if (install.is<InstallKind::AppImage>()) {
        // The key alone does not settle the processor for an AppImage, so the file name must
        // agree: one ending in "_aarch64.AppImage" counts as no package, and the caller moves on
        // to the next manifest.
        auto name = safe_package_name(it->second.url);
        if (!name || !name->ends_with(fmt::format("_{}.AppImage", "x86_64"))) return std::nullopt;
    }
    return it->second;
}

Result<UpdateStatus> check_for_update(const UpdateCheck& check) {
    // Copied because the check is const and the client takes its options by move.
    HttpOptions options = check.http;
    TRY(HttpClient http, HttpClient::create(std::move(options)));
    // An unreadable own version ends the check before any request is made.
    TRY(SemVer current, parse_semver(check.current_version));

    // Every URL is read, also after one succeeded; the kept manifests stay in URL order.
    std::vector<Manifest> manifests;
    std::vector<SemVer> versions;
    std::optional<orrisong::Error> last_error;
    for (const auto& url : check.urls) {
        // The lambda confines TRY to this URL: an error returns from the lambda, not from the
        // whole check, and the next URL is still read.
        auto read = [&]() -> Result<std::pair<Manifest, SemVer>> {
            TRY(ChunkedBytes body, http.get(url, kManifestSizeCap, kManifestTimeout));
            TRY(Manifest manifest, parse_manifest(body.to_string()));
            TRY(SemVer version, parse_semver(manifest.version));
            return std::pair{std::move(manifest), std::move(version)};
        }();
        if (!read) {
            log::warn(kLogTarget, "could not read the update manifest", {{"url", url}, {"error", read.error().text()}});
            last_error = std::move(read).error();
            continue;
        }
        // Both lists grow together, so one index names a manifest and its version. The candidates
        // below are such indexes.
        manifests.push_back(std::move(read->first));
        versions.push_back(std::move(read->second));
    }
    // The fallback text is used only when the URL list was empty; otherwise the last URL's error
    // is returned.
    if (manifests.empty()) return fail(last_error.value_or(orrisong::Error{"no manifest URL"}));

    // Newer releases, newest first; equal versions keep URL order.
    std::vector<size_t> candidates;
    for (size_t i = 0; i < manifests.size(); ++i) {
        // Strictly newer in the full order: against 1.6.0, both 1.6.0 and 1.6.0-beta.1 are left
        // out, while 1.6.0+build.5 counts as newer.
        if (versions[i] > current) candidates.push_back(i);
    }
    // This order becomes the order in which packages are tried. When two URLs offer the same
    // release, the earlier URL's package goes first and the other serves as its fallback.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return versions[a] > versions[b]; });

    if (candidates.empty()) {
        // The empty list names no package to keep. A check that failed above has already returned
        // and leaves the cache alone.
        if (check.cache_folder) prune_update_cache(*check.cache_folder, {});
        return UpdateStatus{UpdateStatus::UpToDate{}};
    }

    std::string newest = to_string(versions[candidates.front()]);
    if (auto key = platform_key(check.install)) {
        std::vector<PackageChoice> packages;
        for (size_t i : candidates) {
            // A release without a package for this install is passed over, so an older one that is
            // still newer than the running version can be used.
            if (auto package = find_platform_package(manifests[i], *key, check.install)) {
                packages.push_back(PackageChoice{to_string(versions[i]), std::move(*package)});
            }
        }
        if (!packages.empty()) {
            // The version reported is that of the package that verified, which can be older than
            // `newest`. If none verifies, the error is returned and the release is not announced.
            TRY(FetchedPackage fetched, fetch_update_package(http, packages, check.cache_folder, check.public_key));
            return UpdateStatus{UpdateStatus::Ready{std::move(fetched.version), std::move(fetched.file), check.install}};
        }
    }
    // Reached when the install kind has no platform key or no newer release has a package for it.
    log::info(kLogTarget, "a new version is available", {{"version", newest}, {"install", to_string(check.install)}});
    return UpdateStatus{UpdateStatus::Available{newest}};
}

UpdateCheck default_update_check(const sys::EnvLookup& env) {
    UpdateCheck check;
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    // On a failed read the path is unknown, which makes the install Elsewhere. The signing key is
    // not set here and keeps its default.
    check.install = detect_install_kind(ec ? std::nullopt : std::optional<fs::path>(executable));
    check.urls = manifest_urls(env);
    check.current_version = std::string(kProgramVersion);
    check.cache_folder = update_cache_folder(env);
    check.http.user_agent = user_agent();
    return check;
}

void run_update_check(const UpdateCheck& check, const orrisong::Sender<UpdateStatus>& status,
                      const std::function<void()>& request_repaint) {
    auto outcome = check_for_update(check);
    if (!outcome) {
        log::warn(kLogTarget, "update check failed", {{"error", outcome.error().text()}});
    } else if (outcome->as<UpdateStatus::UpToDate>()) {
        log::info(kLogTarget, "Skiffdeck is up to date");
    } else {
        (void)status.send(std::move(*outcome));  // a receiver that is gone is no concern
    }
    // The callback may be empty; calling an empty std::function would throw.
    if (request_repaint) request_repaint();
}

// Taken by value, so the thread owns its sender and callback for as long as it runs.
void update_thread(orrisong::Sender<UpdateStatus> status, std::function<void()> request_repaint) {
    run_update_check(default_update_check(), status, request_repaint);
}

}  // namespace skiffdeck::update
