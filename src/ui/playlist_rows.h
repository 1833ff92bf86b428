// The playlist window's central panel: the play queue as a list of 30-point rows (number or warning
// mark, title, second line, duration), the current entry marked by an accent bar and the selection by
// a darker fill. A click selects a row, a double click plays it, a right click opens a menu with Play
// and Remove. An empty queue shows a drop hint instead.
//
// The list is a vertical scroll area that builds only the rows in view: its content height is
// reserved arithmetically, and row positions are worked out in double precision, so that a queue of
// a hundred thousand entries costs a frame no more than a screenful does.
//
// The views read the queue and append UiActions; they change nothing. GUI thread only, inside a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/queue.h"
#include "texts/texts.h"
#include "ui/widget_ui.h"
#include "view_model/ui_action.h"

namespace skiffdeck::ui {

inline constexpr float kPlaylistRowHeight = 30.0f;

// A half-open range of row indices.
struct RowRange {
    size_t first = 0;
    size_t end = 0;
    size_t count() const { return end > first ? end - first : 0; }
    friend bool operator==(RowRange, RowRange) = default;
};

// The rows a scroll area builds when the part from `top` to `bottom` (content coordinates, 0 at the
// first row) is in view: from ⌊top / pitch⌋ to ⌈bottom / pitch⌉ + 1, moved back from the end of the
// list so that the count stays the same near the bottom. Negative or non-finite positions count as 0.
RowRange visible_row_range(double top, double bottom, double pitch, size_t row_count);

// The content height of `row_count` rows at `pitch` with `spacing` between rows: pitch × n − spacing,
// never below 0.
double list_content_height(double pitch, size_t row_count, double spacing);

// --- a row's texts ---
// "1.", "12.": the row's number, one above its index.
std::string row_number_text(size_t index);
// Every character a row number is made of.
inline constexpr std::string_view kRowNumberCharacters = "0123456789.";
// The width of the widest number of a list of `row_count` rows.
float widest_row_number(const ImFont& font, float size, size_t row_count);
// Where the numbers end, from the row's left edge: at 30 points, or, for numbers wider than that
// leaves room for (five digits and more at 11.5 points), 6 points clear of the accent bar. The text
// column starts 8 points further right.
float number_column_right(float widest_number);
// The title tag, else the file name up to its last "." ("Unknown track" when the path has no file
// name or it is not valid UTF-8).
std::string_view row_title(const QueueEntry& entry);
// The failure text of a failed entry, else the artist tag, else the name of the folder holding the
// file, else nothing.
std::string_view row_second_line(const QueueEntry& entry);
// The duration as a clock text, when the tags told it.
std::optional<std::string> row_duration_text(const QueueEntry& entry);

// What the list reads each frame.
struct PlaylistListInput {
    const Queue* queue = nullptr;
    const Texts* texts = &kEnglishTexts;
    std::optional<size_t> selection;
};

// The panel's content: the empty state, or the scroll area of rows. Returns the rows built.
RowRange playlist_list(Ui& ui, const PlaylistListInput& input, std::vector<UiAction>& actions);

// Builds rows `range` of the list into `ui` (a top-down region as wide as the list, whose first row
// starts at `first_row_y`, a screen coordinate in double precision).
void playlist_rows(Ui& ui, RowRange range, double first_row_y, const PlaylistListInput& input,
                   std::vector<UiAction>& actions);

// The content of a row's context menu: Play and Remove.
void playlist_row_menu(const Texts& texts, std::vector<UiAction>& actions, size_t index);

}  // namespace skiffdeck::ui
