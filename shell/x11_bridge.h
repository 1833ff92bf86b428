// The few X11 calls SDL does not offer: the window class, the owner of a second window, handing a
// move or resize to the window manager, the desktop's font scale and the drag-and-drop enter and
// leave messages. Every function does nothing (or returns its neutral value) when the window is not
// an X11 window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/viewport.h"

struct SDL_Window;
struct SDL_SysWMmsg;

namespace skiffdeck::shell::x11 {

// Replaces Xlib's error handler, which ends the process, with one that logs the failed request: a
// request naming a window the window manager or the user has just destroyed is not fatal. Harmless
// where the video driver is not X11.
//
// Also replaces Xlib's handler of a lost display connection (the X server ended, as at a logout that
// sends no SIGTERM first), which prints a line and calls exit(1): ours runs the handler given to
// on_display_lost, once, then ends the process with kDisplayLostStatus at once (_exit: the other
// threads are not joined and no static object is destroyed). There is no way on: Xlib ends the
// process itself when such a handler returns, and no later call on the connection could succeed.
// SDL's X11 driver installs no handler of this kind at its start or for its windows, so nothing of
// SDL's is passed over.
void install_error_handler();

// The status the process ends with when its display connection is lost: not the user's choice.
inline constexpr int kDisplayLostStatus = 1;

// What runs when the display connection is lost; empty: nothing runs (the end is logged). It is
// called on the thread whose X call found the connection gone, which is the GUI thread, from inside
// that call: SDL's, anywhere in a frame or in the wait for events. So it must not call SDL or X, nor
// wait for a lock or a thread the GUI thread may hold or wait for, and the process ends when it
// returns. It runs at most once: it is taken out before it is called. GUI thread only.
void on_display_lost(std::function<void()> handler);

// The X window id of an SDL window, 0 when it is not an X11 window.
uint64_t window_id(SDL_Window* window);

// WM_CLASS (instance and class both `app_id`). Call before the window is first shown.
void set_class_hint(SDL_Window* window, const std::string& app_id);

// WM_NAME, the title that window managers without _NET_WM_NAME read: the UTF-8 title in ISO 8859-1
// as a STRING when it can be (SDL writes the title's bytes there unconverted when the C library's
// locale is not UTF-8, so "·" read "Â·"), else as UTF8_STRING. Call after every title SDL sets.
void set_legacy_title(SDL_Window* window, const std::string& title);

// WM_TRANSIENT_FOR: the window manager keeps `child` above `owner` and treats it as the owner's.
void set_transient_for(SDL_Window* child, SDL_Window* owner);

// Whether the X server has the window mapped now (a round trip). None when it is not an X11 window.
// The window manager unmaps a window it keeps on another workspace as well as a minimized one.
std::optional<bool> is_mapped(SDL_Window* window);

// Asks the window manager to bring the window forward the way a taskbar does: out of the minimized
// state, onto the workspace shown, raised and focused. Where the window manager supports
// _NET_ACTIVE_WINDOW, the window is first moved to the workspace shown (_NET_WM_DESKTOP) and then
// activated; elsewhere it is mapped, which asks an ICCCM window manager to take it out of the iconic
// state. Waits for nothing: SDL hears of the mapping as events whenever the window manager carries
// it out, which it may never do. False when it could not be asked (not an X11 window).
bool ask_to_activate(SDL_Window* window);

// The window's top-left on the screen (root pixels) as the X server has it now (a round trip). SDL
// keeps its own copy from the events it reads, which goes stale once the window manager changes the
// window's parent: a frame moved without a new event, or events read after a new parent took the
// window and counted from it. None when it is not an X11 window.
std::optional<std::array<int, 2>> position_on_screen(SDL_Window* window);

// Sends _NET_WM_MOVERESIZE for the left button: a move when `direction` is absent, else a resize
// from that edge, from `pressed_at` (root pixels; the pointer's current position when absent). The
// window manager moves or sizes the window by the pointer's travel from that point, so the press
// gives a window that keeps the grabbed point under the pointer, where the current position would
// leave it behind by however far the pointer went before the drag was recognised. Releases the
// pointer grab first, since the window manager must take the pointer over, and queues the left
// button's release for SDL, whose release the window manager takes. Returns false when it could not
// be sent.
bool begin_move_resize(SDL_Window* window, std::optional<ResizeDirection> direction,
                       std::optional<std::array<int, 2>> pressed_at = std::nullopt);

// Pixels per point from the desktop's Xft.dpi setting (96 dpi is 1), 1 when unset or unusable.
float content_scale(SDL_Window* window);

// Asks the X server to report when the window becomes fully covered by others, or visible again
// (VisibilityNotify), beside the events SDL selected.
void watch_visibility(SDL_Window* window);
// What an X event tells of one of our windows' visibility: the X window and whether it is now
// covered entirely.
struct VisibilityNotice {
    uint64_t window = 0;
    bool fully_covered = false;
};
std::optional<VisibilityNotice> visibility_notice(const SDL_SysWMmsg& message);

// What an X event tells of a file drag over one of our windows.
struct DragNotice {
    enum class Kind { Enter, Leave, Drop };
    Kind kind;
    uint64_t window = 0;  // the X window the drag is over
};
// The files of a drop, read from the list the drag's source handed over.
struct DroppedFiles {
    uint64_t window = 0;  // the X window they were dropped on
    std::vector<std::string> paths;  // uri_list_paths of the list
};
// Recognises the drag-and-drop messages among the raw X events of one display connection.
class DragWatcher {
public:
    // Interns the atoms on the display of `window` (any of ours); inert when it is not X11.
    explicit DragWatcher(SDL_Window* window);
    std::optional<DragNotice> notice(const SDL_SysWMmsg& message) const;
    // The files of a drop when `message` hands its "text/uri-list" over (the source's answer to
    // the request SDL makes on the drop). SDL reads the same list on this event and queues
    // SDL_DROPFILE events of its own reading, then SDL_DROPCOMPLETE: the caller passes those
    // over. The list stays on our window after SDL's read (SDL does not delete it); only the next
    // drop's request replaces it, and that waits for the source to hear this drop finished. None
    // for any other event, or a list that is not 8-bit text or is larger than 16 MiB, which SDL's
    // reading alone then serves.
    std::optional<DroppedFiles> dropped_files(const SDL_SysWMmsg& message) const;

private:
    unsigned long enter_ = 0, leave_ = 0, drop_ = 0, uri_list_ = 0;  // X atoms
    std::string host_name_;  // this machine's name: a host that file URLs may name for it
};

// Whether an X event tells that the window manager's work area (_NET_WORKAREA on the root window)
// changed: it does after the screens change (a monitor turned off or unplugged, the screen made
// smaller), once it has laid its panels out on them again. SDL already asks for the root window's
// property changes, so watching costs no event more.
class WorkAreaWatcher {
public:
    // Interns the atom on the display of `window` (any of ours); inert when it is not X11.
    explicit WorkAreaWatcher(SDL_Window* window);
    bool changed(const SDL_SysWMmsg& message) const;

private:
    unsigned long work_area_ = 0;  // X atom
};

}  // namespace skiffdeck::shell::x11
