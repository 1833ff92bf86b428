// The playlist window's host: each frame in which the playlist is shown, App::ui describes the
// playlist as a second native window (borderless, no taskbar entry, utility type, transient for the
// player), lets its views draw, and then applies what the window reported: its size into the
// settings, files dropped on it, its close request, and the following of the player's moves.
//
// Following: the playlist keeps its offset from the player's anchor, the top-right corner of the
// player window's outer rectangle. When the player moves, the playlist is sent to anchor + offset,
// and placed again when the player only grows or shrinks in height; when the user moves the
// playlist, the offset is learnt again. When the screens change (a monitor goes, the screen shrinks),
// the playlist is placed again at anchor + offset once the player's screen is not the one it was, or
// no screen shows the playlist any more. The program's own moves are told apart from the user's by
// the position last sent. Every position sent keeps the playlist on the screen the player is on and
// off the player (fit_playlist): a player widened towards the screen's edge pushes the playlist to
// its other side or under it, never off the screen, where the window manager would pull it back over
// the player.
//
// GUI thread only, inside App::ui.
#pragma once

#include <optional>
#include <vector>

#include <imgui.h>

#include "shell/ui_context.h"
#include "shell/viewport.h"
#include "view_model/ui_action.h"

namespace skiffdeck {

class App;
namespace ui {
struct PlaylistWindowReport;
}

// The playlist window's title.
inline constexpr std::string_view kPlaylistTitle = "Playlist · Orrisong Skiffdeck";
inline const ImVec2 kPlaylistMinSize{240, 160};
// A position within this distance of the one wanted counts as there.
inline constexpr float kFollowTolerance = 2.0f;
// Windows parked left of this (minimized ones, on some systems) are not followed.
inline constexpr float kParkedBeyond = -10000.0f;

// What the follow logic remembers between frames (the App holds one).
struct PlaylistFollow {
    std::optional<ImVec2> offset;              // playlist's outer top-left minus the player's anchor
    std::optional<ImVec2> last_player_anchor;  // the anchor seen in the last followed frame
    std::optional<ImVec2> last_player_size;    // the player's outer size seen then
    std::optional<ImVec2> last_playlist_pos;   // the playlist's top-left seen then
    std::optional<ImVec2> sent_playlist_pos;   // last position sent and not yet confirmed
    std::optional<shell::Rect> last_screen;    // the usable area of the player's screen then
    bool attached = false;                     // made the player's transient window
    bool replace = false;                      // put it back at anchor + offset next time
};

// Where the playlist (outer size `size`) goes when it is wanted at `wanted`: there, when it lies
// inside `screen` and clear of the player; otherwise beside the player where the screen has room
// (right, then left) at the wanted height, else under it, else over it, moved along the player's
// side as far as the screen needs; when none of these fits, `wanted` moved onto the screen as far as
// it goes. Without a known screen, `wanted`.
ImVec2 fit_playlist(ImVec2 wanted, ImVec2 size, const shell::Rect& player, const std::optional<shell::Rect>& screen);

// One followed frame: the player's outer rectangle, the playlist's outer rectangle, whether the
// player is minimized, the usable area of the player's screen and whether no screen shows the
// playlist. Returns the position to send the playlist to, if any (already stored as
// `sent_playlist_pos`).
std::optional<ImVec2> follow_player(PlaylistFollow& follow, const shell::Rect& player_outer,
                                    const shell::Rect& playlist_outer, bool minimized,
                                    const std::optional<shell::Rect>& screen = std::nullopt,
                                    bool playlist_off_screen = false);

// The memory released when the playlist is hidden; the offset stays for the rest of the run.
void release_playlist(PlaylistFollow& follow);

// The playlist viewport's description for this frame.
shell::ViewportBuilder playlist_viewport(std::optional<ImVec2> placement, ImVec2 size);

// Applies one frame's report: a size of at least 240 × 160 goes into the settings (not the saved size
// cut to a smaller screen: is_saved_size_cut_to_screen), dropped files are opened to play, a close
// request hides the playlist and saves at once (nothing else then); with the window's rectangle it is
// attached and follows the player.
void apply_playlist_report(App& app, shell::UiContext& ctx, const ui::PlaylistWindowReport& report);

// Frame step of App::ui after the player window: shows the playlist window when the show_playlist
// setting is on (its actions go to `actions`) and applies its report; otherwise releases the
// follow memory.
void show_playlist_window(App& app, shell::UiContext& ctx, std::vector<UiAction>& actions);

}  // namespace skiffdeck
