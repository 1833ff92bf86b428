#include "ui/glyph_set.h"

#include <gtest/gtest.h>

namespace skiffdeck::ui {
namespace {

TEST(GlyphSet, RangesMergeNeighboursAndEndWithZero) {
    GlyphSet set;
    std::vector<char32_t> added;
    EXPECT_EQ(set.add_text("abcx\u4E2D\u4E2Da", &added), 5u);
    EXPECT_EQ(added, (std::vector<char32_t>{U'a', U'b', U'c', U'x', U'\u4E2D'}));
    EXPECT_EQ(set.ranges(), (std::vector<ImWchar>{'a', 'c', 'x', 'x', 0x4E2D, 0x4E2D, 0}));
    EXPECT_TRUE(set.covers("cab\u4E2D"));
    EXPECT_FALSE(set.covers("abd"));
}

TEST(GlyphSet, KeepsOnlyWhatCanBeBaked) {
    GlyphSet set;
    // Controls, and characters above the 16-bit range this ImGui build stores.
    EXPECT_EQ(set.add_text("\t\n\x7F\xC2\x85\xF0\x9F\x8E\xB5"), 0u);
    EXPECT_EQ(set.size(), 0u);
    // Malformed bytes stand for U+FFFD, which the atlas can show.
    EXPECT_EQ(set.add_text("\xFF"), 1u);
    EXPECT_TRUE(set.contains(0xFFFD));
    set.add_range(0xFFF0, 0x10010);
    EXPECT_TRUE(set.contains(0xFFFF));
    EXPECT_EQ(set.ranges().back(), 0);
}

TEST(GlyphSet, BaseCoversTheWesternTextsOfTheInterface) {
    GlyphSet base = base_glyphs();
    EXPECT_TRUE(base.covers("Français Deutsch Español Italiano «Lecture» — Ärger ½ €5 … Playlist · Orrisong"));
    EXPECT_FALSE(base.covers("简体中文"));
}

}  // namespace
}  // namespace skiffdeck::ui
