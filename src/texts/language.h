// The eight interface languages, and the choice of the one the player speaks: the language code of
// the settings when it names one of the eight, otherwise the first of the user's preferred languages
// that the player knows, otherwise English.
//
// Pure functions and constant tables; any thread may call them. system_language reads the
// environment (see sys/ui_languages.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace skiffdeck {

// The value is the index into TEXTS and the order of the language choice.
enum class Language : uint8_t { En, Fr, De, Es, It, ZhCn, Ja, Ko };
inline constexpr size_t kLanguageCount = 8;
inline constexpr std::array<Language, kLanguageCount> kLanguages = {
    Language::En, Language::Fr, Language::De, Language::Es,
    Language::It, Language::ZhCn, Language::Ja, Language::Ko,
};

// The code kept in the settings file: "en", "fr", "de", "es", "it", "zh-CN", "ja", "ko".
std::string_view code(Language language);
// The language's own name, shown in the language choice: "English", "Français", "简体中文"...
std::string_view native_name(Language language);

// The language of a tag such as "en-US", "zh-Hans-CN" or "fr_FR.UTF-8": the part before the first
// '-', '.', '@' or '_', in any ASCII case, when it is one of the eight two-letter codes ("zh", which
// covers traditional Chinese too, gives Simplified Chinese). "pt-BR", "eng" and "-en" give none.
std::optional<Language> language_from_tag(std::string_view tag);

// The language a settings code names: trimmed, then "zh-cn" or a two-letter code in any ASCII case,
// else language_from_tag. None ("", "auto", "system", "xx") means: follow the system.
std::optional<Language> parse_language(std::string_view code);

// The first of the given preferred languages (most preferred first) that language_from_tag knows;
// English when none is known.
Language system_language(std::span<const std::string> preferred);
// The same for the user's preferred languages as the platform reports them. Never fails.
Language system_language();

// The interface language for a settings code: parse_language, else system_language.
Language resolve_language(std::string_view settings_code);

}  // namespace skiffdeck
