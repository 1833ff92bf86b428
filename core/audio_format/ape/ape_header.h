// The Monkey's Audio file header: our own parser of the published layout (a leading ID3v2 tag, the
// "MAC " or "MACF" descriptor with its header for format 3980 and later, or the old 32-byte header
// before that, the stored WAV header and the seek table), the support check that decides whether the
// engine plays a stream, and the frame arithmetic the reader and its decode worker share.
//
// Everything here is a pure function of the file's bytes and length; nothing allocates more than
// the seek table, which the parser bounds by the file's own size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_format/buffered_source.h"
#include "audio_format/media_error.h"

namespace orrisong::audio_format {

inline constexpr std::string_view kApeLogTarget = "orrisong_core::audio_format::ape";

namespace ape {
// Format flags of the header.
inline constexpr uint16_t kFlag8Bit = 0x1;
inline constexpr uint16_t kFlagPeakLevel = 0x4;
inline constexpr uint16_t kFlag24Bit = 0x8;
inline constexpr uint16_t kFlagSeekElements = 0x10;
inline constexpr uint16_t kFlagNoWavHeader = 0x20;
inline constexpr uint16_t kFlagFloat = 0x1000;

// The first version that writes the descriptor ahead of the header.
inline constexpr uint16_t kDescriptorVersion = 3980;
inline constexpr uint16_t kMinSupportedVersion = 3950;
// The format's own channel limit; it also keeps channels x bytes per sample far from wrapping.
inline constexpr uint16_t kMaxChannels = 32;
// A frame may not decode to more than 64 MiB.
inline constexpr uint64_t kMaxFrameBytes = 0x4000000;

inline constexpr uint32_t kSeekTableLimitBytes = 4000004;
inline constexpr uint32_t kWavHeaderLimitBytes = 8u << 20;
inline constexpr uint32_t kMaxOldSeekElements = 1000000;
// How far past a leading ID3v2 tag the parser looks for the magic (and how many zero bytes of
// padding after the tag it skips before that).
inline constexpr uint64_t kMagicScanBytes = 1u << 20;

// A failure of the source (seek or read) as the Io error the reader reports.
MediaError as_io_error(const MediaError& error);
}  // namespace ape

struct ApeHeader {
    uint16_t version = 0;
    uint16_t format_flags = 0;
    uint16_t channels = 0;
    uint16_t bits_per_sample = 0;
    uint32_t sample_rate = 0;
    uint32_t blocks_per_frame = 0;    // samples per channel in every frame but the last
    uint32_t final_frame_blocks = 0;  // samples per channel in the last frame
    uint32_t total_frames = 0;
    uint64_t total_samples = 0;       // (total_frames - 1) x blocks_per_frame + final_frame_blocks
    // Byte offset of each frame from the start of the descriptor, widened past 4 GiB.
    std::vector<uint64_t> seek_table;
    uint64_t frame_data_bytes = 0;    // 0 when the header does not give it
    uint64_t file_size = 0;
    uint32_t start_offset = 0;        // bytes ahead of the magic (a leading tag and its padding)
    // Bytes of one decoded sample frame. Wider than the header's own fields so that the product
    // cannot wrap before the support check has bounded the channel count.
    uint32_t block_align = 0;
    uint16_t compression_level = 0;
    uint32_t terminating_bytes = 0;

    // File offset of frame i (the caller keeps i below the seek table's size).
    uint64_t frame_offset(uint32_t i) const { return seek_table[i] + start_offset; }
};

// Measures the source's length, then parses the header from the start of the file. A read or seek
// failure of the source is returned as that Io error; anything else that does not add up (including
// a file that ends inside its header) is Decode "ape: invalid file header".
MediaResult<ApeHeader> parse_ape_header(BufferedSource& source);

// None when the engine plays the stream, else the reason it does not.
std::optional<std::string> check_ape_support(const ApeHeader& header);

// The number of leading frames the file holds whole: a frame is whole when the next one starts
// inside the file, and the last one when the announced frame data (if known) fits.
uint32_t ape_whole_frame_count(const ApeHeader& header);

// Samples a reader can play: every announced sample when all frames are whole, else the whole
// frames' samples.
uint64_t ape_playable_samples(const ApeHeader& header);

// The library scanner's cheap test of a file: none when it can be played (or cannot be opened, so
// that a later open reports the failure), else the reason it is refused.
std::optional<std::string> probe_ape_file(const std::string& path);

}  // namespace orrisong::audio_format
