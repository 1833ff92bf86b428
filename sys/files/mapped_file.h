// Reading files the player does not write: a whole small file into memory, or a large one mapped
// read-only. Both open without blocking (a FIFO or device by that name never stalls the caller) and
// refuse anything but a regular file, checked on the opened descriptor.
//
// Any thread may call them; a MappedFile may be read from any thread while it lives. Map only files
// that nobody truncates meanwhile (package-managed ones): reading past a new end faults.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace skiffdeck::sys {

using orrisong::Result;

// The whole file, when it is a regular file of at most `max_bytes` bytes. Errors name the cause
// ("No such file or directory", "not a regular file", "larger than 33554432 bytes").
Result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_bytes);

// A regular file mapped read-only and private; unmapped when the object goes. The bytes stay valid
// when the object is moved.
class MappedFile {
public:
    static Result<MappedFile> open(const std::string& path);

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

}  // namespace skiffdeck::sys
