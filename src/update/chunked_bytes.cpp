/*
 * Stores bytes in fixed-size blocks: tail() finds or allocates room, the caller fills it, and
 * commit() makes those bytes count.
 */
#include "update/chunked_bytes.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace skiffdeck::update {

std::span<uint8_t> ChunkedBytes::tail() {
    size_t used = size_ % kBlockSize;
    // A size on a block boundary means the last block is full or a fresh one is still unfilled.
    // With 1 MiB held in one block, 1 == 1 adds a second; another call before commit() finds 1 !=
    // 2 and reuses it.
    if (used == 0 && size_ / kBlockSize == blocks_.size()) {
        // Uninitialised on purpose: only committed bytes are ever read.
        blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kBlockSize]));
    }
    return {blocks_[size_ / kBlockSize].get() + used, kBlockSize - used};
}

void ChunkedBytes::commit(size_t n) {
    assert(size_ + n <= blocks_.size() * kBlockSize);
    size_ += n;
}

void ChunkedBytes::append(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        std::span<uint8_t> room = tail();
        size_t n = std::min(bytes.size(), room.size());
        std::memcpy(room.data(), bytes.data(), n);
        commit(n);
        bytes = bytes.subspan(n);
    }
}

std::vector<std::span<const uint8_t>> ChunkedBytes::blocks() const {
    std::vector<std::span<const uint8_t>> out;
    out.reserve(blocks_.size());
    // With 1.5 MiB held, the spans are 1 MiB and 0.5 MiB. They point into the blocks, so this
    // object must outlive them.
    size_t left = size_;
    for (const auto& block : blocks_) {
        size_t n = std::min(left, kBlockSize);
        if (n == 0) break;  // a block taken by tail() and never filled
        out.emplace_back(block.get(), n);
        left -= n;
    }
    return out;
}

std::string ChunkedBytes::to_string() const {
    std::string text;
    text.reserve(size_);
    for (auto block : blocks()) text.append(reinterpret_cast<const char*>(block.data()), block.size());
    return text;
}

}  // namespace skiffdeck::update
