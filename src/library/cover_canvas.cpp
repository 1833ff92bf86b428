/*
 * Turns rows of RGBA pixels into a cover of bounded size without holding the full picture. A
 * decoder calls begin, then put_row from top to bottom, then take. Small pictures are copied
 * straight into the output; for larger ones begin prepares horizontal weights, add_row shrinks
 * each row and spreads it over the output rows it touches, and emit_row stores a row once its span
 * is full.
 */
#include "library/cover_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace skiffdeck::library {

std::pair<uint32_t, uint32_t> cover_size(uint32_t width, uint32_t height) {
    if (width <= kMaxCoverSide && height <= kMaxCoverSide) return {width, height};
    // For 3000 x 2000 the width decides: r = 0.3413, giving 1024 x 683.
    const double r = std::min(double(kMaxCoverSide) / width, double(kMaxCoverSide) / height);
    // The product is at most 1024 (plus rounding noise): the conversions cannot overflow.
    const auto side = [r](uint32_t length) {
        const double scaled = std::round(double(length) * r);
        // A 16384 x 4 picture has r = 0.0625, so its height rounds to 0 and is raised to 1.
        return std::clamp<uint32_t>(uint32_t(scaled), 1, kMaxCoverSide);
    };
    return {side(width), side(height)};
}

orrisong::Status check_decode_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return orrisong::fail("image has no pixels");
    // The side limits are tested first, which keeps the product within 64 bits. 8192 x 8192 is
    // exactly 256 MiB and passes.
    if (width > kMaxDecodeSide || height > kMaxDecodeSide || width * height * 4 > kMaxDecodedBytes)
        return orrisong::fail("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels");
    return {};
}

orrisong::Status CoverCanvas::begin(uint32_t width, uint32_t height) {
    // Comes before any assignment, so a refused size leaves the canvas unchanged and allocates
    // nothing.
    TRY_VOID(check_decode_size(width, height));
    width_ = width;
    height_ = height;
    rows_in_ = 0;
    const auto [out_width, out_height] = cover_size(width, height);
    out_ = RgbaImage{out_width, out_height, std::vector<uint8_t>(size_t(out_width) * out_height * 4)};
    reduce_ = out_width != width || out_height != height;
    if (!reduce_) return {};

    // Output column j covers source units [j * width, (j + 1) * width); source column i covers
    // [i * out_width, (i + 1) * out_width). Each tap weighs its overlap over the output column's span.
    tap_start_.assign(out_width + 1, 0);
    taps_.clear();
    taps_.reserve(size_t(width) + out_width);
    for (uint32_t j = 0; j < out_width; ++j) {
        tap_start_[j] = uint32_t(taps_.size());
        const uint64_t lo = uint64_t(j) * width, hi = uint64_t(j + 1) * width;
        // In small numbers, 3 columns into 2: output 0 spans [0, 3) and takes 2 units of source 0
        // and 1 of source 1, weights 2/3 and 1/3. Each output column's weights add up to 1.
        for (uint64_t i = lo / out_width; i * out_width < hi; ++i) {
            const uint64_t overlap = std::min(hi, (i + 1) * out_width) - std::max(lo, i * out_width);
            taps_.push_back(Tap{uint32_t(i), float(double(overlap) / double(width))});
        }
    }
    // The end entry lets add_row read tap_start_[j + 1] for the last column too.
    tap_start_[out_width] = uint32_t(taps_.size());
    row_sum_.assign(size_t(out_width) * 4, 0.0f);
    accumulator_.assign(size_t(out_width) * 4, 0.0f);
    out_row_ = 0;
    return {};
}

void CoverCanvas::put_row(const uint8_t* rgba) {
    if (rows_in_ >= height_) return;
    if (reduce_) {
        add_row(rgba);
    } else {
        std::memcpy(out_.pixels.data() + size_t(rows_in_) * width_ * 4, rgba, size_t(width_) * 4);
    }
    // Counted after the row is used, because add_row takes rows_in_ as the index of the current
    // row.
    ++rows_in_;
}

void CoverCanvas::add_row(const uint8_t* rgba) {
    const uint32_t out_width = out_.width;
    for (uint32_t j = 0; j < out_width; ++j) {
        float sum[4] = {0, 0, 0, 0};
        for (uint32_t t = tap_start_[j]; t < tap_start_[j + 1]; ++t) {
            const uint8_t* pixel = rgba + size_t(taps_[t].source) * 4;
            const float w = taps_[t].weight;
            for (int c = 0; c < 4; ++c) sum[c] += w * float(pixel[c]);
        }
        std::copy(sum, sum + 4, row_sum_.begin() + ptrdiff_t(j) * 4);
    }
    // Source row r covers units [r * out_height, (r + 1) * out_height) of the vertical axis; output
    // row k covers [k * height_, (k + 1) * height_). A source row may close one output row and start
    // the next.
    uint64_t lo = uint64_t(rows_in_) * out_.height;
    const uint64_t hi = lo + out_.height;
    while (lo < hi && out_row_ < out_.height) {
        const uint64_t row_end = uint64_t(out_row_ + 1) * height_;
        const uint64_t part = std::min(hi, row_end) - lo;
        const float w = float(double(part) / double(height_));
        for (size_t i = 0; i < accumulator_.size(); ++i) accumulator_[i] += w * row_sum_[i];
        lo += part;
        // Exact because the bounds are integers. The last source row ends where the last output
        // row does, so no final flush is needed.
        if (lo == row_end) emit_row();
    }
}

void CoverCanvas::emit_row() {
    uint8_t* out = out_.pixels.data() + size_t(out_row_) * out_.width * 4;
    for (size_t i = 0; i < accumulator_.size(); ++i) {
        // Adding 0.5 before the cut to an integer rounds to nearest; the clamp keeps 255.5 at 255.
        out[i] = uint8_t(std::clamp(accumulator_[i] + 0.5f, 0.0f, 255.0f));
        // Cleared for the next output row, which may begin within the same source row.
        accumulator_[i] = 0.0f;
    }
    ++out_row_;
}

// Moves the pixels out, so begin must run again before further rows are put.
RgbaImage CoverCanvas::take() { return std::move(out_); }

}  // namespace skiffdeck::library
