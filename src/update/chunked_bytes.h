// A byte sequence held as a list of 1 MiB blocks. Growing it never moves what it holds, so a
// 256 MiB update package costs 256 MiB while it is read, hashed and written (a contiguous buffer that
// doubles as it grows would briefly need twice that when the size is not known in advance).
//
// Owned by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace skiffdeck::update {

class ChunkedBytes {
public:
    static constexpr size_t kBlockSize = size_t{1} << 20;

    ChunkedBytes() = default;
    explicit ChunkedBytes(std::span<const uint8_t> bytes) { append(bytes); }
    explicit ChunkedBytes(std::string_view text)
        : ChunkedBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {}

    void append(std::span<const uint8_t> bytes);
    // Room for the next bytes, straight in the last block (a new block when it is full), for readers
    // that fill it in place; commit(n) then adds the first n bytes of it.
    std::span<uint8_t> tail();
    void commit(size_t n);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The filled part of every block, in order.
    std::vector<std::span<const uint8_t>> blocks() const;
    // A contiguous copy (small bodies such as manifests).
    std::string to_string() const;

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace skiffdeck::update
