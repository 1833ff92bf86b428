#include "ui/settings_view.h"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/program.h"
#include "widget_frame.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using skiffdeck::ui::testing::WidgetFrames;

namespace {

struct RecordedLinks final : LinkOpener {
    std::vector<std::string> opened;
    void open_link(std::string_view address) override { opened.emplace_back(address); }
};

// The settings panel over a 420 × 300 window.
struct SettingsRun {
    explicit SettingsRun(float width = 420) : frames(ImVec2(width, 300)) {}
    WidgetFrames frames;
    SettingsSnapshot snapshot;
    std::vector<UiAction> actions;
    RecordedLinks links;

    shell::testing::FrameOutput step() {
        return frames.frame([&](Ui& ui) { settings_view(ui, kEnglishTexts, snapshot, actions, links); });
    }
    shell::testing::FrameOutput click(ImVec2 at) {
        return frames.click(at, [&](Ui& ui) { settings_view(ui, kEnglishTexts, snapshot, actions, links); });
    }
};

}  // namespace

TEST(SettingsView, ComboWidthAndLabelThreshold) {
    struct Case {
        float available, spacing, expected;
    };
    for (const Case& c : {Case{108, 8, 110}, Case{508, 8, 190}, Case{158, 8, 150}, Case{0, 8, 110}})
        EXPECT_EQ(language_combo_width(c.available, c.spacing), c.expected) << c.available;
    // a − s ≥ L + s + 190, with L = 50 and s = 8: a ≥ 256.
    EXPECT_TRUE(language_label_fits(256, 8, 50));
    EXPECT_FALSE(language_label_fits(255, 8, 50));
}

TEST(SettingsView, SystemLabelAndReleaseAddress) {
    EXPECT_EQ(system_language_label(kEnglishTexts, Language::De), "System language (Deutsch)");
    EXPECT_EQ(system_language_label(kEnglishTexts, Language::En), "System language (English)");
    EXPECT_EQ(release_address("1.7.0"), std::string(kSourceRepository) + "/releases/tag/v1.7.0");
}

TEST(SettingsView, TheCloseButtonAppendsOneToggleEachClick) {
    SettingsRun run;
    // The header row: the close button is the rightmost item, 22 wide.
    run.click(ImVec2(409, 11));
    run.click(ImVec2(409, 11));
    ASSERT_EQ(run.actions.size(), 2u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::ToggleSettings{}));
    EXPECT_EQ(run.actions[1], UiAction(UiAction::ToggleSettings{}));
}

TEST(SettingsView, TheComboShowsTheStoredLanguageAndOpensOnTheEntries) {
    SettingsRun run;
    run.snapshot.language = "fr";
    auto out = run.step();
    EXPECT_NE(out.player().text.find("Fran\xC3\xA7" "ais"), std::string::npos) << out.player().text;
    EXPECT_NE(out.player().text.find("Language"), std::string::npos) << "room for the label at 420 points";
    // The combo box ends 4 + 22 + 8 points left of the right edge: 194..384 (190 wide).
    run.click(ImVec2(300, 11));
    out = run.step();
    EXPECT_NE(out.player().text.find("Deutsch"), std::string::npos) << out.player().text;
    EXPECT_TRUE(run.actions.empty());
    // A frame later it is still open; a click into another program's window closes it.
    out = run.step();
    EXPECT_NE(out.player().text.find("Deutsch"), std::string::npos) << out.player().text;
    run.frames.headless().input().focus(false);
    out = run.step();
    EXPECT_EQ(out.player().text.find("Deutsch"), std::string::npos) << out.player().text;
    EXPECT_TRUE(run.actions.empty()) << "closing the list chooses nothing";
}

TEST(SettingsView, TheComboBoxShowsTheThemeColoursOfItsState) {
    SettingsRun run;
    // The box is 194..384 by 0.5..21.5; its arrow's square is the last 21 points.
    const ImVec2 fill(358, 11), border(358, 1), arrow_square(381, 18);
    struct Case {
        const char* state;
        std::function<void()> input;
        const WidgetVisuals& look;
    };
    const Case cases[] = {
        {"idle", [&] { run.frames.move(ImVec2(50, 250)); }, kVisuals.inactive},
        {"hovered", [&] { run.frames.move(fill); }, kVisuals.hovered},
        {"pressed", [&] { run.frames.press(); }, kVisuals.active},
        {"open", [&] { run.frames.release(); }, kVisuals.open},
    };
    run.step();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.input();
        const auto out = run.step();
        EXPECT_EQ(out.player().colour_at(fill), c.look.fill.packed());
        EXPECT_EQ(out.player().colour_at(arrow_square), c.look.fill.packed()) << "the arrow's square is the box's";
        EXPECT_EQ(out.player().colour_at(border), c.look.border.colour.packed());
    }
}

TEST(SettingsView, EntriesShowTheSelectionAndTheThemeColoursOfTheirState) {
    // The entries as a plain column, as in the pop-up: entry k's row is lit over y 17k − 2 .. 17k + 15
    // (ImGui spreads the item spacing over the rows). Français (entry 2) is the language set.
    WidgetFrames frames(ImVec2(420, 300));
    std::vector<UiAction> actions;
    auto step = [&] {
        return frames.frame([&](Ui& ui) { language_choices(ui, actions, "System language (English)", Language::Fr); });
    };
    const ImVec2 selected_fill(400, 40), selected_top(400, 32.5f);
    const ImVec2 deutsch_fill(400, 57), deutsch_top(400, 49.5f);
    frames.move(ImVec2(400, 250));
    step();
    auto out = step();
    EXPECT_EQ(out.player().colour_at(selected_fill), kVisuals.selection_fill.packed());
    EXPECT_EQ(out.player().colour_at(selected_top), kVisuals.selection_fill.packed()) << "no border of its own";
    EXPECT_FALSE(out.player().colour_at(deutsch_fill)) << "an idle entry is not lit";

    struct Case {
        const char* state;
        std::function<void()> input;
        const WidgetVisuals& look;
    };
    const Case cases[] = {
        {"hovered", [&] { frames.move(deutsch_fill); }, kVisuals.hovered},
        {"pressed", [&] { frames.press(); }, kVisuals.active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.input();
        out = step();
        EXPECT_EQ(out.player().colour_at(deutsch_fill), c.look.fill.packed());
        EXPECT_EQ(out.player().colour_at(deutsch_top), c.look.border.colour.packed());
        EXPECT_EQ(out.player().colour_at(selected_fill), kVisuals.selection_fill.packed());
    }
    frames.release();
    step();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], UiAction(UiAction::SetLanguage{"de"}));
}

TEST(SettingsView, EntriesAppendTheirCodeUnlessAlreadySelected) {
    // The nine entries as a plain column (the popup holds the same selectables), 17 points apart.
    struct Case {
        std::optional<Language> current;
        int entry;  // 0 system, 1 + language index
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {Language::Fr, 0, ""},        // the system entry while "fr" is set
        {Language::Fr, 2, std::nullopt},  // Français, already selected
        {std::nullopt, 2, "fr"},
        {std::nullopt, 0, std::nullopt},
        {Language::En, 6, "zh-CN"},
        {Language::En, 8, "ko"},
    };
    for (const Case& c : cases) {
        WidgetFrames frames(ImVec2(420, 300));
        std::vector<UiAction> actions;
        const float pitch = 13 + kStyle.item_spacing.y;  // ImGui's own 13-point font, one line an entry
        frames.click(ImVec2(40, pitch * float(c.entry) + 6),
                     [&](Ui& ui) { language_choices(ui, actions, "System language (English)", c.current); });
        if (c.expected) {
            ASSERT_EQ(actions.size(), 1u) << c.entry;
            EXPECT_EQ(actions[0], UiAction(UiAction::SetLanguage{*c.expected}));
        } else {
            EXPECT_TRUE(actions.empty()) << c.entry;
        }
    }
}

TEST(SettingsView, NarrowHeadersDropTheLanguageLabel) {
    SettingsRun run(300);
    auto out = run.step();
    EXPECT_EQ(out.player().text.find("Language"), std::string::npos) << out.player().text;
    EXPECT_NE(out.player().text.find("System language"), std::string::npos) << "the system entry is shown";
}

// The rectangle covered by the triangles of one colour below y = `below`, if any.
std::optional<ImRect> painted(const shell::testing::DrawnFrame& frame, Colour colour, float below) {
    std::optional<ImRect> box;
    for (const auto& t : frame.triangles) {
        if (t.vertices[0].col != colour.packed() || t.vertices[0].pos.y < below) continue;
        for (const auto& v : t.vertices) {
            if (!box) box = ImRect(v.pos, v.pos);
            box->Add(v.pos);
        }
    }
    return box;
}

// The divider under the header is one pixel row, the second below the header's spacing, across the
// whole panel.
TEST(SettingsView, TheDividerIsTheOneRowOnePixelBelowTheHeader) {
    for (float width : {420.0f, 320.0f}) {
        SettingsRun run(width);
        const auto out = run.step();
        std::optional<ImRect> line;
        for (const auto& t : out.player().triangles) {
            ImRect r(t.vertices[0].pos, t.vertices[0].pos);
            for (const auto& v : t.vertices) r.Add(v.pos);
            if (t.vertices[0].col != palette::kWidgetFill.packed() || r.GetWidth() < width - 1) continue;
            if (!line) line = r;
            line->Add(r);
        }
        ASSERT_TRUE(line) << width;
        // The header row is 22 tall and 2 points of spacing follow it: the free space starts at 24.
        const float top = std::max(kStyle.interact_size.y, ImGui::GetFrameHeight()) + 2;
        EXPECT_EQ(line->Min.y, top + 1) << width;
        EXPECT_EQ(line->Max.y, top + 2) << width;
        EXPECT_EQ(line->Min.x, 0.0f) << width;
        EXPECT_EQ(line->Max.x, width) << width;
    }
}

TEST(SettingsBody, TheReleaseLinkOpensTheReleasePageAndTheCheckBoxToggles) {
    SettingsRun run;
    run.snapshot.update_version = "1.7.0";
    run.snapshot.check_updates = true;
    auto out = run.step();
    EXPECT_NE(out.player().text.find("Skiffdeck 1.7.0 is available"), std::string::npos) << out.player().text;
    EXPECT_NE(out.player().text.find("Version 1.6.0"), std::string::npos) << out.player().text;
    EXPECT_NE(out.player().text.find("Orrisong Skiffdeck"), std::string::npos);

    // The check box is the last thing of the body: its box is painted in the idle widget fill.
    const auto box = painted(out.player(), kVisuals.inactive.fill, 60);
    ASSERT_TRUE(box);
    run.click(box->GetCenter());
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::SetCheckUpdates{false}));

    // The release link is the lowest text in the link colour.
    out = run.step();
    const auto link_text = painted(out.player(), palette::kLightAccent, 0);
    ASSERT_TRUE(link_text);
    run.click(ImVec2(link_text->Min.x + 20, link_text->Max.y - 5));
    EXPECT_EQ(run.links.opened, std::vector<std::string>{release_address("1.7.0")});
}

TEST(SettingsBody, AReleaseLinkTooLongForTheViewIsCutAndStillOpensItsPage) {
    // The version comes from the update server: any length it likes.
    SettingsRun run(320);
    const std::string version = "2.0.0-" + std::string(200, 'r');
    run.snapshot.update_version = version;
    run.step();
    auto out = run.step();
    const auto link_text = painted(out.player(), palette::kLightAccent, 0);
    ASSERT_TRUE(link_text);
    EXPECT_LE(link_text->Max.x, 320.0f) << "drawn past the view's edge";
    EXPECT_NE(out.player().text.find("rrr..."), std::string::npos) << "ends with an ellipsis: " << out.player().text;
    // Hovered, it shows its whole text; clicked, it opens the release page.
    const ImVec2 on_link(link_text->Min.x + 20, link_text->Max.y - 5);
    run.frames.move(on_link);
    run.step();
    run.step();  // hovered from the second frame on
    run.frames.advance(std::chrono::milliseconds(800));
    run.step();
    out = run.step();
    EXPECT_NE(out.player().text.find("rrr is available"), std::string::npos) << out.player().text;  // wrapped
    run.click(on_link);
    EXPECT_EQ(run.links.opened, std::vector<std::string>{release_address(version)});
}

TEST(SettingsBody, WithoutANewerVersionThereIsNoReleaseLink) {
    SettingsRun run;
    auto out = run.step();
    EXPECT_EQ(out.player().text.find("is available"), std::string::npos);
    EXPECT_NE(out.player().text.find("Check for updates at launch"), std::string::npos) << out.player().text;
}

TEST(SettingsBody, CreditLinesBreakBetweenItemsAndNeverEndWithASeparator) {
    // Three items of 100, 80 and 120 points; a separator of 4 with 6 on each side between two.
    const float widths[] = {100, 80, 120};
    struct Case {
        float room;
        std::vector<size_t> starts;
    };
    const Case cases[] = {
        {332, {0}},        // all on one line: 100 + 16 + 80 + 16 + 120
        {331, {0, 2}},     // the link goes under
        {196, {0, 2}},     // the licence still fits behind its separator
        {195, {0, 1, 2}},
        {50, {0, 1, 2}},   // each wider than the room: a line each
    };
    for (const Case& c : cases) EXPECT_EQ(credit_line_starts(widths, 4, 6, c.room), c.starts) << c.room;
}

TEST(SettingsBody, NarrowCreditsFlowOntoLinesWithoutStraySeparators) {
    for (float width : {420.0f, 300.0f, 200.0f}) {
        SettingsRun run(width);
        const std::string text = run.step().player().text;
        std::vector<std::string> lines;
        for (size_t at = 0; at <= text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        bool source_link = false;
        for (const std::string& line : lines) {
            SCOPED_TRACE(::testing::Message() << width << " points: '" << line << "'");
            constexpr std::string_view dot = "\xC2\xB7";
            EXPECT_FALSE(line.size() >= dot.size() && line.compare(line.size() - dot.size(), dot.size(), dot) == 0);
            EXPECT_NE(line.rfind(dot, 0), 0u);
            source_link = source_link || line.find("Source code and releases") != std::string::npos;
        }
        EXPECT_TRUE(source_link) << text;
    }
}

// Keys alone: the focus runs over the combo box (its entries while it is open), the close button right
// of it, the source link and the check box, in that order.
TEST(SettingsView, KeysAloneChooseALanguageAndClearTheUpdateCheck) {
    SettingsRun run;
    run.snapshot.language = "fr";
    run.snapshot.check_updates = true;
    const auto press = [&](shell::Key key, shell::Modifiers modifiers = {}) {
        run.frames.headless().tap(key, modifiers);
        return run.step();
    };
    run.step();
    press(shell::Key::Tab);  // the language box, left of the close button
    press(shell::Key::Enter);
    auto out = run.step();
    EXPECT_NE(out.player().text.find("Deutsch"), std::string::npos) << "Enter opened the list: " << out.player().text;
    EXPECT_TRUE(run.actions.empty());
    press(shell::Key::Tab);  // the system entry
    press(shell::Key::Tab);  // English
    press(shell::Key::Enter);
    out = run.step();
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::SetLanguage{"en"}));
    EXPECT_EQ(out.player().text.find("Deutsch"), std::string::npos) << "the list closed: " << out.player().text;

    // The chosen entry is gone with its list, and its focus with it: Shift+Tab starts at the last area.
    press(shell::Key::Tab, shell::Modifiers{.shift = true});
    press(shell::Key::Enter);
    ASSERT_EQ(run.actions.size(), 2u);
    EXPECT_EQ(run.actions[1], UiAction(UiAction::SetCheckUpdates{false}));
}

TEST(SettingsView, TabScrollsTheLanguageListToTheFocusedEntry) {
    SettingsRun run;
    const auto press = [&](shell::Key key) {
        run.frames.headless().tap(key);
        return run.step();
    };
    run.step();
    press(shell::Key::Tab);  // the language box, left of the close button
    press(shell::Key::Enter);
    run.step();
    const auto list_scroll = [] {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) != 0) return w->Scroll.y;
        return -1.0f;
    };
    EXPECT_EQ(list_scroll(), 0.0f);
    for (int entry = 0; entry < 9; ++entry) press(shell::Key::Tab);  // the ninth: Korean
    run.step();
    EXPECT_GT(list_scroll(), 0.0f) << "the last entry lies below the 96-point list";
    press(shell::Key::Enter);
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::SetLanguage{"ko"}));
}
