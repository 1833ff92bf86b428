// xdnd_drop WINDOW PATH...: drops PATHs on the X window WINDOW (decimal or 0x hex id) the way a file
// manager does, through the drag-and-drop protocol (version 5): enter with "text/uri-list", a
// position over the window's middle, the drop, the list handed over as the selection when the
// target asks for it, and the target's "finished" awaited. xdotool moves the pointer and presses
// buttons, but cannot be the source of a drag with data, so the end-to-end tests drop with this.
//
// xdnd_drop WINDOW --uris LINE...: the same with the list's lines as given (file URLs with a host,
// comments), the way other sources write them.
//
// Exit status 0 when the target took the drop, 1 when it refused it or did not answer within 10 s,
// 2 on bad arguments or no display.
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

struct Atoms {
    Atom aware, enter, position, status, drop, finished, selection, action_copy, uri_list;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          action_copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)) {}
};

void send_message(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// The next event within the deadline, false when none came.
bool next_event(Display* d, XEvent& e, std::chrono::steady_clock::time_point deadline) {
    while (XPending(d) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    XNextEvent(d, &e);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // --uris: the items are the list's lines as they are (URLs of other forms, comments).
    const bool as_given = argc > 2 && std::strcmp(argv[2], "--uris") == 0;
    if (argc < (as_given ? 4 : 3)) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW PATH...\n       xdnd_drop WINDOW --uris LINE...\n");
        return 2;
    }
    const Window target = std::strtoul(argv[1], nullptr, 0);
    std::string uri_list;
    for (int i = as_given ? 3 : 2; i < argc; ++i) uri_list += (as_given ? std::string(argv[i]) : file_uri(argv[i])) + "\r\n";

    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "xdnd_drop: no display\n");
        return 2;
    }
    const Atoms atoms(d);
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atoms.selection, source, CurrentTime);

    // The middle of the target, in root coordinates.
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, target, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), attributes.width / 2, attributes.height / 2, &x, &y, &child);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    send_message(d, target, atoms.enter, static_cast<long>(source), 5L << 24, static_cast<long>(atoms.uri_list), 0, 0);
    send_message(d, target, atoms.position, static_cast<long>(source), 0, (long(x) << 16) | long(y), CurrentTime,
                 static_cast<long>(atoms.action_copy));

    bool dropped = false;
    XEvent e{};
    while (next_event(d, e, deadline)) {
        if (e.type == ClientMessage && e.xclient.message_type == atoms.status && !dropped) {
            if ((e.xclient.data.l[1] & 1) == 0) {
                std::fprintf(stderr, "xdnd_drop: the window does not accept the drop\n");
                return 1;
            }
            send_message(d, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == SelectionRequest) {
            // The target asks for the data: the list in the property it names, then the notice.
            XSelectionRequestEvent& request = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = d;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == atoms.uri_list && request.property != None) {
                XChangeProperty(d, request.requestor, request.property, atoms.uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uri_list.data()),
                                static_cast<int>(uri_list.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(d, request.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    std::fprintf(stderr, "xdnd_drop: no %s from the window within 10 s\n", dropped ? "XdndFinished" : "XdndStatus");
    return 1;
}
