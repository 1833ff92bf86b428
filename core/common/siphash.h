// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds), fed in pieces:
// the same bytes give the same 64-bit value however they are split between calls. Keyed hashing
// for tables whose keys come from outside the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orrisong {

class SipHasher13 {
public:
    explicit SipHasher13(uint64_t key0 = 0, uint64_t key1 = 0);

    void write(std::string_view bytes);
    void write_u64_le(uint64_t value);
    uint64_t finish() const;

private:
    void compress(uint64_t block);

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;     // bytes not yet forming a whole block, little-endian
    size_t tail_bytes_ = 0;
    uint64_t total_bytes_ = 0;
};

}  // namespace orrisong
