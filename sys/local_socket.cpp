#include "sys/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace skiffdeck::sys {
namespace {

using orrisong::fail;
using orrisong::IoErrorKind;

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

Result<SocketAddress, IoError> socket_address(std::string_view text) {
    TRY_VOID(check_local_socket_address(text));
    SocketAddress a;
    a.address.sun_family = AF_UNIX;
    std::memcpy(a.address.sun_path, text.data(), text.size());
    // An abstract name is exactly its bytes; a path ends at its NUL (the field was zeroed).
    const bool path = text[0] != '\0';
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (path ? 1 : 0));
    return a;
}

bool is_path(std::string_view address) { return !address.empty() && address[0] != '\0'; }

Result<int, IoError> new_socket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(IoError::from_errno(errno));
    return fd;
}

// A socket bound and listening at `address` (any kind).
Result<int, IoError> listen_at(const SocketAddress& address) {
    TRY(int fd, new_socket());
    if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(IoError::from_errno(error));
    }
    return fd;
}

// Whether a listener takes connections at `address` (a full queue counts as taking them).
bool someone_listens(const SocketAddress& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;  // cannot look: counted as in use, so that nothing is replaced
    int result;
    do {
        result = ::connect(fd, address.get(), address.length);
    } while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error != ECONNREFUSED && error != ENOENT;
}

// Milliseconds to pass to poll for the time left until `deadline`, rounded up so that a wait never
// ends before it; 0 once it has passed.
int poll_timeout_ms(SocketDeadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

Result<void, IoError> check_local_socket_address(std::string_view address) {
    if (address.empty()) return fail(IoError::custom(IoErrorKind::InvalidInput, "the socket address is empty"));
    if (is_path(address) && address.find('\0') != std::string_view::npos)
        return fail(IoError::custom(IoErrorKind::InvalidInput, "the socket path holds a NUL byte"));
    if (address.size() + (is_path(address) ? 1 : 0) > kMaxLocalSocketAddress)
        return fail(IoError::custom(IoErrorKind::InvalidInput, "the socket name is too long"));
    return {};
}

uint32_t current_uid() { return static_cast<uint32_t>(::geteuid()); }

Result<LocalStream, IoError> LocalStream::connect(std::string_view address_text) {
    TRY(SocketAddress address, socket_address(address_text));
    TRY(int fd, new_socket());
    LocalStream stream(fd);
    while (::connect(fd, address.get(), address.length) != 0) {
        if (errno == EINTR) continue;
        return fail(IoError::from_errno(errno));
    }
    return stream;
}

Result<std::optional<LocalStream>, IoError> LocalStream::connect_without_waiting(std::string_view address_text) {
    TRY(SocketAddress address, socket_address(address_text));
    TRY(int fd, new_socket());
    LocalStream stream(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(IoError::from_errno(errno));
    while (::connect(fd, address.get(), address.length) != 0) {
        if (errno == EINTR) continue;
        // A local socket connects at once or not at all: this is a full queue, not a connection under way.
        if (errno == EAGAIN) return std::optional<LocalStream>();
        return fail(IoError::from_errno(errno));
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) return fail(IoError::from_errno(errno));
    return std::optional<LocalStream>(std::move(stream));
}

Result<std::pair<LocalStream, LocalStream>, IoError> LocalStream::pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(IoError::from_errno(errno));
    return std::pair<LocalStream, LocalStream>(LocalStream(fds[0]), LocalStream(fds[1]));
}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LocalStream::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<size_t, IoError> LocalStream::read_some(std::span<char> buffer, std::optional<SocketDeadline> deadline) {
    if (fd_ < 0) return fail(IoError::from_errno(EBADF));
    if (buffer.empty()) return size_t{0};
    while (true) {
        if (deadline) {
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, poll_timeout_ms(*deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail(IoError::from_errno(errno));
            }
            if (ready == 0) {
                if (std::chrono::steady_clock::now() < *deadline) continue;
                return fail(IoError::custom(IoErrorKind::TimedOut, "timed out"));
            }
        }
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        // The peer closed its end while our data to it was unread: for a reader that is the end.
        if (errno == ECONNRESET || errno == EPIPE) return size_t{0};
        return fail(IoError::from_errno(errno));
    }
}

Result<void, IoError> LocalStream::write_all(std::string_view bytes) {
    if (fd_ < 0) return fail(IoError::from_errno(EBADF));
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::from_errno(errno));
        }
        if (n == 0) return fail(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<PeerCredentials, IoError> LocalStream::peer_credentials() const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return fail(IoError::from_errno(errno));
    return PeerCredentials{static_cast<uint32_t>(credentials.pid), static_cast<uint32_t>(credentials.uid)};
}

Result<LocalListener, IoError> LocalListener::bind(std::string_view address_text) {
    TRY(SocketAddress address, socket_address(address_text));
    if (!is_path(address_text)) {
        TRY(int fd, listen_at(address));
        return LocalListener(fd);
    }

    // One claim at a time: the look at a socket file already there and its replacement must not
    // interleave with another claim's, or two listeners could each take the path in turn.
    const std::string path(address_text);
    const std::string lock_path = path + ".lock";
    const int lock = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return fail(IoError::from_errno(errno));
    struct LockCloser {
        int fd;
        ~LockCloser() { ::close(fd); }  // releases the lock
    } closer{lock};
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return fail(IoError::from_errno(errno == EWOULDBLOCK ? EADDRINUSE : errno));
    }

    auto bound = listen_at(address);
    if (bound) return LocalListener(*bound);
    if (bound.error().kind != IoErrorKind::AddressInUse) return std::move(bound).take_failure();
    // Something is at the path: a socket in use, one left behind by a process that ended, or
    // another kind of file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
        return fail(IoError::custom(IoErrorKind::InvalidInput, "something other than a socket is at " + path));
    if (someone_listens(address)) return std::move(bound).take_failure();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(IoError::from_errno(errno));
    TRY(int fd, listen_at(address));
    return LocalListener(fd);
}

Result<LocalListener, IoError> LocalListener::adopt(int fd) {
    int listening = 0;
    int domain = 0;
    socklen_t length = sizeof listening;
    socklen_t domain_length = sizeof domain;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domain_length) != 0 || !listening || domain != AF_UNIX)
        return fail(IoError::custom(IoErrorKind::InvalidInput, "not a listening local socket"));
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return fail(IoError::from_errno(errno));
    return LocalListener(fd);
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LocalListener::~LocalListener() {
    if (fd_ >= 0) ::close(fd_);
}

Result<LocalStream, IoError> LocalListener::accept() {
    while (true) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return LocalStream(fd);
        // A connection that went away while queued is not this listener's failure.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return fail(IoError::from_errno(errno));
    }
}

}  // namespace skiffdeck::sys
