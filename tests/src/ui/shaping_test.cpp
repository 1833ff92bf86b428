// Indic runs shaped by HarfBuzz in their Noto face, through display_form: the glyphs come back under
// private-use code points of ours, conjuncts as one glyph, vowel signs where they are drawn.
#include "ui/shaping.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "text_encoding/utf8.h"
#include "ui/display_text.h"
#include "ui/fonts.h"

namespace skiffdeck::ui {
namespace {

using orrisong::text_encoding::code_points;
constexpr std::string_view kDevanagariFace = "NotoSansDevanagari-Regular.ttf";

class Shaping : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kScriptFontDir) + "/" + std::string(kDevanagariFace)))
            GTEST_SKIP() << "needs fonts-noto-core";
    }
};

// The shaped glyphs of a text drawn: each must be one of ours.
std::vector<ShapedGlyph> glyphs_of(std::string_view shown) {
    std::vector<ShapedGlyph> glyphs;
    for (char32_t cp : code_points(shown)) {
        const auto glyph = shaped_glyph(cp);
        EXPECT_TRUE(glyph.has_value()) << "U+" << std::hex << uint32_t(cp);
        if (glyph) glyphs.push_back(*glyph);
    }
    return glyphs;
}

TEST_F(Shaping, AConjunctIsOneGlyphAndAVowelSignMovesBeforeItsConsonant) {
    // Ka, virama, ssa: the conjunct kssa.
    const std::vector<ShapedGlyph> kssa = glyphs_of(display_form("क्ष"));
    ASSERT_EQ(kssa.size(), 1u);
    EXPECT_EQ(kssa[0].file, kDevanagariFace);
    EXPECT_NE(kssa[0].glyph, 0u);
    EXPECT_EQ(kssa[0].source, U'क');
    EXPECT_GT(kssa[0].x_advance, 0);

    // Ka with the vowel sign i, stored after it, drawn before it: ka's glyph comes second.
    const std::vector<ShapedGlyph> ka = glyphs_of(display_form("क"));
    const std::vector<ShapedGlyph> ki = glyphs_of(display_form("कि"));
    ASSERT_EQ(ka.size(), 1u);
    ASSERT_EQ(ki.size(), 2u);
    EXPECT_EQ(ki[1].glyph, ka[0].glyph);
    EXPECT_NE(ki[0].glyph, ka[0].glyph);
    EXPECT_EQ(ka[0].source, U'क');

    // A whole word: fewer glyphs than letters, the conjunct's glyph first.
    const std::string word = "क्षत्रिय";
    const std::vector<ShapedGlyph> shaped = glyphs_of(display_form(word));
    EXPECT_LT(shaped.size(), code_points(word).size());
    ASSERT_FALSE(shaped.empty());
    EXPECT_EQ(shaped[0].glyph, kssa[0].glyph);
    // The same text always gives the same code points.
    EXPECT_EQ(display_form(word), display_form(word));
}

TEST_F(Shaping, OnlyTheRunsOfAShapedScriptChange) {
    // Latin around Devanagari words is kept, spaces too.
    const std::string shown = display_form("Live: नमस्ते दुनिया (2024)");
    const std::u32string cps = code_points(shown);
    ASSERT_GT(cps.size(), 6u);
    EXPECT_EQ(shown.substr(0, 6), "Live: ");
    EXPECT_EQ(shown.substr(shown.size() - 7), " (2024)");
    size_t spaces = 0, ours = 0;
    for (char32_t c : cps) {
        spaces += c == U' ';
        ours += private_use(c);
    }
    EXPECT_EQ(spaces, 3u);
    EXPECT_GT(ours, 0u);
    for (char32_t c : cps) EXPECT_FALSE(c >= 0x0900 && c <= 0x097F) << "a letter left unshaped";

    // Text of other scripts is not touched: no scan beyond display_form's own.
    for (std::string_view text : {"Hello", "Marta Ilić — Song", "简体中文", "Ελληνικά"}) {
        EXPECT_FALSE(needs_display_form(text)) << text;
        EXPECT_EQ(display_form(text), text);
    }
}

TEST_F(Shaping, PrivateUseCharactersOfATextShowAsTheReplacement) {
    // Whether or not the shaper gave that code point out, the text's own is not one of ours.
    (void)display_form("क्ष");
    EXPECT_TRUE(needs_display_form("a\uE000b"));
    EXPECT_EQ(display_form("a\uE000b\uF8FF"), "a\uFFFDb\uFFFD");
}

TEST_F(Shaping, WithoutItsFaceARunKeepsItsLetters) {
    test_support::TempDir empty;
    set_shaping_font_dir(empty.path().string());
    const std::string shown = display_form("क्ष");
    set_shaping_font_dir(std::string(kScriptFontDir));
    EXPECT_EQ(shown, "क्ष");
    EXPECT_EQ(glyphs_of(display_form("क्ष")).size(), 1u) << "shaped again once the face is there";
}

}  // namespace
}  // namespace skiffdeck::ui
