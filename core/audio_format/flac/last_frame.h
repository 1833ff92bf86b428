#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orrisong::audio_format {

// What a FLAC stream's STREAMINFO says of its frames; a field left at 0 is not checked.
struct FlacStreamShape {
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
};

// A FLAC stream written where its encoder could not go back (to a pipe) leaves the sample count in
// STREAMINFO at 0. The count is then the first sample of the stream's last frame plus that frame's
// block size, read from the frame headers at the end of the file: `tail` holds the file's last
// bytes. Two frames in a row must be found there, the earlier one whole (its CRC-16 checked up to
// the later header), so that a tag or stray bytes after the audio are never taken for a frame. None
// when the tail holds no such pair (one frame alone, or frames larger than the tail).
std::optional<uint64_t> flac_sample_count_from_tail(std::span<const uint8_t> tail, const FlacStreamShape& shape);

// How many of a file's last bytes to try, in turn, until a pair of frames is found: typical frames
// are a few KiB; the largest a FLAC encoder makes (65535 samples of 8 channels at 32 bits) is 2 MiB.
inline constexpr uint64_t kFlacTailWindows[] = {64 * 1024, 1024 * 1024, 5 * 1024 * 1024};

// The same from a file of `length` bytes, trying each window in turn: `read_at(offset, out)` reads
// up to out.size() bytes at `offset` and says how many came, or none when the read failed.
template <class ReadAt>
std::optional<uint64_t> flac_sample_count_from_file_end(uint64_t length, const FlacStreamShape& shape, ReadAt&& read_at) {
    std::vector<uint8_t> tail;
    for (uint64_t window : kFlacTailWindows) {
        const uint64_t start = length > window ? length - window : 0;
        tail.resize(static_cast<size_t>(length - start));
        const std::optional<size_t> got = read_at(start, std::span<uint8_t>(tail));
        if (!got) return std::nullopt;
        tail.resize(*got);
        if (auto count = flac_sample_count_from_tail(tail, shape)) return count;
        if (start == 0) break;
    }
    return std::nullopt;
}

}  // namespace orrisong::audio_format
