#include "sys/environment.h"

#include <dirent.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace skiffdeck::sys {
namespace {

// The environment before prepare_window_environment changed it: written once while the process
// runs one thread, read-only afterwards, never freed.
struct SavedEnvironment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;  // into entries, ending with a null
};
const SavedEnvironment* g_saved_environment = nullptr;

// The threads of this process, from /proc/self/task (0 when it cannot be read).
size_t thread_count() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
    return count;
}

}  // namespace

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

bool prepare_window_environment(const std::string& window_class) {
    if (g_saved_environment != nullptr) return true;
    if (thread_count() != 1) return false;
    auto* saved = new SavedEnvironment();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) saved->entries.emplace_back(*entry);
    for (std::string& entry : saved->entries) saved->pointers.push_back(entry.data());
    saved->pointers.push_back(nullptr);
    g_saved_environment = saved;

    if (!window_class.empty()) setenv("SDL_VIDEO_X11_WMCLASS", window_class.c_str(), 0);
    setenv("XCOMPOSEFILE", "/dev/null", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    return true;
}

char* const* child_environment() {
    return g_saved_environment != nullptr ? g_saved_environment->pointers.data() : environ;
}

}  // namespace skiffdeck::sys
