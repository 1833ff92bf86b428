/*
 * Serves bytes from a file or a shared memory block through a read buffer that also tracks its own
 * position. A read copies from the buffer while the position lies inside it, refills it when it
 * does not, and bypasses it for large requests. Seeks and skips on a seekable source only change
 * the position, and the source is moved later, when bytes are next needed from it. That works
 * because the position handed to callers and the position of the source are kept apart and
 * compared before each source read. The fixed-width integer reads are all built on the exact read.
 */
#include "audio_format/buffered_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace orrisong::audio_format {

MediaResult<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check below
    // gets to run. O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(MediaError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(MediaError::from_errno(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(MediaError::io(IoErrorKind::InvalidInput, "not a regular file"));
    }
    // Regular files never block; clear the flag so that reads behave plainly.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The new object owns the descriptor from here and closes it in its destructor. The length is
    // the size at open and is not refreshed if the file changes later.
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

MediaResult<size_t> FileSource::read(std::span<uint8_t> out) {
    while (true) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<size_t>(n);
        // A signal arrived before any byte was transferred, so the read is simply repeated.
        if (errno == EINTR) continue;
        return fail(MediaError::from_errno(errno));
    }
}

MediaResult<uint64_t> FileSource::seek(uint64_t position) {
    // Checked before the cast below, which would otherwise turn a huge position into a negative
    // offset.
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return fail(MediaError::io(IoErrorKind::InvalidInput, "seek position out of range"));
    off_t r = ::lseek(fd_, static_cast<off_t>(position), SEEK_SET);
    if (r < 0) return fail(MediaError::from_errno(errno));
    return static_cast<uint64_t>(r);
}

MemorySource::MemorySource(std::vector<uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

MemorySource::MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

MediaResult<size_t> MemorySource::read(std::span<uint8_t> out) {
    // The position may lie past the end, since seek accepts any value. Returning here also keeps
    // the subtraction below from wrapping.
    if (position_ >= bytes_->size()) return size_t{0};
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_->size() - position_));
    std::memcpy(out.data(), bytes_->data() + position_, n);
    position_ += n;
    return n;
}

MediaResult<uint64_t> MemorySource::seek(uint64_t position) {
    position_ = position;
    return position;
}

// A requested length under 64 is raised to 64, so reads of small fields still go through the
// buffer.
BufferedSource::BufferedSource(std::unique_ptr<MediaSource> source, size_t buffer_len)
    : source_(std::move(source)), buffer_(std::max<size_t>(buffer_len, 64)) {}

std::unique_ptr<BufferedSource> BufferedSource::from_bytes(std::vector<uint8_t> bytes) {
    return std::make_unique<BufferedSource>(std::make_unique<MemorySource>(std::move(bytes)));
}

MediaResult<std::unique_ptr<BufferedSource>> BufferedSource::open_file(const std::string& path) {
    TRY(auto file, FileSource::open(path));
    return std::make_unique<BufferedSource>(std::move(file));
}

std::optional<uint64_t> BufferedSource::remaining() const {
    auto len = byte_len();
    if (!len) return std::nullopt;
    // A position past the known end gives 0 instead of a wrapped difference.
    return *len > position_ ? *len - position_ : 0;
}

MediaResult<void> BufferedSource::fill() {
    // The buffer always starts at the read position after a fill.
    if (source_position_ != position_) {
        // Seeks and skips leave the source where it was, so it catches up here. Several moves in a
        // row cost one source seek.
        TRY(uint64_t reached, source_->seek(position_));
        source_position_ = reached;
    }
    buffer_start_ = position_;
    // Emptied before the read, so that a failed read cannot leave old bytes labelled with the new
    // start.
    buffer_filled_ = 0;
    TRY(size_t n, source_->read(std::span<uint8_t>(buffer_.data(), buffer_.size())));
    buffer_filled_ = n;
    source_position_ += n;
    return {};
}

MediaResult<size_t> BufferedSource::read(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // The end is exclusive: with a start of 1000 and 500 bytes filled, position 1499 is served
        // from the buffer and 1500 causes a refill.
        bool in_buffer = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_filled_;
        if (!in_buffer) {
            size_t want = out.size() - done;
            // With a 65536-byte buffer, a request for 100000 unbuffered bytes reads directly. If
            // the source returns 65536 of them, the other 34464 are below the limit and come
            // through a refill.
            if (want >= buffer_.size()) {
                // Large reads go straight to the caller's memory.
                if (source_position_ != position_) {
                    TRY(uint64_t reached, source_->seek(position_));
                    source_position_ = reached;
                }
                TRY(size_t n, source_->read(out.subspan(done)));
                if (n == 0) break;
                source_position_ += n;
                position_ += n;
                done += n;
                continue;
            }
            TRY_VOID(fill());
            if (buffer_filled_ == 0) break;
        }
        size_t offset = static_cast<size_t>(position_ - buffer_start_);
        size_t n = std::min(out.size() - done, buffer_filled_ - offset);
        std::memcpy(out.data() + done, buffer_.data() + offset, n);
        done += n;
        position_ += n;
    }
    return done;
}

MediaResult<void> BufferedSource::read_exact(std::span<uint8_t> out) {
    TRY(size_t n, read(out));
    // The bytes before the end have been consumed by then, so the position is not restored on
    // failure.
    if (n != out.size()) return fail(MediaError::unexpected_eof());
    return {};
}

MediaResult<uint8_t> BufferedSource::read_u8() {
    uint8_t b[1];
    TRY_VOID(read_exact(b));
    return b[0];
}

MediaResult<uint16_t> BufferedSource::read_u16le() {
    uint8_t b[2];
    TRY_VOID(read_exact(b));
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

MediaResult<uint16_t> BufferedSource::read_u16be() {
    uint8_t b[2];
    TRY_VOID(read_exact(b));
    return static_cast<uint16_t>(b[1] | b[0] << 8);
}

MediaResult<uint32_t> BufferedSource::read_u24le() {
    uint8_t b[3];
    TRY_VOID(read_exact(b));
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16);
}

MediaResult<uint32_t> BufferedSource::read_u24be() {
    uint8_t b[3];
    TRY_VOID(read_exact(b));
    return static_cast<uint32_t>(b[2] | b[1] << 8 | b[0] << 16);
}

MediaResult<uint32_t> BufferedSource::read_u32le() {
    uint8_t b[4];
    TRY_VOID(read_exact(b));
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

MediaResult<uint32_t> BufferedSource::read_u32be() {
    uint8_t b[4];
    TRY_VOID(read_exact(b));
    return static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[0]) << 24;
}

MediaResult<uint64_t> BufferedSource::read_u64le() {
    // Separate statements fix the order of the two reads; the low half comes first in the stream.
    // Both are held in 64 bits so that the shift by 32 is valid.
    TRY(uint64_t lo, read_u32le());
    TRY(uint64_t hi, read_u32le());
    return lo | hi << 32;
}

MediaResult<uint64_t> BufferedSource::read_u64be() {
    TRY(uint64_t hi, read_u32be());
    TRY(uint64_t lo, read_u32be());
    return lo | hi << 32;
}

MediaResult<std::vector<uint8_t>> BufferedSource::read_boxed(uint64_t count) {
    if (auto left = remaining(); left && count > *left) return fail(MediaError::unexpected_eof());
    // When the length is unknown, this ceiling is the only check on the count before the
    // allocation.
    if (count > std::numeric_limits<size_t>::max() / 2)
        return fail(MediaError::limit("read larger than memory"));
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    TRY_VOID(read_exact(bytes));
    return bytes;
}

MediaResult<void> BufferedSource::ignore(uint64_t count) {
    if (count == 0) return {};
    if (is_seekable()) {
        if (auto left = remaining(); left && count > *left) {
            // Stops at the known end before failing, so the position never passes it here.
            position_ += *left;
            return fail(MediaError::unexpected_eof());
        }
        if (count > std::numeric_limits<uint64_t>::max() - position_)
            return fail(MediaError::unexpected_eof());
        position_ += count;
        return {};
    }
    // A source that cannot seek is skipped by reading and discarding: 10000 bytes go as 4096, 4096
    // and 1808.
    uint8_t scratch[4096];
    while (count > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof scratch));
        TRY(size_t n, read(std::span<uint8_t>(scratch, want)));
        if (n == 0) return fail(MediaError::unexpected_eof());
        count -= n;
    }
    return {};
}

MediaResult<uint64_t> BufferedSource::seek(SeekFrom from, int64_t offset) {
    int64_t base = 0;
    switch (from) {
        case SeekFrom::Start: base = 0; break;
        case SeekFrom::Current: base = static_cast<int64_t>(position_); break;
        case SeekFrom::End: {
            auto len = byte_len();
            if (!len) return fail(MediaError::seek(SeekErrorKind::Unseekable));
            base = static_cast<int64_t>(*len);
            break;
        }
    }
    int64_t target;
    // Catches both a sum that overflows 64 signed bits and one that lands before the start.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return fail(MediaError::io(IoErrorKind::InvalidInput, "seek position out of range"));
    uint64_t t = static_cast<uint64_t>(target);
    // A seek inside the buffered range costs nothing.
    if (t >= buffer_start_ && t <= buffer_start_ + buffer_filled_) {
        // The end of the buffered range counts as inside; the next read then refills from there.
        // This path also lets a source that cannot seek go back within its buffer.
        position_ = t;
        return t;
    }
    if (!is_seekable()) {
        if (t >= position_) {
            // Moving forward without seeking means consuming the bytes in between.
            TRY_VOID(ignore(t - position_));
            return position_;
        }
        return fail(MediaError::seek(SeekErrorKind::ForwardOnly));
    }
    // The target is not compared with the length. A position past the end shows up at the next
    // read.
    position_ = t;
    return t;
}

}  // namespace orrisong::audio_format
