// Local sockets: the per-user channel between launches of the player. The Linux binding is an
// AF_UNIX stream socket in the abstract namespace: the name has no file-system path, so nothing is
// left behind when the process ends and there is no stale name to clean up. Two processes can never
// both listen under one name (the second bind fails with AddressInUse).
//
// Every socket is close-on-exec, so programs the player starts never hold one. Writes never raise
// SIGPIPE. Waits for data are bounded by an absolute point of the monotonic clock, when one is given.
//
// Each object belongs to one thread at a time; moving it hands it over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/io_error.h"
#include "common/result.h"

namespace skiffdeck::sys {

using orrisong::IoError;
using orrisong::Result;
using SocketDeadline = std::chrono::steady_clock::time_point;

// The longest name an abstract address holds: the address field less its leading NUL byte.
inline constexpr size_t kMaxLocalSocketName = 107;

// InvalidInput when `name` is longer than an address holds.
Result<void, IoError> check_local_socket_name(std::string_view name);

// Who is at the other end, as the kernel recorded it when the connection was made (for a client:
// the process that connected; for a server: the process that started listening).
struct PeerCredentials {
    uint32_t pid = 0;  // 0 when the peer's process is not visible from here (another pid namespace)
    uint32_t uid = 0;
};

// The effective user id of this process.
uint32_t current_uid();

class LocalStream {
public:
    // Connects to the socket listening under `name`. Nobody listening gives ConnectionRefused. When
    // the listener's queue is full the call waits, without a limit, until there is room.
    static Result<LocalStream, IoError> connect(std::string_view name);
    // Two connected ends (tests).
    static Result<std::pair<LocalStream, LocalStream>, IoError> pair();

    LocalStream() = default;
    LocalStream(LocalStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LocalStream& operator=(LocalStream&& other) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream() { close(); }

    // Up to buffer.size() bytes as soon as any are there. 0 is the end of the stream: the peer
    // closed its end (also when it closed with data of ours unread). Without data by `deadline`:
    // TimedOut. The deadline bounds only the wait: data that is there is always read.
    Result<size_t, IoError> read_some(std::span<char> buffer, std::optional<SocketDeadline> deadline = {});
    // Writes every byte, waiting for room as long as it takes. A peer that has gone gives
    // BrokenPipe or ConnectionReset; a write that moves nothing gives WriteZero.
    Result<void, IoError> write_all(std::string_view bytes);
    Result<PeerCredentials, IoError> peer_credentials() const;

    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }
    void close();

private:
    explicit LocalStream(int fd) : fd_(fd) {}
    friend class LocalListener;

    int fd_ = -1;
};

class LocalListener {
public:
    // Listens under `name`. Another socket listening under it gives AddressInUse; a name longer than
    // kMaxLocalSocketName gives InvalidInput.
    static Result<LocalListener, IoError> bind(std::string_view name);
    // Takes over a listening local socket handed down by the process that bound it (across exec),
    // and marks it close-on-exec again. InvalidInput when `fd` is no listening local socket.
    static Result<LocalListener, IoError> adopt(int fd);

    LocalListener() = default;
    LocalListener(LocalListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LocalListener& operator=(LocalListener&& other) noexcept;
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    ~LocalListener();

    // Waits for the next connection.
    Result<LocalStream, IoError> accept();

    int native_handle() const { return fd_; }
    // Gives the descriptor up to the caller (who closes it).
    int release() { return std::exchange(fd_, -1); }

private:
    explicit LocalListener(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace skiffdeck::sys
