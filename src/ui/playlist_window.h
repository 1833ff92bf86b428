// What the playlist window draws inside itself each frame: a title bar with the queue's size and
// total duration and a Close button, the list of entries (playlist_rows.h), and a toolbar along the
// bottom with the edit buttons (add, remove the selected entry, clear) and the mode buttons (repeat,
// shuffle) beside the selection's position. The window also carries the player's keyboard shortcuts
// and the Delete key.
//
// Nothing here changes the App: every intent becomes a UiAction appended to the frame's list, and
// what the host applies itself (the window's size and place, its close request, files dropped on it)
// comes back in a PlaylistWindowReport.
//
// GUI thread only, inside the playlist viewport's frame (or the player window's, when embedded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "library/queue.h"
#include "shell/ui_context.h"
#include "texts/texts.h"
#include "ui/fonts.h"
#include "ui/playlist_rows.h"
#include "view_model/keyboard.h"
#include "view_model/ui_action.h"

namespace skiffdeck::ui {

inline constexpr float kPlaylistTitleHeight = 26.0f;
inline constexpr float kPlaylistToolbarHeight = 34.0f;

// What the window tells its host, filled once per frame. The host starts each frame with an empty
// report.
struct PlaylistWindowReport {
    bool close_requested = false;            // the window system asked the window to close
    std::optional<ImVec2> inner_size;        // points; absent when embedded or unknown
    std::optional<shell::Rect> outer_rect;   // screen points; absent when embedded or unknown
    std::vector<std::string> dropped_paths;  // this frame's drops, in order, empty paths left out
    RowRange shown_rows;                     // the rows built (their texts need glyphs)
};

// What the window reads each frame.
struct PlaylistWindowInput {
    const Queue* queue = nullptr;
    const Texts* texts = &kEnglishTexts;
    std::optional<size_t> selection;  // may point past the end
    KeyboardSnapshot key_snapshot;    // for the seek and volume keys
};

// Draws the whole window into the current viewport and fills `report`; returns close_requested.
bool playlist_window_ui(shell::UiContext& ctx, const Fonts* fonts, shell::ViewportClass viewport_class,
                        const PlaylistWindowInput& input, PlaylistWindowReport& report,
                        std::vector<UiAction>& actions);

// The sum of the known durations, saturating at the largest value.
uint64_t total_duration_ms(const Queue& queue);
// "Empty", "1 track · 3:12", "12 tracks · 48:09" in the texts' language.
std::string playlist_subtitle(const Texts& texts, size_t entry_count, uint64_t total_ms);
// "3 / 10": the selection's number and the entry count.
std::string selection_position_text(size_t selection, size_t entry_count);

void playlist_title_bar(Ui& ui, const Queue& queue, const Texts& texts, std::vector<UiAction>& actions);
void playlist_toolbar(Ui& ui, const PlaylistWindowInput& input, std::vector<UiAction>& actions);

}  // namespace skiffdeck::ui
