// BufferedSource: the buffered, seekable byte stream every reader reads from. It wraps a
// MediaSource (a file, a memory block, a read-ahead copy, a spliced stream) and keeps a read buffer
// so that small reads and short seeks inside the buffered range never reach the source.
//
// One owner at a time: a reader factory takes the source, into_source hands it back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_format/media_error.h"

namespace orrisong::audio_format {

// The raw byte source under a BufferedSource.
class MediaSource {
public:
    virtual ~MediaSource() = default;
    // Reads up to out.size() bytes at the current position; 0 means the end.
    virtual MediaResult<size_t> read(std::span<uint8_t> out) = 0;
    // Moves to an absolute position; returns it.
    virtual MediaResult<uint64_t> seek(uint64_t position) = 0;
    virtual bool is_seekable() const = 0;
    virtual std::optional<uint64_t> byte_len() const = 0;
};

// A read-only file opened by name. Refuses anything but a regular file (a FIFO or device would
// block or never end), checked on the opened descriptor. Other programs may rewrite, rename or
// delete the file while it is read.
class FileSource final : public MediaSource {
public:
    static MediaResult<std::unique_ptr<FileSource>> open(const std::string& path);
    ~FileSource() override;

    MediaResult<size_t> read(std::span<uint8_t> out) override;
    MediaResult<uint64_t> seek(uint64_t position) override;
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return length_; }

private:
    FileSource(int fd, uint64_t length) : fd_(fd), length_(length) {}
    int fd_;
    uint64_t length_;
};

// Bytes held in memory (shared, so several sources can read one copy).
class MemorySource final : public MediaSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes);
    explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes);

    MediaResult<size_t> read(std::span<uint8_t> out) override;
    MediaResult<uint64_t> seek(uint64_t position) override;
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return bytes_->size(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    uint64_t position_ = 0;
};

enum class SeekFrom { Start, Current, End };

class BufferedSource {
public:
    static constexpr size_t kDefaultBufferLen = 64 * 1024;

    explicit BufferedSource(std::unique_ptr<MediaSource> source, size_t buffer_len = kDefaultBufferLen);
    BufferedSource(const BufferedSource&) = delete;
    BufferedSource& operator=(const BufferedSource&) = delete;

    static std::unique_ptr<BufferedSource> from_bytes(std::vector<uint8_t> bytes);
    static MediaResult<std::unique_ptr<BufferedSource>> open_file(const std::string& path);

    // Reads up to out.size() bytes; fewer only at the end of the stream (0 there).
    MediaResult<size_t> read(std::span<uint8_t> out);
    // Reads exactly out.size() bytes, or fails with an unexpected-end-of-data I/O error.
    MediaResult<void> read_exact(std::span<uint8_t> out);
    MediaResult<uint8_t> read_u8();
    MediaResult<uint16_t> read_u16le();
    MediaResult<uint16_t> read_u16be();
    MediaResult<uint32_t> read_u24le();
    MediaResult<uint32_t> read_u24be();
    MediaResult<uint32_t> read_u32le();
    MediaResult<uint32_t> read_u32be();
    MediaResult<uint64_t> read_u64le();
    MediaResult<uint64_t> read_u64be();
    // Reads `count` bytes into a new vector. Refuses, before allocating, a count that runs past the
    // known end of the stream.
    MediaResult<std::vector<uint8_t>> read_boxed(uint64_t count);
    // Skips `count` bytes forward (seeking when it can).
    MediaResult<void> ignore(uint64_t count);

    MediaResult<uint64_t> seek(SeekFrom from, int64_t offset);
    MediaResult<uint64_t> seek_to(uint64_t position) { return seek(SeekFrom::Start, static_cast<int64_t>(position)); }

    uint64_t pos() const { return position_; }
    bool is_seekable() const { return source_->is_seekable(); }
    std::optional<uint64_t> byte_len() const { return source_->byte_len(); }
    // Bytes left before the known end (none when the length is unknown).
    std::optional<uint64_t> remaining() const;

    MediaSource& inner() { return *source_; }

private:
    MediaResult<void> fill();

    std::unique_ptr<MediaSource> source_;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_start_ = 0;  // source position of buffer_[0]
    size_t buffer_filled_ = 0;
    uint64_t position_ = 0;      // position of the next byte handed out
    uint64_t source_position_ = 0;
};

using SourcePtr = std::unique_ptr<BufferedSource>;

}  // namespace orrisong::audio_format
