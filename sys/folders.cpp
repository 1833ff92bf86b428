#include "sys/folders.h"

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

}  // namespace skiffdeck::sys
