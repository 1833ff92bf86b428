/*
 * Plays a window manager's frame over a separate X connection. The order is open, take, any moves,
 * then give_back, since the later calls use the display and frame made by open and give_back acts
 * on the window remembered by take. Requests are flushed with XSync, and the outcome is then
 * polled from the server's own state, because the window manager answers in its own time.
 */
#include "foreign_frame.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>

#include "support/test_support.h"

using namespace std::chrono_literals;

bool ForeignFrame::open(std::array<int, 2> at) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager frames this one
    frame_ = XCreateWindow(display_, DefaultRootWindow(display_), at[0], at[1], 800, 400, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display_, frame_);
    XSync(display_, False);
    return true;
}

ForeignFrame::~ForeignFrame() {
    if (display_ == nullptr) return;
    // Destroying a window destroys its children too, so a window still inside the frame would go
    // with it; give_back has to come first.
    XDestroyWindow(display_, frame_);
    XCloseDisplay(display_);
}

uint64_t ForeignFrame::parent_of(uint64_t window) const {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    return parent;
}

// WM_STATE's state as the window manager set it (1 normal, 3 iconic); 0 (withdrawn) when unset.
long ForeignFrame::managed_state(uint64_t window) const {
    const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    long state = 0;
    // Xlib returns format 32 items as longs, even where a long has 64 bits, hence the cast. An
    // unset property still yields Success, with a count of 0.
    if (XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &left, &data) ==
            Success &&
        data != nullptr && format == 32 && count >= 1)
        state = reinterpret_cast<const long*>(data)[0];
    if (data != nullptr) XFree(data);
    return state;
}

int ForeignFrame::map_state(uint64_t window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) ? attributes.map_state : IsUnmapped;
}

bool ForeignFrame::take(uint64_t window, std::array<int, 2> offset) {
    window_ = window;
    const Window root = DefaultRootWindow(display_);
    XWithdrawWindow(display_, window, DefaultScreen(display_));
    XSync(display_, False);
    // All three must hold before reparenting, or the window manager could still be reparenting or
    // unmapping the window itself.
    const bool released = test_support::wait_until(
        [&] {
            return parent_of(window) == root && managed_state(window) == WithdrawnState &&
                   map_state(window) == IsUnmapped;
        },
        10s);
    if (!released) return false;
    XReparentWindow(display_, window, frame_, offset[0], offset[1]);
    // The parent is no longer the root, so the window manager's redirection of maps on the root
    // does not catch this one.
    XMapWindow(display_, window);
    XSync(display_, False);
    return test_support::wait_until([&] { return map_state(window) == IsViewable; }, 10s);
}

void ForeignFrame::move(std::array<int, 2> to) {
    // The offset inside stays: a window taken at {10, 20} lies at {510, 370} once the frame is at
    // {500, 350}.
    XMoveWindow(display_, frame_, to[0], to[1]);
    XSync(display_, False);
}

bool ForeignFrame::give_back(std::array<int, 2> at) {
    XUnmapWindow(display_, window_);
    XReparentWindow(display_, window_, DefaultRootWindow(display_), at[0], at[1]);
    // Under the root again, this map goes to the window manager as a request.
    XMapWindow(display_, window_);
    XSync(display_, False);
    return test_support::wait_until(
        [&] { return managed_state(window_) == NormalState && map_state(window_) == IsViewable; }, 10s);
}
