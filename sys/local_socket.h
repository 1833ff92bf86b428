// Local sockets: the per-user channel between launches of the player, AF_UNIX stream sockets.
//
// An address is what the kernel takes for one: a file-system path, or a name in the abstract
// namespace, written with a leading NUL byte ("\0name"). An abstract name has no file behind it and
// goes when its listener closes, but any local user may take any name. A path lives in a folder,
// and only who may write there can take it; its socket file stays behind when the listener ends,
// and the next bind replaces it (see LocalListener::bind).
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

// The most bytes an address holds: an abstract one, its leading NUL included; a path takes one
// fewer, for the NUL that ends it.
inline constexpr size_t kMaxLocalSocketAddress = 108;

// InvalidInput when `address` is empty, longer than the kernel takes, or a path holding a NUL byte.
Result<void, IoError> check_local_socket_address(std::string_view address);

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
    // Connects to the socket listening at `address`. Nobody listening gives ConnectionRefused (or
    // NotFound for a path where no socket file is). When the listener's queue is full the call
    // waits, without a limit, until there is room.
    static Result<LocalStream, IoError> connect(std::string_view address);
    // connect without the wait: the connected stream, or none when the listener's queue is full
    // (where connect would wait for room). Nobody listening gives the same errors as connect.
    static Result<std::optional<LocalStream>, IoError> connect_without_waiting(std::string_view address);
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
    // Listens at `address`. Another socket listening there gives AddressInUse; an address the
    // kernel does not take gives InvalidInput.
    // At a path, claims are made one at a time, under a lock on the file beside the socket named
    // like it with ".lock" added (created once, mode 0600, and left there): a socket file that
    // nobody listens on any more, left by a process that ended, is replaced then; while another
    // claim holds the lock, the answer is AddressInUse, as it will be once that claim has bound.
    // Anything at the path other than a socket is not replaced (InvalidInput).
    static Result<LocalListener, IoError> bind(std::string_view address);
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
