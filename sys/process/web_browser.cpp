#include "sys/process/web_browser.h"

#include <string>

#include "sys/process/spawn.h"

namespace skiffdeck::sys {

orrisong::Status open_web_address(std::string_view address) {
    constexpr std::string_view kScheme = "https://";
    if (address.size() <= kScheme.size() || address.substr(0, kScheme.size()) != kScheme)
        return orrisong::fail("web address refused: not https");
    // A leading "-" cannot occur after the scheme check, so the address is never read as an option.
    auto child = spawn_process("xdg-open", {std::string(address)},
                               SpawnOptions{.null_stdin = true, .null_stdout = true, .null_stderr = false, .search_path = true});
    if (!child) return orrisong::fail(child.error());
    reap_in_background(*child);
    return {};
}

}  // namespace skiffdeck::sys
