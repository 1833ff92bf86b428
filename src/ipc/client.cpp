#include "ipc/client.h"

#include "common/thread_group.h"

namespace skiffdeck::ipc {
namespace {

// What a connect that failed makes of the attempt: nobody listening is NotTaken.
HandOffReport connect_failed(IoError error) {
    if (error.kind == IoErrorKind::NotFound || error.kind == IoErrorKind::ConnectionRefused) return HandOff::NotTaken;
    return orrisong::fail(std::move(error));
}

// The attempt on a connection made.
HandOffReport hand_off_on(sys::LocalStream& connection, std::string_view message, const std::atomic<bool>& given_up) {
    auto server = connection.peer_credentials();
    if (!server || server->uid != sys::current_uid())
        return orrisong::fail(IoError::custom(IoErrorKind::PermissionDenied, "the socket is held by another user"));
    if (given_up.load()) return orrisong::fail(IoError::custom(IoErrorKind::TimedOut, "given up"));
    TRY_VOID(connection.write_all(message));

    std::string reply;
    char byte;
    while (true) {
        TRY(size_t got, connection.read_some(std::span(&byte, 1)));
        if (got == 0 || byte == '\n') break;
        if (reply.size() == kMaxReplyBytes) return HandOff::NotTaken;
        reply.push_back(byte);
    }
    return reply == "ok" ? HandOff::Taken : HandOff::NotTaken;
}

}  // namespace

HandOffReport send_hand_off(std::string_view socket_name, std::string_view message, const std::atomic<bool>& given_up) {
    auto connected = sys::LocalStream::connect(socket_name);
    if (!connected) return connect_failed(std::move(connected).error());
    return hand_off_on(*connected, message, given_up);
}

void ipc_send_thread(std::string socket_name, std::string message, orrisong::Sender<HandOffReport> report,
                     std::shared_ptr<std::atomic<bool>> given_up, std::optional<sys::LocalStream> connection) {
    report.try_send(connection ? hand_off_on(*connection, message, *given_up)
                               : send_hand_off(socket_name, message, *given_up));
}

void abandon(HandOffAttempt& attempt) {
    if (attempt.thread) attempt.thread->hand_over_to(orrisong::lingering_threads());
}

Result<HandOffAttempt, IoError> start_hand_off(std::string socket_name, std::string message) {
    auto [sender, receiver] = orrisong::bounded<HandOffReport>(1);
    auto given_up = std::make_shared<std::atomic<bool>>(false);
    // The connect is tried here first, without waiting: with nobody listening the attempt is over
    // at once and no thread starts, so that a launch that becomes the player does not wait for one
    // on the way to its first sound (on a loaded machine a new thread is the one that waits longest
    // for a processor). A connection made, or a full queue to wait on, goes to the thread.
    auto connected = sys::LocalStream::connect_without_waiting(socket_name);
    if (!connected) {
        sender.try_send(connect_failed(std::move(connected).error()));
        return HandOffAttempt{std::move(receiver), std::move(given_up), nullptr};
    }
    auto thread = std::make_unique<orrisong::ThreadGroup>(kSendThreadExitWait);
    auto started = thread->spawn("skiffdeck-ipc-send", [name = std::move(socket_name), message = std::move(message),
                                                        sender = std::move(sender), given_up,
                                                        connection = std::move(*connected)]() mutable {
        ipc_send_thread(std::move(name), std::move(message), std::move(sender), std::move(given_up),
                        std::move(connection));
    });
    if (!started) return orrisong::fail(IoError::from_errno(started.error().value()));
    return HandOffAttempt{std::move(receiver), std::move(given_up), std::move(thread)};
}

}  // namespace skiffdeck::ipc
