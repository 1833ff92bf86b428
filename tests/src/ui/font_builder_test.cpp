#include "ui/font_builder.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <cmath>
#include <span>

#include "common/files.h"
#include "ui/embedded_fonts.h"
#include "ui/font_file.h"
#include "ui/fonts.h"
#include "ui/glyph_set.h"

namespace skiffdeck::ui {
namespace {

// Inter with the CJK face merged, at 13 pixels, for the given text.
void add_fonts(ImFontAtlas& atlas, const orrisong::MappedFile& cjk, uint32_t cjk_face, const std::vector<ImWchar>& ranges) {
    ImFontConfig config;
    config.FontData = const_cast<uint8_t*>(embedded_inter_regular().data());
    config.FontDataSize = int(embedded_inter_regular().size());
    config.SizePixels = 13;
    config.GlyphRanges = ranges.data();
    atlas.AddFont(&config);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    config.FontData = const_cast<uint8_t*>(cjk.bytes().data());
    config.FontDataSize = int(cjk.bytes().size());
    config.FontNo = int(cjk_face);
    config.MergeMode = true;
    atlas.AddFont(&config);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
}

std::vector<uint8_t> coverage(const ImFontAtlas& atlas, const ImFontGlyph& g) {
    std::vector<uint8_t> out;
    int x0 = int(std::lround(g.U0 * atlas.TexWidth)), x1 = int(std::lround(g.U1 * atlas.TexWidth));
    int y0 = int(std::lround(g.V0 * atlas.TexHeight)), y1 = int(std::lround(g.V1 * atlas.TexHeight));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.push_back(atlas.TexPixelsAlpha8[y * atlas.TexWidth + x]);
    return out;
}

// The em of a face at ImGui's size (the height from the lowest descender to the highest ascender),
// in pixels.
double em_pixels(std::span<const uint8_t> bytes, float size) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    const double em = double(size) * face->units_per_EM / double(face->ascender - face->descender);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return em;
}

// The first face of a font is baked as ImGui's own FreeType builder bakes it; faces merged into it
// are drawn at its em rather than squeezed into its line height.
TEST(FontBuilder, BakesWhatImGuisFreeTypeBuilderBakes) {
    auto cjk = orrisong::MappedFile::open(std::string(kNotoCjkCollection));
    ASSERT_TRUE(cjk.has_value());
    auto face = font_file::find_face(cjk->bytes(), kNotoCjkFamily);
    ASSERT_TRUE(face.has_value());
    const std::string_view text = "Ag é,… 简体中文 日本語 한국어";
    GlyphSet set = base_glyphs();
    set.add_text(text);
    const auto ranges = set.ranges();

    ImFontAtlas ours, theirs;
    FontBuilder builder;
    builder.install(ours);
    theirs.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    add_fonts(ours, *cjk, *face, ranges);
    add_fonts(theirs, *cjk, *face, ranges);
    ASSERT_TRUE(ours.Build());
    ASSERT_TRUE(theirs.Build());

    ImFont* a = ours.Fonts[0];
    ImFont* b = theirs.Fonts[0];
    EXPECT_EQ(a->Glyphs.Size, b->Glyphs.Size);
    EXPECT_EQ(a->Ascent, b->Ascent);
    EXPECT_EQ(a->Descent, b->Descent);
    for (ImWchar cp : {ImWchar('A'), ImWchar('g'), ImWchar(0xE9), ImWchar(0x2026)}) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
        const ImFontGlyph* ga = a->FindGlyphNoFallback(cp);
        const ImFontGlyph* gb = b->FindGlyphNoFallback(cp);
        ASSERT_NE(ga, nullptr);
        ASSERT_NE(gb, nullptr);
        EXPECT_EQ(ga->AdvanceX, gb->AdvanceX);
        EXPECT_EQ(ga->X0, gb->X0);
        EXPECT_EQ(ga->Y0, gb->Y0);
        EXPECT_EQ(ga->X1, gb->X1);
        EXPECT_EQ(ga->Y1, gb->Y1);
        EXPECT_EQ(coverage(ours, *ga), coverage(theirs, *gb));
    }
    // Ideographs and Hangul are one em wide: Inter's em here, where ImGui's builder gives the CJK
    // face's own, smaller one (its line height is taller than Inter's).
    const double inter_em = em_pixels(embedded_inter_regular(), 13);
    for (ImWchar cp : {ImWchar(0x7B80), ImWchar(0x8A9E), ImWchar(0xD55C)}) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
        const ImFontGlyph* ga = a->FindGlyphNoFallback(cp);
        const ImFontGlyph* gb = b->FindGlyphNoFallback(cp);
        ASSERT_NE(ga, nullptr);
        ASSERT_NE(gb, nullptr);
        EXPECT_NEAR(ga->AdvanceX, inter_em, 1.0);  // the hinted advance is whole pixels
        EXPECT_LT(gb->AdvanceX, ga->AdvanceX);
        EXPECT_GT(ga->X1 - ga->X0, 0.0f);
    }
    // The atlas's own white pixel, which every filled shape samples, is white.
    const int wx = int(ours.TexUvWhitePixel.x * ours.TexWidth), wy = int(ours.TexUvWhitePixel.y * ours.TexHeight);
    EXPECT_EQ(ours.TexPixelsAlpha8[wy * ours.TexWidth + wx], 0xFF);
    builder.uninstall(ours);
}

TEST(FontBuilder, RebuildRendersOnlyTheNewGlyphs) {
    ImFontAtlas atlas;
    FontSources sources;
    sources.fallback_candidates = {};
    auto fonts = Fonts::create(atlas, load_font_definitions(sources));
    ASSERT_TRUE(atlas.Build());
    const uint64_t first = fonts->builder().rendered_glyphs();
    EXPECT_GT(first, 200u);

    // A character for the body font and one for a size drawn in bold: each rendered once.
    fonts->note_text("简");
    fonts->pick(FontFace::Bold, 12, "语");
    ASSERT_TRUE(fonts->rebuild().has_value());
    ASSERT_TRUE(atlas.Build());
    // The bold size brings its ellipsis and its '?' (the stand-in for what no face has) too.
    EXPECT_EQ(fonts->builder().rendered_glyphs() - first, 4u);
    EXPECT_NE(fonts->body()->FindGlyphNoFallback(0x7B80), nullptr);
    EXPECT_NE(fonts->pick(FontFace::Bold, 12, "语")->FindGlyphNoFallback(0x8BED), nullptr);
    EXPECT_NE(fonts->body()->FindGlyphNoFallback('A'), nullptr) << "the glyphs baked before are still there";

    // The same character at the bold body size: the CJK face at the same em, already rendered.
    const uint64_t before = fonts->builder().rendered_glyphs();
    fonts->pick(FontFace::Bold, 13, "简");
    ASSERT_TRUE(fonts->rebuild().has_value());
    ASSERT_TRUE(atlas.Build());
    EXPECT_EQ(fonts->builder().rendered_glyphs() - before, 2u) << "only the new size's ellipsis and '?'";
    // Inter, Inter SemiBold and the CJK face, each parsed once for its check and every size baked.
    EXPECT_EQ(fonts->builder().opened_faces(), 3u);
}

}  // namespace
}  // namespace skiffdeck::ui
