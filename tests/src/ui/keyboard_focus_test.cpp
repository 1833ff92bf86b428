#include "ui/keyboard_focus.h"

#include <gtest/gtest.h>

#include <array>

#include "ui/widgets.h"
#include "widget_frame.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using shell::Key;
using shell::Modifiers;
using skiffdeck::ui::testing::WidgetFrames;

namespace {

// Three icon buttons in a row from (20, 20), 22 wide and 6 apart: at x 20, 48 and 76. A button whose
// `shown` flag is off is not laid out.
struct ButtonRow {
    WidgetFrames frames;
    std::array<bool, 3> shown{true, true, true};
    std::array<int, 3> clicks{};

    shell::testing::FrameOutput step() {
        return frames.frame([&](Ui& ui) { draw(ui); });
    }
    void draw(Ui& ui) {
        Ui row(ui.context(), ui.fonts(), ImRect(20, 20, 300, 42), ui.make_id("row"), Flow::LeftToRight);
        for (size_t i = 0; i < shown.size(); ++i) {
            if (!shown[i]) {  // its place and identifier stay taken: the others keep theirs
                row.next_auto_id();
                row.allocate(ImVec2(22, 22));
                continue;
            }
            if (icon_button(row, Icon::Play, "", false).clicked) ++clicks[i];
        }
    }
    shell::testing::FrameOutput press(Key key, Modifiers modifiers = {}) {
        frames.headless().tap(key, modifiers);
        return step();
    }
    shell::testing::FrameOutput click(ImVec2 at) {
        return frames.click(at, [&](Ui& ui) { draw(ui); });
    }
};

// A point on the ring around button i: 1 point left of its left edge, at its middle height.
ImVec2 ring_point(size_t i) { return ImVec2(20 + 28.0f * float(i) - 1, 31); }
bool ring_at(const shell::testing::FrameOutput& out, size_t i) {
    return out.player().colour_at(ring_point(i)) == palette::kAccent.packed();
}

constexpr Modifiers kShift{.shift = true};

}  // namespace

TEST(KeyboardFocus, TabAndShiftTabMoveInLayoutOrderWrappingAndEnterClicksOnce) {
    struct Press {
        Key key;
        Modifiers modifiers;
    };
    struct Case {
        const char* name;
        std::vector<Press> keys;  // before Enter
        std::array<int, 3> clicks;
    };
    const Press tab{Key::Tab, {}}, back{Key::Tab, kShift};
    const Case cases[] = {
        {"no focus: Enter clicks nothing", {}, {0, 0, 0}},
        {"the first Tab focuses the first", {tab}, {1, 0, 0}},
        {"Tab goes on in layout order", {tab, tab}, {0, 1, 0}},
        {"Tab wraps past the last", {tab, tab, tab, tab}, {1, 0, 0}},
        {"the first Shift+Tab focuses the last", {back}, {0, 0, 1}},
        {"Shift+Tab wraps before the first", {tab, back}, {0, 0, 1}},
        {"Shift+Tab goes back", {tab, tab, tab, back}, {0, 1, 0}},
        {"Ctrl+Tab does not move it", {tab, {Key::Tab, {.ctrl = true}}}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        ButtonRow run;
        run.step();
        for (const Press& p : c.keys) run.press(p.key, p.modifiers);
        run.press(Key::Enter);
        run.step();
        run.step();
        EXPECT_EQ(run.clicks, c.clicks) << c.name;
    }
}

TEST(KeyboardFocus, TheRingShowsOnlyWhileTheKeyboardGaveTheFocus) {
    ButtonRow run;
    auto out = run.step();
    EXPECT_FALSE(ring_at(out, 0) || ring_at(out, 1) || ring_at(out, 2));
    out = run.press(Key::Tab);
    EXPECT_TRUE(ring_at(out, 0));
    EXPECT_FALSE(ring_at(out, 1));
    out = run.press(Key::Tab);
    EXPECT_FALSE(ring_at(out, 0));
    EXPECT_TRUE(ring_at(out, 1));
    EXPECT_TRUE(run.step().repaints.empty()) << "a still focus asks for no frame";

    // A pointer click on the third button moves the focus there, without a ring: Tab goes on from it.
    out = run.click(ImVec2(87, 31));
    EXPECT_EQ(run.clicks, (std::array<int, 3>{0, 0, 1}));
    EXPECT_FALSE(ring_at(out, 1) || ring_at(out, 2));
    run.press(Key::Tab);
    run.press(Key::Enter);
    EXPECT_EQ(run.clicks, (std::array<int, 3>{1, 0, 1})) << "from the third, Tab wrapped to the first";

    // A click where no button is clears the focus: Enter does nothing, Tab starts again at the first.
    run.click(ImVec2(200, 100));
    run.press(Key::Enter);
    EXPECT_EQ(run.clicks, (std::array<int, 3>{1, 0, 1}));
    run.press(Key::Tab);
    out = run.press(Key::Tab);
    EXPECT_TRUE(ring_at(out, 1));
}

TEST(KeyboardFocus, TheFocusOfAWidgetNoLongerDrawnIsDropped) {
    ButtonRow run;
    run.step();
    run.press(Key::Tab);
    run.press(Key::Tab);  // the second button
    run.shown[1] = false;
    run.step();
    run.shown[1] = true;
    run.step();
    run.press(Key::Enter);
    EXPECT_EQ(run.clicks, (std::array<int, 3>{0, 0, 0})) << "nothing is focused when the button comes back";
    run.press(Key::Tab);
    run.press(Key::Enter);
    EXPECT_EQ(run.clicks, (std::array<int, 3>{1, 0, 0}));
}

TEST(KeyboardFocus, EachWindowKeepsItsOwnFocus) {
    const shell::ViewportId second = shell::ViewportId::from_name("skiffdeck.playlist");
    shell::testing::HeadlessUi headless;
    std::array<int, 2> player_clicks{}, second_clicks{};
    const auto buttons = [](shell::UiContext& ctx, std::array<int, 2>& clicks) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 60));
        ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        Ui ui = Ui::in_current_window(ctx, nullptr);
        for (int& count : clicks)
            if (icon_button(ui, Icon::Play, "", false).clicked) ++count;
        ImGui::End();
    };
    const auto frame = [&] {
        headless.frame([&](shell::UiContext& ctx) {
            buttons(ctx, player_clicks);
            shell::ViewportBuilder builder;
            builder.inner_size = ImVec2(200, 60);
            ctx.show_viewport_immediate(second, builder,
                                        [&](shell::UiContext& c, shell::ViewportClass) { buttons(c, second_clicks); });
        });
    };
    const auto tap = [&](shell::ViewportId id, Key key) {
        headless.input(id).key(key, {}, true, false);
        headless.input(id).key(key, {}, false, false);
    };
    frame();
    tap(shell::ViewportId::root(), Key::Tab);
    tap(second, Key::Tab);
    tap(second, Key::Tab);
    frame();
    tap(shell::ViewportId::root(), Key::Enter);
    frame();
    tap(second, Key::Enter);
    frame();
    EXPECT_EQ(player_clicks, (std::array<int, 2>{1, 0}));
    EXPECT_EQ(second_clicks, (std::array<int, 2>{0, 1}));
}

// A row laid out from its right edge (as the title bar's close, minimise and pin buttons are) is
// tabbed through from its left, as it is read, and so are regions made inside it; what follows the
// row comes after it.
TEST(KeyboardFocus, ARowLaidOutFromItsRightEdgeIsTabbedThroughFromItsLeft) {
    WidgetFrames frames;
    std::vector<char> clicked;
    const auto draw = [&](Ui& ui) {
        Ui row(ui.context(), ui.fonts(), ImRect(20, 20, 300, 42), ui.make_id("row"), Flow::RightToLeft);
        if (icon_button(row, Icon::Close, "", false).clicked) clicked.push_back('d');      // rightmost
        if (icon_button(row, Icon::Minimize, "", false).clicked) clicked.push_back('c');
        Ui inner = row.child(ImVec2(60, 22), Flow::LeftToRight);
        if (icon_button(inner, Icon::Play, "", false).clicked) clicked.push_back('a');     // leftmost
        if (icon_button(inner, Icon::Pause, "", false).clicked) clicked.push_back('b');
        Ui below(ui.context(), ui.fonts(), ImRect(20, 50, 300, 72), ui.make_id("below"), Flow::LeftToRight);
        if (icon_button(below, Icon::Stop, "", false).clicked) clicked.push_back('e');
    };
    frames.frame(draw);
    for (int i = 0; i < 5; ++i) {
        frames.headless().tap(Key::Tab, {});
        frames.frame(draw);
        frames.headless().tap(Key::Enter, {});
        frames.frame(draw);
    }
    frames.headless().tap(Key::Tab, kShift);
    frames.frame(draw);
    frames.headless().tap(Key::Enter, {});
    frames.frame(draw);
    EXPECT_EQ(std::string(clicked.begin(), clicked.end()), "abcded");
}
