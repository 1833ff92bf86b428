// The update check: once per launch with update checks on, on an unnamed thread of its own, the
// player reads the update manifest from one or two URLs, looks for releases newer than its own version,
// and either announces the newest (Available) or has its package fetched and verified (Ready).
//
// The check touches no state of the App: it sends at most one UpdateStatus on the App's channel and
// requests a repaint. Errors and the up-to-date outcome only reach the log.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "sys/environment.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/package_fetch.h"
#include "update/update_status.h"

namespace skiffdeck::update {

// Replaces the built-in manifest URLs with its value (also when empty) when it is valid UTF-8.
inline constexpr const char* kManifestUrlVariable = "SKIFFDECK_UPDATE_URL";
inline constexpr std::array<std::string_view, 2> kBuiltInManifestUrls = {
    "https://github.com/orrisong/orrisong-skiffdeck/releases/latest/download/latest.json",
    "https://downloads.orrisong.app/skiffdeck/latest.json",
};
inline constexpr size_t kManifestSizeCap = 1'048'576;  // 1 MiB
inline constexpr std::chrono::seconds kManifestTimeout{30};
// A file beside the executable that only the maker's installer puts there.
inline constexpr std::string_view kInstallerMarker = "uninstall.exe";

// Everything a check depends on; update_thread fills it from the running program.
struct UpdateCheck {
    std::vector<std::string> urls;
    std::string current_version;
    InstallKind install = InstallKind::Elsewhere{};
    std::optional<std::filesystem::path> cache_folder;
    HttpOptions http;
    std::string public_key{kUpdatePublicKey};
};

// "orrisong-skiffdeck/1.6.0".
std::string user_agent();

// Windows when a regular file named kInstallerMarker (links followed) sits beside the executable;
// Elsewhere otherwise, and when the executable's path is unknown. A copy installed by the system's
// package manager is therefore Elsewhere: newer versions are announced, nothing is downloaded.
InstallKind detect_install_kind(const std::optional<std::filesystem::path>& executable);

// The manifest URLs to read, in order: the variable's value alone when it is set and valid UTF-8
// (also when empty), else the two built-in URLs.
std::vector<std::string> manifest_urls(const sys::EnvLookup& env = sys::process_environment());

// The platform key of an install kind; none for Elsewhere.
std::optional<std::string_view> platform_key(const InstallKind& install);

// The manifest's package under `key` (exact match); an AppImage package also needs a file name
// ending in "_x86_64.AppImage".
std::optional<Package> find_platform_package(const Manifest& manifest, std::string_view key,
                                             const InstallKind& install);

orrisong::Result<UpdateStatus> check_for_update(const UpdateCheck& check);

// The check for the running program: its executable, its environment, its cache folder.
UpdateCheck default_update_check(const sys::EnvLookup& env = sys::process_environment());

// Runs the check and delivers the outcome: an error is logged (WARN "update check failed"), UpToDate
// is logged (INFO "Skiffdeck is up to date"), Available and Ready are sent (a closed channel is
// ignored); then the repaint is requested in every case.
void run_update_check(const UpdateCheck& check, const orrisong::Sender<UpdateStatus>& status,
                      const std::function<void()>& request_repaint);

// Body of the unnamed update thread that App::create starts when update checks are on.
void update_thread(orrisong::Sender<UpdateStatus> status, std::function<void()> request_repaint);

}  // namespace skiffdeck::update
