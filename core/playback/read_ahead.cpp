/*
 * Copies a file into memory on a background thread while the reader is already consuming it. The
 * opener is run twice: the copying thread owns the first handle, and the reader keeps the second
 * for reads the copy cannot serve. The reader's position belongs to its own thread; bytes and the
 * end state cross threads under the buffer's mutex, and each change is followed by a notify. A
 * read takes what is in memory, waits, or goes to the second handle, depending on how far the copy
 * has come.
 */
#include "playback/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/log.h"

namespace orrisong::playback {
namespace {

using audio_format::IoErrorKind;
using audio_format::MediaError;
using audio_format::MediaResult;
using audio_format::MediaSource;

constexpr std::string_view kTarget = "orrisong_core::playback::stream";

MediaResult<std::unique_ptr<MediaSource>> open_file(const std::string& path) {
    TRY(auto file, audio_format::FileSource::open(path));
    return std::unique_ptr<MediaSource>(std::move(file));
}

}  // namespace

std::unique_ptr<ReadAheadSource> ReadAheadSource::start(const std::string& path) { return start(path, open_file); }

std::unique_ptr<ReadAheadSource> ReadAheadSource::start(const std::string& path, const ReadAheadOpener& opener) {
    auto first = opener(path);
    if (!first) {
        log::warn(kTarget, "network pre-load open failed", {{"path", path}, {"error", first.error().text()}});
        return nullptr;
    }
    // The copy needs a known length, both for the reservation and as the count the copying thread
    // works down from.
    std::optional<uint64_t> size = (*first)->byte_len();
    if (!size) return nullptr;
    if (*size > kMaxReadAheadBytes) {
        log::debug(kTarget, "network file exceeds pre-load cap — streaming instead", {{"path", path}});
        return nullptr;
    }
    // A failed second open is tolerated: direct_ stays null, and reads beyond the copy can then
    // only wait for it.
    std::unique_ptr<MediaSource> direct;
    if (auto second = opener(path)) direct = std::move(*second);

    auto buffer = std::make_shared<ReadAheadBuffer>();
    try {
        // Reserving the full size here brings an allocation failure out while the caller can still
        // fall back, not later on the copying thread.
        buffer->data.reserve(static_cast<size_t>(*size));
    } catch (const std::bad_alloc&) {
        // Not enough memory for the copy: streaming from disk still plays the track.
        log::warn(kTarget, "network pre-load buffer failed", {{"path", path}, {"bytes", *size}});
        return nullptr;
    }

    std::unique_ptr<ReadAheadSource> source(new ReadAheadSource(buffer, std::move(direct), *size));
    // The thread shares ownership of the buffer, so a copy still stuck in a read after the source
    // is gone has valid memory to write to.
    auto started = source->copier_.spawn("os-read-ahead", [buffer, file = std::move(*first), total = *size]() mutable {
        read_ahead_thread(std::move(buffer), std::move(file), total);
    });
    if (!started) {
        log::warn(kTarget, "network pre-load thread failed", {{"path", path}, {"error", started.error().message()}});
        return nullptr;
    }
    log::debug(kTarget, "network path — reading ahead into RAM", {{"path", path}});
    return source;
}

void read_ahead_thread(std::shared_ptr<ReadAheadBuffer> buffer, std::unique_ptr<MediaSource> file, uint64_t size) {
    std::vector<uint8_t> piece(kReadAheadPieceBytes, 0);
    uint64_t remaining = size;
    std::optional<ReadAheadFailure> failure;
    // Relaxed order is enough because the flag publishes no other data; the bytes are handed over
    // under the mutex.
    while (!buffer->stop_requested.load(std::memory_order_relaxed) && remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kReadAheadPieceBytes));
        auto n = file->read(std::span<uint8_t>(piece.data(), want));
        size_t got = 0;
        if (!n) {
            const MediaError& e = n.error();
            // Nothing was counted, so the same piece is asked for again, after another look at the
            // stop flag.
            if (e.io_kind() == IoErrorKind::Interrupted) continue;
            if (e.io_kind() != IoErrorKind::BrokenPipe) {
                failure = ReadAheadFailure{e.io_kind(), e.text()};
                break;
            }
        } else {
            got = *n;
        }
        // Reached at an early end of file and after a broken pipe; both finish without a failure,
        // leaving data shorter than the expected size.
        if (got == 0) break;
        remaining -= std::min<uint64_t>(got, remaining);
        {
            // The lock covers only the append, so a slow file read never blocks a reader whose
            // bytes are already in memory.
            std::lock_guard lock(buffer->mutex);
            buffer->data.insert(buffer->data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        }
        buffer->data_ready.notify_all();
    }
    {
        // Both fields change under one lock, so a reader that sees finished also sees the failure.
        // Without the notify that follows, a waiting read would sleep on.
        std::lock_guard lock(buffer->mutex);
        buffer->finished = true;
        buffer->failure = std::move(failure);
    }
    buffer->data_ready.notify_all();
}

ReadAheadSource::~ReadAheadSource() {
    // The copying thread notices before its next read; copier_, dropped next, waits for the read in
    // progress for kCopyReleaseWait at most.
    buffer_->stop_requested.store(true, std::memory_order_relaxed);
}

// Needs a non-null direct_ and is called with the mutex released. It seeks each time because reads
// served from memory move position_ but not the handle; a failed read leaves position_ unchanged.
MediaResult<size_t> ReadAheadSource::direct_read(std::span<uint8_t> out) {
    TRY_VOID(direct_->seek(position_));
    TRY(size_t n, direct_->read(out));
    position_ += n;
    return n;
}

MediaResult<size_t> ReadAheadSource::read(std::span<uint8_t> out) {
    if (out.empty()) return size_t{0};
    std::unique_lock lock(buffer_->mutex);
    while (true) {
        // Taken anew on each pass, since the copy grows while the wait has the mutex released.
        uint64_t filled = buffer_->data.size();
        if (position_ < filled) {
            // May return fewer bytes than asked: with 524288 filled and position 524000, a
            // 4096-byte request gets 288.
            size_t n = static_cast<size_t>(std::min<uint64_t>(filled - position_, out.size()));
            std::memcpy(out.data(), buffer_->data.data() + position_, n);
            position_ += n;
            return n;
        }
        if (buffer_->finished) {
            if (buffer_->failure) {
                ReadAheadFailure failure = *buffer_->failure;
                lock.unlock();
                if (direct_) return direct_read(out);
                return fail(MediaError::io(failure.kind, failure.text));
            }
            lock.unlock();
            // A copy cut short without an error (a broken pipe) must not end the track early.
            if (filled < length_ && position_ < length_ && direct_) return direct_read(out);
            return size_t{0};
        }
        // With 524288 bytes filled, a read at 1572864 goes direct, while one at 1572863 waits for
        // the copy.
        if (position_ >= filled + kDirectReadDistance && direct_) {
            lock.unlock();
            return direct_read(out);
        }
        ++buffer_->waiting_reads;
        buffer_->data_ready.wait(lock);
        --buffer_->waiting_reads;
    }
}

// Touches no file and checks no bound; the next read decides where the bytes come from.
MediaResult<uint64_t> ReadAheadSource::seek(uint64_t position) {
    position_ = position;
    return position;
}

MediaResult<uint64_t> ReadAheadSource::seek_relative(audio_format::SeekFrom from, int64_t offset) {
    if (from == audio_format::SeekFrom::Start) {
        if (offset < 0) return fail(MediaError::io(IoErrorKind::InvalidInput, "seek before the start of the file"));
        return seek(static_cast<uint64_t>(offset));
    }
    uint64_t base = from == audio_format::SeekFrom::End ? length_ : position_;
    uint64_t target;
    // Adding 1 before negating keeps the most negative offset from overflowing. For base 10 and
    // offset -3 the distance is 2 + 1 = 3, giving target 7; offset -11 is refused because 10 < 11.
    bool bad = offset < 0 ? base < static_cast<uint64_t>(-(offset + 1)) + 1
                          : base > std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(offset);
    if (bad) return fail(MediaError::io(IoErrorKind::InvalidInput, "seek before the start of the file"));
    target = offset < 0 ? base - (static_cast<uint64_t>(-(offset + 1)) + 1) : base + static_cast<uint64_t>(offset);
    position_ = target;
    return target;
}

}  // namespace orrisong::playback
