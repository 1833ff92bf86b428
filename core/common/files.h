// Files read and written whole by name (settings, playlists, lyrics, restart states, manifests), and
// large read-only files mapped into memory (font collections).
//
// Reading opens without blocking and refuses anything but a regular file (links are followed), so
// that a FIFO or a device in place of the file never hangs the caller, and it stops at a cap, so that
// a huge file never takes unbounded memory. Replacing writes a temporary file, flushes it to the disk
// and renames it over the target: after a crash or a power loss the target holds either the old text
// or the new one, never a part of it.
//
// Plain functions without shared state; any thread may call them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orrisong {

struct FileError {
    int code = 0;         // the errno value; EFBIG past the cap; 0 for anything but a regular file
    std::string message;  // display text ("No such file or directory", "file is larger than 1048576 bytes")

    bool is_not_found() const { return code == ENOENT; }
    bool is_too_large() const { return code == EFBIG; }
    friend bool operator==(const FileError&, const FileError&) = default;
};

// The display text of an errno value.
std::string errno_text(int code);
// The display text with the number, as errors of system calls are shown to the user and in logs:
// "Permission denied (os error 13)".
std::string os_error_text(int code);

// The whole content of the regular file at `path`, at most `max_bytes` bytes. Errors: the system's
// (ENOENT for a missing file; EISDIR for a folder), "not a regular file" for FIFOs, devices and
// sockets, "file is larger than N bytes" past the cap (also for a file that grows while read).
Result<std::string, FileError> read_regular_file(const std::filesystem::path& path, size_t max_bytes);

// The same for a file the caller opened and checked itself (without following a link, its owner):
// reads the regular file behind `fd` from its current offset to its end, at most `max_bytes`
// bytes. The descriptor stays open.
Result<std::string, FileError> read_descriptor(int fd, size_t max_bytes);

// A regular file mapped read-only and private, for large files read in parts (a font collection):
// opened like read_regular_file, unmapped when the object goes; the bytes stay valid when the object
// is moved. Map only files that nobody truncates meanwhile (package-managed ones): reading past a
// new end faults. The bytes may be read from any thread while the object lives.
class MappedFile {
public:
    static Result<MappedFile, FileError> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The rename step of replace_file; tests give one that fails to see what a crash before it leaves.
using RenameFunction = int (*)(const char* from, const char* to);

// Writes `bytes` to `temp_path` (created or truncated), flushes it to the disk, then renames it over
// `path`. Writers of the same `temp_path` in other threads or programs take turns (a lock on the
// temporary file), so that `path` always holds one writer's bytes whole. A new file gets `permissions` less the process's umask (0777 makes it executable). On
// failure the error names the step ("write <temp>: <reason>", "rename: <reason>"), the temporary
// file is removed and `path` is left as it was.
Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                    std::string_view bytes, RenameFunction rename_function = nullptr,
                    unsigned permissions = 0666);
// The same for bytes held in pieces (large downloads), written in order.
Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp_path,
                    std::span<const std::span<const uint8_t>> pieces, RenameFunction rename_function = nullptr,
                    unsigned permissions = 0666);

}  // namespace orrisong
