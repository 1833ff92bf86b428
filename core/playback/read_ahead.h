// Read-ahead of a file on a network share: a background thread ("os-read-ahead") copies the whole
// file into memory in 512 KiB pieces, and ReadAheadSource serves reads from that copy, waits for
// the copy when a read is just ahead of it, and reads the file directly when a read is far ahead.
//
// Threads: the copying thread and the thread that owns the source (the open thread, then the
// decoder thread) meet in ReadAheadBuffer. The copying thread ends by itself at the end of the file,
// at a read error, or before its next read once the source is released. A release waits for the
// file read in progress for kCopyReleaseWait at most: a read on a stalled share may not return for
// minutes, and the decoder thread that releases the source must go on to the next track. A copy
// still reading then is joined by lingering_threads() once its read returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_format/buffered_source.h"
#include "common/thread_group.h"

namespace orrisong::playback {

inline constexpr size_t kReadAheadPieceBytes = 524288;
inline constexpr uint64_t kDirectReadDistance = 1048576;
inline constexpr uint64_t kMaxReadAheadBytes = 536870912;
// A release that comes between two reads joins the copy at once; one during a read waits this long
// for it, then leaves it to end by itself.
inline constexpr std::chrono::milliseconds kCopyReleaseWait{250};

struct ReadAheadFailure {
    audio_format::IoErrorKind kind;
    std::string text;
};

struct ReadAheadBuffer {
    std::mutex mutex;
    std::condition_variable data_ready;
    std::vector<uint8_t> data;               // guarded by mutex; only grows
    std::optional<ReadAheadFailure> failure; // guarded by mutex
    bool finished = false;                   // guarded by mutex
    size_t waiting_reads = 0;                // guarded by mutex; reads waiting for the copy now
    std::atomic<bool> stop_requested{false}; // set once by the source's release
};

// Opens a file for reading; tests inject slow or failing files through it.
using ReadAheadOpener =
    std::function<audio_format::MediaResult<std::unique_ptr<audio_format::MediaSource>>(const std::string& path)>;

class ReadAheadSource final : public audio_format::MediaSource {
public:
    // Opens the file and starts the copy; none when it declines (the caller then streams from disk).
    static std::unique_ptr<ReadAheadSource> start(const std::string& path);
    static std::unique_ptr<ReadAheadSource> start(const std::string& path, const ReadAheadOpener& opener);

    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    audio_format::MediaResult<size_t> read(std::span<uint8_t> out) override;
    audio_format::MediaResult<uint64_t> seek(uint64_t position) override;
    // A seek from the end or the current position; refuses a target below 0 or past 2^64 - 1 with
    // "seek before the start of the file".
    audio_format::MediaResult<uint64_t> seek_relative(audio_format::SeekFrom from, int64_t offset);
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return length_; }

    uint64_t position() const { return position_; }
    const std::shared_ptr<ReadAheadBuffer>& buffer() const { return buffer_; }

private:
    ReadAheadSource(std::shared_ptr<ReadAheadBuffer> buffer, std::unique_ptr<audio_format::MediaSource> direct,
                    uint64_t length)
        : buffer_(std::move(buffer)), direct_(std::move(direct)), length_(length) {}
    audio_format::MediaResult<size_t> direct_read(std::span<uint8_t> out);

    std::shared_ptr<ReadAheadBuffer> buffer_;
    std::unique_ptr<audio_format::MediaSource> direct_;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    orrisong::ThreadGroup copier_{kCopyReleaseWait};  // the copying thread; last, so dropped first
};

// The body of the copying thread.
void read_ahead_thread(std::shared_ptr<ReadAheadBuffer> buffer, std::unique_ptr<audio_format::MediaSource> file,
                       uint64_t size);

}  // namespace orrisong::playback
