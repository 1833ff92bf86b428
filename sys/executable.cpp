#include "sys/executable.h"

#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::sys {

orrisong::Result<std::string> plain_exe_path() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return orrisong::fail(orrisong::os_error_text(error.value()));
    std::string text = path.native();
    if (!orrisong::text_encoding::is_valid_utf8(text)) return orrisong::fail(text + " is not valid Unicode");
    return text;
}

}  // namespace skiffdeck::sys
