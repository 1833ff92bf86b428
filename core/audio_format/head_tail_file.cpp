/*
 * Serves positioned reads of a regular file from three memory windows: the head, the tail and a
 * middle one that moves. Each source has its own position, but all sources of a file share its
 * descriptor and windows, so what one loads the others can use. read_at changes the windows
 * without a lock, so reads of the same file must not run at the same time.
 */
#include "audio_format/head_tail_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace orrisong::audio_format {
namespace {

// A reader's own position over the shared file.
class HeadTailSource final : public MediaSource {
public:
    // The shared pointer keeps the descriptor open for as long as a source lives.
    explicit HeadTailSource(std::shared_ptr<HeadTailFile> file) : file_(std::move(file)) {}

    MediaResult<size_t> read(std::span<uint8_t> out) override {
        TRY(size_t n, file_->read_at(position_, out));
        position_ += n;
        return n;
    }
    // Accepts positions past the end; the next read there returns 0 bytes.
    MediaResult<uint64_t> seek(uint64_t position) override {
        position_ = position;
        return position;
    }
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return file_->length(); }

private:
    std::shared_ptr<HeadTailFile> file_;
    uint64_t position_ = 0;
};

// Small: the reads below a BufferedSource's buffer mostly copy from the file's windows.
constexpr size_t kSourceBufferLen = 4096;

}  // namespace

MediaResult<std::shared_ptr<HeadTailFile>> HeadTailFile::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer. Reads of a regular file ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(MediaError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so it is saved first.
        const int e = errno;
        ::close(fd);
        return fail(MediaError::from_errno(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(MediaError::io(IoErrorKind::InvalidInput, "not a regular file"));
    }
    // From here the object owns the descriptor, and its destructor closes it.
    return std::shared_ptr<HeadTailFile>(new HeadTailFile(fd, static_cast<uint64_t>(std::max<off_t>(st.st_size, 0))));
}

HeadTailFile::~HeadTailFile() { ::close(fd_); }

std::unique_ptr<BufferedSource> HeadTailFile::source() {
    return std::make_unique<BufferedSource>(std::make_unique<HeadTailSource>(shared_from_this()), kSourceBufferLen);
}

// One successful pread, which may return fewer bytes than asked; reads_ also counts attempts
// interrupted by a signal. pread leaves the descriptor's offset alone, so sources do not disturb
// each other.
MediaResult<size_t> HeadTailFile::pread_some(uint64_t offset, std::span<uint8_t> out) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return fail(MediaError::io(IoErrorKind::InvalidInput, "seek position out of range"));
    while (true) {
        ++reads_;
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        return fail(MediaError::from_errno(errno));
    }
}

MediaResult<void> HeadTailFile::load(Window& window, uint64_t start, size_t length) {
    // Stays false until the loop below succeeds, so a failed load is not taken for valid data.
    window.loaded = false;
    window.start = start;
    window.bytes.resize(length);
    size_t filled = 0;
    // A short read means the file is shorter than it was at the open: the window keeps what came.
    while (filled < length) {
        TRY(size_t n, pread_some(start + filled, std::span(window.bytes).subspan(filled)));
        if (n == 0) break;
        filled += n;
    }
    window.bytes.resize(filled);
    window.loaded = true;
    return {};
}

// May return less than asked when the request crosses a window's end, so callers must loop; 0
// means end of file or an empty buffer.
MediaResult<size_t> HeadTailFile::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset >= length_ || out.empty()) return size_t{0};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), length_ - offset));
    const auto copy_from = [&](const Window& window) {
        const size_t at = static_cast<size_t>(offset - window.start);
        const size_t n = std::min(want, window.bytes.size() - at);
        std::memcpy(out.data(), window.bytes.data() + at, n);
        return n;
    };

    // A file this small is held entirely in the head window, and the other two are never used.
    const bool whole = length_ <= kWholeLen;
    if (!head_.loaded && (whole || offset < kHeadLen)) {
        TRY_VOID(load(head_, 0, static_cast<size_t>(whole ? length_ : kHeadLen)));
    }
    if (head_.covers(offset)) return copy_from(head_);
    if (whole) return size_t{0};  // the file shrank since it was opened

    // Cannot wrap as long as kWholeLen is not below kTailLen.
    const uint64_t tail_start = length_ - kTailLen;
    if (!tail_.loaded && offset >= tail_start) TRY_VOID(load(tail_, tail_start, kTailLen));
    if (tail_.covers(offset)) return copy_from(tail_);
    if (middle_.covers(offset)) return copy_from(middle_);
    // Large reads go straight to the caller's buffer and leave the middle window as it was.
    if (want >= kMiddleLen) return pread_some(offset, out.first(want));

    // The window starts at the requested offset, so reads that continue forward from here find
    // their bytes in memory.
    TRY_VOID(load(middle_, offset, static_cast<size_t>(std::min<uint64_t>(kMiddleLen, length_ - offset))));
    return middle_.covers(offset) ? copy_from(middle_) : size_t{0};
}

}  // namespace orrisong::audio_format
