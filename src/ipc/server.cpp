#include "ipc/server.h"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <vector>

#include "common/log.h"
#include "common/thread_group.h"
#include "ipc/hand_off_dedupe.h"
#include "ipc/message_reader.h"
#include "sys/local_socket.h"

namespace skiffdeck::ipc {
namespace log = orrisong::log;

void RepaintSlot::set(std::function<void()> request_repaint) {
    std::lock_guard lock(mutex_);
    request_repaint_ = std::move(request_repaint);
}

void RepaintSlot::request_repaint() {
    std::lock_guard lock(mutex_);
    if (request_repaint_) request_repaint_();
}

namespace {

// Accept failures come back at once while their cause lasts (no descriptors left): wait 50 ms after
// the first and 100 ms after each further one in a row, so that the loop does not spin.
constexpr std::chrono::milliseconds kFirstAcceptBackOff{50};
constexpr std::chrono::milliseconds kAcceptBackOff{100};

// A connection taken up by the accept thread, waiting for a connection thread.
struct Connection {
    sys::LocalStream stream;
    uint32_t client_pid;  // 0: unknown
};

// What every connection thread shares with the others.
struct ServerShared {
    orrisong::Sender<IncomingFiles> inbox;
    std::shared_ptr<RepaintSlot> repaint_slot;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds read_time_limit;

    std::mutex dedupe_mutex;
    HandOffDedupe dedupe;  // guarded by dedupe_mutex

    // Connection threads are started when no started one is free, at most kMaxConnectionThreads,
    // and each waits for the next connection when it is done with one: starting a thread on a busy
    // machine costs milliseconds (the new thread queues for a processor), waking one costs
    // microseconds.
    std::mutex threads_mutex;
    std::condition_variable thread_free;        // a thread is free, or one has ended
    std::condition_variable connection_handed;  // `handed` has a connection
    size_t threads = 0;                         // guarded by threads_mutex: started and not ended
    size_t free_threads = 0;                    // guarded by threads_mutex: waiting for a connection
    std::deque<Connection> handed;              // guarded by threads_mutex: one per free thread at most
    // Set once by the server's owner, with the listening socket shut down under the same lock.
    bool stopping = false;                      // guarded by threads_mutex
    std::condition_variable stop_signal;        // `stopping` was set
};

std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Reads and forwards one message; returns whether to answer "ok".
bool serve_message(sys::LocalStream& connection, uint32_t client_pid, ServerShared& shared) {
    const bool pid_known = client_pid != 0;
    MessageReader reader(connection, std::chrono::steady_clock::now() + shared.read_time_limit);

    std::string line;
    auto first = reader.read_line(line);
    if (!first || *first == 0) return false;  // nothing to go on: no log line
    std::string_view word = trim_line_end(line);
    const std::optional<ModeLine> mode_line = parse_mode_line(word);
    if (!mode_line) {
        log::warn(kLogTarget, "ipc: unknown message", {{"line", word}});
        return false;
    }
    const OpenMode mode = mode_line->mode;

    std::vector<std::string> paths;
    while (true) {
        line.clear();
        auto got = reader.read_line(line);
        if (!got) {
            log::warn(kLogTarget, "ipc: message unreadable", {{"error", got.error().text()}});
            return false;
        }
        if (*got == 0) {
            if (paths.empty()) break;  // "play" alone, then the end of the stream: no files
            log::warn(kLogTarget, "ipc: message cut short");
            return false;
        }
        if (line.back() != '\n') {
            log::warn(kLogTarget, "ipc: message cut short");
            return false;
        }
        if (line == "\n") break;
        if (paths.size() == kMaxPaths) {
            log::warn(kLogTarget, "ipc: too many paths", {{"max", kMaxPaths}});
            return false;
        }
        line.pop_back();
        auto path = decode_path_line(std::move(line), mode_line->escaped);
        if (!path) {
            log::warn(kLogTarget, "ipc: message unreadable", {{"error", path.error().text()}});
            return false;
        }
        paths.push_back(std::move(*path));
    }

    MessageFingerprint message;
    if (pid_known) message = fingerprint(mode, paths);

    std::lock_guard dedupe_lock(shared.dedupe_mutex);
    if (pid_known && shared.dedupe.is_repeat(client_pid, message, shared.now())) {
        log::info(kLogTarget, "ipc: a hand-off tried again, already taken");
        return true;
    }
    const size_t path_count = paths.size();
    log::info(kLogTarget, "ipc: files received", {{"mode", mode_name(mode)}, {"paths", path_count}});
    switch (shared.inbox.try_send(IncomingFiles{std::move(paths), mode})) {
        case orrisong::TrySendResult::Full:
            log::warn(kLogTarget, "ipc: the player is not taking messages, one refused");
            return false;
        case orrisong::TrySendResult::Disconnected:
            return false;
        case orrisong::TrySendResult::Sent:
            break;
    }
    if (pid_known) shared.dedupe.record(client_pid, message, shared.now());
    shared.repaint_slot->request_repaint();
    return true;
}

void serve_connection(Connection connection, ServerShared& shared) {
    if (serve_message(connection.stream, connection.client_pid, shared)) (void)connection.stream.write_all(kReply);
    connection.stream.close();
}

// Body of a thread "skiffdeck-ipc-client": serves its first connection, then each one handed to it.
void connection_thread(std::shared_ptr<ServerShared> shared, Connection first) {
    // Whatever way the thread ends (an exception out of a connection), its place is given back.
    struct Place {
        ServerShared& shared;
        ~Place() {
            {
                std::lock_guard lock(shared.threads_mutex);
                --shared.threads;
            }
            shared.thread_free.notify_one();
        }
    } place{*shared};
    Connection connection = std::move(first);
    while (true) {
        serve_connection(std::move(connection), *shared);
        std::unique_lock lock(shared->threads_mutex);
        ++shared->free_threads;
        shared->thread_free.notify_one();
        shared->connection_handed.wait(lock, [&] { return !shared->handed.empty() || shared->stopping; });
        if (shared->handed.empty()) return;  // stopping
        connection = std::move(shared->handed.front());
        shared->handed.pop_front();
    }
}

// Hands the connection to a free connection thread, or starts one in `connections`; with every thread
// busy it waits here (and no other connection is accepted meanwhile).
void dispatch(Connection connection, const std::shared_ptr<ServerShared>& shared,
              const std::function<void()>& on_connection_waiting, orrisong::ThreadGroup& connections) {
    std::unique_lock lock(shared->threads_mutex);
    auto has_room = [&] { return shared->free_threads > 0 || shared->threads < kMaxConnectionThreads; };
    if (!has_room() && on_connection_waiting) {
        lock.unlock();
        on_connection_waiting();
        lock.lock();
    }
    shared->thread_free.wait(lock, [&] { return has_room() || shared->stopping; });
    if (shared->stopping) return;  // the connection closes without a reply
    if (shared->free_threads > 0) {
        --shared->free_threads;
        shared->handed.push_back(std::move(connection));
        lock.unlock();
        shared->connection_handed.notify_one();
        return;
    }
    ++shared->threads;
    lock.unlock();
    auto started = connections.spawn("skiffdeck-ipc-client", [shared, first = std::move(connection)]() mutable {
        connection_thread(std::move(shared), std::move(first));
    });
    if (!started) {
        // The thread's body went, and the connection with it: closed without a reply.
        log::warn(kLogTarget, "ipc: no thread for a connection", {{"error", started.error().message()}});
        std::lock_guard relock(shared->threads_mutex);
        --shared->threads;
    }
}

// Until the server's owner stops it: then the connection threads, which own each a connection, are
// joined (a connection being read takes read_time_limit at most), and the socket closes.
void ipc_accept_loop(sys::LocalListener listener, std::shared_ptr<ServerShared> shared,
                     std::function<void()> on_connection_waiting) {
    orrisong::ThreadGroup connections;
    const uint32_t own_uid = sys::current_uid();
    int failures_in_a_row = 0;
    const auto stopping = [&] {
        std::lock_guard lock(shared->threads_mutex);
        return shared->stopping;
    };
    while (true) {
        auto accepted = listener.accept();
        if (!accepted) {
            std::unique_lock lock(shared->threads_mutex);
            if (shared->stopping) break;
            log::warn(kLogTarget, "ipc: incoming connection failed", {{"error", accepted.error().text()}});
            const auto back_off = failures_in_a_row++ == 0 ? kFirstAcceptBackOff : kAcceptBackOff;
            if (shared->stop_signal.wait_for(lock, back_off, [&] { return shared->stopping; })) break;
            continue;
        }
        if (stopping()) break;
        failures_in_a_row = 0;
        sys::LocalStream connection = std::move(*accepted);
        auto peer = connection.peer_credentials();
        if (!peer || peer->uid != own_uid) {
            log::warn(kLogTarget, "ipc: connection from another user refused");
            continue;  // the connection closes here, nothing read, nothing written
        }
        dispatch(Connection{std::move(connection), peer->pid}, shared, on_connection_waiting, connections);
    }
    {
        std::lock_guard lock(shared->threads_mutex);
        shared->handed.clear();  // taken up but not yet served: closed without a reply
    }
    connections.join_all();
}

}  // namespace

Result<IpcServer, IoError> claim_single_instance() {
    TRY(std::string name, socket_name());
    IpcServerOptions options;
    options.name = std::move(name);
    return claim_single_instance(std::move(options));
}

Result<sys::LocalListener, IoError> bind_single_instance() {
    TRY(std::string name, socket_name());
    return sys::LocalListener::bind(name);
}

Result<IpcServer, IoError> claim_single_instance(IpcServerOptions options) {
    TRY(sys::LocalListener listener, sys::LocalListener::bind(options.name));
    return serve_single_instance(std::move(listener), std::move(options));
}

Result<IpcServer, IoError> serve_single_instance(sys::LocalListener listener, IpcServerOptions options) {
    auto [sender, receiver] = orrisong::bounded<IncomingFiles>(kInboxCapacity);
    auto shared = std::make_shared<ServerShared>();
    shared->inbox = std::move(sender);
    shared->repaint_slot = std::make_shared<RepaintSlot>();
    shared->now = std::move(options.now);
    shared->read_time_limit = options.read_time_limit;
    const int listening_fd = listener.native_handle();
    auto accepting = std::make_unique<ServerThread>();
    auto started = accepting->thread.spawn(
        "skiffdeck-ipc", [listener = std::move(listener), shared,
                          on_waiting = std::move(options.on_connection_waiting)]() mutable {
            ipc_accept_loop(std::move(listener), std::move(shared), std::move(on_waiting));
        });
    // The listener went with the thread's body: the name is free again.
    if (!started) return orrisong::fail(IoError::from_errno(started.error().value()));
    accepting->stop = [shared, listening_fd] {
        std::lock_guard lock(shared->threads_mutex);
        shared->stopping = true;
        // Wakes the accept; the accept thread closes the socket only once it has seen `stopping`.
        ::shutdown(listening_fd, SHUT_RDWR);
        shared->stop_signal.notify_all();
        shared->thread_free.notify_all();
        shared->connection_handed.notify_all();
    };
    log::debug(kLogTarget, "single-instance socket ready");
    return IpcServer{std::move(receiver), shared->repaint_slot, options.name, std::move(accepting)};
}

ServerThread::~ServerThread() {
    if (stop) stop();
}

}  // namespace skiffdeck::ipc
