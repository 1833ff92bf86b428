/*
 * Both ways in go through open_regular, which fills a RegularFile with a descriptor and the size
 * fstat gave; one then copies the bytes into a vector, the other maps them. The descriptor is
 * closed on every return, since a mapping outlives it. From there the MappedFile alone owns the
 * mapping, and null data marks an object with nothing to unmap.
 */
#include "sys/files/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace skiffdeck::sys {
namespace {

using orrisong::fail;

// An open descriptor of a regular file, closed when it goes.
struct RegularFile {
    int fd = -1;
    uint64_t size = 0;
    ~RegularFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The caller owns `file`, so a descriptor whose later checks fail here is still closed by its
// destructor.
orrisong::Status open_regular(const std::string& path, RegularFile& file) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    file.size = static_cast<uint64_t>(st.st_size);
    return {};
}

}  // namespace

Result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_bytes) {
    RegularFile file;
    TRY_VOID(open_regular(path, file));
    if (file.size > max_bytes) return fail("larger than " + std::to_string(max_bytes) + " bytes");
    // The size from fstat caps the read: a file that grows meanwhile is cut there, so `max_bytes`
    // holds.
    std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;  // shrank while being read: keep what is there
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Result<MappedFile> MappedFile::open(const std::string& path) {
    RegularFile file;
    TRY_VOID(open_regular(path, file));
    // mmap refuses a length of zero, so an empty file gives null data and an empty span.
    if (file.size == 0) return MappedFile(nullptr, 0);
    if (file.size > SIZE_MAX) return fail("too large to map");
    void* data = ::mmap(nullptr, static_cast<size_t>(file.size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (data == MAP_FAILED) return fail(std::strerror(errno));
    return MappedFile(static_cast<const uint8_t*>(data), static_cast<size_t>(file.size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Moving onto itself would otherwise unmap the bytes and keep the stale pointer.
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

}  // namespace skiffdeck::sys
