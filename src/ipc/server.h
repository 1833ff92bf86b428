// The single-instance server. The first player process of a user claims the socket and serves it
// for the rest of its life: each later launch connects, sends one message and waits for "ok\n".
//
// Threads: "skiffdeck-ipc" accepts connections until the server is dropped; it refuses peers of
// another user, and hands each connection to a thread "skiffdeck-ipc-client":
// a free one, else a new one, at most kMaxConnectionThreads in all (with every one busy, a further
// connection waits in the accept thread, and no other is accepted meanwhile); a connection thread
// then waits for the next connection. A connection thread reads the message within kReadTimeLimit, drops
// a repeat (see hand_off_dedupe.h), offers the files to the inbox without waiting, requests a
// repaint, and only then answers "ok\n". Every refusal closes the connection without a reply.
//
// Locks: the repeat table's mutex is held by a connection thread from its look-up through the
// forwarding and the repaint request; the repaint slot's mutex is taken inside it, never the other
// way round.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/channel.h"
#include "common/thread_group.h"
#include "ipc/protocol.h"
#include "sys/local_socket.h"

namespace skiffdeck::ipc {

// Where a connection thread asks the GUI for a frame after it delivered files. Empty until the App
// exists: files that arrive before then wait in the inbox and are answered without a request.
class RepaintSlot {
public:
    // The App fills it once with a function that wakes its GUI thread (callable from any thread).
    void set(std::function<void()> request_repaint);
    // Calls the function when one is set.
    void request_repaint();

private:
    std::mutex mutex_;
    std::function<void()> request_repaint_;  // guarded by mutex_
};

// The owner of the accept thread: dropping it stops the accept (the socket is shut down), lets the
// connection threads end (one reading a message takes read_time_limit at most) and joins them all;
// the socket is closed then, and a later launch finds no player behind the name.
struct ServerThread {
    orrisong::ThreadGroup thread;
    std::function<void()> stop;  // tells the accept thread to end
    ~ServerThread();
};

// What a successful claim returns: owned by main, then by the App. Dropping the inbox alone leaves
// the socket served, and connection threads then close their connections without a reply;
// dropping `accepting` ends the serving.
struct IpcServer {
    orrisong::Receiver<IncomingFiles> inbox;  // bounded to kInboxCapacity; the App drains it
    std::shared_ptr<RepaintSlot> repaint_slot;
    std::string name;  // the socket's name
    std::unique_ptr<ServerThread> accepting;
};

struct IpcServerOptions {
    std::string name;  // the socket name (see socket_name)
    // How long a connection may take to deliver its message.
    std::chrono::milliseconds read_time_limit = kReadTimeLimit;
    // The clock of the repeat check.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Called by the accept thread each time it holds a connection while every connection thread
    // is busy (tests use it to know that the connection waits).
    std::function<void()> on_connection_waiting;
};

// Claims this user's socket and starts the accept thread. AddressInUse: another process holds the
// socket (a later launch hands its files over or tries again). Any other error: the socket cannot
// be served, and the player runs without it. On failure nothing is left behind.
// Logs DEBUG "single-instance socket ready" on success.
Result<IpcServer, IoError> claim_single_instance();
Result<IpcServer, IoError> claim_single_instance(IpcServerOptions options);

// The two halves of a claim, for a claim made by one program and served by the one it starts:
// binds this user's socket (AddressInUse when another process holds it) ...
Result<sys::LocalListener, IoError> bind_single_instance();
// ... and serves a bound socket under `options.name` (the accept thread starts here).
Result<IpcServer, IoError> serve_single_instance(sys::LocalListener listener, IpcServerOptions options);

}  // namespace skiffdeck::ipc
