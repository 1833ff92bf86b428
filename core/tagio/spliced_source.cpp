/*
 * Serves a head buffer, a range of another source and a tail buffer as one continuous run of
 * bytes. Seeking only records a position; the next read picks the part it falls in and moves the
 * inner source if needed. One read draws on a single part, so it can return fewer bytes than asked
 * at a boundary.
 */
#include "tagio/spliced_source.h"

#include <algorithm>
#include <cstring>

namespace orrisong::tagio {

using audio_format::MediaResult;

SplicedSource::SplicedSource(std::vector<uint8_t> head, audio_format::SourcePtr source, uint64_t range_start,
                             uint64_t range_length, std::vector<uint8_t> tail)
    : head_(std::move(head)),
      tail_(std::move(tail)),
      source_(std::move(source)),
      range_start_(range_start),
      range_length_(range_length) {}

MediaResult<uint64_t> SplicedSource::seek(uint64_t position) {
    position_ = position;
    return position;
}

MediaResult<size_t> SplicedSource::read(std::span<uint8_t> out) {
    const uint64_t p = position_;
    const uint64_t head_len = head_.size();
    const uint64_t range_end = head_len + range_length_;
    size_t n = 0;
    if (p < head_len) {
        n = static_cast<size_t>(std::min<uint64_t>(out.size(), head_len - p));
        std::memcpy(out.data(), head_.data() + p, n);
    } else if (p < range_end) {
        // With a 10-byte head and a range starting at 100, position 12 maps to inner offset 102.
        const uint64_t wanted = range_start_ + (p - head_len);
        if (inner_position_ != wanted) {
            TRY_VOID(source_->seek_to(wanted));
            inner_position_.reset();
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), range_end - p));
        TRY(n, source_->read(out.first(want)));
        inner_position_ = wanted + n;
    } else {
        const uint64_t t = p - range_end;
        // Positions at or past the end are accepted by seek and read as zero bytes here.
        if (t >= tail_.size()) return size_t{0};
        n = static_cast<size_t>(std::min<uint64_t>(out.size(), tail_.size() - t));
        std::memcpy(out.data(), tail_.data() + t, n);
    }
    position_ += n;
    return n;
}

}  // namespace orrisong::tagio
