// HeadTailFile: a regular file opened once for a quick look at it (its tags and stream facts), read
// in as few system calls as the readers allow. The first read brings in the file's head (the whole
// file when it is small), the first look near its end the tail; readers that look there again, and
// the several readers that go over one file in turn (the chapter guard, the tag passes, the DSD
// header), are served from memory. Reads elsewhere go to the file through one reused window.
//
// A file that is not a regular file (a FIFO, a device, a folder) is refused on the opened
// descriptor, as FileSource refuses it; the open does not block.
//
// One thread at a time: the sources made by source() share the windows and the descriptor, which is
// closed when the file object and every source are gone. Other programs may rewrite, rename or
// delete the file meanwhile: the windows keep what was read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_format/buffered_source.h"

namespace orrisong::audio_format {

class HeadTailFile final : public std::enable_shared_from_this<HeadTailFile> {
public:
    // What the first read brings in: most files keep their tags and stream headers within it, and
    // the chapter guard's 64 KiB windows from the first few KiB on fit in it.
    static constexpr size_t kHeadLen = 80 * 1024;
    // What a first look near the end brings in (ID3v1, APE tag footers, a last Ogg page, a trailing
    // chunk or atom header).
    static constexpr size_t kTailLen = 16 * 1024;
    // A file up to this size is read whole by the first read.
    static constexpr size_t kWholeLen = kHeadLen + kTailLen;
    // Reads elsewhere fill a window of this size; larger ones go straight to the caller's memory.
    static constexpr size_t kMiddleLen = 64 * 1024;

    // Opens the file and checks that it is a regular one; nothing is read yet. The errors are
    // FileSource's: the system's reason, or InvalidInput "not a regular file".
    static MediaResult<std::shared_ptr<HeadTailFile>> open(const std::string& path);
    ~HeadTailFile();
    HeadTailFile(const HeadTailFile&) = delete;
    HeadTailFile& operator=(const HeadTailFile&) = delete;

    uint64_t length() const { return length_; }
    // Up to out.size() bytes from `offset` (fewer only at the end of the file).
    MediaResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out);
    // A new reader over the whole file, standing at its start, with a position of its own.
    std::unique_ptr<BufferedSource> source();

    // System reads made so far (for tests and benchmarks).
    uint64_t reads() const { return reads_; }

private:
    HeadTailFile(int fd, uint64_t length) : fd_(fd), length_(length) {}

    // Bytes of the file read in once, from `start` on.
    struct Window {
        uint64_t start = 0;
        std::vector<uint8_t> bytes;
        bool loaded = false;
        bool covers(uint64_t offset) const { return loaded && offset >= start && offset - start < bytes.size(); }
    };
    MediaResult<void> load(Window& window, uint64_t start, size_t length);
    MediaResult<size_t> pread_some(uint64_t offset, std::span<uint8_t> out);

    int fd_;
    uint64_t length_;
    Window head_;
    Window tail_;
    Window middle_;
    uint64_t reads_ = 0;
};

}  // namespace orrisong::audio_format
