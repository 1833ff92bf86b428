/*
 * Checks the table of interface texts and the function that fills their placeholders. Each
 * language's slots are compared with the English ones by position, and the English ones with a
 * fixed list of slot numbers, so a text that is moved, dropped or given another placeholder shows
 * up. Sample rows and a French spacing rule then cover wording that the comparison by slot cannot
 * see, and fill_placeholders is tested on texts of its own.
 */
#include "texts/texts.h"

#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "text_encoding/utf8.h"

namespace skiffdeck {
namespace {

// The placeholders of a text, in order of appearance.
std::multiset<std::string> placeholders(std::string_view text) {
    // Only lower-case names count, so "{N}" or an unclosed "{n" is not found here; the count of
    // braces further down catches those in a translation.
    static const std::regex kPlaceholder(R"(\{[a-z]+\})");
    // A multiset compares equal whatever the word order, so a translation may put {t} before {n},
    // but still notices a placeholder that is missing or doubled.
    std::multiset<std::string> found;
    // The regex iterator keeps iterators into the string it walks, so the copy needs a name and
    // must outlive the loop.
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), kPlaceholder); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(Texts, EveryLanguageFillsEverySlotWithTheEnglishPlaceholders) {
    // Which slot fills which key; every other slot has none.
    const std::map<size_t, std::multiset<std::string>> english_keys = {
        {5, {"{n}"}},  {23, {"{t}"}}, {24, {"{n}", "{t}"}}, {35, {"{e}"}},   {38, {"{e}"}},
        {39, {"{e}"}}, {41, {"{e}"}}, {43, {"{v}"}},        {44, {"{v}"}},   {50, {"{l}"}},
        {54, {"{v}"}}, {61, {"{ext}"}}, {62, {"{ext}"}}, {65, {"{n}"}},
    };
    const auto english = TEXTS[Language::En].slots();
    for (size_t slot = 0; slot < kTextSlotCount; ++slot) {
        auto it = english_keys.find(slot);
        // Pins the slot numbers themselves: a text added in the middle moves the later keys, and
        // the list above has to move with it.
        EXPECT_EQ(placeholders(english[slot]), it == english_keys.end() ? std::multiset<std::string>{} : it->second)
            << "English slot " << slot;
    }
    for (Language language : kLanguages) {
        const auto slots = TEXTS[language].slots();
        for (size_t slot = 0; slot < kTextSlotCount; ++slot) {
            SCOPED_TRACE(std::string(code(language)) + " slot " + std::to_string(slot) + ": " + std::string(slots[slot]));
            ASSERT_FALSE(slots[slot].empty());
            EXPECT_EQ(placeholders(slots[slot]), placeholders(english[slot]));
            // Braces appear only as placeholders.
            const auto braces = std::count(slots[slot].begin(), slots[slot].end(), '{');
            EXPECT_EQ(static_cast<size_t>(braces), placeholders(slots[slot]).size());
            EXPECT_TRUE(orrisong::text_encoding::is_valid_utf8(slots[slot]));
            // Reads the byte just past the view, which works only while each text is a whole
            // zero-terminated string; it lets a slot's data() serve as a C string.
            EXPECT_EQ(slots[slot].data()[slots[slot].size()], '\0');
            // Product words stay as they are.
            for (std::string_view word : {"Skiffdeck", "Orrisong", "orrisong-core", "XWayland", "Ctrl+O"}) {
                if (english[slot].find(word) != std::string_view::npos) {
                    // German keyboards label the key Strg, so this one shortcut is translated
                    // while the other words must appear unchanged.
                    const bool german_ctrl = word == "Ctrl+O" && language == Language::De;
                    EXPECT_NE(slots[slot].find(german_ctrl ? "Strg+O" : word), std::string_view::npos) << word;
                }
            }
        }
    }
}

TEST(Texts, TranslationsMatchTheirSampleRows) {
    const Texts& fr = TEXTS[Language::Fr];
    EXPECT_EQ(fr.volume_percent, "Volume {n}\u00A0%");
    EXPECT_EQ(fr.cannot_play, "Lecture impossible\u00A0: {e}");
    EXPECT_EQ(fr.system_language_item, "Langue du système ({l})");
    EXPECT_EQ(fr.audio_file_type, "Fichier audio {ext}");
    const Texts& ja = TEXTS[Language::Ja];
    EXPECT_EQ(ja.volume_percent, "音量 {n}%");
    EXPECT_EQ(ja.cannot_play, "再生できません：{e}");
    EXPECT_EQ(ja.system_language_item, "システムの言語（{l}）");
    EXPECT_EQ(ja.audio_file_type, "{ext} オーディオファイル");
    EXPECT_EQ(TEXTS[Language::En].nothing_playing, "Nothing playing");
    EXPECT_EQ(TEXTS[Language::Ko].nothing_playing, "재생 중인 항목 없음");
}

TEST(Texts, FrenchPutsANoBreakSpaceBeforeEveryColonAndPercentSign) {
    const std::string_view nbsp = "\u00A0";
    for (std::string_view text : TEXTS[Language::Fr].slots()) {
        for (size_t at = text.find_first_of(":%"); at != std::string_view::npos; at = text.find_first_of(":%", at + 1)) {
            ASSERT_GE(at, nbsp.size()) << text;
            EXPECT_EQ(text.substr(at - nbsp.size(), nbsp.size()), nbsp) << text;
        }
    }
}

TEST(FillPlaceholders, ReplacesPairsInOrder) {
    struct Case {
        std::string_view text;
        // The list does not own its elements: their arrays live as long as `cases` only because
        // they are written directly in its braces. A Case copied in from elsewhere would not carry
        // them along.
        std::initializer_list<Placeholder> pairs;
        std::string expected;
    };
    // Pairs are applied one after the other, each to the result of the one before: "{n}" becomes
    // "{t}" and then "x". A pair does not look again at what it has just inserted, so "bad {e}
    // file" keeps its {e} and "{{n}}" ends as "{n}".
    const Case cases[] = {
        {"{n} tracks · {t}", {{"n", "3"}, {"t", "4:05"}}, "3 tracks · 4:05"},
        {"Cannot play: {e}", {{"e", "bad {e} file"}}, "Cannot play: bad {e} file"},
        {"{n}", {{"n", "{t}"}, {"t", "x"}}, "x"},
        {"{t}", {{"t", "{n}"}, {"n", "x"}}, "x"},
        {"{n}{n} and {n}", {{"n", "1"}}, "11 and 1"},
        {"Nothing playing", {{"n", "3"}}, "Nothing playing"},
        {"{N} {n} {x}", {{"n", "3"}}, "{N} 3 {x}"},
        {"{ext} audio file", {{"e", "!"}, {"ext", "FLAC"}}, "FLAC audio file"},
        {"{{n}}", {{"n", "n"}}, "{n}"},
        {"", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.expected) << c.text;
}

}  // namespace
}  // namespace skiffdeck
