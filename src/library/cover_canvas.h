// Where a cover decoder puts its pixels: the canvas takes the image's declared size first, refuses
// sizes that could make a small file ask for gigabytes, and then takes the rows top to bottom as
// 8-bit RGBA. Rows of a picture larger than kMaxCoverSide on either side are reduced on the fly by
// area averaging (each output pixel is the mean of the source area it covers, partly covered source
// pixels counted by the part they cover), so a decoder that yields rows one at a time never holds
// the full-size picture.
//
// One canvas per decode, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "library/library_event.h"

namespace skiffdeck::library {

// Covers reach the App at most this many pixels on a side.
inline constexpr uint32_t kMaxCoverSide = 1024;
// Declared sizes refused before anything is decoded: more than this on a side, or more RGBA bytes
// than kMaxDecodedBytes.
inline constexpr uint32_t kMaxDecodeSide = 16384;
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(256) << 20;

// The size a width x height picture is delivered at: unchanged when both sides are at most
// kMaxCoverSide, else scaled by r = min(1024 / width, 1024 / height), each side rounded and at
// least 1. Both sides must be at least 1.
std::pair<uint32_t, uint32_t> cover_size(uint32_t width, uint32_t height);

// Whether a picture of this declared size may be decoded; the error says why not.
orrisong::Status check_decode_size(uint64_t width, uint64_t height);

class CoverCanvas {
public:
    // Takes the declared size; fails (and takes no rows) when check_decode_size refuses it.
    orrisong::Status begin(uint32_t width, uint32_t height);
    // One source row of width x 4 bytes, RGBA. Rows past the declared height are ignored.
    void put_row(const uint8_t* rgba);
    // Whether every declared row arrived.
    bool complete() const { return height_ != 0 && rows_in_ == height_; }
    // The finished image; call once, after the last row.
    RgbaImage take();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    void add_row(const uint8_t* rgba);
    void emit_row();

    uint32_t width_ = 0, height_ = 0;      // declared source size
    uint32_t rows_in_ = 0;                 // source rows taken so far
    RgbaImage out_;                        // at cover_size; filled row by row
    bool reduce_ = false;

    // Area averaging, in exact integer units: a source column spans out_.width units and an output
    // column width_ units of the same axis (likewise for rows), so every boundary is an integer.
    struct Tap {
        uint32_t source;  // source column
        float weight;     // its share of the output column
    };
    std::vector<uint32_t> tap_start_;      // per output column, index into taps_ (plus one end entry)
    std::vector<Tap> taps_;
    std::vector<float> row_sum_;           // the horizontally reduced source row
    std::vector<float> accumulator_;       // the output row being built
    uint32_t out_row_ = 0;                 // output row being built
};

}  // namespace skiffdeck::library
