#include "shell/x11_bridge.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "shell/uri_list.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::shell::x11 {
namespace {

int log_x_error(Display* display, XErrorEvent* error) {
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    orrisong::log::warn(orrisong::log::kShellTarget, "X request failed",
                        {{"error", text},
                         {"request", std::to_string(int(error->request_code))},
                         {"resource", std::to_string(error->resourceid)}});
    return 0;
}

// Xlib's handler of a lost connection is process-wide and takes no context, so the one it calls
// is too. GUI thread only (the one thread that makes X calls).
std::function<void()>& display_lost_handler() {
    static std::function<void()> handler;
    return handler;
}

int end_on_lost_display(Display* display) {
    // Taken out first: should the handler, against its contract, reach X again, Xlib calls this
    // once more, and that call ends the process without running it twice.
    std::function<void()> handler = std::exchange(display_lost_handler(), nullptr);
    if (handler)
        handler();
    else
        orrisong::log::warn(orrisong::log::kShellTarget, "display lost; ending",
                            {{"display", display != nullptr ? DisplayString(display) : ""}});
    _exit(kDisplayLostStatus);
}

struct Native {
    Display* display = nullptr;
    Window window = 0;
};

std::optional<Native> native(SDL_Window* window) {
    if (window == nullptr) return std::nullopt;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return Native{info.info.x11.display, info.info.x11.window};
}

// _NET_ACTIVE_WINDOW's source indication of a pager or taskbar: window managers that keep focus from
// an application that asks for it without a recent user action grant it to a taskbar. The request
// answers a launch the user just made, as a click on the window's taskbar entry would.
constexpr long kSourcePager = 2;
// _NET_WM_DESKTOP of a window shown on every workspace.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

// _NET_WM_MOVERESIZE directions.
constexpr long kSizeTopLeft = 0, kSizeTop = 1, kSizeTopRight = 2, kSizeRight = 3, kSizeBottomRight = 4,
               kSizeBottom = 5, kSizeBottomLeft = 6, kSizeLeft = 7, kMove = 8;

long moveresize_code(std::optional<ResizeDirection> direction) {
    if (!direction) return kMove;
    switch (*direction) {
        case ResizeDirection::North: return kSizeTop;
        case ResizeDirection::South: return kSizeBottom;
        case ResizeDirection::East: return kSizeRight;
        case ResizeDirection::West: return kSizeLeft;
        case ResizeDirection::NorthEast: return kSizeTopRight;
        case ResizeDirection::SouthEast: return kSizeBottomRight;
        case ResizeDirection::NorthWest: return kSizeTopLeft;
        case ResizeDirection::SouthWest: return kSizeBottomLeft;
    }
    return kMove;
}

// Whether the window manager lists `feature` in _NET_SUPPORTED on the root window.
bool supports(Display* display, Window root, Atom feature) {
    // 4096 atoms: far more than any window manager lists.
    constexpr long kMaxAtoms = 4096;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), 0, kMaxAtoms,
                                          False, XA_ATOM, &type, &format, &count, &left, &data);
    bool found = false;
    if (status == Success && data != nullptr && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);  // Xlib hands format 32 as longs
        found = std::find(atoms, atoms + count, feature) != atoms + count;
    }
    if (data != nullptr) XFree(data);
    return found;
}

// A window's CARDINAL property of one value, none when it is not set.
std::optional<unsigned long> cardinal(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data);
    std::optional<unsigned long> value;
    if (status == Success && data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        value = *reinterpret_cast<const unsigned long*>(data);  // Xlib hands format 32 as longs
    if (data != nullptr) XFree(data);
    return value;
}

// A client message about the window to the window manager, which takes such messages on the root.
// False when it could not be sent.
bool send_to_root(const Native& n, Atom type, std::array<long, 5> data) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = n.window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    return XSendEvent(n.display, DefaultRootWindow(n.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                      &event) != 0;
}

}  // namespace

void install_error_handler() {
    XSetErrorHandler(log_x_error);
    XSetIOErrorHandler(end_on_lost_display);
}

void on_display_lost(std::function<void()> handler) {
    display_lost_handler() = std::move(handler);
}

uint64_t window_id(SDL_Window* window) {
    auto n = native(window);
    return n ? uint64_t(n->window) : 0;
}

void set_class_hint(SDL_Window* window, const std::string& app_id) {
    auto n = native(window);
    if (!n || app_id.empty()) return;
    XClassHint* hint = XAllocClassHint();
    if (hint == nullptr) return;
    std::string name = app_id;  // Xlib takes non-const strings and copies them
    hint->res_name = name.data();
    hint->res_class = name.data();
    XSetClassHint(n->display, n->window, hint);
    XFree(hint);
    XFlush(n->display);
}

void set_legacy_title(SDL_Window* window, const std::string& title) {
    auto n = native(window);
    if (!n) return;
    const std::optional<std::string> latin1 = orrisong::text_encoding::to_latin1(title);
    const std::string& bytes = latin1 ? *latin1 : title;
    const Atom type = latin1 ? XA_STRING : XInternAtom(n->display, "UTF8_STRING", False);
    XChangeProperty(n->display, n->window, XA_WM_NAME, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    XFlush(n->display);
}

void set_transient_for(SDL_Window* child, SDL_Window* owner) {
    auto c = native(child);
    auto o = native(owner);
    if (!c || !o) return;
    XSetTransientForHint(c->display, c->window, o->window);
    XFlush(c->display);
}

std::optional<bool> is_mapped(SDL_Window* window) {
    auto n = native(window);
    if (!n) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(n->display, n->window, &attributes)) return std::nullopt;
    return attributes.map_state != IsUnmapped;
}

bool ask_to_activate(SDL_Window* window) {
    auto n = native(window);
    if (!n) return false;
    const Window root = DefaultRootWindow(n->display);
    const Atom active = XInternAtom(n->display, "_NET_ACTIVE_WINDOW", False);
    if (!supports(n->display, root, active)) {
        XMapRaised(n->display, n->window);
        XFlush(n->display);
        return true;
    }
    // Some window managers answer an activation of a window on another workspace with no more than
    // a mark that it wants attention: it is first moved to the workspace shown.
    const Atom desktop = XInternAtom(n->display, "_NET_WM_DESKTOP", False);
    const Atom current = XInternAtom(n->display, "_NET_CURRENT_DESKTOP", False);
    const std::optional<unsigned long> shown = cardinal(n->display, root, current);
    const std::optional<unsigned long> on = cardinal(n->display, n->window, desktop);
    if (shown && on && *on != *shown && *on != kAllDesktops) send_to_root(*n, desktop, {long(*shown), kSourcePager, 0, 0, 0});
    send_to_root(*n, active, {kSourcePager, CurrentTime, 0, 0, 0});
    XFlush(n->display);
    return true;
}

std::optional<std::array<int, 2>> position_on_screen(SDL_Window* window) {
    auto n = native(window);
    if (!n) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(n->display, n->window, DefaultRootWindow(n->display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::array{x, y};
}

bool begin_move_resize(SDL_Window* window, std::optional<ResizeDirection> direction,
                       std::optional<std::array<int, 2>> pressed_at) {
    auto n = native(window);
    if (!n) return false;
    Window root = DefaultRootWindow(n->display);
    Window root_return = 0, child_return = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(n->display, n->window, &root_return, &child_return, &root_x, &root_y, &win_x, &win_y, &mask))
        return false;
    // The button press gave us an implicit grab; the window manager cannot take the pointer
    // while we hold it.
    XUngrabPointer(n->display, CurrentTime);

    const bool sent = send_to_root(*n, XInternAtom(n->display, "_NET_WM_MOVERESIZE", False),
                                   {pressed_at ? (*pressed_at)[0] : root_x, pressed_at ? (*pressed_at)[1] : root_y,
                                    moveresize_code(direction), Button1, 1 /* source: a normal application */});
    XFlush(n->display);
    if (!sent) return false;

    // The window manager now takes the button's release, so it never reaches us. SDL, which saw
    // the press, would hold the button down and drop the next press as no change: the click after
    // every move or resize would be lost. A release at the head of our own event queue (local
    // only, nothing goes to the server) sets its state right.
    XEvent release;
    std::memset(&release, 0, sizeof release);
    release.xbutton.type = ButtonRelease;
    release.xbutton.display = n->display;
    release.xbutton.window = n->window;
    release.xbutton.root = root;
    release.xbutton.time = CurrentTime;
    release.xbutton.x = win_x;
    release.xbutton.y = win_y;
    release.xbutton.x_root = root_x;
    release.xbutton.y_root = root_y;
    release.xbutton.state = mask;
    release.xbutton.button = Button1;
    release.xbutton.same_screen = True;
    XPutBackEvent(n->display, &release);
    return true;
}

float content_scale(SDL_Window* window) {
    auto n = native(window);
    if (!n) return 1.0f;
    const char* resources = XResourceManagerString(n->display);
    if (resources == nullptr) return 1.0f;
    // Lines "name:\tvalue"; only Xft.dpi matters here.
    std::string_view text(resources);
    constexpr std::string_view key = "Xft.dpi:";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.substr(0, key.size()) == key) {
            std::string value(line.substr(key.size()));
            char* parse_end = nullptr;
            double dpi = std::strtod(value.c_str(), &parse_end);
            // Outside 48..384 dpi the value is more likely a mistake than a screen.
            if (parse_end != value.c_str() && std::isfinite(dpi) && dpi >= 48.0 && dpi <= 384.0)
                return float(dpi / 96.0);
            return 1.0f;
        }
        at = end + 1;
    }
    return 1.0f;
}

void watch_visibility(SDL_Window* window) {
    auto n = native(window);
    if (!n) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(n->display, n->window, &attributes)) return;
    XSelectInput(n->display, n->window, attributes.your_event_mask | VisibilityChangeMask);
    XFlush(n->display);
}

std::optional<VisibilityNotice> visibility_notice(const SDL_SysWMmsg& message) {
    if (message.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& event = message.msg.x11.event;
    if (event.type != VisibilityNotify) return std::nullopt;
    return VisibilityNotice{uint64_t(event.xvisibility.window), event.xvisibility.state == VisibilityFullyObscured};
}

DragWatcher::DragWatcher(SDL_Window* window) {
    auto n = native(window);
    if (!n) return;
    enter_ = XInternAtom(n->display, "XdndEnter", False);
    leave_ = XInternAtom(n->display, "XdndLeave", False);
    drop_ = XInternAtom(n->display, "XdndDrop", False);
    uri_list_ = XInternAtom(n->display, "text/uri-list", False);
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) host_name_ = name;
}

std::optional<DragNotice> DragWatcher::notice(const SDL_SysWMmsg& message) const {
    if (message.subsystem != SDL_SYSWM_X11 || enter_ == 0) return std::nullopt;
    const XEvent& event = message.msg.x11.event;
    if (event.type != ClientMessage) return std::nullopt;
    const Atom type = event.xclient.message_type;
    const uint64_t window = uint64_t(event.xclient.window);
    if (type == enter_) return DragNotice{DragNotice::Kind::Enter, window};
    if (type == leave_) return DragNotice{DragNotice::Kind::Leave, window};
    if (type == drop_) return DragNotice{DragNotice::Kind::Drop, window};
    return std::nullopt;
}

std::optional<DroppedFiles> DragWatcher::dropped_files(const SDL_SysWMmsg& message) const {
    if (message.subsystem != SDL_SYSWM_X11 || uri_list_ == 0) return std::nullopt;
    const XEvent& event = message.msg.x11.event;
    if (event.type != SelectionNotify) return std::nullopt;
    const XSelectionEvent& answer = event.xselection;
    if (answer.target != uri_list_ || answer.property == None) return std::nullopt;
    // 16 MiB, counted in the 32-bit units the request takes: thousands of long paths.
    constexpr long kMaxListUnits = 4L * 1024 * 1024;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(answer.display, answer.requestor, answer.property, 0, kMaxListUnits, False,
                                          AnyPropertyType, &type, &format, &count, &left, &data);
    std::optional<DroppedFiles> files;
    if (status == Success && data != nullptr && format == 8 && left == 0) {
        const std::string_view list(reinterpret_cast<const char*>(data), count);
        files = DroppedFiles{uint64_t(answer.requestor), uri_list_paths(list, host_name_)};
    }
    if (data != nullptr) XFree(data);
    return files;
}

WorkAreaWatcher::WorkAreaWatcher(SDL_Window* window) {
    auto n = native(window);
    if (!n) return;
    work_area_ = XInternAtom(n->display, "_NET_WORKAREA", False);
}

bool WorkAreaWatcher::changed(const SDL_SysWMmsg& message) const {
    if (message.subsystem != SDL_SYSWM_X11 || work_area_ == 0) return false;
    const XEvent& event = message.msg.x11.event;
    return event.type == PropertyNotify && event.xproperty.atom == work_area_ &&
           event.xproperty.window == DefaultRootWindow(event.xproperty.display);
}

}  // namespace skiffdeck::shell::x11
