/*
 * Drives the player's own ImGui widgets frame by frame with a simulated pointer and checks what
 * they return and paint. A test places the pointer, draws a frame, changes the pointer or the
 * clock, draws again, and then reads the widget's response along with the frame's colours, text,
 * cursor, repaint requests or window commands. The order matters, because each input change is
 * seen by the next frame drawn. SliderRun and TitleBarRun keep the result of every frame they draw
 * themselves, so a test can also show that nothing was reported too early.
 */
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "widget_frame.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using skiffdeck::ui::testing::WidgetFrames;
using std::chrono::milliseconds;

namespace {

constexpr float kWidth = 200;  // slider at (0, 0)–(200, 18): track 6…194, 188 long

// Expected slider fraction for a pointer inside the track at width 200. For example x = 100 gives
// (100 - 6) / 188 = 0.5. It does not clamp, so it only holds for x from 6 to 194.
float fraction_at(float x) { return (x - 6.0f) / 188.0f; }

// One slider drawn over several frames. `width` and `enabled` are read at each step, so a test
// sets them before the first one; `seen` collects the responses in frame order.
struct SliderRun {
    WidgetFrames frames;
    std::vector<SliderResponse> seen;
    float width = kWidth;
    bool enabled = true;

    // The value passed in stays at 0.25 whatever the slider reports, so a reported fraction can
    // only come from the pointer.
    SliderResponse step() {
        SliderResponse r;
        frames.frame([&](Ui& ui) { r = slim_slider(ui, "seek", 0.25f, width, enabled); });
        seen.push_back(r);
        return r;
    }
};

}  // namespace

TEST(SlimSlider, AClickWithoutDragGivesOnlyTheReleasedFraction) {
    SliderRun run;
    run.frames.move(ImVec2(100, 9));
    // ImGui finds what is under the pointer from what earlier frames laid out, so one frame is
    // drawn with the pointer in place before the button goes down.
    run.step();
    run.frames.press();
    const SliderResponse down = run.step();
    EXPECT_FALSE(down.dragging);
    EXPECT_FALSE(down.released);
    run.frames.release();
    const SliderResponse up = run.step();
    EXPECT_FALSE(up.dragging);
    // `released` is an optional: the ASSERT has to stop the test here, since the next line
    // dereferences it.
    ASSERT_TRUE(up.released);
    EXPECT_FLOAT_EQ(*up.released, fraction_at(100));
    EXPECT_FALSE(run.step().released) << "one click, one release";
}

TEST(SlimSlider, ADragReportsEachFrameAndReleasesWhereItEnds) {
    SliderRun run;
    run.frames.move(ImVec2(50, 9));
    run.step();
    run.frames.press();
    run.step();
    run.frames.move(ImVec2(120, 9));
    const SliderResponse first = run.step();
    ASSERT_TRUE(first.dragging);
    // (120 - 6) / 188, about 0.606. The move of 70 from the press is what turns it into a drag;
    // the press frame before it is not checked here.
    EXPECT_FLOAT_EQ(*first.dragging, fraction_at(120));
    EXPECT_FALSE(first.released);
    run.frames.move(ImVec2(150, 30));  // off the slider vertically: still its drag
    const SliderResponse second = run.step();
    ASSERT_TRUE(second.dragging);
    EXPECT_FLOAT_EQ(*second.dragging, fraction_at(150));
    run.frames.release();
    const SliderResponse end = run.step();
    EXPECT_FALSE(end.dragging);
    ASSERT_TRUE(end.released);
    // The pointer did not move between the last drag frame and the release, so both report (150 -
    // 6) / 188, about 0.766.
    EXPECT_FLOAT_EQ(*end.released, fraction_at(150));
}

TEST(SlimSlider, APointerBeyondEitherEndGivesZeroOrOne) {
    // -80 and 900 lie outside the slider altogether, while 3 and 197 are still on it but in the 6
    // wide margins beside the track. Both kinds must clamp in the same way.
    for (float x : {-80.0f, 3.0f, 197.0f, 900.0f}) {
        SliderRun run;
        // The press lands in the middle, at fraction 0.5, so a 0 or 1 afterwards must come from
        // the move to x.
        run.frames.move(ImVec2(100, 9));
        run.step();
        run.frames.press();
        run.step();
        run.frames.move(ImVec2(x, 9));
        const SliderResponse dragged = run.step();
        ASSERT_TRUE(dragged.dragging) << x;
        EXPECT_EQ(*dragged.dragging, x < 100 ? 0.0f : 1.0f) << x;
        run.frames.release();
        // Comparing the optional itself with a float fails when it is empty, so this also checks
        // that a release was reported.
        EXPECT_EQ(run.step().released, x < 100 ? 0.0f : 1.0f) << x;
    }
}

TEST(SlimSlider, NarrowSlidersStillMapThePointerIntoTheUnitRange) {
    // Calls the mapping directly with widths near the two 6 wide margins. Width 13 leaves a track
    // from 6 to 7, so 6.5 gives 0.5 and 7 gives 1. At width 12 the pointer at 11 gives (11 - 6) /
    // 1 = 5, clamped to 1, and at 1 gives -5, clamped to 0.
    struct Case {
        float width, pointer_x, expected;
    };
    // 12 points: x0 = x1 = 6, the track has no length and the divisor is 1.
    const Case cases[] = {{12, 6.5f, 0.5f}, {12, 11, 1}, {12, 1, 0}, {8, 4, 0}, {13, 7, 1}, {13, 6.5f, 0.5f}};
    for (const Case& c : cases) {
        // Exact comparison is fine here because 0, 0.5 and 1 have exact float values.
        EXPECT_EQ(slider_fraction(ImRect(0, 0, c.width, 18), c.pointer_x), c.expected) << c.width << " " << c.pointer_x;
    }
    // NaN compares false with everything, so an ordinary clamp would hand it on; the mapping has
    // to turn it into 0.
    EXPECT_EQ(slider_fraction(ImRect(0, 0, 200, 18), std::nanf("")), 0.0f);

    // The same zero length track through the whole widget: the pointer at 9 gives (9 - 6) / 1 = 3,
    // clamped to 1.
    SliderRun run;
    run.width = 12;
    run.frames.move(ImVec2(9, 9));
    run.step();
    run.frames.press();
    run.step();
    run.frames.release();
    const SliderResponse up = run.step();
    ASSERT_TRUE(up.released);
    EXPECT_EQ(*up.released, 1.0f);
}

TEST(SlimSlider, ADisabledSliderShowsOnlyItsTrackAndReportsNothing) {
    SliderRun run;
    run.enabled = false;
    run.frames.move(ImVec2(100, 9));
    run.step();
    run.frames.press();
    run.step();
    run.frames.move(ImVec2(150, 9));
    run.step();
    run.frames.release();
    run.step();
    // Covers all four frames: hover, press, drag and release.
    for (const SliderResponse& r : run.seen) {
        EXPECT_FALSE(r.dragging);
        EXPECT_FALSE(r.released);
    }
    auto out = run.frames.frame([](Ui& ui) { slim_slider(ui, "seek", 0.5f, kWidth, false); });
    // With value 0.5 an enabled slider would paint x = 50 in the accent colour and put its knob at
    // x = 100; here both points show bare track.
    EXPECT_EQ(out.player().colour_at(ImVec2(50, 9)), palette::kSliderTrack.packed());
    EXPECT_EQ(out.player().colour_at(ImVec2(100, 9)), palette::kSliderTrack.packed()) << "no knob";
    EXPECT_FALSE(out.cursors.count(shell::ViewportId::root())) << "no cursor change";
}

TEST(SlimSlider, TheKnobAndFillFollowTheValueAndGrowWhenHot) {
    SliderRun run;
    // Draws through `frames` and not step(), because step() fixes the value at 0.25 and this test
    // needs the knob at the middle.
    auto idle = run.frames.frame([](Ui& ui) { slim_slider(ui, "seek", 0.5f, kWidth, true); });
    EXPECT_EQ(idle.player().colour_at(ImVec2(50, 9)), palette::kAccent.packed());
    EXPECT_EQ(idle.player().colour_at(ImVec2(100, 9)), palette::kPrimaryText.packed()) << "knob at 6 + 94";
    EXPECT_EQ(idle.player().colour_at(ImVec2(150, 9)), palette::kSliderTrack.packed());
    // The probe sits 3.8 below the knob's centre. On the idle knob that falls on the rim; on the
    // larger hot one the same point is still inside the light body, so this one point tells the
    // two sizes apart.
    EXPECT_EQ(idle.player().colour_at(ImVec2(100, 9 + 3.8f)), palette::kTitleBar.packed()) << "rim of radius 5";

    // x = 160 is on the slider but far from the knob at 100: hovering anywhere on the slider makes
    // both fill and knob hot.
    run.frames.move(ImVec2(160, 9));
    // This frame only lets the hover take effect; its output is dropped and the next one is
    // checked.
    run.frames.frame([](Ui& ui) { slim_slider(ui, "seek", 0.5f, kWidth, true); });
    auto hot = run.frames.frame([](Ui& ui) { slim_slider(ui, "seek", 0.5f, kWidth, true); });
    EXPECT_EQ(hot.player().colour_at(ImVec2(50, 9)), palette::kLightAccent.packed());
    EXPECT_EQ(hot.player().colour_at(ImVec2(100, 9 + 3.8f)), palette::kPrimaryText.packed()) << "radius 6 when hot";
    EXPECT_EQ(hot.cursors.at(shell::ViewportId::root()), shell::CursorShape::PointingHand);
}

TEST(IconToggleButton, ADisabledButtonIgnoresClicksButShowsItsTooltipAfterTheDelay) {
    WidgetFrames frames;
    Response last;
    auto draw = [&](Ui& ui) { last = icon_toggle_button(ui, Icon::Play, 34, 26, "Play", false, true); };
    frames.move(ImVec2(17, 13));
    frames.frame(draw);
    auto first = frames.frame(draw);
    // The clock reading for the frame just drawn, from which the 400 ms wait is counted.
    const shell::Instant hover_start = frames.now();
    EXPECT_TRUE(last.hovered);
    EXPECT_EQ(first.player().text.find("Play"), std::string::npos);
    ASSERT_FALSE(first.repaints.empty()) << "the end of the delay is asked for";

    frames.advance(milliseconds(390));
    auto early = frames.frame(draw);
    EXPECT_EQ(early.player().text.find("Play"), std::string::npos) << "not before 0.4 s";
    ASSERT_FALSE(early.repaints.empty());
    // The request names a fixed moment, not a new delay: at 390 ms it still asks for 400 ms after
    // the start, so extra frames in between do not push the tooltip back.
    EXPECT_EQ(early.repaints.back(), hover_start + milliseconds(400));

    frames.advance(milliseconds(10));
    auto due = frames.frame(draw);
    EXPECT_EQ(due.repaints.size(), 1u) << "ImGui shows a new tooltip from its second frame";
    auto shown = frames.frame(draw);
    EXPECT_NE(shown.player().text.find("Play"), std::string::npos) << "[" << shown.player().text << "]";

    frames.press();
    frames.frame(draw);
    EXPECT_FALSE(last.pressed);
    frames.release();
    frames.frame(draw);
    EXPECT_FALSE(last.clicked);
    // `shown` was drawn before the press, so these two lines check the look of a hovered disabled
    // button: the window fill, and no cursor change.
    EXPECT_EQ(shown.player().colour_at(ImVec2(4, 13)), palette::kWindowFill.packed());
    EXPECT_FALSE(shown.cursors.count(shell::ViewportId::root()));
}

TEST(IconToggleButton, TheTooltipWaitStartsAgainAfterThePointerLeft) {
    WidgetFrames frames;
    auto draw = [&](Ui& ui) { icon_toggle_button(ui, Icon::Stop, 34, 26, "Stop", true, false); };
    frames.move(ImVec2(17, 13));
    frames.frame(draw);
    frames.advance(milliseconds(300));
    frames.move(ImVec2(300, 100));
    // A frame has to be drawn while the pointer is away, otherwise the button would never see it
    // leave and the wait would run on.
    frames.frame(draw);
    frames.move(ImVec2(17, 13));
    frames.frame(draw);
    frames.advance(milliseconds(300));
    // Together 600 ms have passed since the first hover, but only 300 since the pointer came back,
    // so the text must still be absent.
    EXPECT_EQ(frames.frame(draw).player().text.find("Stop"), std::string::npos);
    frames.advance(milliseconds(100));
    // Now 400 ms after the return. This frame makes the tooltip due and the next one shows it.
    frames.frame(draw);
    EXPECT_NE(frames.frame(draw).player().text.find("Stop"), std::string::npos);
}

// The last two cases differ only in `enabled`: both are active, hovered and pressed, and being
// disabled takes away the accent border and the click but keeps the fill.
TEST(IconToggleButton, ColoursFollowTheState) {
    struct Case {
        bool enabled, active, hover, press;
        Colour fill, border;
    };
    const Case cases[] = {
        {true, false, false, false, palette::kWidgetFill, palette::kBorder},
        {true, false, true, false, palette::kHoveredFill, palette::kHoveredButtonBorder},
        {true, true, true, true, palette::kWindowFill, palette::kAccent},
        {false, true, true, true, palette::kWindowFill, palette::kBorder},
    };
    for (const Case& c : cases) {
        WidgetFrames frames;
        int clicks = 0;
        auto draw = [&](Ui& ui) {
            clicks += icon_toggle_button(ui, Icon::Play, 34, 26, "", c.enabled, c.active).clicked;
        };
        frames.move(c.hover ? ImVec2(17, 13) : ImVec2(300, 100));
        frames.frame(draw);
        // Pressed before the second frame, so that the colours checked below are those of the held
        // button.
        if (c.press) frames.press();
        auto out = frames.frame(draw);
        EXPECT_EQ(out.player().colour_at(ImVec2(3, 13)), c.fill.packed());
        // x = 0.5 falls on the border line at the left edge, while x = 3 is past it, on the fill.
        EXPECT_EQ(out.player().colour_at(ImVec2(0.5f, 13)), c.border.packed());
        if (c.press) {
            frames.release();
            // A click is counted on the release frame, so the total is read only after this draw.
            frames.frame(draw);
            EXPECT_EQ(clicks, c.enabled ? 1 : 0);
        }
    }
}

TEST(IconButton, OnlyTheIconShowsUntilHoveredAndTheIconTakesTheStateColour) {
    WidgetFrames frames;
    Response last;
    // Drawn as active, which is why the icon is in the accent colour when idle and in the light
    // accent when hovered.
    auto draw = [&](Ui& ui) { last = icon_button(ui, Icon::Stop, "", true); };
    frames.move(ImVec2(300, 100));
    auto idle = frames.frame(draw);
    EXPECT_FALSE(idle.player().paints_at(ImVec2(2, 2))) << "no background";
    // (11, 11) hits the icon itself and (2, 2) the background near the corner, so the two colours
    // can be checked separately.
    EXPECT_EQ(idle.player().colour_at(ImVec2(11, 11)), palette::kAccent.packed());
    frames.move(ImVec2(11, 11));
    frames.frame(draw);
    auto hover = frames.frame(draw);
    EXPECT_EQ(hover.player().colour_at(ImVec2(2, 2)), palette::kHoveredFill.packed());
    EXPECT_EQ(hover.player().colour_at(ImVec2(11, 11)), palette::kLightAccent.packed());
    EXPECT_EQ(hover.cursors.at(shell::ViewportId::root()), shell::CursorShape::PointingHand);
    frames.press();
    auto pressed = frames.frame(draw);
    EXPECT_EQ(pressed.player().colour_at(ImVec2(2, 2)), palette::kWidgetFill.packed());
    frames.release();
    frames.frame(draw);
    EXPECT_TRUE(last.clicked);
}

TEST(IconButton, OtherMouseButtonsDoNotClick) {
    WidgetFrames frames;
    int clicks = 0;
    auto draw = [&](Ui& ui) { clicks += icon_button(ui, Icon::Stop, "", false).clicked; };
    frames.move(ImVec2(11, 11));
    frames.frame(draw);
    // Each button gets a frame for down and one for up, because a click would only be reported on
    // the release.
    for (int button : {1, 2}) {
        frames.headless().input().mouse_button(button, true);
        frames.frame(draw);
        frames.headless().input().mouse_button(button, false);
        frames.frame(draw);
    }
    EXPECT_EQ(clicks, 0);
}

// --- title bar ---

namespace {

// A 26 high title bar at the top of a 420 by 154 window. `full` chooses between the bar with all
// four buttons and the playlist's, which passes no pin or settings entry and has minimise off.
struct TitleBarRun {
    WidgetFrames frames{ImVec2(420, 154)};
    std::vector<std::optional<TitleBarButton>> results;
    bool full = true;
    // Only a view: the text given here must outlive the frames that draw it, as string literals
    // do.
    std::optional<std::string_view> subtitle = "Some Track";

    std::optional<TitleBarButton> last;

    void draw(Ui& ui) {
        Ui bar = ui.child(ImVec2(420, 26), Flow::LeftToRight);
        if (full)
            last = title_bar(bar, kEnglishTexts, "Skiffdeck", subtitle, PinEntry{false, "Pin"}, true, SettingsEntry{false});
        else
            last = title_bar(bar, kEnglishTexts, "Playlist", subtitle, std::nullopt, false, std::nullopt);
        results.push_back(last);
    }
    shell::testing::FrameOutput step() {
        return frames.frame([&](Ui& ui) { draw(ui); });
    }
    // `last` is overwritten by every frame of the click, so what is returned belongs to the final
    // one; the earlier frames can still be read in `results`.
    std::optional<TitleBarButton> click(ImVec2 at) {
        frames.click(at, [&](Ui& ui) { draw(ui); });
        return last;
    }
    // Counts the window moves requested in one frame's output. A root window without commands has
    // no entry in the map, which counts as 0.
    size_t start_drags(const shell::testing::FrameOutput& out) {
        auto it = out.commands.find(shell::ViewportId::root());
        if (it == out.commands.end()) return 0;
        return size_t(std::count_if(it->second.begin(), it->second.end(), [](const shell::ViewportCommand& c) {
            return std::holds_alternative<shell::command::StartDrag>(c);
        }));
    }
};

}  // namespace

TEST(TitleBar, EachButtonReportsItsClick) {
    // From the right: Close 398–420, Minimize 374–396, Pin 350–372, Settings 326–348.
    struct Case {
        float x;
        std::optional<TitleBarButton> expected;
    };
    // Each x is the middle of a 22 wide button, with 2 between neighbours; 250 is on the empty
    // part of the bar and must give nothing.
    const Case cases[] = {{409, TitleBarButton::Close},
                          {385, TitleBarButton::Minimize},
                          {361, TitleBarButton::Pin},
                          {337, TitleBarButton::Settings},
                          {250, std::nullopt}};
    for (const Case& c : cases) {
        TitleBarRun run;
        EXPECT_EQ(run.click(ImVec2(c.x, 13)), c.expected) << c.x;
        // The last result is left out because that is the one expected to hold the click. Writing
        // `i + 1 < size` also avoids wrapping round to a huge number if there were no results.
        for (size_t i = 0; i + 1 < run.results.size(); ++i) EXPECT_FALSE(run.results[i]) << "only on the release";
    }
}

TEST(TitleBar, ThePlaylistBarShowsLogoTitleSubtitleAndCloseOnly) {
    TitleBarRun run;
    run.full = false;
    run.subtitle = "3 tracks";
    auto out = run.step();
    EXPECT_NE(out.player().text.find("Playlist"), std::string::npos);
    EXPECT_NE(out.player().text.find("3 tracks"), std::string::npos);
    EXPECT_EQ(out.player().colour_at(ImVec2(8, 13)), palette::kAccent.packed()) << "the logo";
    EXPECT_EQ(run.click(ImVec2(409, 13)), TitleBarButton::Close);
    // 385 is where the full bar has Minimize, so this shows the place is really empty and not just
    // unpainted.
    EXPECT_EQ(run.click(ImVec2(385, 13)), std::nullopt) << "no minimise button";
    // y = 25.5 is in the last row of the 26 high bar, where the rule is drawn.
    EXPECT_EQ(out.player().colour_at(ImVec2(200, 25.5f)), palette::kTitleRule.packed());
    EXPECT_EQ(out.player().colour_at(ImVec2(250, 5)), palette::kTitleBar.packed());
}

TEST(TitleBar, ADragOnTheEmptyAreaOrTheTitleStartsOneWindowMove) {
    for (ImVec2 start : {ImVec2(250, 13), ImVec2(40, 13)}) {  // empty area; the title "Skiffdeck"
        TitleBarRun run;
        size_t drags = 0;
        run.frames.move(start);
        drags += run.start_drags(run.step());
        run.frames.press();
        drags += run.start_drags(run.step());
        EXPECT_EQ(drags, 0u) << "a press alone is no drag";
        // The sum over all four moves has to be 1: one of them starts the window move, and the
        // later ones of the same drag must not ask again.
        for (float dx : {3.0f, 10.0f, 20.0f, 40.0f}) {
            run.frames.move(ImVec2(start.x + dx, start.y));
            drags += run.start_drags(run.step());
        }
        EXPECT_EQ(drags, 1u) << start.x;
        // The window system takes the pointer over and the button is seen released.
        run.frames.headless().input().release_mouse_buttons();
        // Two more frames after the release show that no second request follows late.
        drags += run.start_drags(run.step());
        drags += run.start_drags(run.step());
        EXPECT_EQ(drags, 1u);
        for (const auto& r : run.results) EXPECT_FALSE(r) << "a drag clicks nothing";
    }
}

TEST(TitleBar, ADragFromAButtonMovesNothingAndAClickOnTheBarDoesNothing) {
    TitleBarRun run;
    size_t drags = 0;
    run.frames.move(ImVec2(409, 13));
    run.step();
    run.frames.press();
    run.step();
    // The pointer ends over the empty bar, but the press began on Close, so the drag belongs to
    // that button and must not move the window.
    run.frames.move(ImVec2(300, 13));
    drags += run.start_drags(run.step());
    run.frames.release();
    drags += run.start_drags(run.step());
    EXPECT_EQ(drags, 0u);
    EXPECT_FALSE(run.results.back()) << "released off the button: no click";
    EXPECT_EQ(run.click(ImVec2(250, 13)), std::nullopt);
}
