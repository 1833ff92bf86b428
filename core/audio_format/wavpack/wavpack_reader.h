// WavPackReader: the container reader for WavPack files (".wv"). It hands out one MediaPacket per
// group of blocks (a group carries every channel of one stretch of frames; mono and stereo streams
// have one block per group), finds the stream's rate, channels and sample format in the first block
// with audio, and seeks to the exact sample through a block index that it builds only as far as a
// seek needs. Only lossless integer and float streams are read: hybrid (lossy) and DSD streams, and
// versions outside 0x402 to 0x410, are refused with texts that say so.
//
// A file cut short plays up to its last whole group, with a warning. Bytes after the last block that
// are not a block (a tag, for one) end the stream quietly.
//
// One thread at a time (the owner of the playback stream); no locks. Log target
// "orrisong_core::audio_format::wavpack".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_format/interfaces.h"
#include "audio_format/wavpack/block_header.h"

namespace orrisong::audio_format::wavpack {

inline constexpr std::string_view kLogTarget = "orrisong_core::audio_format::wavpack";

// The most channels a stream may declare; also the most blocks one group can hold, since every
// block carries at least one channel.
inline constexpr uint32_t kMaxChannels = 32;

// One block as read: its header fields and its whole bytes (block size + 8, header included).
struct WavPackBlock {
    BlockHeader header;
    std::vector<uint8_t> bytes;
};

// One row of the block index: the first block of a group that carries audio.
struct WavPackSeekEntry {
    uint64_t first_sample = 0;
    uint32_t sample_count = 0;
    uint64_t byte_pos = 0;
};

// Reads one whole block and appends its bytes to `out`. None at the end of the stream: fewer than
// 32 bytes left, something other than "wvpk" next, or a block cut by the end of the source (logged;
// `out` keeps none of its bytes). Header refusals and read errors are errors.
MediaResult<std::optional<BlockHeader>> parse_wavpack_block_header(BufferedSource& source, std::vector<uint8_t>& out);

// The same, into a block of its own.
MediaResult<std::optional<WavPackBlock>> parse_wavpack_block_header(BufferedSource& source);

class WavPackReader final : public ContainerReader {
public:
    // Opens at the source's position. `check_length` compares the announced length with the last
    // block at the end of the file (the last 2 MiB are read once) so that a cut file reports the
    // length it really holds.
    static MediaResult<std::unique_ptr<WavPackReader>> open(SourcePtr source, ReaderSettings settings,
                                                           bool check_length);

    const ContainerInfo& format_info() const override;
    const Chapter* chapters() const override { return chapters_ ? &*chapters_ : nullptr; }
    MetadataQueue& metadata() override { return metadata_; }
    // Sample-exact whatever precision is asked: the next packet starts at the group holding the
    // target and trims the frames before it.
    MediaResult<SeekOutcome> seek(const SeekRequest& request) override;
    const std::vector<TrackRecord>& tracks() const override { return tracks_; }
    MediaResult<bool> next_packet(MediaPacket& packet) override;
    SourcePtr into_source() override { return std::move(source_); }

    // Rows of the block index built so far (for tests and diagnostics).
    const std::vector<WavPackSeekEntry>& seek_index() const { return seek_index_; }

private:
    struct PacketHead {
        uint64_t first_index = 0;
        uint32_t first_samples = 0;
    };

    WavPackReader() = default;

    // Appends the next group to `data`. None at the end of the track.
    MediaResult<std::optional<PacketHead>> read_wavpack_block(std::vector<uint8_t>& data);
    // Reads blocks, dropping those without audio, until one with audio is appended to `data`.
    // Damaged bytes where a block should start are passed over to the next group's first block
    // (warned once each time); none at the end of the track.
    MediaResult<std::optional<BlockHeader>> read_audio_block(std::vector<uint8_t>& data);
    // Looks past `at` for the first block of a group not read yet and places the source there;
    // false (the source at `end`, where the failed read left it) when there is none within reach.
    MediaResult<bool> resync_after(uint64_t at, uint64_t end);
    // Grows the block index until it covers `target` or the scan reaches the end.
    MediaResult<void> extend_seek_index(uint64_t target);

    // immutable after open
    std::vector<TrackRecord> tracks_;
    std::optional<uint64_t> total_frames_;      // announced, or what a cut file really holds
    std::optional<uint64_t> announced_frames_;  // total samples of the first audio block
    std::optional<Chapter> chapters_;
    uint32_t min_frames_after_seek_ = 0;        // a quarter second

    MetadataQueue metadata_;
    SourcePtr source_;
    std::optional<uint64_t> scan_pos_;          // where the index scan goes on; none at the end
    std::optional<WavPackBlock> pending_block_; // the first audio block, kept from the open
    std::vector<WavPackSeekEntry> seek_index_;  // sorted by first_sample (filled in file order)
    uint64_t pending_trim_ = 0;                 // frames to cut from the next packet (set by seek)
    uint64_t next_block_index_ = 0;             // a resync takes no block before this one
};

MediaResult<std::unique_ptr<WavPackReader>> open_wavpack_reader(SourcePtr source, ReaderSettings settings,
                                                               bool check_length);

// The content check of the indexability test for ".wv" files: none when the file is acceptable or
// cannot be opened, else the reason ("not a WavPack stream", or the refusal of a variety the engine
// does not play, such as "wavpack: hybrid (lossy) streams are not supported"). One leading ID3v2
// tag is skipped.
std::optional<std::string> probe_wavpack_file(const std::string& path);

}  // namespace orrisong::audio_format::wavpack
