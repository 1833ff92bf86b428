#include "ipc/client.h"

#include "common/thread_group.h"
#include "sys/local_socket.h"

namespace skiffdeck::ipc {

HandOffReport send_hand_off(std::string_view socket_name, std::string_view message, const std::atomic<bool>& given_up) {
    auto connected = sys::LocalStream::connect(socket_name);
    if (!connected) {
        IoErrorKind kind = connected.error().kind;
        if (kind == IoErrorKind::NotFound || kind == IoErrorKind::ConnectionRefused) return HandOff::NotTaken;
        return std::move(connected).take_failure();
    }
    sys::LocalStream& connection = *connected;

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

void ipc_send_thread(std::string socket_name, std::string message, orrisong::Sender<HandOffReport> report,
                     std::shared_ptr<std::atomic<bool>> given_up) {
    report.try_send(send_hand_off(socket_name, message, *given_up));
}

Result<HandOffAttempt, IoError> start_hand_off(std::string socket_name, std::string message) {
    auto [sender, receiver] = orrisong::bounded<HandOffReport>(1);
    auto given_up = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_unique<orrisong::ThreadGroup>(kSendThreadExitWait);
    auto started = thread->spawn("skiffdeck-ipc-send", [name = std::move(socket_name), message = std::move(message),
                                                        sender = std::move(sender), given_up]() mutable {
        ipc_send_thread(std::move(name), std::move(message), std::move(sender), std::move(given_up));
    });
    if (!started) return orrisong::fail(IoError::from_errno(started.error().value()));
    return HandOffAttempt{std::move(receiver), std::move(given_up), std::move(thread)};
}

}  // namespace skiffdeck::ipc
