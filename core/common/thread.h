// Named threads. Each thread has its full role name ("skiffdeck-audio-decoder"), used in logs, and
// a distinct OS name of at most 15 bytes (Linux's limit), derived by os_thread_name. A thread body
// never lets an exception escape: spawn_named catches it, logs it with the full name and ends the
// thread.
#pragma once

#include <string>
#include <string_view>
#include <thread>

namespace orrisong {

inline constexpr size_t kMaxOsThreadName = 15;

// The OS name for a full thread name: the name itself when it fits, else "skiffdeck-" shortened
// to "sd-" and the rest cut to 15 bytes.
std::string os_thread_name(std::string_view full_name);

// The full name of the calling thread ("main" for the main thread, "" for threads not started here).
std::string_view current_thread_name();

// Names the calling thread (full name for logs, OS name derived from it).
void name_current_thread(std::string_view full_name);

namespace thread_detail {
void report_exception(const std::string& full_name, const char* what);
}

// Starts a thread running `body` (any callable, move-only ones too) under `full_name`. Exceptions
// escaping `body` are logged ("thread ended by an exception", fields thread and error) and end the
// thread. Throws std::system_error when the thread cannot be started.
template <class F>
std::thread spawn_named(std::string full_name, F body) {
    return std::thread([name = std::move(full_name), body = std::move(body)]() mutable {
        name_current_thread(name);
        try {
            body();
        } catch (const std::exception& e) {
            thread_detail::report_exception(name, e.what());
        } catch (...) {
            thread_detail::report_exception(name, "unknown exception");
        }
    });
}

// As spawn_named, for a thread without a name of its own (it keeps the process's OS name).
template <class F>
std::thread spawn_unnamed(F body) {
    return std::thread([body = std::move(body)]() mutable {
        try {
            body();
        } catch (const std::exception& e) {
            thread_detail::report_exception("", e.what());
        } catch (...) {
            thread_detail::report_exception("", "unknown exception");
        }
    });
}

}  // namespace orrisong
