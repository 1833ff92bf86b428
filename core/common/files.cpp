#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace orrisong {
namespace {

// Closes the descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own failure (a write-back error surfaces here on some file
    // systems).
    int close_now() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

FileError from_errno(int code) { return FileError{code, errno_text(code)}; }

FileError too_large(size_t max_bytes) {
    return FileError{0, "file is larger than " + std::to_string(max_bytes) + " bytes"};
}

Status write_all(int fd, std::string_view bytes) {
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

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code); }

std::string os_error_text(int code) { return errno_text(code) + " (os error " + std::to_string(code) + ")"; }

Result<std::string, FileError> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return fail(from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(FileError{0, "not a regular file"});
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) return fail(too_large(max_bytes));

    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    while (true) {
        // Room for one byte past the expected size tells a file that grew while it was read.
        if (used == bytes.size()) {
            if (used > max_bytes) return fail(too_large(max_bytes));
            bytes.resize(std::min(max_bytes + 1, used + 4096));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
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
    auto written = [&]() -> Status {
        Descriptor fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                             static_cast<mode_t>(permissions)));
        if (fd.get() < 0) return fail("create " + temp_path.string() + ": " + errno_text(errno));
        if (auto w = write_all(fd.get(), bytes); !w) {
            return fail("write " + temp_path.string() + ": " + w.error().text());
        }
        // The data must be on the disk before the rename makes it the file: otherwise a power loss
        // right after the rename can leave an empty file under the final name.
        if (::fsync(fd.get()) != 0) return fail("flush " + temp_path.string() + ": " + errno_text(errno));
        if (fd.close_now() != 0) return fail("close " + temp_path.string() + ": " + errno_text(errno));
        const int renamed = rename_function ? rename_function(temp_path.c_str(), path.c_str())
                                            : std::rename(temp_path.c_str(), path.c_str());
        if (renamed != 0) return fail("rename: " + errno_text(errno));
        return {};
    }();
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(temp_path, ignored);
    }
    return written;
}

}  // namespace orrisong
