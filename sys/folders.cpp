/*
 * Each lookup takes its variables from the given EnvLookup, and absolute_variable turns an unset,
 * empty or relative value into none, so that the next choice applies. The per-user lookups can end
 * with none, while system_data_dirs and temporary_dir end in fixed folders. Only
 * private_runtime_dir looks at the file system; the paths from the other variables may name
 * folders that do not exist.
 */
#include "sys/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace skiffdeck::sys {
namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir(const EnvLookup& env) {
    if (auto config = absolute_variable(env, "XDG_CONFIG_HOME")) return config;
    if (auto home = absolute_variable(env, "HOME")) return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> local_cache_dir(const EnvLookup& env) {
    if (auto cache = absolute_variable(env, "XDG_CACHE_HOME")) return cache;
    if (auto home = absolute_variable(env, "HOME")) return *home / ".cache";
    return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir(const EnvLookup& env) {
    if (auto data = absolute_variable(env, "XDG_DATA_HOME")) return data;
    if (auto home = absolute_variable(env, "HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

std::vector<std::filesystem::path> system_data_dirs(const EnvLookup& env) {
    std::vector<std::filesystem::path> dirs;
    if (auto list = env("XDG_DATA_DIRS")) {
        std::string_view rest = *list;
        // "/a::b:/c" gives /a and /c: the empty entry and the relative "b" are skipped.
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry[0] == '/') dirs.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // A list without one absolute entry counts as unset.
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

std::optional<std::filesystem::path> private_runtime_dir(const EnvLookup& env) {
    auto runtime = absolute_variable(env, "XDG_RUNTIME_DIR");
    if (!runtime) return std::nullopt;
    struct stat st {};
    // stat follows a symbolic link, so the owner and mode checked are those of the folder it leads
    // to. Mode 0750 is refused here for its group bits.
    if (::stat(runtime->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::nullopt;
    // A folder its user cannot write to (its mode, a read-only mount) holds no socket and no file of
    // ours: every launch would then fail to claim the socket and run as a player of its own.
    if ((st.st_mode & S_IRWXU) != S_IRWXU || ::access(runtime->c_str(), W_OK | X_OK) != 0) return std::nullopt;
    return runtime;
}

std::filesystem::path temporary_dir(const EnvLookup& env) {
    // A runtime folder that fails a check falls through to the next choice just like an unset
    // variable.
    if (auto runtime = private_runtime_dir(env)) return *runtime;
    if (auto tmp = absolute_variable(env, "TMPDIR")) return *tmp;
    return "/tmp";
}

}  // namespace skiffdeck::sys
