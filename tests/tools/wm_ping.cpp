// wm_ping WINDOW [TIMEOUT_MS]: asks the X window WINDOW (decimal or 0x hex id) whether its program
// still answers, the way a window manager does before it offers to end a program that hangs: a
// _NET_WM_PING message, answered by the program's event loop with the same message sent to the root
// window. Prints the time the answer took in milliseconds.
//
// Exit status 0 when it answered within TIMEOUT_MS (default 2000), 1 when it did not, 2 on bad
// arguments, no display, or a window that does not take pings.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bool takes_pings(Display* d, Window w, Atom ping) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(d, w, &protocols, &count)) return false;
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || protocols[i] == ping;
    XFree(protocols);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wm_ping WINDOW [TIMEOUT_MS]\n");
        return 2;
    }
    const Window target = std::strtoul(argv[1], nullptr, 0);
    const long timeout_ms = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 2000;
    Display* d = XOpenDisplay(nullptr);
    if (!d || target == 0 || timeout_ms <= 0) {
        std::fprintf(stderr, "wm_ping: no display or bad arguments\n");
        return 2;
    }
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    if (!takes_pings(d, target, ping)) {
        std::fprintf(stderr, "wm_ping: window 0x%lx does not take pings\n", target);
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    // The answer comes to the root window as a send-event that substructure listeners receive.
    XSelectInput(d, root, SubstructureNotifyMask);

    // A stamp of our own, so that an answer to the window manager's ping is not taken for ours.
    const auto start = std::chrono::steady_clock::now();
    const long stamp = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count() & 0x7fffffff);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);

    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    while (true) {
        while (XPending(d)) {
            XEvent in;
            XNextEvent(d, &in);
            if (in.type == ClientMessage && in.xclient.message_type == protocols &&
                static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == stamp) {
                const auto took = std::chrono::steady_clock::now() - start;
                std::printf("%lld\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
                XCloseDisplay(d);
                return 0;
            }
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    }
    std::fprintf(stderr, "wm_ping: window 0x%lx did not answer within %ld ms\n", target, timeout_ms);
    XCloseDisplay(d);
    return 1;
}
