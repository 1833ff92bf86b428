#include "ui/playlist_window.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <limits>

#include "shell/testing/headless_ui.h"
#include "texts/texts.h"
#include "ui/fonts.h"
#include "ui/theme.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using shell::Key;
using shell::Modifiers;
using shell::ViewportClass;
using shell::ViewportId;

namespace {

const ViewportId kPlaylist = ViewportId::from_name("skiffdeck.playlist");
const ImVec2 kWindowSize{340, 420};

library::TrackMeta meta(std::optional<uint64_t> duration_ms, std::optional<std::string> title = std::nullopt,
                        std::optional<std::string> artist = std::nullopt) {
    library::TrackMeta m;
    m.duration_ms = duration_ms;
    m.title = std::move(title);
    m.artist = std::move(artist);
    return m;
}

QueueEntry entry(std::string path, std::optional<library::TrackMeta> m = std::nullopt,
                 std::optional<std::string> failure = std::nullopt) {
    QueueEntry e;
    e.path = std::move(path);
    e.meta = std::move(m);
    e.failure = std::move(failure);
    return e;
}

// The playlist window drawn in its own headless viewport of 340 × 420 points, as the host shows it.
struct PlaylistRun {
    PlaylistRun() {
        ImGui::SetCurrentContext(ui.imgui());
        install_theme(ImGui::GetStyle());
        ImGui::SetCurrentContext(ui.imgui(kPlaylist));
        install_theme(ImGui::GetStyle());
    }

    shell::testing::HeadlessUi ui;
    Queue queue{false, RepeatMode::Off, 1};
    std::optional<size_t> selection;
    ViewportClass viewport_class = ViewportClass::Immediate;
    std::vector<UiAction> actions;
    PlaylistWindowReport report;
    bool returned_close = false;
    std::unique_ptr<Fonts> fonts;  // the player's fonts; ImGui's own when absent
    ImVec2 window_size = kWindowSize;
    Language language = Language::En;

    // Draws with the player's fonts from here on, as the player does.
    void use_player_fonts() {
        fonts = Fonts::create(ui.ctx().font_atlas(), load_font_definitions(), interface_texts(language));
    }

    void add(size_t count) {
        for (size_t i = 0; i < count; ++i) queue.append("/music/Album/song" + std::to_string(i + 1) + ".flac");
    }

    shell::testing::FrameOutput step() {
        ui.ctx().set_viewport_class(viewport_class);
        // As the App's logic: what the last frame drew and the atlas lacked is baked before this one.
        auto logic = [&](shell::UiContext&) {
            if (fonts && fonts->has_pending()) {
                ASSERT_TRUE(fonts->rebuild().has_value());
            }
        };
        return ui.frame([&](shell::UiContext& ctx) {
            report = PlaylistWindowReport{};
            shell::ViewportBuilder builder;
            builder.position = ImVec2(600, 100);
            builder.inner_size = window_size;
            ctx.show_viewport_immediate(kPlaylist, builder, [&](shell::UiContext& c, ViewportClass k) {
                const PlaylistWindowInput input{&queue, &TEXTS[language], selection, KeyboardSnapshot{}};
                returned_close = playlist_window_ui(c, fonts.get(), k, input, report, actions);
            });
        }, logic);
    }
    std::string text() { return step().drawn.at(kPlaylist).text; }

    shell::WindowInput& input() { return ui.input(kPlaylist); }
    shell::testing::FrameOutput click(ImVec2 at, int button = 0) {
        input().pointer_moved(at);
        step();
        input().mouse_button(button, true);
        step();
        input().mouse_button(button, false);
        return step();
    }
    void tap(Key key, Modifiers modifiers = {}) {
        input().key(key, modifiers, true, false);
        input().key(key, modifiers, false, false);
    }
    // The list's scroll window, found by its name.
    ImGuiWindow* rows_window() {
        ImGuiContext& g = *ui.imgui(kPlaylist);
        for (ImGuiWindow* w : g.Windows)
            if (std::string_view(w->Name).find("playlist-rows") != std::string_view::npos) return w;
        return nullptr;
    }
};

// The toolbar's content runs from x 6 to 334, its buttons centred on y 403.
constexpr float kToolbarY = 403;
const ImVec2 kAdd{21, kToolbarY}, kRemove{54, kToolbarY}, kClear{87, kToolbarY};
const ImVec2 kShuffle{319, kToolbarY}, kRepeat{286, kToolbarY};
// The rows start under the 26-point title panel.
ImVec2 row_point(size_t row, float x = 200) { return ImVec2(x, 26 + 30.0f * float(row) + 15); }

}  // namespace

TEST(PlaylistRows, VisibleRangeBuildsTheRowsInViewPlusOne) {
    struct Case {
        double top, bottom;
        size_t rows;
        RowRange expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             Case{0, 300, 1000, {0, 11}},
             Case{45, 345, 1000, {1, 13}},
             Case{29700, 30000, 1000, {989, 1000}},          // at the bottom: as many rows, moved back
             Case{0, 300, 5, {0, 5}},
             Case{0, 300, 0, {0, 0}},
             Case{-40, 260, 1000, {0, 10}},                   // negative positions count as 0
             Case{nan, nan, 1000, {0, 1}},
             Case{1500000, 1500300, 100000, {50000, 50011}},  // the middle of a long queue
             Case{2999700, 3000000, 100000, {99989, 100000}},
         })
        EXPECT_EQ(visible_row_range(c.top, c.bottom, kPlaylistRowHeight, c.rows), c.expected)
            << c.top << ".." << c.bottom << " of " << c.rows;
    EXPECT_EQ(list_content_height(30, 1000, 0), 30000.0);
    EXPECT_EQ(list_content_height(30, 0, 0), 0.0);
    EXPECT_EQ(list_content_height(30, 100000, 0), 3000000.0);
}

TEST(PlaylistRows, RowTexts) {
    struct Case {
        QueueEntry e;
        std::string_view title, second;
        std::optional<std::string> duration;
    };
    const Case cases[] = {
        {entry("/music/Album/song.mp3"), "song", "Album", std::nullopt},
        {entry("/music/Album/.hidden"), ".hidden", "Album", std::nullopt},
        {entry("/music/archive.tar.gz"), "archive.tar", "music", std::nullopt},
        {entry("/music/.."), "..", "music", std::nullopt},
        {entry("/music/Album/"), "Unknown track", "Album", std::nullopt},
        {entry("/music/Album/\xff\xfe.mp3"), "Unknown track", "Album", std::nullopt},
        {entry("/music/\xff/song.mp3"), "song", "", std::nullopt},
        // A path as typed on a command line: repeated separators and "." components name no folder.
        {entry("/music/Album//song.mp3"), "song", "Album", std::nullopt},
        {entry("/music/Album/./song.mp3"), "song", "Album", std::nullopt},
        {entry("Album/.//song.mp3"), "song", "Album", std::nullopt},
        {entry("./song.mp3"), "song", "", std::nullopt},
        {entry("song.mp3"), "song", "", std::nullopt},
        {entry("/song.mp3"), "song", "", std::nullopt},
        {entry("/m/A/x.flac", meta(192000, "Title", "Artist")), "Title", "Artist", "3:12"},
        {entry("/m/A/x.flac", meta(std::nullopt, std::nullopt, "Artist")), "x", "Artist", std::nullopt},
        {entry("/m/A/x.flac", meta(3600000, "T", "Artist"), "Cannot play: bad"), "T", "Cannot play: bad", "1:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_title(c.e), c.title) << c.e.path;
        EXPECT_EQ(row_second_line(c.e), c.second) << c.e.path;
        EXPECT_EQ(row_duration_text(c.e), c.duration) << c.e.path;
    }
    EXPECT_EQ(row_number_text(0), "1.");
    EXPECT_EQ(row_number_text(11), "12.");
}

TEST(PlaylistWindow, SubtitleCountsEntriesAndSumsKnownDurations) {
    Queue queue{false, RepeatMode::Off, 1};
    EXPECT_EQ(playlist_subtitle(kEnglishTexts, 0, 0), "Empty");
    const uint64_t a = queue.append("/a.flac");
    EXPECT_EQ(playlist_subtitle(kEnglishTexts, queue.size(), total_duration_ms(queue)), "1 track \xC2\xB7 0:00");
    const uint64_t b = queue.append("/b.flac");
    queue.append("/c.flac");  // no tags yet: counted, adds nothing
    queue.set_meta(a, meta(3'000'000));
    queue.set_meta(b, meta(599'999));
    EXPECT_EQ(total_duration_ms(queue), 3'599'999u);
    EXPECT_EQ(playlist_subtitle(kEnglishTexts, queue.size(), total_duration_ms(queue)), "3 tracks \xC2\xB7 59:59");
    EXPECT_EQ(playlist_subtitle(kEnglishTexts, 3, 3'600'000), "3 tracks \xC2\xB7 1:00:00");
    EXPECT_EQ(playlist_subtitle(kEnglishTexts, 12, 425'000), "12 tracks \xC2\xB7 7:05");
    // The sum saturates instead of wrapping.
    queue.set_meta(b, meta(std::numeric_limits<uint64_t>::max() - 5));
    EXPECT_EQ(total_duration_ms(queue), std::numeric_limits<uint64_t>::max());

    EXPECT_EQ(selection_position_text(2, 10), "3 / 10");
    EXPECT_EQ(selection_position_text(12, 10), "13 / 10");
}

TEST(PlaylistWindow, EmptyQueueShowsTheHintAndOnlyAddWorks) {
    PlaylistRun run;
    const std::string text = run.text();
    EXPECT_NE(text.find("Playlist"), std::string::npos) << text;
    EXPECT_NE(text.find("Empty"), std::string::npos) << text;
    EXPECT_NE(text.find("Drop files here or press +"), std::string::npos) << text;
    EXPECT_EQ(run.rows_window(), nullptr) << "no scroll area without entries";
    run.click(kRemove);
    run.click(kClear);
    EXPECT_TRUE(run.actions.empty());
    run.click(kAdd);
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::OpenFiles{}));
}

TEST(PlaylistWindow, ToolbarButtonsAndSelectionLabel) {
    PlaylistRun run;
    run.add(10);
    run.selection = 2;
    EXPECT_NE(run.text().find("3 / 10"), std::string::npos);
    for (ImVec2 at : {kRemove, kClear, kAdd}) run.click(at);
    // Without a selection the position label goes, and the mode buttons sit at the right edge.
    run.selection.reset();
    EXPECT_EQ(run.text().find(" / "), std::string::npos) << "no position without a selection";
    for (ImVec2 at : {kRemove, kShuffle, kRepeat}) run.click(at);
    const std::vector<UiAction> expected{UiAction::RemoveSelected{}, UiAction::ClearPlaylist{}, UiAction::OpenFiles{},
                                         UiAction::ToggleShuffle{}, UiAction::CycleRepeat{}};
    EXPECT_EQ(run.actions, expected) << "remove is disabled without a selection";
}

// At the window's least width a long position label is cut: the mode buttons keep their places
// beside it, clear of the edit buttons, and the label's whole text is its tooltip.
TEST(PlaylistWindow, LongPositionLabelGivesWayToTheModeButtons) {
    PlaylistRun run;
    run.use_player_fonts();
    run.window_size = ImVec2(240, 160);
    run.add(100000);
    run.selection = 99999;
    run.step();
    const auto out = run.step();
    const auto& drawn = out.drawn.at(kPlaylist);
    EXPECT_EQ(drawn.text.find("100000 / 100000"), std::string::npos) << "cut at this width";
    // The buttons sit as the layout puts them: repeat 3 points right of clear, shuffle 3 right of
    // repeat, the label 6 points beyond shuffle. Nothing of the label is drawn left of that.
    constexpr float kY = 143;
    const float clear_right = 6 + 3 * 30 + 2 * 3, repeat_left = clear_right + 3;
    const float label_left = repeat_left + 30 + 3 + 30 + 3 + 6;
    for (const auto& t : drawn.triangles) {
        // Glyphs (quads over the atlas; shapes sample one white texel) in the toolbar panel, in the grey.
        const bool glyph = t.vertices[0].uv.x != t.vertices[1].uv.x || t.vertices[0].uv.x != t.vertices[2].uv.x;
        if (!glyph || t.vertices[0].col != palette::kDimText.packed() || t.clip.min.y < 126) continue;
        for (const ImDrawVert& v : t.vertices) EXPECT_GE(v.pos.x, label_left - 0.5f) << "label glyph at " << v.pos.x;
    }
    // Hovered, the label shows its whole text.
    run.input().pointer_moved(ImVec2(label_left + 10, kY));
    run.step();
    run.ui.ctx().advance(std::chrono::milliseconds(800));
    run.step();
    EXPECT_NE(run.text().find("100000 / 100000"), std::string::npos);
    run.click(ImVec2(repeat_left + 15, kY));
    run.click(ImVec2(repeat_left + 48, kY));
    run.click(ImVec2(clear_right - 15, kY));
    const std::vector<UiAction> expected{UiAction::CycleRepeat{}, UiAction::ToggleShuffle{}, UiAction::ClearPlaylist{}};
    EXPECT_EQ(run.actions, expected);
}

TEST(PlaylistWindow, RepeatButtonFollowsTheMode) {
    PlaylistRun run;
    run.add(1);
    run.step();  // ImGui knows which window is under the pointer from the second frame on
    struct Case {
        RepeatMode mode;
        std::string_view tooltip;
        bool active;
    };
    for (const Case& c : {Case{RepeatMode::Off, "Repeat off (R)", false}, Case{RepeatMode::All, "Repeat all (R)", true},
                          Case{RepeatMode::One, "Repeat one (R)", true}}) {
        run.queue.set_repeat(c.mode);
        run.input().pointer_moved(kRepeat);
        run.step();
        run.ui.ctx().advance(std::chrono::milliseconds(500));
        run.step();  // the tooltip is sized in its first frame and shown from the second
        const auto out = run.step();
        const auto& drawn = out.drawn.at(kPlaylist);
        EXPECT_NE(drawn.text.find(c.tooltip), std::string::npos) << drawn.text;
        // An active button draws its icon in the light accent.
        bool light_accent = false;
        for (const auto& t : drawn.triangles)
            if (t.vertices[0].col == palette::kLightAccent.packed() && t.vertices[0].pos.x > 271 &&
                t.vertices[0].pos.x < 301)
                light_accent = true;
        EXPECT_EQ(light_accent, c.active) << c.tooltip;
        run.input().pointer_moved(ImVec2(170, 200));
        run.step();
    }
}

TEST(PlaylistWindow, ShortcutsAndDeleteKey) {
    PlaylistRun run;
    run.add(3);
    run.tap(Key::Space);
    run.tap(Key::Delete);  // appends even without a selection
    run.step();
    run.tap(Key::Delete, Modifiers{.ctrl = true});
    run.tap(Key::N);
    run.step();
    const std::vector<UiAction> expected{UiAction::PlayPause{}, UiAction::RemoveSelected{}, UiAction::Next{}};
    EXPECT_EQ(run.actions, expected);
}

// The focus runs over the close button, the enabled toolbar buttons from the left (add, clear,
// repeat, shuffle) and the rows. Enter on a row is its click, which selects it, also when it is selected already: playing a
// row stays the double click's and the row menu's.
TEST(PlaylistWindow, KeysMoveTheFocusEnterClicksAndShortcutsStillWin) {
    PlaylistRun run;
    run.add(3);
    run.step();
    const auto press = [&](Key key, Modifiers modifiers = {}) {
        run.tap(key, modifiers);
        run.step();
    };
    press(Key::Tab);
    press(Key::Tab);  // add
    press(Key::Space);
    press(Key::Enter);
    for (int i = 0; i < 4; ++i) press(Key::Tab);  // clear, repeat, shuffle, the first row
    press(Key::Enter);
    run.selection = 0;
    run.step();
    press(Key::Enter);
    press(Key::Tab, Modifiers{.shift = true});  // shuffle
    press(Key::Enter);
    const std::vector<UiAction> expected{UiAction::PlayPause{}, UiAction::OpenFiles{}, UiAction::Select{0},
                                         UiAction::Select{0}, UiAction::ToggleShuffle{}};
    EXPECT_EQ(run.actions, expected);
}

TEST(PlaylistList, ShiftTabReachesTheRowBelowTheViewAndScrollsItIn) {
    PlaylistRun run;
    run.add(30);  // 12 rows fill the list's 360 points; the thirteenth is built, out of view
    run.step();
    run.tap(Key::Tab, Modifiers{.shift = true});
    const auto out = run.step();
    EXPECT_FALSE(out.repaints.empty()) << "the scroll shows in a frame of its own";
    run.step();
    ASSERT_NE(run.rows_window(), nullptr);
    EXPECT_EQ(run.rows_window()->Scroll.y, 30.0f);
    run.tap(Key::Enter);
    run.step();
    EXPECT_EQ(run.actions, (std::vector<UiAction>{UiAction::Select{12}}));
}

TEST(PlaylistWindow, CloseButtonHidesAndWindowCloseIsReported) {
    PlaylistRun run;
    run.click(ImVec2(321, 13));
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::HidePlaylist{}));
    EXPECT_FALSE(run.report.close_requested);

    run.input().frame().close_requested = true;
    run.step();
    EXPECT_TRUE(run.report.close_requested);
    EXPECT_TRUE(run.returned_close);
    run.step();
    EXPECT_FALSE(run.report.close_requested);
}

TEST(PlaylistWindow, ReportsSizeRectangleAndThisFramesDrops) {
    PlaylistRun run;
    run.input().frame().dropped_files = {"/music/a.flac", "", "/music/b.flac"};
    run.step();
    ASSERT_TRUE(run.report.inner_size);
    EXPECT_EQ(run.report.inner_size->x, 340);
    EXPECT_EQ(run.report.inner_size->y, 420);
    ASSERT_TRUE(run.report.outer_rect);
    EXPECT_EQ(run.report.outer_rect->min.x, 600);
    EXPECT_EQ(run.report.dropped_paths, (std::vector<std::string>{"/music/a.flac", "/music/b.flac"}));
    run.step();
    EXPECT_TRUE(run.report.dropped_paths.empty());
}

TEST(PlaylistWindow, ItsRimResizesItsOwnWindow) {
    // Borderless like the player: zones along every edge and corner (its height changes too).
    PlaylistRun run;
    run.add(3);
    run.step();
    run.input().pointer_moved(ImVec2(170, 2));  // the top edge, over the title bar
    auto out = run.step();
    EXPECT_EQ(out.cursors[kPlaylist], shell::CursorShape::ResizeVertical);
    run.input().pointer_moved(ImVec2(200, 418));  // the bottom edge, over the toolbar
    EXPECT_EQ(run.step().cursors[kPlaylist], shell::CursorShape::ResizeVertical);

    run.input().pointer_moved(ImVec2(337, 417));
    run.step();
    run.input().mouse_button(0, true);
    run.step();
    run.input().pointer_moved(ImVec2(350, 430));
    out = run.step();
    ASSERT_EQ(out.commands[kPlaylist].size(), 1u);
    const auto* resize = std::get_if<shell::command::BeginResize>(&out.commands[kPlaylist][0]);
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->direction, shell::ResizeDirection::SouthEast);
    EXPECT_TRUE(out.commands[ViewportId::root()].empty()) << "the player window stays as it is";
    run.input().mouse_button(0, false);
    run.step();
    EXPECT_TRUE(run.actions.empty());

    // Inside the rim the list is the list: a click selects.
    run.click(row_point(1, 300));
    EXPECT_EQ(run.actions, (std::vector<UiAction>{UiAction::Select{1}}));
}

TEST(PlaylistWindow, EmbeddedReportsOnlyTheCloseRequest) {
    PlaylistRun run;
    run.viewport_class = ViewportClass::Embedded;
    run.add(2);
    const auto out = run.step();
    EXPECT_NE(out.player().text.find("song1"), std::string::npos) << "drawn inside the player window";
    EXPECT_FALSE(run.report.inner_size);
    EXPECT_FALSE(run.report.outer_rect);
    EXPECT_TRUE(run.report.dropped_paths.empty());
}

TEST(PlaylistList, BuildsOnlyVisibleRowsAndScrollsToTheLast) {
    PlaylistRun run;
    run.add(1000);
    std::string text = run.text();
    EXPECT_NE(text.find("1."), std::string::npos);
    EXPECT_NE(text.find("song1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("song20"), std::string::npos) << "rows out of view are not built";
    EXPECT_NE(text.find("1000 tracks"), std::string::npos);
    // The list spans 360 points (420 − 26 − 34): 12 rows in view, 13 built.
    EXPECT_EQ(run.report.shown_rows, (RowRange{0, 13}));
    run.step();  // the content size is taken at the start of the next frame
    ImGuiWindow* rows = run.rows_window();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->ContentSize.y, 30000.0f);

    run.input().pointer_moved(row_point(3));
    run.input().wheel(0, -100000);
    run.step();
    text = run.text();
    EXPECT_EQ(run.report.shown_rows.end, 1000u);
    EXPECT_NE(text.find("1000."), std::string::npos) << text;
    EXPECT_NE(text.find("song1000"), std::string::npos) << text;
    EXPECT_EQ(rows->Scroll.y, 30000.0f - 360.0f);
}

// Glyph quads of a frame's text: where each is drawn and how many atlas pixels it shows.
struct GlyphQuad {
    shell::Rect rect;
    ImVec2 atlas_pixels;
};
std::vector<GlyphQuad> glyph_quads(const shell::testing::DrawnFrame& drawn, const ImFontAtlas& atlas) {
    std::vector<GlyphQuad> out;
    for (size_t i = 0; i + 1 < drawn.triangles.size(); ++i) {
        const auto& v = drawn.triangles[i].vertices;
        // A glyph is two triangles over a rectangle of the atlas, its first from top-left to bottom-right.
        if (v[0].uv.x == v[2].uv.x || v[0].uv.y == v[2].uv.y) continue;
        out.push_back(GlyphQuad{shell::Rect{v[0].pos, v[2].pos},
                                ImVec2((v[2].uv.x - v[0].uv.x) * float(atlas.TexWidth),
                                       (v[2].uv.y - v[0].uv.y) * float(atlas.TexHeight))});
        ++i;
    }
    return out;
}

TEST(PlaylistList, RowTextsAreDrawnWholeOnWholePixelsAtTheirOwnSize) {
    PlaylistRun run;
    run.use_player_fonts();
    for (size_t i = 0; i < 10000; ++i)
        run.queue.append("/music/Album/" + std::to_string(i + 1) + (i % 2 ? "_flac_400.flac" : " tone4 40_6 0s.wav"));
    run.queue.set_current(9998);
    run.step();
    run.step();  // the content size is taken at the start of the next frame
    run.input().pointer_moved(row_point(3));
    run.input().wheel(0, -1000000);
    run.step();
    const auto out = run.step();
    const auto& drawn = out.drawn.at(kPlaylist);
    // Underscores and spaces come through in every row, the current one and the others.
    EXPECT_NE(drawn.text.find("10000_flac_400"), std::string::npos) << "[" << drawn.text << "]";
    EXPECT_NE(drawn.text.find("9999 tone4 40_6 0s"), std::string::npos) << drawn.text;
    EXPECT_NE(drawn.text.find("9998_flac_400"), std::string::npos) << drawn.text;

    const ImFontAtlas& atlas = run.ui.ctx().font_atlas();
    const auto quads = glyph_quads(drawn, atlas);
    ASSERT_GT(quads.size(), 100u);
    for (const GlyphQuad& q : quads) {
        SCOPED_TRACE(testing::Message() << "glyph at " << q.rect.min.x << "," << q.rect.min.y);
        // Glyphs are rasterised at the size they are shown and placed on whole pixels.
        EXPECT_EQ(q.rect.width(), q.atlas_pixels.x);
        EXPECT_EQ(q.rect.height(), q.atlas_pixels.y);
        EXPECT_EQ(q.rect.min.x, std::floor(q.rect.min.x));
        EXPECT_EQ(q.rect.min.y, std::floor(q.rect.min.y));
    }
    // The five-digit numbers stand whole, clear of the accent bar, and the titles after them.
    const float column =
        number_column_right(widest_row_number(*run.fonts->pick(FontFace::Regular, 11.5f), 11.5f, run.queue.size()));
    EXPECT_GT(column, 30.0f) << "five digits do not fit in 30 points";
    const float last_row_centre = row_point(11).y;
    float number_left = 1e9f, title_left = 1e9f;
    for (const GlyphQuad& q : quads) {
        if (q.rect.min.y < last_row_centre - 15 || q.rect.max.y > last_row_centre + 15) continue;
        if (q.rect.max.x <= column + 1)
            number_left = std::min(number_left, q.rect.min.x);
        else
            title_left = std::min(title_left, q.rect.min.x);
    }
    EXPECT_NE(drawn.text.find("10000."), std::string::npos) << drawn.text;
    EXPECT_GE(number_left, 3.0f);
    EXPECT_GE(title_left, column + 6.0f);
}

TEST(PlaylistRows, NumbersMoveTheTextColumnOnlyWhenTheyNeedTheRoom) {
    struct Case {
        float widest;
        float right;
    };
    const Case cases[] = {{0, 30}, {12, 30}, {24, 30}, {24.5f, 30.5f}, {38, 44}, {NAN, 30}};
    for (const Case& c : cases) EXPECT_EQ(number_column_right(c.widest), c.right) << c.widest;
}

TEST(PlaylistList, ClicksSelectDoubleClickPlaysMenuPlaysOrRemoves) {
    PlaylistRun run;
    run.add(5);
    run.click(row_point(2));
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::Select{2}));

    // The second press of a double click plays the row, and nothing else in that frame.
    run.actions.clear();
    run.input().mouse_button(0, true);
    run.step();
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::PlayIndex{2}));
    run.input().mouse_button(0, false);
    run.step();

    // Right click on row 4, then the menu's first and second entries.
    run.actions.clear();
    run.ui.ctx().advance(std::chrono::seconds(1));
    run.click(row_point(4), 1);
    EXPECT_NE(run.text().find("Remove"), std::string::npos);
    // The menu opens at the pointer, its lines 4 points inside its frame and 4 apart.
    run.click(ImVec2(row_point(4).x + 20, row_point(4).y + 20));
    ASSERT_EQ(run.actions.size(), 1u) << run.text();
    EXPECT_EQ(run.actions[0], UiAction(UiAction::Remove{4}));
    EXPECT_EQ(run.text().find("Remove"), std::string::npos) << "the menu closed";
}

// The row menu's entries light as the theme's built-in widgets do: hovered #333333 with a #4A4A4A
// border, pressed #059669 with a #10B981 border.
TEST(PlaylistList, RowMenuEntriesShowTheThemeColoursOfTheirState) {
    PlaylistRun run;
    run.add(5);
    run.step();
    run.click(row_point(1), 1);
    run.step();
    ImGuiContext& g = *run.ui.imgui(kPlaylist);
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    // The second entry's line starts a line and the item spacing below the first, inside the menu's
    // margin; ImGui lights it from half the spacing above.
    const float line = ImGui::GetFontSize() + kStyle.item_spacing.y;
    const float lit_top = menu->Pos.y + kStyle.menu_margin + line - std::floor(kStyle.item_spacing.y * 0.5f);
    const ImVec2 inside(menu->Pos.x + 12, lit_top + 3), top_edge(menu->Pos.x + 12, lit_top + 0.5f);
    // The sides of its border show too: they run along the edges of what the menu's clip leaves of
    // its margin, not outside them where the clip cuts them off.
    const ImVec2 left_edge(menu->InnerClipRect.Min.x + 1.5f, lit_top + 8);
    const ImVec2 right_edge(menu->InnerClipRect.Max.x - 1.5f, lit_top + 8);
    struct Case {
        const char* state;
        bool press;
        const WidgetVisuals& look;
    };
    for (const Case& c : {Case{"hovered", false, kVisuals.hovered}, Case{"pressed", true, kVisuals.active}}) {
        SCOPED_TRACE(c.state);
        run.input().pointer_moved(ImVec2(menu->Pos.x + 12, lit_top + 8));
        if (c.press) run.input().mouse_button(0, true);
        const auto out = run.step();
        const auto& drawn = out.drawn.at(kPlaylist);
        EXPECT_EQ(drawn.colour_at(inside), c.look.fill.packed());
        EXPECT_EQ(drawn.colour_at(top_edge), c.look.border.colour.packed());
        EXPECT_EQ(drawn.colour_at(left_edge), c.look.border.colour.packed());
        EXPECT_EQ(drawn.colour_at(right_edge), c.look.border.colour.packed());
    }
    run.input().mouse_button(0, false);
    run.step();
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_EQ(run.actions[0], UiAction(UiAction::Remove{1}));
}

// The queue can change under an open menu (the Delete key, a second launch's files): the menu acts on
// the entry it was opened on wherever that entry now stands, and closes once the entry is gone.
TEST(PlaylistList, RowMenuFollowsItsEntryWhenTheQueueChanges) {
    PlaylistRun run;
    run.add(6);
    run.step();
    run.click(row_point(4), 1);
    ASSERT_NE(run.text().find("Remove"), std::string::npos);
    run.queue.remove(0);  // song5 moves up to row 3
    run.actions.clear();
    run.click(ImVec2(row_point(4).x + 20, row_point(4).y + 20));
    ASSERT_EQ(run.actions.size(), 1u) << run.text();
    EXPECT_EQ(run.actions[0], UiAction(UiAction::Remove{3}));

    run.ui.ctx().advance(std::chrono::seconds(1));
    run.click(row_point(2), 1);
    ASSERT_NE(run.text().find("Remove"), std::string::npos);
    run.queue.remove(2);  // the menu's own entry
    run.actions.clear();
    run.step();
    EXPECT_EQ(run.text().find("Remove"), std::string::npos) << "the menu of a removed entry closes";
    run.click(ImVec2(row_point(2).x + 20, row_point(2).y + 20));
    for (const UiAction& action : run.actions)
        EXPECT_EQ(action.get_if<UiAction::Remove>(), nullptr) << "nothing removed";
}

// The row menu is drawn inside the list, whose rows sit without padding or spacing; the menu itself
// keeps the theme's menu margin: its two lines stand clear of its frame and of each other.
TEST(PlaylistList, RowMenuTextStandsInsideItsFrame) {
    PlaylistRun run;
    run.use_player_fonts();
    run.add(5);
    run.step();
    run.click(row_point(1), 1);
    run.step();  // the menu's characters are baked, then drawn
    const auto out = run.step();
    const auto& drawn = out.drawn.at(kPlaylist);
    ASSERT_NE(drawn.text.find("Remove"), std::string::npos) << drawn.text;
    ImGuiContext& g = *run.ui.imgui(kPlaylist);
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->WindowPadding.x, kStyle.menu_margin);
    EXPECT_EQ(menu->WindowPadding.y, kStyle.menu_margin);
    const ImRect frame = menu->Rect();
    ImRect inside = frame;
    inside.Expand(-kStyle.menu_margin);
    size_t glyphs = 0;
    float first_line_bottom = -1e9f, second_line_top = 1e9f;
    const float split = (frame.Min.y + frame.Max.y) * 0.5f;
    for (const GlyphQuad& q : glyph_quads(drawn, run.ui.ctx().font_atlas())) {
        if (!frame.Overlaps(ImRect(q.rect.min, q.rect.max))) continue;
        SCOPED_TRACE(testing::Message() << "glyph at " << q.rect.min.x << "," << q.rect.min.y << " in a menu from "
                                        << frame.Min.x << "," << frame.Min.y << " to " << frame.Max.x << ","
                                        << frame.Max.y);
        ++glyphs;
        EXPECT_TRUE(inside.Contains(ImRect(q.rect.min, q.rect.max)));
        if ((q.rect.min.y + q.rect.max.y) * 0.5f < split)
            first_line_bottom = std::max(first_line_bottom, q.rect.max.y);
        else
            second_line_top = std::min(second_line_top, q.rect.min.y);
    }
    EXPECT_GE(glyphs, std::string_view("PlayRemove").size());
    EXPECT_LT(first_line_bottom, second_line_top) << "the two lines overlap";
}

// The narrowest playlist window, 240 points wide, in every language: a hint too wide for it (the
// Japanese one) ends in an ellipsis instead of running out of the window on both sides.
TEST(PlaylistWindow, TheEmptyHintStaysInsideTheNarrowestWindowInEveryLanguage) {
    for (const Language language : kLanguages) {
        SCOPED_TRACE(std::string(code(language)));
        PlaylistRun run;
        run.window_size = ImVec2(240, 160);
        run.language = language;
        run.use_player_fonts();
        run.step();
        run.step();  // the characters of the texts are baked, then drawn
        const auto out = run.step();
        const auto& drawn = out.drawn.at(kPlaylist);
        const bool whole = drawn.text.find(TEXTS[language].playlist_drop_hint) != std::string::npos;
        EXPECT_TRUE(whole || drawn.text.find("\u2026") != std::string::npos) << drawn.text;
        size_t glyphs = 0;
        for (const GlyphQuad& q : glyph_quads(drawn, run.ui.ctx().font_atlas())) {
            ++glyphs;
            EXPECT_GE(q.rect.min.x, 0.0f) << "a glyph starts left of the window";
            EXPECT_LE(q.rect.max.x, 240.0f) << "a glyph ends right of the window";
        }
        EXPECT_GT(glyphs, 10u);
    }
}

TEST(PlaylistList, CurrentSelectedAndFailedRowsLook) {
    PlaylistRun run;
    run.add(4);
    run.queue.set_current(1);
    run.selection = 1;
    run.queue.set_failure(run.queue.entries()[3].id, "Cannot play: broken");
    const auto out = run.step();
    const auto& drawn = out.drawn.at(kPlaylist);
    EXPECT_EQ(drawn.colour_at(row_point(1, 1)), palette::kAccent.packed()) << "accent bar";
    EXPECT_EQ(drawn.colour_at(row_point(1, 34)), palette::kWidgetFill.packed()) << "selected fill";
    EXPECT_EQ(drawn.colour_at(row_point(0, 1)), palette::kPanelFill.packed()) << "no bar on other rows";
    size_t warning = 0;  // the mark, centred on (19, row centre), is painted in red
    for (const auto& t : drawn.triangles)
        if (t.vertices[0].col == palette::kErrorText.packed() && std::abs(t.vertices[0].pos.x - 19) <= 7 &&
            std::abs(t.vertices[0].pos.y - row_point(3).y) <= 7)
            ++warning;
    EXPECT_GT(warning, 0u) << "warning mark";
    EXPECT_NE(drawn.text.find("Cannot play: broken"), std::string::npos);
    EXPECT_EQ(drawn.text.find("4."), std::string::npos) << "a failed entry has no number";
}
