// The track title block in the middle of the player's first control row: the title (or the current
// synchronized-lyrics line) on its first line, scrolled sideways when it does not fit; the artist and
// album, or a hint, on the second; the status line or the technical tags on the third.
//
// Scrolling: a lyric line with a known length holds, scrolls once to its end within the line's time
// and rests there; any other text too wide waits 1.5 s, then moves left at 28 points a second, a
// copy following 48 points behind, endlessly. Frames are asked for only while playback is Playing
// and only while the text moves (or at the end of a hold); a text that fits or rests asks for none.
// The start of a scroll is kept in the window's per-widget storage, keyed by the shown text and the
// lyric line's start, so a new text (even one of the same width) starts from the beginning, and it is
// forgotten whenever the text is drawn without that scroll.
//
// GUI thread only, inside a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/widget_ui.h"
#include "view_model/player_view.h"

namespace skiffdeck::ui {

inline constexpr float kTitleBlockHeight = 50.0f;
inline constexpr float kTrackTitleSize = 14.0f;
inline constexpr float kMarqueeSpeed = 28.0f;        // points per second
inline constexpr float kMarqueeGap = 48.0f;          // between the text and its following copy
inline constexpr double kMarqueeHoldSeconds = 1.5;
inline constexpr std::chrono::milliseconds kMarqueeFrame{33};

// --- the scroll of the first line, apart from drawing ---

struct TitleScrollRecord {
    uint64_t key = 0;
    double start_s = 0;      // on the repaint clock
    float text_width = 0;    // of the text the key names: a long title is measured once per scroll,
                             // once its glyphs are baked (0 until then: measured again)
};

struct TitleScrollInput {
    float text_width = 0;   // tw
    float room = 0;         // aw
    std::optional<LyricTiming> lyric_timing;
    bool playing = false;
    uint64_t key = 0;       // title_scroll_key of the shown text
    double now_s = 0;
};

struct TitleScrollPlan {
    float offset = 0;           // the text starts at left − offset
    bool follower = false;      // a copy follows at left − offset + tw + 48
    bool clipped = false;       // drawn inside the row widened by 6 points above and below
    std::optional<std::chrono::nanoseconds> next_frame;
};

// The hold before and the rest after a lyric line's scroll, in ms, and the scroll time between.
struct LyricHolds {
    uint64_t head_ms = 0;
    uint64_t scroll_ms = 0;
    uint64_t tail_ms = 0;
};
LyricHolds lyric_holds(uint64_t line_ms);

// Where the first line is drawn this frame and when the next frame is wanted; creates, replaces or
// drops the scroll record as the text asks.
TitleScrollPlan plan_title_scroll(const TitleScrollInput& input, std::optional<TitleScrollRecord>& record);

// The record's key: the shown text and the lyric line's start (0 without a line).
uint64_t title_scroll_key(std::string_view text, uint64_t lyric_start_ms);

// --- views ---

// Allocates w × 50 in `ui` and draws the three lines. Appends no action.
void track_title_block(Ui& ui, float width, const PlayerView& view);
// The technical tags in a row, 12 points apart, never cut.
void detail_tags(Ui& ui, const PlayerView& view);

}  // namespace skiffdeck::ui
