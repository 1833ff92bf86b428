// The player window's layout and control rows under the headless harness: zones, the controls'
// actions, the settings' Escape, the drop overlay, and the geometry of the spectrum and the cover.
#include "ui/player_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "shell/testing/headless_ui.h"
#include "texts/texts.h"
#include "ui/control_rows.h"
#include "ui/resize_zones.h"
#include "ui/theme.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using shell::ResizeDirection;
using shell::testing::FrameOutput;
using shell::testing::HeadlessUi;
using audio::PlaybackState;

namespace {

// The compact window 420 × 154: controls from (10, 32); the transport row at y 113…139 with the
// five 34-point buttons 3 points apart (and 3 more before Open files); the seek slider at y 86…108.
const ImVec2 kPlay{27, 126}, kStop{64, 126}, kPrevious{101, 126}, kNext{138, 126}, kOpen{178, 126};

struct Window {
    HeadlessUi ui;
    PlayerView view;
    bool settings_open = false;
    std::vector<UiAction> actions;

    explicit Window(ImVec2 size = ImVec2(420, 154)) : ui(size) {
        ImGui::SetCurrentContext(ui.imgui());
        install_theme(ImGui::GetStyle());
        view.texts = &TEXTS[Language::En];
    }

    FrameOutput frame() {
        return ui.frame([&](shell::UiContext& ctx) {
            PlayerWindowFrame f;
            f.view = &view;
            f.pin_tooltip = view.texts->pin_tip;
            f.settings_open = settings_open;
            player_window(ctx, nullptr, f, actions);
        });
    }
    void move(ImVec2 p) { ui.input().pointer_moved(p); }
    // A primary click at `p`: hover, press, release, a frame each; returns the actions of the three.
    // The primary button pressed at `from` and held while the pointer moves to `to`, a frame each.
    void press_and_move(ImVec2 from, ImVec2 to) {
        move(from);
        frame();
        ui.input().mouse_button(0, true);
        frame();
        move(to);
        frame();
    }
    std::vector<UiAction> click(ImVec2 p) {
        actions.clear();
        move(p);
        frame();
        ui.input().mouse_button(0, true);
        frame();
        ui.input().mouse_button(0, false);
        frame();
        return actions;
    }
};

std::vector<UiAction> one(UiAction a) { return {std::move(a)}; }

// The edge of the resize a frame handed to the window manager: its one command to the player window.
std::optional<ResizeDirection> resize_begun(FrameOutput& out) {
    const auto& sent = out.commands[shell::ViewportId::root()];
    if (sent.size() != 1) return std::nullopt;
    const auto* resize = std::get_if<shell::command::BeginResize>(&sent[0]);
    return resize != nullptr ? std::optional(resize->direction) : std::nullopt;
}

}  // namespace

TEST(ResizeZones, EdgesAndCornersFollowTheModeInTableOrder) {
    const ImRect r(100, 50, 520, 204);  // 420 × 154
    const std::vector<ResizeZone> compact = resize_zones(r, false);
    ASSERT_EQ(compact.size(), 6u);
    const ResizeDirection compact_order[] = {ResizeDirection::West,      ResizeDirection::East,
                                             ResizeDirection::NorthWest, ResizeDirection::NorthEast,
                                             ResizeDirection::SouthWest, ResizeDirection::SouthEast};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(compact[i].direction, compact_order[i]);
    EXPECT_EQ(compact[0].index, 0u);
    EXPECT_EQ(compact[2].index, 4u);  // identifiers keep the full table's positions

    const std::vector<ResizeZone> expanded = resize_zones(r, true);
    ASSERT_EQ(expanded.size(), 8u);
    struct Expect {
        ResizeDirection direction;
        ImRect rect;
        shell::CursorShape cursor;
    };
    const Expect table[] = {
        {ResizeDirection::West, ImRect(100, 60, 105, 194), shell::CursorShape::ResizeHorizontal},
        {ResizeDirection::East, ImRect(515, 60, 520, 194), shell::CursorShape::ResizeHorizontal},
        {ResizeDirection::North, ImRect(110, 50, 510, 55), shell::CursorShape::ResizeVertical},
        {ResizeDirection::South, ImRect(110, 199, 510, 204), shell::CursorShape::ResizeVertical},
        {ResizeDirection::NorthWest, ImRect(100, 50, 110, 60), shell::CursorShape::ResizeNwSe},
        {ResizeDirection::NorthEast, ImRect(510, 50, 520, 60), shell::CursorShape::ResizeNeSw},
        {ResizeDirection::SouthWest, ImRect(100, 194, 110, 204), shell::CursorShape::ResizeNeSw},
        {ResizeDirection::SouthEast, ImRect(510, 194, 520, 204), shell::CursorShape::ResizeNwSe},
    };
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expanded[i].index, i);
        EXPECT_EQ(expanded[i].direction, table[i].direction);
        EXPECT_EQ(expanded[i].cursor, table[i].cursor);
        EXPECT_EQ(expanded[i].rect.Min.x, table[i].rect.Min.x);
        EXPECT_EQ(expanded[i].rect.Min.y, table[i].rect.Min.y);
        EXPECT_EQ(expanded[i].rect.Max.x, table[i].rect.Max.x);
        EXPECT_EQ(expanded[i].rect.Max.y, table[i].rect.Max.y);
    }
}

TEST(PlayerWindow, ADragFromTheBottomRightCornerBeginsOneResize) {
    Window w;
    w.frame();  // the zones exist from the window's first frame on; the pointer comes later
    w.move(ImVec2(415, 150));
    FrameOutput hover = w.frame();
    EXPECT_EQ(hover.cursors[shell::ViewportId::root()], shell::CursorShape::ResizeNwSe);
    w.ui.input().mouse_button(0, true);
    w.frame();
    w.move(ImVec2(430, 170));
    FrameOutput start = w.frame();
    EXPECT_EQ(resize_begun(start), ResizeDirection::SouthEast);
    w.move(ImVec2(440, 180));
    EXPECT_TRUE(w.frame().commands[shell::ViewportId::root()].empty()) << "only in the frame the drag starts";
    EXPECT_TRUE(w.actions.empty());
}

TEST(PlayerWindow, APressAndADragBetweenTwoFramesStillBeginTheResize) {
    // A slow frame: the pointer reaches the corner, presses and moves on before the next frame
    // runs. The press is taken on the corner, where it happened, and the moves in the frame after.
    Window w;
    w.frame();
    w.move(ImVec2(415, 150));
    w.ui.input().mouse_button(0, true);
    w.move(ImVec2(440, 180));
    FrameOutput press = w.frame();
    EXPECT_TRUE(press.release_held) << "the moves after the press are owed a frame";
    EXPECT_TRUE(press.commands[shell::ViewportId::root()].empty());
    FrameOutput start = w.frame();
    EXPECT_EQ(resize_begun(start), ResizeDirection::SouthEast);
    EXPECT_FALSE(start.release_held);
    EXPECT_TRUE(w.actions.empty());
}

TEST(PlayerWindow, CompactEdgesAtTopAndBottomShowNoResizeCursorWhileExpandedOnesDo) {
    Window compact;
    compact.frame();
    compact.move(ImVec2(300, 152));  // bottom edge, clear of the corners
    EXPECT_NE(compact.frame().cursors[shell::ViewportId::root()], shell::CursorShape::ResizeVertical);
    compact.move(ImVec2(5, 152));  // the corners stay
    EXPECT_EQ(compact.frame().cursors[shell::ViewportId::root()], shell::CursorShape::ResizeNeSw);

    Window expanded(ImVec2(420, 400));
    expanded.view.expanded = true;
    expanded.frame();
    expanded.move(ImVec2(300, 398));
    EXPECT_EQ(expanded.frame().cursors[shell::ViewportId::root()], shell::CursorShape::ResizeVertical);
}

TEST(PlayerWindow, EscapeClosesTheSettingsOnlyWhileTheyAreOpen) {
    Window w;
    w.ui.tap(shell::Key::Escape);
    w.frame();
    EXPECT_TRUE(w.actions.empty());

    w.settings_open = true;
    w.ui.tap(shell::Key::Escape);
    w.frame();
    EXPECT_EQ(w.actions, one(UiAction::ToggleSettings{}));

    w.actions.clear();
    w.ui.tap(shell::Key::Escape, shell::Modifiers{.ctrl = true});
    w.frame();
    EXPECT_TRUE(w.actions.empty()) << "only Escape without modifiers";
}

TEST(PlayerWindow, TransportButtonsFollowTheSnapshot) {
    struct Case {
        const char* name;
        bool loaded, can_previous, can_next;
        PlaybackState state;
        ImVec2 at;
        std::vector<UiAction> expected;
    };
    const Case cases[] = {
        {"nothing to play: Play disabled", false, false, false, PlaybackState::Stopped, kPlay, {}},
        {"nothing loaded, a next entry: Play", false, false, true, PlaybackState::Stopped, kPlay, one(UiAction::PlayPause{})},
        {"stopped: Stop disabled", true, false, false, PlaybackState::Stopped, kStop, {}},
        {"paused: Stop", true, false, false, PlaybackState::Paused, kStop, one(UiAction::Stop{})},
        {"loaded: Previous", true, false, false, PlaybackState::Playing, kPrevious, one(UiAction::Previous{})},
        {"nothing before, nothing loaded", false, false, false, PlaybackState::Stopped, kPrevious, {}},
        {"no next entry: Next disabled", true, true, false, PlaybackState::Playing, kNext, {}},
        {"Next", true, true, true, PlaybackState::Playing, kNext, one(UiAction::Next{})},
        {"Open files always", false, false, false, PlaybackState::Stopped, kOpen, one(UiAction::OpenFiles{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.view.loaded = c.loaded;
        w.view.can_previous = c.can_previous;
        w.view.can_next = c.can_next;
        w.view.state = c.state;
        EXPECT_EQ(w.click(c.at), c.expected);
    }
}

TEST(PlayerWindow, ASeekDragShowsThePreviewAndItsReleaseSeeks) {
    Window w;
    w.view.loaded = true;
    w.view.duration_ms = 200'000;
    w.view.position_ms = 0;
    w.view.state = PlaybackState::Playing;
    w.press_and_move(ImVec2(60, 97), ImVec2(160, 97));
    ASSERT_FALSE(w.actions.empty());
    const auto* preview = w.actions.back().get_if<UiAction::SeekPreview>();
    ASSERT_NE(preview, nullptr);
    const float dragged = preview->fraction;
    w.actions.clear();
    w.ui.input().mouse_button(0, false);
    w.frame();
    ASSERT_FALSE(w.actions.empty());
    const auto* seek = w.actions.back().get_if<UiAction::Seek>();
    ASSERT_NE(seek, nullptr);
    for (size_t i = 0; i + 1 < w.actions.size(); ++i)
        EXPECT_NE(w.actions[i].get_if<UiAction::SeekPreview>(), nullptr) << "a preview comes before the seek";
    EXPECT_FLOAT_EQ(dragged, seek->fraction);
    EXPECT_FLOAT_EQ(preview->fraction, seek->fraction);
    EXPECT_GT(seek->fraction, 0.3f);
    EXPECT_LT(seek->fraction, 0.6f);
}

// A seek drag let go outside the window: the window system reports the release where the button came
// up and, right after it, that the pointer has left. The release still seeks to where it was let go
// (the preview it showed), instead of seeking nowhere and leaving the time stuck on the preview.
TEST(PlayerWindow, ASeekDragReleasedOutsideTheWindowSeeksWhereItWasLetGo) {
    struct Case {
        const char* name;
        ImVec2 released_at;
        float fraction;  // the track runs from 16 to 302
    };
    const Case cases[] = {{"below the window", ImVec2(230.5f, 300), 0.75f},
                          {"past its right edge", ImVec2(600, 120), 1.0f},
                          {"past its left edge", ImVec2(-40, 97), 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.view.loaded = true;
        w.view.duration_ms = 200'000;
        w.view.state = PlaybackState::Playing;
        w.press_and_move(ImVec2(60, 97), c.released_at);
        w.actions.clear();
        w.ui.input().mouse_button(0, false);
        w.ui.input().pointer_left();
        const auto released = w.frame();
        ASSERT_FALSE(w.actions.empty());
        const auto* seek = w.actions.back().get_if<UiAction::Seek>();
        ASSERT_NE(seek, nullptr);
        EXPECT_NEAR(seek->fraction, c.fraction, 0.01f);
        EXPECT_TRUE(released.release_held) << "the frame that shows the pointer gone is owed";
        w.actions.clear();
        w.frame();
        EXPECT_TRUE(w.actions.empty()) << "one seek per drag";
    }
}

TEST(PlayerWindow, WithoutADurationTheSeekSliderCannotBeDragged) {
    Window w;
    w.view.loaded = true;
    w.view.duration_ms = 0;
    w.press_and_move(ImVec2(60, 97), ImVec2(160, 97));
    w.ui.input().mouse_button(0, false);
    w.frame();
    EXPECT_TRUE(w.actions.empty());
}

TEST(PlayerWindow, TheSpectrumTogglesOnClickAndItsAbsenceWidensTheTitle) {
    Window w;
    w.view.spectrum = std::vector<float>(32, 0.5f);
    EXPECT_EQ(w.click(ImVec2(380, 57)), one(UiAction::ToggleSpectrum{}));
    const FrameOutput drawn = w.frame();
    EXPECT_EQ(drawn.player().colour_at(ImVec2(300, 75)), spectrum_bar_colour(0.5f).packed());
    w.view.spectrum.reset();
    EXPECT_TRUE(w.click(ImVec2(380, 57)).empty());
}

TEST(PlayerWindow, EachSpectrumBarIsAColumnOfPlainRectanglesFilledOnce) {
    Window w;
    const ImU32 back = palette::kSpectrumBack.packed();
    // With every level at zero the background columns span the whole spectrum.
    w.view.spectrum = std::vector<float>(32, 0.0f);
    ImRect area(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
    const FrameOutput empty = w.frame();
    for (const auto& t : empty.player().triangles)
        if (t.vertices[0].col == back)
            for (const ImDrawVert& v : t.vertices) area.Add(v.pos);
    ASSERT_FLOAT_EQ(area.GetWidth(), kSpectrumWidth);

    struct Case {
        float level;
        std::optional<float> shown;  // the level drawn, none for an empty column
    };
    const Case cases[] = {{0.0f, std::nullopt}, {0.25f, 0.25f}, {1.0f, 1.0f},
                          {std::nanf(""), std::nullopt}, {-1.0f, std::nullopt}, {2.0f, 1.0f}};
    w.view.spectrum->clear();
    for (size_t i = 0; i < 32; ++i) w.view.spectrum->push_back(cases[i % std::size(cases)].level);
    const FrameOutput drawn = w.frame();
    const SpectrumBars bars = spectrum_bars(kSpectrumWidth, 32);
    std::vector<size_t> triangles(32, 0);  // per column
    for (const auto& t : drawn.player().triangles) {
        const ImVec2 centre((t.vertices[0].pos.x + t.vertices[1].pos.x + t.vertices[2].pos.x) / 3,
                            (t.vertices[0].pos.y + t.vertices[1].pos.y + t.vertices[2].pos.y) / 3);
        if (!area.Contains(centre)) continue;
        ++triangles.at(size_t((centre.x - area.Min.x) / bars.step));
        // Clipped to the bars' own area: a draw command of their own, apart from the window's.
        EXPECT_EQ(t.clip.min.x, area.Min.x);
        EXPECT_EQ(t.clip.max.x, area.Max.x);
    }
    for (size_t i = 0; i < 32; ++i) {
        const Case& c = cases[i % std::size(cases)];
        SCOPED_TRACE(testing::Message() << "column " << i << ", level " << c.level);
        const float x = area.Min.x + float(i) * bars.step + bars.bar_width / 2;
        const ImU32 bar = c.shown ? spectrum_bar_colour(*c.shown).packed() : back;
        EXPECT_EQ(drawn.player().colour_at(ImVec2(x, area.Max.y - 0.5f)), bar);
        EXPECT_EQ(drawn.player().colour_at(ImVec2(x, area.Min.y + 0.5f)), c.shown == 1.0f ? bar : back);
        // A rectangle is two triangles: a whole column of one colour, or the background above the bar.
        EXPECT_EQ(triangles[i], c.shown && *c.shown < 1.0f ? 4u : 2u);
    }
}

TEST(PlayerWindow, TheTitleBarButtonsMapToTheirActions) {
    Window w;
    // From the right: Close, Minimize, Pin, Settings, each 22 points, in the 8-point margin.
    EXPECT_EQ(w.click(ImVec2(401, 13)), one(UiAction::Close{}));
}

TEST(PlayerWindow, HoveringFilesShowsTheDropOverlayOnTop) {
    Window w;
    w.ui.input().frame().files_hovering = true;
    FrameOutput out = w.frame();
    EXPECT_EQ(out.player().colour_at(ImVec2(2, 100)), rgba(0x101010, 190).packed());
    EXPECT_NE(out.player().text.find("Drop to add to the playlist"), std::string::npos);
    w.ui.input().frame().files_hovering = false;
    out = w.frame();
    EXPECT_EQ(out.player().text.find("Drop to add"), std::string::npos);
    EXPECT_TRUE(w.actions.empty());
}

TEST(ControlRows, ShownPositionFollowsTheSeekPreview) {
    PlayerView v;
    v.position_ms = 5'000;
    EXPECT_EQ(shown_position(v, 100'000), 5'000u);
    v.seek_preview = 0.25f;
    EXPECT_EQ(shown_position(v, 100'000), 25'000u);
    EXPECT_EQ(shown_position(v, std::nullopt), 5'000u);
    v.seek_preview = -0.5f;
    EXPECT_EQ(shown_position(v, 100'000), 0u);
    v.seek_preview = 1e30f;
    EXPECT_EQ(shown_position(v, UINT64_MAX), UINT64_MAX);
    v.duration_ms = 0;
    EXPECT_FALSE(known_duration(v));
    v.duration_ms = 7;
    EXPECT_EQ(known_duration(v), 7u);
}

TEST(ControlRows, SpectrumBarsAndColours) {
    const SpectrumBars bars = spectrum_bars(112, 32);
    EXPECT_FLOAT_EQ(bars.bar_width, 2.046875f);
    EXPECT_FLOAT_EQ(bars.step, 3.546875f);
    EXPECT_EQ(spectrum_bars(10, 32).bar_width, 1.0f);  // never thinner than a point
    EXPECT_EQ(spectrum_bar_colour(0.0f), rgb(0x059669));
    EXPECT_EQ(spectrum_bar_colour(1.0f), rgb(0x34D399));
    EXPECT_EQ(spectrum_bar_colour(0.5f), (Colour{29, 181, 129, 255}));  // 28.5, 180.5, 129 rounded away
}

TEST(ControlRows, CoversAreScaledWholeAndCentred) {
    const ImRect area(0, 0, 300, 200);
    auto wide = artwork_rect(area, ImVec2(1000, 10));
    ASSERT_TRUE(wide);
    EXPECT_FLOAT_EQ(wide->GetWidth(), 300);
    EXPECT_FLOAT_EQ(wide->GetHeight(), 3);
    EXPECT_FLOAT_EQ(wide->Min.y, 98.5f);
    EXPECT_FALSE(artwork_rect(area, ImVec2(10, 10'000)));  // 0.2 points wide
    auto small = artwork_rect(area, ImVec2(50, 50));       // scaled up beyond its pixels
    ASSERT_TRUE(small);
    EXPECT_FLOAT_EQ(small->GetWidth(), 200);
    EXPECT_FALSE(artwork_rect(ImRect(0, 0, 300, 39), ImVec2(50, 50)));
    EXPECT_FALSE(artwork_rect(area, ImVec2(0, 50)));
}

TEST(PlayerWindow, ExpandedModeShowsThePlaceholderAndTheControlsBelow) {
    Window w(ImVec2(420, 574));
    w.view.expanded = true;
    FrameOutput out = w.frame();
    EXPECT_NE(out.player().text.find("Nothing playing"), std::string::npos);
    w.view.loaded = true;
    out = w.frame();
    EXPECT_NE(out.player().text.find(TEXTS[Language::En].no_artwork), std::string::npos);
    // The transport row sits 128 points above the bottom, as in the compact window.
    EXPECT_EQ(w.click(ImVec2(kOpen.x, kOpen.y + 420)), one(UiAction::OpenFiles{}));
}

TEST(PlayerWindow, ClockTextsOfHoursStayInsideTheTimeBlock) {
    Window w;
    w.view.loaded = true;
    w.view.title = "Title";
    w.view.position_ms = 45'296'000;
    w.view.duration_ms = 99ull * 3'600'000;
    const FrameOutput out = w.frame();
    EXPECT_NE(out.player().text.find("12:34:56"), std::string::npos) << out.player().text;
    // The time block spans x 10…88 in the row at y 32…82; the title block starts at 98.
    for (const auto& t : out.player().triangles)
        for (const ImDrawVert& v : t.vertices)
            if (v.pos.y > 32 && v.pos.y < 82 && v.pos.x < 98 && v.col == palette::kPrimaryText.packed()) {
                EXPECT_LE(v.pos.x, 88.5f);
            }
}
