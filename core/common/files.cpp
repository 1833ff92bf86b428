#include "common/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

namespace orrisong {
namespace {

// Closes the descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

FileError from_errno(int code) { return FileError{code, errno_text(code)}; }

FileError too_large(size_t max_bytes) {
    return FileError{EFBIG, "file is larger than " + std::to_string(max_bytes) + " bytes"};
}

// How long a replace waits for another program's replace of the same file, polling its lock.
constexpr auto kTemporaryFileWait = std::chrono::seconds(2);
constexpr auto kTemporaryFilePoll = std::chrono::milliseconds(5);

// The temporary file of replace_file, opened and locked. Two programs replacing the same file at
// once (two players closing together) share its temporary file: each takes it in turn, and one that
// waited finds the name taken over by the other's rename and opens the new file under it. Where the
// file system has no locks the file is written unlocked. A file held past kTemporaryFileWait is the
// other program's: `busy` is set, and the caller leaves it alone.
Result<Descriptor> open_temporary_file(const std::filesystem::path& temp_path, unsigned permissions, bool& busy) {
    const auto deadline = std::chrono::steady_clock::now() + kTemporaryFileWait;
    while (true) {
        Descriptor fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(permissions)));
        if (fd.get() < 0) return fail("create " + temp_path.string() + ": " + errno_text(errno));
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return fd;
            if (std::chrono::steady_clock::now() >= deadline) {
                busy = true;
                return fail("create " + temp_path.string() + ": in use by another program");
            }
            std::this_thread::sleep_for(kTemporaryFilePoll);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(temp_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
    }
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Opens `path` for reading when it is a regular file; its size in `size`.
Result<int, FileError> open_regular(const std::filesystem::path& path, uint64_t& size) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return fail(from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(from_errno(EISDIR));
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return fail(FileError{0, "not a regular file"});
    size = static_cast<uint64_t>(st.st_size);
    return fd.release();
}

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code); }

std::string os_error_text(int code) { return errno_text(code) + " (os error " + std::to_string(code) + ")"; }

Result<std::string, FileError> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
    uint64_t size = 0;
    TRY(const int opened, open_regular(path, size));
    Descriptor fd(opened);
    return read_descriptor(fd.get(), max_bytes);
}

Result<std::string, FileError> read_descriptor(int fd, size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(from_errno(EISDIR));
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return fail(FileError{0, "not a regular file"});
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) return fail(too_large(max_bytes));

    std::string bytes;
    bytes.resize(static_cast<size_t>(size));
    size_t used = 0;
    while (true) {
        if (used == bytes.size()) {
            // Probe past the expected size without growing the buffer, which would copy the whole
            // content (twice its size in memory for a moment): most files end where fstat said.
            char probe[4096];
            const ssize_t n = ::read(fd, probe, sizeof probe);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(from_errno(errno));
            }
            if (n == 0) break;
            // The file grew while it was read.
            if (static_cast<size_t>(n) > max_bytes - std::min(used, max_bytes)) return fail(too_large(max_bytes));
            bytes.append(probe, static_cast<size_t>(n));
            used += static_cast<size_t>(n);
            continue;
        }
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(from_errno(errno));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    if (used > max_bytes) return fail(too_large(max_bytes));
    bytes.resize(used);
    return bytes;
}

Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                    std::string_view bytes, RenameFunction rename_function, unsigned permissions) {
    const std::span<const uint8_t> whole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return replace_file(path, temp_path, std::span(&whole, 1), rename_function, permissions);
}

Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                    std::span<const std::span<const uint8_t>> pieces, RenameFunction rename_function,
                    unsigned permissions) {
    bool busy = false;
    auto written = [&]() -> Status {
        TRY(Descriptor fd, open_temporary_file(temp_path, permissions, busy));
        if (::ftruncate(fd.get(), 0) != 0) return fail("create " + temp_path.string() + ": " + errno_text(errno));
        for (const auto& piece : pieces) {
            if (auto w = write_all(fd.get(), piece); !w) {
                return fail("write " + temp_path.string() + ": " + w.error().text());
            }
        }
        // The data must be on the disk before the rename makes it the file: otherwise a power loss
        // right after the rename can leave an empty file under the final name.
        if (::fsync(fd.get()) != 0) return fail("flush " + temp_path.string() + ": " + errno_text(errno));
        // Renamed while the lock is held: a writer waiting for it must not write into the file once
        // it is the target. The data is on the disk, so the close that follows cannot lose it.
        const int renamed = rename_function ? rename_function(temp_path.c_str(), path.c_str())
                                            : std::rename(temp_path.c_str(), path.c_str());
        if (renamed != 0) return fail("rename: " + errno_text(errno));
        return {};
    }();
    if (!written && !busy) {
        std::error_code ignored;
        std::filesystem::remove(temp_path, ignored);
    }
    return written;
}

Result<MappedFile, FileError> MappedFile::open(const std::filesystem::path& path) {
    uint64_t size = 0;
    TRY(const int opened, open_regular(path, size));
    Descriptor fd(opened);
    if (size == 0) return MappedFile(nullptr, 0);
    if (size > SIZE_MAX) return fail(FileError{0, "file too large to map"});
    void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return fail(from_errno(errno));
    return MappedFile(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace orrisong
