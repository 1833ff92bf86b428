#include "sys/ui_languages.h"

#include <string_view>

namespace skiffdeck::sys {
namespace {

// The locale of untranslated messages.
bool is_c_locale(std::string_view name) { return name == "C" || name == "POSIX"; }

}  // namespace

std::vector<std::string> preferred_ui_languages(const EnvLookup& env) {
    // The locale that messages use: the first of these that is set and not empty; none set is the
    // C locale.
    std::optional<std::string> message_locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(variable);
        if (value && !value->empty()) {
            message_locale = std::move(value);
            break;
        }
    }

    std::vector<std::string> names;
    // In the C locale the desktop's programs leave their messages untranslated and do not read
    // $LANGUAGE ("LC_ALL=C program" asks for the untranslated texts); the player does the same.
    auto list = env("LANGUAGE");
    if (list && message_locale && !is_c_locale(*message_locale)) {
        std::string_view rest(*list);
        while (true) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) names.emplace_back(entry);
            // "C" in the list prefers the untranslated texts to every language after it.
            if (is_c_locale(entry)) return names;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (message_locale) names.push_back(std::move(*message_locale));
    return names;
}

}  // namespace skiffdeck::sys
