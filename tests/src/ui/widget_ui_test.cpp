#include "ui/widget_ui.h"

#include <cctype>
#include <cstdlib>
#include <numeric>

#include <gtest/gtest.h>

#include "widget_frame.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using skiffdeck::ui::testing::WidgetFrames;

namespace {

void expect_rect(const ImRect& r, float x0, float y0, float x1, float y1) {
    EXPECT_FLOAT_EQ(r.Min.x, x0);
    EXPECT_FLOAT_EQ(r.Min.y, y0);
    EXPECT_FLOAT_EQ(r.Max.x, x1);
    EXPECT_FLOAT_EQ(r.Max.y, y1);
}

}  // namespace

TEST(UiLayout, RowsPlaceItemsAlongTheirFlowCentredAcross) {
    WidgetFrames frames;
    frames.frame([](Ui& root) {
        Ui row = root.child(ImVec2(300, 26), Flow::LeftToRight);
        row.set_spacing(ImVec2(6, 0));
        expect_rect(row.allocate(ImVec2(16, 16)), 0, 5, 16, 21);
        expect_rect(row.allocate(ImVec2(40, 26)), 22, 0, 62, 26);
        EXPECT_FLOAT_EQ(row.available().x, 300 - 68);

        Ui right = row.rest(Flow::RightToLeft);
        right.set_spacing(ImVec2(2, 0));
        expect_rect(right.allocate(ImVec2(22, 22)), 278, 2, 300, 24);
        expect_rect(right.allocate(ImVec2(22, 22)), 254, 2, 276, 24);
        right.add_space(6);
        Ui between = right.rest(Flow::LeftToRight);
        expect_rect(between.max_rect(), 68, 0, 246, 26);
        EXPECT_FLOAT_EQ(row.available().x, 0);

        // The next item of the top-down root goes under the row, after the style's spacing.
        const float spacing = root.spacing().y;
        expect_rect(root.allocate(ImVec2(10, 10)), 0, 26 + spacing, 10, 36 + spacing);
        expect_rect(root.allocate(ImVec2(-5, std::nanf(""))), 0, 36 + 2 * spacing, 0, 36 + 2 * spacing);
    });
}

TEST(UiLayout, AutomaticIdsAreStableAndDistinct) {
    WidgetFrames frames;
    std::vector<ImGuiID> first, second;
    for (auto* ids : {&first, &second})
        frames.frame([&](Ui& root) {
            Ui a = root.child(ImVec2(10, 10), Flow::LeftToRight);
            ids->push_back(a.next_auto_id());
            ids->push_back(a.next_auto_id());
            ids->push_back(root.next_auto_id());
            ids->push_back(root.make_id("seek"));
        });
    EXPECT_EQ(first, second);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(std::unique(first.begin(), first.end()), first.end());
}

// ImGui gives the pointer to the first area registered under it: an area meant to lie on top of
// others (a resize zone over the buttons at the window's rim) is registered before them, one meant
// to lie under them (a title bar's drag area) after them.
TEST(UiInteraction, TheAreaRegisteredFirstTakesThePointer) {
    WidgetFrames frames;
    Response zone, button;
    auto draw = [&](Ui& root) {
        zone = root.interact(ImRect(0, 0, 10, 10), root.make_id("zone"), Sense::ClickAndDrag);
        button = root.interact(ImRect(0, 0, 22, 22), root.make_id("button"), Sense::Click);
    };
    frames.move(ImVec2(5, 5));
    frames.frame(draw);
    frames.frame(draw);
    EXPECT_TRUE(zone.hovered);
    EXPECT_FALSE(button.hovered);
    frames.press();
    frames.frame(draw);
    frames.move(ImVec2(25, 25));
    frames.frame(draw);
    EXPECT_TRUE(zone.drag_started);
    EXPECT_FALSE(button.pressed);
    frames.release();
    frames.frame(draw);
    EXPECT_TRUE(zone.drag_stopped);
    EXPECT_FALSE(button.clicked);

    // Outside the zone the button has the pointer.
    frames.click(ImVec2(15, 15), draw);
    EXPECT_TRUE(button.clicked);
    EXPECT_FALSE(zone.hovered);
}

TEST(UiInteraction, HoverOnlyAreasLeaveThePressToTheAreaUnder) {
    WidgetFrames frames;
    Response label, under;
    auto draw = [&](Ui& root) {
        label = root.interact(ImRect(0, 0, 50, 20), root.make_id("label"), Sense::Hover);
        under = root.interact(ImRect(0, 0, 200, 20), root.make_id("under"), Sense::Click);
    };
    frames.move(ImVec2(10, 10));
    frames.frame(draw);
    frames.frame(draw);
    EXPECT_TRUE(label.hovered);
    EXPECT_TRUE(under.hovered);
    frames.click(ImVec2(10, 10), draw);
    EXPECT_TRUE(under.clicked);
}

TEST(UiText, LongLabelsAreCutWithAnEllipsisAndShowTheirTextAsATooltip) {
    WidgetFrames frames;
    const std::string text = "A rather long label that cannot fit";
    auto draw = [&](Ui& root) {
        Ui narrow = root.child(ImVec2(80, 13), Flow::LeftToRight);
        narrow.label(text, TextFont{}, palette::kPrimaryText);
    };
    frames.move(ImVec2(20, 6));
    auto out = frames.frame(draw);
    EXPECT_EQ(out.player().text.find(text), std::string::npos);
    EXPECT_NE(out.player().text.find("..."), std::string::npos) << out.player().text;  // ImGui's font has no U+2026
    const auto bounds = out.player().bounds();
    ASSERT_TRUE(bounds);
    EXPECT_LE(bounds->max.x, 80.5f);
    frames.frame(draw);
    frames.advance(std::chrono::milliseconds(400));
    frames.frame(draw);
    out = frames.frame(draw);
    EXPECT_NE(out.player().text.find(text), std::string::npos) << out.player().text;
}

// A tooltip is drawn inside the window it belongs to: the whole text of a long label, wrapped, stays
// within the window's width instead of running past its right edge, in the player window and in the
// narrowest playlist window alike, wherever the label sits.
TEST(UiText, ALongTooltipFitsTheWidthOfItsWindow) {
    std::string text;
    for (int i = 1; i <= 9; ++i) text += "Artist Name Number " + std::to_string(i) + ", ";
    text += "An Album With A Rather Long Name Too";
    struct Case {
        ImVec2 window;
        float label_x;
    };
    for (const Case& c : {Case{ImVec2(420, 154), 20}, Case{ImVec2(420, 154), 300}, Case{ImVec2(240, 160), 10}}) {
        SCOPED_TRACE(::testing::Message() << c.window.x << " x " << c.window.y << ", label at " << c.label_x);
        WidgetFrames frames(c.window);
        auto draw = [&](Ui& root) {
            root.add_space(6);
            Ui row = root.child(ImVec2(c.window.x, 13), Flow::LeftToRight);
            row.add_space(c.label_x);
            Ui narrow = row.child(ImVec2(80, 13), Flow::LeftToRight);
            narrow.label(text, TextFont{}, palette::kPrimaryText);
        };
        frames.move(ImVec2(c.label_x + 20, 12));
        frames.frame(draw);
        frames.frame(draw);
        frames.advance(std::chrono::milliseconds(400));
        frames.frame(draw);  // ImGui sizes a new tooltip in this frame and shows it from the next
        const auto out = frames.frame(draw);
        // Every glyph of the text is drawn (ImGui leaves out those past the window's edge); the
        // wrapping moves only the line breaks.
        const auto glyphs = [](std::string s) {
            std::erase_if(s, [](char ch) { return ch == ' ' || ch == '\n'; });
            return s;
        };
        const std::string& drawn = out.player().text;
        EXPECT_NE(glyphs(drawn).find(glyphs(text)), std::string::npos) << drawn;
        const auto bounds = out.player().bounds();
        ASSERT_TRUE(bounds);
        EXPECT_GE(bounds->min.x, 0.0f);
        EXPECT_LE(bounds->max.x, c.window.x);
    }
}

// A tooltip is a pop-up with the theme's pop-up margin inside its frame on every side, whatever
// margin the region of its label pushed for its own content: none in the playlist's rows, 10 by 6 in
// the player's control rows, 8 by 0 in the title bars.
TEST(UiText, ATooltipKeepsThePopUpMarginWhateverItsRegionPushed) {
    std::string text;
    for (int i = 1; i <= 9; ++i) text += "Artist Name Number " + std::to_string(i) + ", ";
    for (const ImVec2 pushed : {ImVec2(0, 0), ImVec2(10, 6), ImVec2(8, 0)}) {
        SCOPED_TRACE(::testing::Message() << "margin " << pushed.x << " x " << pushed.y);
        WidgetFrames frames(ImVec2(240, 300));
        auto draw = [&](Ui& root) {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pushed);
            root.add_space(6);
            Ui narrow = root.child(ImVec2(80, 13), Flow::LeftToRight);
            narrow.label(text, TextFont{}, palette::kPrimaryText);
            ImGui::PopStyleVar();
        };
        frames.move(ImVec2(20, 12));
        frames.frame(draw);
        frames.frame(draw);
        frames.advance(std::chrono::milliseconds(400));
        frames.frame(draw);
        const auto out = frames.frame(draw);
        // The tooltip's fill, and its text: the glyphs below the label and the pointer.
        ImVec2 fill_min(1e9f, 1e9f), fill_max(-1e9f, -1e9f), text_min(1e9f, 1e9f), text_max(-1e9f, -1e9f);
        for (const auto& t : out.player().triangles) {
            const ImU32 colour = t.vertices[0].col;
            const bool fill = colour == palette::kWindowFill.packed();
            const bool glyph = colour == palette::kPrimaryText.packed() && t.vertices[0].pos.y > 24;
            for (const auto& v : t.vertices) {
                if (fill) {
                    fill_min = ImMin(fill_min, v.pos);
                    fill_max = ImMax(fill_max, v.pos);
                } else if (glyph) {
                    text_min = ImMin(text_min, v.pos);
                    text_max = ImMax(text_max, v.pos);
                }
            }
        }
        ASSERT_LT(fill_min.x, fill_max.x) << "no tooltip";
        ASSERT_LT(text_min.x, text_max.x) << "no tooltip text";
        const float margin = kStyle.menu_margin - 0.5f;
        EXPECT_GE(text_min.x - fill_min.x, margin);
        EXPECT_GE(text_min.y - fill_min.y, margin);
        EXPECT_GE(fill_max.x - text_max.x, margin);
        EXPECT_GE(fill_max.y - text_max.y, margin);
    }
}

// Nor does it run past the window's bottom: a text too long for the window's height is cut after
// the last line that fits and ends with an ellipsis; in a window tall enough it is whole.
TEST(UiText, ATooltipTallerThanItsWindowIsCutAtItsBottom) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "Artist Name Number " + std::to_string(i) + ", ";
    text += "An Album With A Rather Long Name Too";
    struct Case {
        ImVec2 window;
        float label_y;  // the pointer is 6 points lower
        bool whole;
    };
    for (const Case& c : {Case{ImVec2(420, 154), 6, false}, Case{ImVec2(420, 154), 128, false},
                          Case{ImVec2(240, 160), 6, false}, Case{ImVec2(420, 700), 6, true}}) {
        SCOPED_TRACE(::testing::Message() << c.window.x << " x " << c.window.y << ", label at " << c.label_y);
        WidgetFrames frames(c.window);
        auto draw = [&](Ui& root) {
            root.add_space(c.label_y);
            Ui row = root.child(ImVec2(c.window.x, 13), Flow::LeftToRight);
            Ui narrow = row.child(ImVec2(80, 13), Flow::LeftToRight);
            narrow.label(text, TextFont{}, palette::kPrimaryText);
        };
        frames.move(ImVec2(20, c.label_y + 6));
        frames.frame(draw);
        frames.frame(draw);
        frames.advance(std::chrono::milliseconds(400));
        frames.frame(draw);
        const auto out = frames.frame(draw);
        const auto glyphs = [](std::string s) {
            std::erase_if(s, [](char ch) { return ch == ' ' || ch == '\n'; });
            return s;
        };
        const std::string drawn = glyphs(out.player().text);
        const auto bounds = out.player().bounds();
        ASSERT_TRUE(bounds);
        EXPECT_GE(bounds->min.y, 0.0f);
        EXPECT_LE(bounds->max.y, c.window.y);
        // Clear of the pointer, which ImGui keeps: below it or above it (less its edge's smoothing, a point).
        const float pointer = c.label_y + 6;
        bool clear = true;
        for (const auto& t : out.player().triangles)
            for (const auto& v : t.vertices)
                if (t.vertices[0].pos.x > 100 && v.pos.y > pointer - 6 && v.pos.y < pointer + 22) clear = false;
        EXPECT_TRUE(clear) << "the tooltip covers the pointer";
        if (c.whole) {
            EXPECT_NE(drawn.find(glyphs(text)), std::string::npos) << drawn;
        } else {
            EXPECT_NE(drawn.find("ArtistNameNumber1,ArtistNameNumber2,"), std::string::npos) << drawn;
            EXPECT_EQ(drawn.find("AnAlbum"), std::string::npos) << drawn;
            EXPECT_TRUE(drawn.ends_with("\xE2\x80\xA6") || drawn.ends_with("...")) << "no ellipsis at the end: " << drawn;
        }
    }
}

// The whole text of a cut label that reads from the right shows as its tooltip line by line in
// reading order, each line laid out on its own: the numbered words of a Hebrew text read 1, 2, 3 ...
// from the right end of the first line down to the last line. Breaking the laid-out whole put the
// last words on the first line.
TEST(UiText, ARightToLeftTooltipKeepsItsLinesInReadingOrder) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += (i > 1 ? " \u05DE\u05D9\u05DC\u05D4" : "\u05DE\u05D9\u05DC\u05D4") + std::to_string(i);
    // The numbers of each line of `lines` (from `first_line` on), read from the line's right end.
    const auto read_numbers = [](const std::string& lines, size_t first_line) {
        std::vector<int> read;
        size_t index = 0;
        for (size_t start = 0; start <= lines.size(); ++index) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            std::vector<int> numbers;
            for (size_t i = start; i < end; ++i)
                if (std::isdigit(static_cast<unsigned char>(lines[i])) &&
                    (i == start || !std::isdigit(static_cast<unsigned char>(lines[i - 1]))))
                    numbers.push_back(std::atoi(lines.c_str() + i));
            if (index >= first_line) read.insert(read.end(), numbers.rbegin(), numbers.rend());
            start = end + 1;
        }
        return read;
    };
    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 1);

    // As shown: the label cut in its row, its tooltip below it (ImGui's own font draws the Hebrew
    // letters as its fallback glyph; the numbers are what it reads back).
    WidgetFrames shown(ImVec2(420, 700));
    auto draw = [&](Ui& root) {
        root.add_space(6);
        Ui narrow = root.child(ImVec2(80, 13), Flow::LeftToRight);
        narrow.label(text, TextFont{}, palette::kPrimaryText);
    };
    shown.move(ImVec2(20, 12));
    shown.frame(draw);
    shown.frame(draw);
    shown.advance(std::chrono::milliseconds(400));
    shown.frame(draw);
    const std::string drawn = shown.frame(draw).player().text;
    EXPECT_EQ(read_numbers(drawn, 1), expected) << drawn;

    WidgetFrames frames;
    frames.frame([&](Ui&) {
        for (const size_t max_lines : {size_t(SIZE_MAX), size_t(3)}) {
            SCOPED_TRACE(max_lines);
            const std::string lines = wrap_display_lines(text, 150, max_lines);
            size_t count = 0;
            for (size_t start = 0; start <= lines.size(); ++count) {
                size_t end = lines.find('\n', start);
                if (end == std::string::npos) end = lines.size();
                if (end < lines.size()) {
                    const std::string line = lines.substr(start, end - start);
                    EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, 150.0f) << line;
                }
                start = end + 1;
            }
            if (max_lines == 3) {
                EXPECT_EQ(count, 3u) << "the last line holds the rest";
            } else {
                EXPECT_GT(count, 3u);
            }
            EXPECT_EQ(read_numbers(lines, 0), expected) << lines;
        }
        // A left-to-right text breaks at the same spaces and keeps its words as they are.
        EXPECT_EQ(wrap_display_lines("one two three", 1), "one\ntwo\nthree");
        EXPECT_EQ(wrap_display_lines("one two three", 1000), "one two three");
    });
}

// The cut falls between characters, never inside one, and a text that fits is left as it is.
TEST(UiText, TooltipTextCutsBetweenCharacters) {
    WidgetFrames frames;
    frames.frame([&](Ui&) {
        EXPECT_EQ(fit_tooltip_text("short", 200, 100), "short");
        std::string long_text;
        for (int i = 0; i < 400; ++i) long_text += "\xC3\xA9\xE6\x97\xA5 ";  // é and a CJK character
        const std::string cut = fit_tooltip_text(long_text, 100, 40);
        ASSERT_LT(cut.size(), long_text.size());
        // The ellipsis, or three dots where the font has none.
        ASSERT_TRUE(cut.ends_with("\xE2\x80\xA6") || cut.ends_with("...")) << cut;
        const std::string head = cut.substr(0, cut.size() - 3);
        EXPECT_EQ(long_text.compare(0, head.size(), head), 0);
        EXPECT_NE(head.back(), ' ') << "no space before the ellipsis";
        const unsigned char next = static_cast<unsigned char>(long_text[head.size()]);
        EXPECT_NE(next & 0xC0, 0x80) << "cut inside a character at " << head.size();
        EXPECT_LE(ImGui::CalcTextSize(cut.c_str(), nullptr, false, 100).y, 40.0f);
    });
}

TEST(UiText, ACutRightToLeftTextKeepsItsStartAtTheRightEnd) {
    WidgetFrames frames;
    const std::string_view text = "abcdefghijklmnopqrstuvwxyz";
    for (bool keep_end : {false, true}) {
        auto out = frames.frame([&](Ui& root) {
            draw_text_elided(root.draw_list(), *ImGui::GetFont(), 13, ImVec2(0, 0), palette::kPrimaryText, text, 80,
                             keep_end);
        });
        const std::string shown = out.player().text;
        SCOPED_TRACE(shown);
        if (keep_end) {
            EXPECT_EQ(shown.rfind("...", 0), 0u) << "the ellipsis comes first";
            EXPECT_EQ(shown.substr(shown.size() - 3), "xyz");
        } else {
            EXPECT_EQ(shown.rfind("abc", 0), 0u);
            EXPECT_EQ(shown.substr(shown.size() - 3), "...");
        }
        const auto bounds = out.player().bounds();
        ASSERT_TRUE(bounds);
        EXPECT_GE(bounds->min.x, 0.0f);
        EXPECT_LE(bounds->max.x, 80.5f);
    }
}

TEST(UiText, WidthAndDrawingSkipWhatCannotShow) {
    WidgetFrames frames;
    frames.frame([](Ui& root) {
        ImFont& font = *root.font(TextFont{}, "ab");
        const float w = text_width(font, 13, "ab");
        EXPECT_FLOAT_EQ(text_width(font, 26, "ab"), 2 * w);
        EXPECT_FLOAT_EQ(text_width(font, 13, "a\nb"), text_width(font, 13, "a b")) << "one line, always";
        // C1 controls too (U+0085, a line break; U+0092, a Windows apostrophe read as Latin-1): no
        // atlas holds them, and each would show as the font's fallback glyph.
        EXPECT_FLOAT_EQ(text_width(font, 13, "a\xC2\x85" "b\xC2\x92"), text_width(font, 13, "a b "));
        ImDrawList& list = root.draw_list();
        const int start = list.VtxBuffer.Size;
        draw_text_line(list, font, 13, ImVec2(0, 0), palette::kPrimaryText, "a\xC2\x85" "b\xC2\x92", 0, 100);
        EXPECT_EQ((list.VtxBuffer.Size - start) / 4, 2) << "a glyph for each letter, none for the controls";
        const int before = list.VtxBuffer.Size;
        draw_text_line(list, font, 13, ImVec2(-100000, 0), palette::kPrimaryText, std::string(20000, 'x'), 0, 100);
        const int drawn = (list.VtxBuffer.Size - before) / 4;
        EXPECT_GT(drawn, 0);
        EXPECT_LT(drawn, 30) << "only the glyphs inside the clip range are drawn";
    });
}
