/*
 * Checks the scrolling of the title line, first as pure planning and then as drawn frames, and
 * after that the volume control, the view toggles and the clock text. The planning tests feed a
 * TitleScrollInput and an optional record to plan_title_scroll; the record carries the scroll's
 * start from one call to the next, so the order of calls in a test matters. The frame tests draw
 * into a WidgetFrames harness whose clock and pointer move just when the test moves them, then
 * read back the text, triangles, repaint times and appended actions. Actions are collected but not
 * applied to the PlayerView, so a view keeps its values until the test changes them.
 */
#include "ui/title_block.h"

#include <gtest/gtest.h>

#include "text_encoding/utf8.h"
#include "ui/row_controls.h"
#include "view_model/ui_action.h"
#include "widget_frame.h"

using namespace skiffdeck;
using namespace skiffdeck::ui;
using skiffdeck::ui::testing::WidgetFrames;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// The text is 300 wide in a room of 200, so the full scroll distance is 100 points. Key and clock
// keep their defaults, because with lyric timing the offset comes from the elapsed time.
TitleScrollInput lyric(uint64_t elapsed_ms, uint64_t line_ms, bool playing = true) {
    TitleScrollInput in;
    in.text_width = 300;
    in.room = 200;
    in.lyric_timing = LyricTiming{elapsed_ms, line_ms};
    in.playing = playing;
    return in;
}

// No lyric timing is set, so the plan works from the key, the clock in seconds and the record. The
// default width overflows the room by 100 points; pass a width of 200 or less for a text that
// fits.
TitleScrollInput title(double now_s, uint64_t key = 7, bool playing = true, float width = 300) {
    TitleScrollInput in;
    in.text_width = width;
    in.room = 200;
    in.playing = playing;
    in.key = key;
    in.now_s = now_s;
    return in;
}

}  // namespace

TEST(TitleScroll, LyricHoldsSplitTheLine) {
    struct Case {
        uint64_t line, head, scroll, tail;
    };
    // The head is 30 % of the line, at most 1500 ms, and the tail 20 %, at most 1000 ms, both
    // rounded down; the scroll takes the rest. For 4999 ms that is 1499 and 999, which leaves
    // 2501. A line of 0 ms still gets a scroll of 1 ms, so the offset never divides by zero.
    const Case cases[] = {{3000, 900, 1500, 600}, {8000, 1500, 5500, 1000}, {1, 0, 1, 0},
                          {0, 0, 1, 0},           {4999, 1499, 2501, 999},  {5000, 1500, 2500, 1000}};
    for (const Case& c : cases) {
        const LyricHolds h = lyric_holds(c.line);
        EXPECT_EQ(h.head_ms, c.head) << c.line;
        EXPECT_EQ(h.scroll_ms, c.scroll) << c.line;
        EXPECT_EQ(h.tail_ms, c.tail) << c.line;
    }
}

TEST(TitleScroll, ALyricLineHoldsScrollsOnceAndRestsAtItsEnd) {
    // 3000 ms line: hold 900, scroll 1500, rest 600; the text is 100 points too wide.
    struct Case {
        uint64_t elapsed;
        float offset;
        std::optional<nanoseconds> next;
    };
    // During the hold the next frame is due when the hold ends: at 899 ms that is 1 ms away. From
    // 900 ms on it is one 33 ms step away; at 1650 ms, 750 of the 1500 ms have passed, so the
    // offset is 50. At 2400 ms the scroll is over and no further frame is needed, even when the
    // elapsed time runs past the line's 3000 ms.
    const Case cases[] = {
        {0, 0, milliseconds(900)},     {899, 0, milliseconds(1)},   {900, 0, milliseconds(33)},
        {1650, 50, milliseconds(33)},  {2399, 100.0f * 1499 / 1500, milliseconds(33)},
        {2400, 100, std::nullopt},     {2999, 100, std::nullopt},   {9000, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case starts with a record already present, so finding none afterwards shows that
        // the call removed it.
        std::optional<TitleScrollRecord> record = TitleScrollRecord{1, 2};
        const TitleScrollPlan plan = plan_title_scroll(lyric(c.elapsed, 3000), record);
        EXPECT_FLOAT_EQ(plan.offset, c.offset) << c.elapsed;
        EXPECT_EQ(plan.next_frame, c.next) << c.elapsed;
        EXPECT_TRUE(plan.clipped);
        EXPECT_FALSE(plan.follower);
        EXPECT_FALSE(record) << "lyric timing drops the title's record";

        // Paused: the same place, and no frame asked for.
        const TitleScrollPlan paused = plan_title_scroll(lyric(c.elapsed, 3000, false), record);
        EXPECT_FLOAT_EQ(paused.offset, c.offset);
        EXPECT_FALSE(paused.next_frame);
    }
    std::optional<TitleScrollRecord> record;
    EXPECT_FLOAT_EQ(plan_title_scroll(lyric(0, 1), record).offset, 0.0f) << "a 1 ms line scrolls over 1 ms";
    // With a head of 0 ms and a scroll of 1 ms, the whole distance of 100 points is covered at 1
    // ms.
    EXPECT_FLOAT_EQ(plan_title_scroll(lyric(1, 1), record).offset, 100.0f);
}

TEST(TitleScroll, ATitleWaitsThenRunsWithAFollowerWhilePlaying) {
    std::optional<TitleScrollRecord> record;
    // Period: (300 + 48) / 28 + 1.5 = 13.928... s.
    const double period = 348.0 / 28.0 + 1.5;
    struct Case {
        double at;  // seconds after the start
        float offset;
        std::optional<nanoseconds> next;
    };
    // Offsets grow by 28 points a second once the 1.5 s wait is over: 2.5 s after the start is 1 s
    // of movement, so 28. Half a second before the period ends the offset is 334 of the 348
    // points. A quarter of a second into the next period the title is waiting again, with 1250 ms
    // left.
    const Case cases[] = {
        {0, 0, milliseconds(1500)},
        {1.0, 0, milliseconds(500)},
        {1.5, 0, milliseconds(33)},
        {2.5, 28, milliseconds(33)},
        {period - 0.5, float(28 * (period - 2.0)), milliseconds(33)},
        {period + 0.25, 0, milliseconds(1250)},
    };
    // The cases share one record and must run in this order: the first, at 100.0 s, creates it,
    // and the later ones are measured from that start.
    for (const Case& c : cases) {
        const TitleScrollPlan plan = plan_title_scroll(title(100.0 + c.at), record);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->start_s, 100.0) << "kept while the key stays";
        EXPECT_NEAR(plan.offset, c.offset, 1e-3) << c.at;
        ASSERT_TRUE(plan.next_frame);
        // The wait is computed from seconds held in a double, so it is compared to within 1000 ns
        // instead of exactly.
        EXPECT_NEAR(double(plan.next_frame->count()), double(nanoseconds(*c.next).count()), 1e3) << c.at;
        EXPECT_TRUE(plan.follower);
        EXPECT_TRUE(plan.clipped);
    }
}

TEST(TitleScroll, ANewTextRestartsAndPausingSnapsBack) {
    std::optional<TitleScrollRecord> record;
    plan_title_scroll(title(10.0, 1), record);
    // Three seconds after the start, less the wait of 1.5 s, the title has moved, so the restart
    // below has something to undo.
    EXPECT_GT(plan_title_scroll(title(13.0, 1), record).offset, 0.0f);
    // Another text of the same width starts again.
    const TitleScrollPlan changed = plan_title_scroll(title(13.0, 2), record);
    EXPECT_EQ(changed.offset, 0.0f);
    // The start moves to the time of the call that brought the new key; keeping 10.0 would show
    // the new text already partly scrolled.
    EXPECT_EQ(record->start_s, 13.0);
    // Paused: at the start, no record, no frame.
    const TitleScrollPlan paused = plan_title_scroll(title(20.0, 2, false), record);
    EXPECT_EQ(paused.offset, 0.0f);
    EXPECT_FALSE(paused.next_frame);
    EXPECT_FALSE(paused.follower);
    EXPECT_TRUE(paused.clipped);
    // Pausing discards the start. Otherwise the time spent paused would count as scrolling, and
    // the title would jump on resuming.
    EXPECT_FALSE(record);
    // Resuming waits 1.5 s again.
    EXPECT_EQ(plan_title_scroll(title(25.0, 2), record).next_frame, milliseconds(1500));
    // A clock that went back restarts rather than stalling.
    EXPECT_EQ(plan_title_scroll(title(24.0, 2), record).next_frame, milliseconds(1500));
}

TEST(TitleScroll, ATextThatFitsStaysStillAndAsksForNothing) {
    // The widths are exactly the room, less than the room, and zero as for an empty text.
    for (float width : {200.0f, 120.0f, 0.0f}) {
        // A record left over from a wider text has to go as well, or a later overflow could resume
        // from an old start.
        std::optional<TitleScrollRecord> record = TitleScrollRecord{7, 1};
        const TitleScrollPlan plan = plan_title_scroll(title(5.0, 7, true, width), record);
        EXPECT_EQ(plan.offset, 0.0f);
        EXPECT_FALSE(plan.clipped) << "exactly as wide as the room is drawn unclipped";
        EXPECT_FALSE(plan.next_frame);
        EXPECT_FALSE(record);
    }
}

TEST(TitleScroll, TheKeyFollowsTextAndLyricStart) {
    EXPECT_EQ(title_scroll_key("abc", 0), title_scroll_key("abc", 0));
    EXPECT_NE(title_scroll_key("abc", 0), title_scroll_key("abd", 0));
    // The same words at another start time get another key, so a lyric line that is repeated
    // scrolls from its beginning again.
    EXPECT_NE(title_scroll_key("abc", 0), title_scroll_key("abc", 1000));
}

// --- the block in frames ---

namespace {

constexpr float kBlockWidth = 200;

// A view with all the lines of the block filled and playback running; tests change single fields
// from here to reach the other states.
PlayerView playing_view(std::string_view title) {
    PlayerView v;
    v.loaded = true;
    v.title = title;
    v.state = audio::PlaybackState::Playing;
    v.artist = "Artist";
    v.album = "Album";
    v.tech_tags = {"FLAC", "44.1 kHz"};
    return v;
}

}  // namespace

TEST(TrackTitleBlock, NothingLoadedShowsTheHintsInGreyAndNoTags) {
    WidgetFrames frames;
    PlayerView v;  // the snapshot of nothing loaded: no title, no tags
    auto out = frames.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, v); });
    const std::string& text = out.player().text;
    EXPECT_NE(text.find("Nothing playing"), std::string::npos) << text;
    // Ten bytes of the hint are enough to recognise it, and they still match when the end of the
    // hint is cut to the block's width.
    EXPECT_NE(text.find(std::string(kEnglishTexts.drop_hint).substr(0, 10)), std::string::npos) << text;
    EXPECT_TRUE(out.repaints.empty());
    // The first line's glyphs are grey, none white.
    size_t grey = 0, white = 0;
    for (const auto& t : out.player().triangles) {
        // Keeps glyphs of the first line: triangles that begin lower belong to other lines, and a
        // solid fill samples a single point of the atlas, so its u coordinate does not change.
        if (t.vertices[0].pos.y > kTrackTitleSize || t.vertices[0].uv.x == t.vertices[2].uv.x) continue;
        grey += t.vertices[0].col == palette::kSecondaryText.packed();
        white += t.vertices[0].col == palette::kPrimaryText.packed();
    }
    // Without this check the count of white glyphs would also be zero if nothing had been drawn.
    EXPECT_GT(grey, 0u);
    EXPECT_EQ(white, 0u);
}

TEST(TrackTitleBlock, LinesShowArtistAlbumAndTagsUnlessAStatusHidesThem) {
    WidgetFrames frames;
    PlayerView v = playing_view("Song");
    auto out = frames.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, v); });
    EXPECT_NE(out.player().text.find("Song"), std::string::npos);
    EXPECT_NE(out.player().text.find("Artist"), std::string::npos);
    EXPECT_NE(out.player().text.find("Album"), std::string::npos);
    EXPECT_NE(out.player().text.find("FLAC"), std::string::npos);
    EXPECT_TRUE(out.repaints.empty()) << "a title that fits asks for no frame";

    // A status takes the place of the tags, while the tags themselves stay in the view; clearing
    // the status below brings them back.
    v.status = "Cannot play";
    out = frames.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, v); });
    EXPECT_NE(out.player().text.find("Cannot play"), std::string::npos);
    EXPECT_EQ(out.player().text.find("FLAC"), std::string::npos);

    v.status.reset();
    v.artist.reset();
    v.album.reset();
    out = frames.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, v); });
    EXPECT_NE(out.player().text.find("Unknown artist"), std::string::npos) << out.player().text;
    EXPECT_NE(out.player().text.find("FLAC"), std::string::npos);
}

TEST(TrackTitleBlock, ALongTitleScrollsWhilePlayingAndRestsWhenPaused) {
    WidgetFrames frames;
    const std::string long_title(80, 'W');
    PlayerView v = playing_view(long_title);
    // The view is captured by reference, so the changes of state further down reach the next frame
    // without a new lambda.
    auto draw = [&](Ui& ui) { track_title_block(ui, kBlockWidth, v); };

    auto first = frames.frame(draw);
    ASSERT_EQ(first.repaints.size(), 1u);
    // Repaint times are instants on the harness's clock, not delays, so each is compared with now
    // plus the expected wait.
    EXPECT_EQ(first.repaints[0], frames.now() + milliseconds(1500));
    const auto left_of_first = first.player().bounds();

    // 3000 ms is past the wait of 1500 ms, so the title is moving and asks for a frame every 33
    // ms.
    frames.advance(milliseconds(3000));
    auto moving = frames.frame(draw);
    ASSERT_EQ(moving.repaints.size(), 1u);
    EXPECT_EQ(moving.repaints[0], frames.now() + milliseconds(33));
    // The text is clipped to the block's width: nothing of it shows right of the block.
    for (const auto& t : moving.player().triangles) {
        const bool title_colour = t.vertices[0].col == palette::kPrimaryText.packed();
        for (const auto& vtx : t.vertices) {
            if (title_colour && vtx.pos.x > kBlockWidth + 1) {
                // ImGui leaves the vertices of a partly visible glyph where they are and cuts it
                // by the clip rectangle when rendering. A vertex beyond the block is therefore
                // fine as long as the triangle's clip ends at the block.
                EXPECT_LT(t.clip.max.x, kBlockWidth + 1);
            }
        }
    }
    v.state = audio::PlaybackState::Paused;
    auto paused = frames.frame(draw);
    EXPECT_TRUE(paused.repaints.empty()) << "paused: no frame asked for";
    v.state = audio::PlaybackState::Playing;
    // The clock has not moved since the paused frame, so the full wait can come just from a fresh
    // start.
    auto resumed = frames.frame(draw);
    ASSERT_EQ(resumed.repaints.size(), 1u);
    EXPECT_EQ(resumed.repaints[0], frames.now() + milliseconds(1500)) << "a new start waits again";
    (void)left_of_first;
}

// A title (and an artist) of a megabyte is shown by its head: the block draws exactly what it draws
// for the first kShownTextMaxBytes cut on a character boundary, frame after frame of the scroll.
TEST(TrackTitleBlock, AMegabyteTitleIsShownByItsHead) {
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "Caf\xC3\xA9 ";  // "é" is two bytes: cuts fall inside it
    const std::string_view head = shown_text(huge);
    ASSERT_LE(head.size(), kShownTextMaxBytes);
    // A UTF-8 character has at most four bytes, so stepping back to a boundary gives up three
    // bytes at most. More than that would mean the cut dropped a whole character that fitted.
    ASSERT_GT(head.size(), kShownTextMaxBytes - 4);
    ASSERT_TRUE(orrisong::text_encoding::is_valid_utf8(head));
    const std::string head_copy(head);

    // Two harnesses keep the two scrolls apart. Their clocks advance by the same steps, which
    // makes the repaint instants comparable.
    WidgetFrames whole, cut;
    PlayerView big = playing_view(huge);
    big.artist = huge;
    PlayerView small = playing_view(head_copy);
    small.artist = head_copy;
    // The frames fall at 0, 2 and 4 seconds: one in the wait and two in the scroll, so the moving
    // title is compared as well.
    for (int i = 0; i < 3; ++i) {
        auto a = whole.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, big); });
        auto b = cut.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, small); });
        EXPECT_EQ(a.player().text, b.player().text) << i;
        EXPECT_EQ(a.player().triangles.size(), b.player().triangles.size()) << i;
        EXPECT_EQ(a.repaints, b.repaints) << i;
        whole.advance(milliseconds(2000));
        cut.advance(milliseconds(2000));
    }
}

TEST(ShownText, CutsLongTextsOnACharacterBoundary) {
    const std::string exact(kShownTextMaxBytes, 'a');
    EXPECT_EQ(shown_text(exact), exact);
    EXPECT_EQ(shown_text(exact + "b"), exact);
    EXPECT_EQ(shown_text(""), "");
    // A three-byte character that straddles the limit goes whole.
    const std::string straddling = std::string(kShownTextMaxBytes - 1, 'a') + "\xE2\x82\xAC" + "z";
    // One byte is left before the limit and the character needs three, so the result ends a byte
    // short of the limit.
    EXPECT_EQ(shown_text(straddling), std::string(kShownTextMaxBytes - 1, 'a'));
    // Here the three bytes end exactly at the limit: the character stays and just the z is
    // dropped.
    const std::string fitting = std::string(kShownTextMaxBytes - 3, 'a') + "\xE2\x82\xAC" + "z";
    EXPECT_EQ(shown_text(fitting), fitting.substr(0, kShownTextMaxBytes));
}

TEST(TrackTitleBlock, AnUntimedLyricLineScrollsLikeATitleAndATimedOneByItsTiming) {
    WidgetFrames frames;
    const std::string line(80, 'L');
    PlayerView v = playing_view("Song");
    v.lyric_line = LyricLineView{line, 12000};
    auto draw = [&](Ui& ui) { track_title_block(ui, kBlockWidth, v); };
    auto untimed = frames.frame(draw);
    EXPECT_NE(untimed.player().text.find("LLL"), std::string::npos);
    EXPECT_EQ(untimed.player().text.find("Song"), std::string::npos) << "the line replaces the title";
    ASSERT_EQ(untimed.repaints.size(), 1u);
    EXPECT_EQ(untimed.repaints[0], frames.now() + milliseconds(1500));

    // The view now carries timing, so the record's wait no longer counts. A 3000 ms line holds for
    // 900 ms, of which 100 have passed, so the next frame is due in 800.
    v.lyric_timing = LyricTiming{100, 3000};
    auto timed = frames.frame(draw);
    ASSERT_EQ(timed.repaints.size(), 1u);
    EXPECT_EQ(timed.repaints[0], frames.now() + milliseconds(800));
}

// --- the row controls ---

TEST(RowControls, SpeakerIconsPercentAndClicks) {
    struct Case {
        float volume;
        Icon icon;
        uint32_t percent;
        float after_click;
    };
    // The icon follows the volume itself and not the rounded percentage: 0.0015 shows 0 % but
    // counts as audible, and 0.495 rounds up to 50 % with the low icon still showing. A click on
    // an audible volume sets 0; on a muted one, up to 0.001 or below zero, it sets 0.8.
    const Case cases[] = {{0.0f, Icon::VolumeMuted, 0, 0.8f},      {0.001f, Icon::VolumeMuted, 0, 0.8f},
                          {0.0015f, Icon::VolumeLow, 0, 0.0f},     {0.005f, Icon::VolumeLow, 1, 0.0f},
                          {0.495f, Icon::VolumeLow, 50, 0.0f},     {0.5f, Icon::VolumeHigh, 50, 0.0f},
                          {1.0f, Icon::VolumeHigh, 100, 0.0f},     {-0.3f, Icon::VolumeMuted, 0, 0.8f}};
    for (const Case& c : cases) {
        EXPECT_EQ(speaker_icon(c.volume), c.icon) << c.volume;
        EXPECT_EQ(volume_percent(c.volume), c.percent) << c.volume;

        WidgetFrames frames;
        PlayerView v;
        v.volume = c.volume;
        std::vector<UiAction> actions;
        // Right to left over the whole width: the slider at 348–420, the speaker at 326–348.
        auto draw = [&](Ui& ui) {
            // In a right-to-left row the first item takes the right end, so the slider is placed
            // before the speaker. The click at 337 is the middle of the speaker.
            Ui row = ui.child(ImVec2(420, 22), Flow::RightToLeft);
            volume_control(row, v, kVolumeSliderWidth, actions);
        };
        frames.click(ImVec2(337, 11), draw);
        ASSERT_EQ(actions.size(), 1u) << c.volume;
        EXPECT_EQ(actions[0], UiAction(UiAction::SetVolume{c.after_click})) << c.volume;
    }
    // NaN and values too large for the result need handling before the conversion, since
    // converting such a float to an integer is undefined in C++.
    EXPECT_EQ(volume_percent(std::nanf("")), 0u);
    EXPECT_EQ(volume_percent(1e12f), UINT32_MAX);
}

TEST(RowControls, TheVolumeSliderSetsTheVolumeWhileDraggedAndOnRelease) {
    WidgetFrames frames;
    PlayerView v;
    v.volume = 0.5f;
    std::vector<UiAction> actions;
    auto draw = [&](Ui& ui) {
        Ui row = ui.child(ImVec2(420, 22), Flow::RightToLeft);
        volume_control(row, v, kVolumeSliderWidth, actions);
    };
    // Slider 348–420: track 354–414.
    frames.move(ImVec2(384, 11));
    // A frame with the pointer resting on the slider comes before the press, because hover has to
    // be settled before a press can land on it.
    frames.frame(draw);
    frames.press();
    frames.frame(draw);
    frames.move(ImVec2(399, 11));
    frames.frame(draw);
    frames.release();
    frames.frame(draw);
    // The press at 384 gives (384 - 354) / 60 = 0.5, the volume the view already has, and appends
    // nothing. The move to 399 gives 45 / 60 = 0.75 once while dragging and once more on release.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], UiAction(UiAction::SetVolume{45.0f / 60.0f}));
    EXPECT_EQ(actions[1], UiAction(UiAction::SetVolume{45.0f / 60.0f}));
}

TEST(RowControls, TheWheelOverTheVolumeControlStepsTheVolume) {
    struct Case {
        float x;  // slider 348–420, speaker 326–348
        float notches;
        std::optional<float> volume;
    };
    // One notch is worth 0.05, and fractions of a notch count in proportion: half a notch gives
    // 0.525. The speaker takes the wheel like the slider, while x 300 lies left of both.
    const Case cases[] = {{384, 1, 0.55f}, {384, -1, 0.45f}, {337, -2, 0.4f}, {384, 0.5f, 0.525f},
                          {300, 1, std::nullopt}, {384, 0, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << ", " << c.notches << " notches");
        WidgetFrames frames;
        PlayerView v;
        v.volume = 0.5f;
        std::vector<UiAction> actions;
        auto draw = [&](Ui& ui) {
            Ui row = ui.child(ImVec2(420, 22), Flow::RightToLeft);
            volume_control(row, v, kVolumeSliderWidth, actions);
        };
        frames.move(ImVec2(c.x, 11));
        // This frame registers the control under the pointer before the wheel turns.
        frames.frame(draw);
        frames.headless().input().wheel(0, c.notches);
        frames.frame(draw);
        frames.frame(draw);  // the wheel counts once
        if (!c.volume) {
            EXPECT_TRUE(actions.empty());
            continue;
        }
        ASSERT_EQ(actions.size(), 1u);
        const auto* set = actions[0].get_if<UiAction::SetVolume>();
        ASSERT_NE(set, nullptr);
        EXPECT_NEAR(set->volume, *c.volume, 1e-6f);
    }
}

TEST(RowControls, ViewTogglesAppendTheirActionsAndTheHandOffToggleIsAbsentOrDisabled) {
    struct Case {
        bool usable, loaded, can_next;
        float x;  // right to left from 420: Playlist 386–420, Artwork 349–383, Logo 312–346
        std::optional<UiAction> expected;
    };
    // The hand-off toggle appears when the main app is usable, and it responds when something is
    // loaded or there is a next track. The click positions are the middles of the buttons, which
    // are 34 wide with gaps of 3.
    const Case cases[] = {
        {false, true, false, 403, UiAction::TogglePlaylist{}},
        {false, true, false, 366, UiAction::ToggleArtwork{}},
        {false, true, false, 329, std::nullopt},  // absent
        {true, true, false, 329, UiAction::ContinueInMainApp{}},
        {true, false, true, 329, UiAction::ContinueInMainApp{}},
        {true, false, false, 329, std::nullopt},  // disabled
    };
    for (const Case& c : cases) {
        WidgetFrames frames;
        PlayerView v;
        v.main_app_usable = c.usable;
        v.loaded = c.loaded;
        v.can_next = c.can_next;
        std::vector<UiAction> actions;
        auto draw = [&](Ui& ui) {
            Ui row = ui.child(ImVec2(420, 26), Flow::RightToLeft);
            view_toggles(row, v, actions, 61'000, 3'600'000);
        };
        auto out = frames.click(ImVec2(c.x, 13), draw);
        if (c.expected) {
            ASSERT_EQ(actions.size(), 1u) << c.x;
            EXPECT_EQ(actions[0], *c.expected);
        } else {
            EXPECT_TRUE(actions.empty()) << c.x;
        }
        // The time text is expected in each case, whether the hand-off toggle is there, disabled
        // or absent: 61'000 ms of 3'600'000.
        EXPECT_NE(out.player().text.find("1:01 / 1:00:00"), std::string::npos) << out.player().text;
    }
}

TEST(FormatClock, WritesMinutesOrHours) {
    struct Case {
        uint64_t ms;
        const char* text;
    };
    // Milliseconds are dropped, not rounded, so 59'999 stays at 0:59. Minutes get a leading zero
    // just when hours stand before them. Hours have no upper limit and do not wrap into days, as
    // the largest value shows.
    const Case cases[] = {{0, "0:00"},           {59'999, "0:59"},     {61'000, "1:01"},
                          {65'000, "1:05"},      {3'599'999, "59:59"}, {3'600'000, "1:00:00"},
                          {45'296'000, "12:34:56"}, {UINT64_MAX, "5124095576030:25:51"}};
    for (const Case& c : cases) EXPECT_EQ(format_clock(c.ms), c.text) << c.ms;
}

// A new title is measured in the frame that first shows it, before the atlas holds its characters:
// the stand-in font gives each one it lacks the advance of its fallback glyph. From the next frame on,
// with the glyphs baked, the scroll must go by the title's real width. Baked, combining marks take
// no room, so a short word under forty of them fits and stays still; a long Arabic title, while it
// holds, shows its start (its right end) at the block's right edge, as a fresh block draws it.
TEST(TrackTitleBlock, AScrollGoesByTheWidthOfTheBakedGlyphs) {
    std::string zalgo = "Z";
    // The two marks alternate, so the word carries forty characters that add width while the
    // fallback glyph stands in for them and none once they are baked.
    for (int i = 0; i < 40; ++i) zalgo += i % 2 ? "\u0334" : "\u0321";
    zalgo += "algo";
    std::string arabic;
    for (int i = 0; i < 6; ++i) arabic += "\u0647\u0630\u0627 \u0639\u0646\u0648\u0627\u0646 \u0637\u0648\u064A\u0644 ";
    struct Case {
        const char* what;
        std::string title;
        bool fits;
    };
    const Case cases[] = {{"combining marks", zalgo, true}, {"Arabic", arabic, false}};
    for (const Case& c : cases) {
        WidgetFrames frames;
        frames.use_player_fonts();
        const PlayerView v = playing_view(c.title);
        // As the player's frame: the shown title is noted for the atlas, then drawn.
        auto draw = [&](Ui& ui) {
            // Noting comes before drawing, so the atlas learns of the characters in the same frame
            // that first measures them.
            frames.fonts()->note_text(v.title);
            track_title_block(ui, kBlockWidth, v);
        };
        // The left and right ends of the title's glyphs.
        auto extent = [](const shell::testing::FrameOutput& out) {
            float left = 1e9f, right = -1e9f;
            for (const auto& t : out.player().triangles) {
                if (t.vertices[0].col != palette::kPrimaryText.packed()) continue;
                for (const auto& vtx : t.vertices) {
                    left = std::min(left, vtx.pos.x);
                    right = std::max(right, vtx.pos.x);
                }
            }
            return std::pair(left, right);
        };
        frames.frame(draw);
        ASSERT_FALSE(frames.fonts()->baked().empty());
        // The clock has not moved since the first frame, so the title is still in its wait, now
        // measured with its own glyphs.
        const auto held = frames.frame(draw);
        // Past the wait, a width remembered from the first frame would make the short word scroll;
        // the checks below tell the two apart.
        frames.advance(milliseconds(3000));
        const auto later = frames.frame(draw);
        if (c.fits) {
            EXPECT_TRUE(later.repaints.empty()) << c.what << ": a title that fits asks for no frame";
            EXPECT_GE(extent(later).first, -0.5f) << c.what << ": and stays at the left edge";
            EXPECT_LT(extent(later).second, kBlockWidth / 2) << c.what;
        } else {
            EXPECT_LE(extent(held).second, kBlockWidth + 0.5f) << c.what;
            // The margin of 12 points leaves room for the blank space beside the outermost glyph.
            EXPECT_GT(extent(held).second, kBlockWidth - 12) << c.what << ": the start shows at the right edge";
            ASSERT_EQ(later.repaints.size(), 1u) << c.what;
            EXPECT_EQ(later.repaints[0], frames.now() + milliseconds(33)) << c.what << ": it scrolls";
        }
    }
}

TEST(TrackTitleBlock, ATitleThatReadsFromTheRightShowsItsStartAtTheRightEnd) {
    // Eighty Hebrew letters: far wider than the block. ImGui's own font draws each as its fallback
    // glyph, which is enough to see where the line lies.
    std::string hebrew;
    for (int i = 0; i < 80; ++i) hebrew += "\u05E9";
    PlayerView v = playing_view(hebrew);
    // Paused, the line rests at its start and asks for no movement, so its position depends on the
    // reading direction alone.
    v.state = audio::PlaybackState::Paused;
    WidgetFrames frames;
    const auto out = frames.frame([&](Ui& ui) { track_title_block(ui, kBlockWidth, v); });
    float left = 1e9f, right = -1e9f;
    for (const auto& t : out.player().triangles) {
        // Keeps the title's glyphs: its colour, and a first vertex within the top 14 points, above
        // the other lines.
        if (t.vertices[0].col != palette::kPrimaryText.packed() || t.vertices[0].pos.y > 14) continue;
        for (const auto& vtx : t.vertices) {
            left = std::min(left, vtx.pos.x);
            right = std::max(right, vtx.pos.x);
        }
    }
    EXPECT_LE(right, kBlockWidth + 0.5f);
    EXPECT_GT(right, kBlockWidth - 12) << "the line ends at the block's right edge";
    // Vertex positions are read before clipping, so the part that overflows shows up as a negative
    // x although the block hides it.
    EXPECT_LT(left, 0.0f) << "and runs out of it on the left";
}
