/*
 * Answers which path stands for this program: the one stored by set_program_path if there is one,
 * else the target of /proc/self/exe. The stored path has no lock, hence the need to set it before
 * other threads start.
 */
#include "sys/executable.h"

#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::sys {
namespace {

// Set once at start, before other threads exist; read-only afterwards.
std::string& program_path_override() {
    static std::string path;
    return path;
}

}  // namespace

// An empty path removes the override, and plain_exe_path asks the system again.
void set_program_path(std::string path) { program_path_override() = std::move(path); }

orrisong::Result<std::string> plain_exe_path() {
    // The override is returned as given, without resolving links.
    if (const std::string& given = program_path_override(); !given.empty()) {
        if (!orrisong::text_encoding::is_valid_utf8(given)) return orrisong::fail(given + " is not valid Unicode");
        return given;
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return orrisong::fail(orrisong::os_error_text(error.value()));
    std::string text = path.native();
    if (!orrisong::text_encoding::is_valid_utf8(text)) return orrisong::fail(text + " is not valid Unicode");
    return text;
}

}  // namespace skiffdeck::sys
