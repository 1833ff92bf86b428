// The hand-off client: a later launch gives its files to the running player. The socket work runs
// on a thread of its own, "skiffdeck-ipc-send", so that the launch can wait for the outcome with a
// time limit and walk away from a server that does not answer (a connect that finds nobody
// listening is over before the thread would start, and starts none); the thread has no time limit
// itself and logs nothing: its one report carries everything the launch needs. The attempt owns it: once
// dropped it waits kSendThreadExitWait for the thread, and a thread still stuck on the server is
// joined when it ends (see orrisong::lingering_threads).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "common/thread_group.h"
#include "ipc/protocol.h"
#include "sys/local_socket.h"

namespace skiffdeck::ipc {

enum class HandOff {
    Taken,     // the server answered exactly "ok"
    NotTaken,  // nobody listens under the name, or the answer was not "ok" (none, other text, too long)
};

// The outcome of one attempt, or its error: PermissionDenied "the socket is held by another user";
// TimedOut "given up" (the launch stopped waiting before anything was written); the connect, write or
// read error as the system reports it.
using HandOffReport = Result<HandOff, IoError>;

// One attempt, synchronously: connect, check that the server runs as this user, write the message
// unless `given_up` is set by then, read the reply. The connection is closed before it returns.
HandOffReport send_hand_off(std::string_view socket_name, std::string_view message, const std::atomic<bool>& given_up);

// Body of the thread "skiffdeck-ipc-send": one attempt, on `connection` when the connect was made
// already, then exactly one report (dropped without notice when nobody receives any more).
void ipc_send_thread(std::string socket_name, std::string message, orrisong::Sender<HandOffReport> report,
                     std::shared_ptr<std::atomic<bool>> given_up,
                     std::optional<sys::LocalStream> connection = std::nullopt);

// How long a dropped attempt waits for its thread.
inline constexpr std::chrono::milliseconds kSendThreadExitWait{50};

// A started attempt: the launch waits on `report` until its own limit, then sets `given_up`.
struct HandOffAttempt {
    orrisong::Receiver<HandOffReport> report;  // one slot
    std::shared_ptr<std::atomic<bool>> given_up;
    std::unique_ptr<orrisong::ThreadGroup> thread;  // the attempt's thread, when it started one
};

// For a launch that stops waiting for an attempt for good (it gave up on a server that does not
// answer, and is ending or becoming the player): the attempt's thread, if it still runs, goes to
// orrisong::lingering_threads() at once, without the wait of a dropped attempt and its warning.
void abandon(HandOffAttempt& attempt);

// Starts one attempt: its connect is tried at once without waiting, and when nobody listens (or the
// connect fails otherwise) the report is there at once and no thread starts; otherwise the thread
// does the rest. Fails only when the thread cannot be started.
Result<HandOffAttempt, IoError> start_hand_off(std::string socket_name, std::string message);

}  // namespace skiffdeck::ipc
