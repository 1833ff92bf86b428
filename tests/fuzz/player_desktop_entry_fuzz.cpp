// Fuzzes the reading of desktop entries other programs installed, as the lookup of the main
// application reads them: the group's keys, their unescaped values, the Exec line's words and the
// version. The bytes are also taken as one value and as one program argument, which must come back
// unchanged through the writer's escaping and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/orrisong.h"
#include "sys/desktop_entry.h"

using namespace skiffdeck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto keys = sys::parse_desktop_entry(text)) {
        for (const auto& [key, raw] : *keys) {
            const std::string value = sys::unescape_value(raw);
            (void)sys::split_exec_line(value);
            (void)main_app::takes_handoff(value);
        }
    }

    if (text.find('\n') != std::string_view::npos) return 0;
    const std::string written = "[Desktop Entry]\nKey=" + sys::escape_value(text) + "\n";
    const auto read = sys::parse_desktop_entry(written);
    if (!read || read->size() != 1 || sys::unescape_value(read->begin()->second) != text) std::abort();

    const auto quoted = sys::quote_exec_argument(text, "argument");
    if (!quoted) std::abort();
    const auto words = sys::split_exec_line(sys::unescape_value(sys::escape_value(*quoted)));
    if (!words || words->size() != 1 || words->front() != text) std::abort();
    return 0;
}
