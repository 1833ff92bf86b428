/*
 * Each thread keeps its full name in a thread-local string that only it sets and reads, so no lock
 * is needed.
 */
#include "common/thread.h"

#include <pthread.h>

#include "common/log.h"

namespace orrisong {
namespace {
thread_local std::string t_thread_name;
}

std::string os_thread_name(std::string_view full_name) {
    std::string name(full_name);
    if (name.size() <= kMaxOsThreadName) return name;
    constexpr std::string_view kPrefix = "skiffdeck-";
    // "skiffdeck-audio-decoder" (23 bytes) becomes "sd-audio-decoder" (16), which the next line
    // cuts to "sd-audio-decode".
    if (name.compare(0, kPrefix.size(), kPrefix) == 0) name = "sd-" + name.substr(kPrefix.size());
    if (name.size() > kMaxOsThreadName) name.resize(kMaxOsThreadName);
    return name;
}

// The view points into the calling thread's own string: it goes stale when that thread is renamed
// or ends.
std::string_view current_thread_name() { return t_thread_name; }

void name_current_thread(std::string_view full_name) {
    t_thread_name = std::string(full_name);
    std::string os_name = os_thread_name(full_name);
    pthread_setname_np(pthread_self(), os_name.c_str());
}

namespace thread_detail {
void report_exception(const std::string& full_name, const char* what) {
    log::error("orrisong_core::thread", "thread ended by an exception", {{"thread", full_name}, {"error", what}});
}
}  // namespace thread_detail

}  // namespace orrisong
