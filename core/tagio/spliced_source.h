// SplicedSource: a seekable media source that presents a file rebuilt from three consecutive parts:
// head bytes, a byte range of an underlying source, tail bytes. The guarded AIFF reader uses it to
// hand the framework's AIFF reader a form that holds only the chunks it needs, without copying the
// sound data.
//
// Owned by one reader on one thread. Reads never cross a part boundary: each delivers at most up to
// the end of the part it starts in. Where the underlying source ends inside the range, reads there
// return 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio_format/buffered_source.h"

namespace orrisong::tagio {

class SplicedSource final : public audio_format::MediaSource {
public:
    SplicedSource(std::vector<uint8_t> head, audio_format::SourcePtr source, uint64_t range_start,
                  uint64_t range_length, std::vector<uint8_t> tail);

    audio_format::MediaResult<size_t> read(std::span<uint8_t> out) override;
    // Any position is accepted, also one beyond the end (reads there return 0).
    audio_format::MediaResult<uint64_t> seek(uint64_t position) override;
    bool is_seekable() const override { return true; }
    std::optional<uint64_t> byte_len() const override { return total_length(); }

    uint64_t total_length() const { return head_.size() + range_length_ + tail_.size(); }
    uint64_t position() const { return position_; }

private:
    std::vector<uint8_t> head_;
    std::vector<uint8_t> tail_;
    audio_format::SourcePtr source_;
    uint64_t range_start_;
    uint64_t range_length_;
    uint64_t position_ = 0;
    // Where `source_` stands after the last range read; a read that continues from there needs no seek.
    std::optional<uint64_t> inner_position_;
};

}  // namespace orrisong::tagio
