/*
 * Checks how the interface language is chosen: from a tag or stored code, from the locale
 * variables, and from the setting that can override them. Single texts go through
 * language_from_tag and parse_language side by side, while whole environments go through
 * sys::preferred_ui_languages and its result on to system_language. The last test joins both paths
 * in resolve_language, where a known code wins and other text falls back to the system's language.
 */
#include "texts/language.h"

#include <gtest/gtest.h>

#include "support/fake_environment.h"
#include "sys/ui_languages.h"

namespace skiffdeck {
namespace {

using test_support::fake_environment;

TEST(Language, CodesAndOwnNamesFollowTheValueOrder) {
    // Needs one entry for each of the kLanguageCount languages, in enum order, since the loop
    // below indexes it up to that count.
    const char* const codes[] = {"en", "fr", "de", "es", "it", "zh-CN", "ja", "ko"};
    for (size_t i = 0; i < kLanguageCount; ++i) {
        // The enum value has to equal the position in kLanguages, so a language inserted in the
        // middle shifts the later ones and fails here.
        EXPECT_EQ(static_cast<size_t>(kLanguages[i]), i);
        EXPECT_EQ(code(kLanguages[i]), codes[i]);
        // A stored code names its language again.
        EXPECT_EQ(parse_language(code(kLanguages[i])), kLanguages[i]);
    }
    EXPECT_EQ(native_name(Language::Fr), "Français");
    EXPECT_EQ(native_name(Language::ZhCn), "简体中文");
    EXPECT_EQ(native_name(Language::Ko), "한국어");
}

TEST(Language, TagsAndSettingsCodes) {
    struct Case {
        std::string_view text;
        // The two results differ only for text with blanks around it: parse_language trims them,
        // the no-break space included, while language_from_tag refuses such text.
        std::optional<Language> from_tag;
        std::optional<Language> from_code;
    };
    const std::optional<Language> none;
    // Case is ignored and the language part ends at '-', '_', '.' or '@'. That part must match
    // whole, so "eng" is not English, and "zh" gives ZhCn whatever script or region follows.
    const Case cases[] = {
        {"en-US", Language::En, Language::En},
        {"EN", Language::En, Language::En},
        {"en-GB", Language::En, Language::En},
        {"zh-Hans-CN", Language::ZhCn, Language::ZhCn},
        {"zh-CN", Language::ZhCn, Language::ZhCn},
        {"ZH-cn", Language::ZhCn, Language::ZhCn},
        {"zh", Language::ZhCn, Language::ZhCn},
        {"zh-TW", Language::ZhCn, Language::ZhCn},
        {"fr_FR.UTF-8", Language::Fr, Language::Fr},
        {"FR", Language::Fr, Language::Fr},
        {"de@euro", Language::De, Language::De},
        {"ja.eucJP", Language::Ja, Language::Ja},
        {" de ", none, Language::De},
        {"\u00A0ko\t", none, Language::Ko},
        {"pt-BR", none, none},
        {"eng", none, none},
        {"-en", none, none},
        {"", none, none},
        {"auto", none, none},
        {"system", none, none},
        {"xx", none, none},
        {"C", none, none},
        {"POSIX", none, none},
        {"C.UTF-8", none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(language_from_tag(c.text), c.from_tag) << "tag " << c.text;
        EXPECT_EQ(parse_language(c.text), c.from_code) << "code " << c.text;
    }
}

// The system chain, from the environment the locale settings live in to the language.
TEST(Language, SystemLanguageFromTheLocaleVariables) {
    struct Case {
        const char* name;
        std::map<std::string, std::string, std::less<>> env;
        Language expected;
    };
    // The first known entry of LANGUAGE wins: in "pt_BR:de_AT" the unknown pt is passed over and
    // de is taken before LANG is looked at. Otherwise LC_ALL goes before LC_MESSAGES, and that
    // before LANG, with an empty variable counting as unset.
    const Case cases[] = {
        {"language list", {{"LANGUAGE", "pt_BR:de_AT"}, {"LANG", "fr_FR.UTF-8"}}, Language::De},
        {"only unknown preferences", {{"LANGUAGE", "pt_BR"}}, Language::En},
        {"unknown list, then the locale", {{"LANGUAGE", "pt_BR::"}, {"LANG", "ko_KR.UTF-8"}}, Language::Ko},
        {"locale of all categories", {{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, Language::ZhCn},
        {"message locale", {{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "de_DE"}}, Language::Ja},
        {"LANG alone", {{"LANG", "it_IT.UTF-8"}}, Language::It},
        {"C locale", {{"LANG", "C"}}, Language::En},
        {"C overrides LANG", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, Language::En},
        {"nothing set", {}, Language::En},
        // The language list counts only outside the C locale, as for the desktop's other programs.
        {"list in the C locale", {{"LANGUAGE", "fr_FR:de"}, {"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, Language::En},
        {"list with POSIX messages", {{"LANGUAGE", "fr"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "ja_JP"}}, Language::En},
        {"list without a locale", {{"LANGUAGE", "fr"}, {"LC_ALL", ""}}, Language::En},
        {"list in C.UTF-8", {{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, Language::Fr},
        {"C in the list", {{"LANGUAGE", "pt:C:fr"}, {"LANG", "de_DE.UTF-8"}}, Language::En},
        {"POSIX in the list", {{"LANGUAGE", "POSIX:fr"}, {"LANG", "C.UTF-8"}}, Language::En},
        {"known before C in the list", {{"LANGUAGE", "ko:C"}, {"LANG", "de_DE.UTF-8"}}, Language::Ko},
        {"C messages under an empty LC_ALL",
         {{"LANGUAGE", "ja"}, {"LC_ALL", ""}, {"LC_MESSAGES", "C"}, {"LANG", "C.UTF-8"}},
         Language::En},
    };
    for (const auto& c : cases) {
        const auto preferred = sys::preferred_ui_languages(fake_environment(c.env));
        EXPECT_EQ(system_language(preferred), c.expected) << c.name;
    }
}

TEST(Language, SettingsCodeWinsOverTheSystem) {
    EXPECT_EQ(resolve_language("fr"), Language::Fr);
    EXPECT_EQ(resolve_language("ZH-cn"), Language::ZhCn);
    // "auto" and the empty text name no language, so the expected value is asked from the system
    // too: a fixed one would depend on the locale of the machine that runs the test.
    EXPECT_EQ(resolve_language("auto"), system_language());
    EXPECT_EQ(resolve_language(""), system_language());
}

}  // namespace
}  // namespace skiffdeck
