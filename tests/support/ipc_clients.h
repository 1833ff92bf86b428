// Helpers of the single-instance channel's tests: unique socket names, raw exchanges with a server,
// and clients run in a child process (optionally as another user).
#pragma once

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "sys/local_socket.h"

namespace skiffdeck::ipc::testing {

// Abstract names are shared by every process of the machine: each server of a test takes its own
// (an address with a leading NUL byte, see sys/local_socket.h).
inline std::string unique_socket_name() {
    static std::atomic<int> counter{0};
    return std::string(1, '\0') + "skiffdeck-ipc-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Connects, writes `bytes`, optionally ends the writing side, and returns everything the server
// sends until it closes (at most 10 s).
inline std::string send_raw(const std::string& name, const std::string& bytes, bool end_writing = false) {
    auto connection = sys::LocalStream::connect(name);
    if (!connection) return "connect failed: " + connection.error().text();
    if (!bytes.empty() && !connection->write_all(bytes)) return "write failed";
    if (end_writing) ::shutdown(connection->native_handle(), SHUT_WR);
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[64];
    while (true) {
        auto got = connection->read_some(buffer, deadline);
        if (!got) return reply + "<" + got.error().text() + ">";
        if (*got == 0) return reply;
        reply.append(buffer, *got);
    }
}

// The address `name` stands for (a path, or an abstract name with its leading NUL byte), made before
// fork for children that make system calls only.
struct RawAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

inline RawAddress raw_address(const std::string& name) {
    RawAddress a;
    a.address.sun_family = AF_UNIX;
    std::memcpy(a.address.sun_path, name.data(), name.size());
    const bool path = !name.empty() && name[0] != '\0';
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (path ? 1 : 0));
    return a;
}

// Exit codes of a forked client.
enum ChildOutcome { kGotOk = 0, kNoReply = 1, kOtherReply = 2, kConnectFailed = 3, kSetUidFailed = 4 };

// Sends `message` from a child process, as user `uid` when given, and returns the child's outcome.
// The child makes system calls only: the test process has threads, and after fork only
// async-signal-safe calls are sound.
inline int client_in_child(const std::string& name, const std::string& message, std::optional<uint32_t> uid = {}) {
    const RawAddress address = raw_address(name);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (uid) {
            if (::syscall(SYS_setresgid, *uid, *uid, *uid) != 0 || ::syscall(SYS_setresuid, *uid, *uid, *uid) != 0)
                ::_exit(kSetUidFailed);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, address.get(), address.length) != 0) ::_exit(kConnectFailed);
        size_t sent = 0;
        while (sent < message.size()) {
            ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char reply[8];
        size_t got = 0;
        while (got < sizeof reply) {
            ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == 0) ::_exit(kNoReply);
        ::_exit(got == 3 && std::memcmp(reply, "ok\n", 3) == 0 ? kGotOk : kOtherReply);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace skiffdeck::ipc::testing
