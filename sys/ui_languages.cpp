#include "sys/ui_languages.h"

#include <string_view>

namespace skiffdeck::sys {

std::vector<std::string> preferred_ui_languages(const EnvLookup& env) {
    std::vector<std::string> names;
    if (auto list = env("LANGUAGE")) {
        std::string_view rest(*list);
        while (true) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) names.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(variable);
        if (value && !value->empty()) {
            names.push_back(*value);
            break;
        }
    }
    return names;
}

}  // namespace skiffdeck::sys
