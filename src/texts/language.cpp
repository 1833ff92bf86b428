/*
 * Maps language tags and settings codes to the eight languages through one constant table. Both
 * the settings code and the platform's preferred tags end in language_from_tag, so the two accept
 * the same spellings. resolve_language asks the platform only when the settings code names no
 * language, and English ends that chain, so a caller gets a language for any input.
 */
#include "texts/language.h"

#include "sys/ui_languages.h"
#include "text_encoding/ascii.h"
#include "text_encoding/white_space.h"

namespace skiffdeck {
namespace {

using orrisong::text_encoding::ascii_lowercase;

struct LanguageNames {
    std::string_view code;
    std::string_view native_name;
    std::string_view two_letter;  // the primary subtag that selects the language
};

// Rows stand in the order of the Language values, because names() indexes by value without a
// search; a row out of place would give one language another's code and name.
constexpr std::array<LanguageNames, kLanguageCount> kNames = {{
    {"en", "English", "en"},
    {"fr", "Français", "fr"},
    {"de", "Deutsch", "de"},
    {"es", "Español", "es"},
    {"it", "Italiano", "it"},
    {"zh-CN", "简体中文", "zh"},
    {"ja", "日本語", "ja"},
    {"ko", "한국어", "ko"},
}};

const LanguageNames& names(Language language) { return kNames[static_cast<size_t>(language)]; }

}  // namespace

std::string_view code(Language language) { return names(language).code; }
std::string_view native_name(Language language) { return names(language).native_name; }

std::optional<Language> language_from_tag(std::string_view tag) {
    // Without a separator find_first_of gives npos and substr keeps the whole tag: "ja" stays
    // "ja", while "fr_FR.UTF-8" is cut at index 2 to "fr".
    const std::string_view primary = tag.substr(0, tag.find_first_of("-.@_"));
    if (primary.empty()) return std::nullopt;
    const std::string lower = ascii_lowercase(primary);
    for (Language language : kLanguages) {
        if (lower == names(language).two_letter) return language;
    }
    return std::nullopt;
}

// Trimming comes first because language_from_tag keeps white space: " de" would be compared with
// its space and match nothing.
std::optional<Language> parse_language(std::string_view settings_code) {
    // "zh-CN" and the two-letter codes in any case are tags whose primary subtag is the code itself.
    return language_from_tag(orrisong::text_encoding::trim_unicode(settings_code));
}

Language system_language(std::span<const std::string> preferred) {
    for (const std::string& tag : preferred) {
        if (auto language = language_from_tag(tag)) return *language;
    }
    return Language::En;
}

Language system_language() { return system_language(sys::preferred_ui_languages()); }

Language resolve_language(std::string_view settings_code) {
    if (auto language = parse_language(settings_code)) return *language;
    return system_language();
}

}  // namespace skiffdeck
