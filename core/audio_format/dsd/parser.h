// DSF and DFF header parsers. The decoding framework does not read 1-bit DSD audio, so the playback
// stream opens these files itself: a parse yields a DsdStreamInfo (rate, channels, where the audio
// data lies and how it is interleaved) and leaves the source somewhere inside the file; the caller
// then seeks to data_offset and reads the audio bytes directly.
//
// Accepted DSD rates are 2822400, 5644800, 11289600, 22579200 and 45158400 Hz (DSD64 to DSD1024),
// with 1 to 8 channels. Every refusal is a DsdError whose display text is what the open reports
// after "dsf parse: " or "dff parse: ".
//
// Hostile files: the DFF chunk walks use checked offsets and stop where an offset would wrap, so a
// crafted chunk size cannot send the walk back over chunks it has read; a DSF block unit (block size
// x channels) above kMaxDsfBlockUnit is refused before anything is allocated for it.
//
// Thread: the caller's (the track-open thread); plain functions over the caller's source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_format/buffered_source.h"
#include "audio_format/media_error.h"
#include "common/result.h"

namespace orrisong::audio_format::dsd {

// DSD rates the engine plays, in Hz; the output rate of the converter is a sixty-fourth of them.
inline constexpr std::array<uint32_t, 5> kDsdRates = {2822400, 5644800, 11289600, 22579200, 45158400};
inline constexpr uint32_t kMaxDsdChannels = 8;
// The largest DSF block unit (block size x channels) accepted. Real files use 4096-byte blocks; a
// decode step reads at least one whole unit, so this bounds the memory and work of one step.
inline constexpr uint64_t kMaxDsfBlockUnit = uint64_t(1) << 20;

// The two DSD containers: DSF (block-interleaved, least significant bit first) and DFF (DSDIFF,
// byte-interleaved, most significant bit first).
enum class DsdContainer : uint8_t { Dsf, Dff };

// Bytes from the start of a file that tell its DSD container.
inline constexpr size_t kDsdSignatureBytes = 16;

// The container whose header these first bytes of a file begin: "DSD " for DSF, "FRM8", an 8-byte
// size and the form type "DSD " for DFF; none for anything else (also for fewer bytes than that).
std::optional<DsdContainer> dsd_container_of(std::span<const uint8_t> head);
// The container a path's name says: the extension "dsf" or "dff" in any letter case; none for any
// other name. The playback stream opens DSD by this alone (the format probe has no DSD entry).
std::optional<DsdContainer> dsd_container_by_name(std::string_view path);

// What a DSF or DFF header parse yields.
struct DsdStreamInfo {
    std::vector<uint32_t> channel_ids;     // DFF: the CHNL sub-chunk's ids as stored (may be empty)
    std::optional<uint32_t> channel_type;  // DSF: the fmt chunk's channel type
    std::optional<uint32_t> block_size;    // DSF: bytes per channel block; DFF: none (byte-interleaved)
    uint64_t sample_count = 0;             // DSD samples (bits) per channel
    uint64_t data_offset = 0;              // file offset of the first audio byte
    uint64_t data_bytes = 0;               // length of the audio data
    uint32_t sample_rate = 0;              // DSD rate in Hz
    uint8_t channel_kind = 0;              // 0: one channel, 1: two, 2: three to eight
    uint8_t channel_count = 0;             // the declared count
    bool lsb_first = false;                // DSF data; DFF data is most significant bit first

    // 1 for kind 0, 2 for kind 1, channel_count otherwise.
    uint32_t channels() const { return channel_kind == 0 ? 1 : channel_kind == 1 ? 2 : channel_count; }
    // Bytes of one whole frame of audio data: a block per channel when block-interleaved, else one
    // byte per channel. Computed in 64 bits.
    uint64_t frame_unit() const { return block_size ? uint64_t(*block_size) * channels() : channels(); }
    // Bytes of each channel stored before `offset` into the audio data, a frame boundary.
    uint64_t channel_bytes_before(uint64_t offset) const {
        const uint64_t unit = frame_unit();
        return unit == 0 ? 0 : offset / unit * (block_size ? uint64_t(*block_size) : 1);
    }
};

// The byte a DSD stream idles on: as many ones as zeros, so it converts to silence. It stands in for
// the padding behind a DSF's last samples, which writers fill with zeros (full-scale DC).
inline constexpr uint8_t kDsdIdleByte = 0x69;

enum class DsdErrorKind : uint8_t { Io, BadMagic, Malformed, UnsupportedSampleRate, UnsupportedChannelCount };

struct DsdError {
    DsdErrorKind kind = DsdErrorKind::Io;
    MediaError io;                     // Io
    std::array<uint8_t, 4> magic{};    // BadMagic: the first four bytes
    std::string message;               // Malformed
    uint32_t value = 0;                // UnsupportedSampleRate, UnsupportedChannelCount

    static DsdError from_io(MediaError error);
    static DsdError bad_magic(std::array<uint8_t, 4> bytes);
    static DsdError malformed(std::string message);
    static DsdError unsupported_sample_rate(uint32_t rate);
    static DsdError unsupported_channel_count(uint32_t count);

    // "io: ...", "not a DSD container (bad magic [82, 73, 70, 70])", "malformed: missing fmt chunk",
    // "unsupported sample rate 44100 Hz", "unsupported channel count 9".
    std::string text() const;
};

template <class T>
using DsdResult = Result<T, DsdError>;

// Parses a DSF header (little-endian), reading its chunks one after the other from offset 0.
DsdResult<DsdStreamInfo> parse_dsf(BufferedSource& file);
// Parses a DFF header (big-endian chunk sizes), walking its chunks from offset 0.
DsdResult<DsdStreamInfo> parse_dff(BufferedSource& file);

// Reads 8 bytes as an unsigned little-endian value.
MediaResult<uint64_t> read_u64(BufferedSource& file);
// Reads end - first 4-byte values, each as stored (little-endian), into `out` (replacing it).
MediaResult<void> read_u32_run(BufferedSource& file, uint32_t first, uint32_t end, std::vector<uint32_t>& out);

bool is_dsd_rate(uint32_t rate);
// "DSD" followed by the rate's multiple of 44100: "DSD64" ... "DSD1024".
std::string dsd_codec_label(uint32_t rate);

// A MediaSource that reads through another one it does not own, so that a parse can go through a
// BufferedSource while the caller keeps the file for the audio reads.
class BorrowedSource final : public MediaSource {
public:
    explicit BorrowedSource(MediaSource& inner) : inner_(inner) {}
    MediaResult<size_t> read(std::span<uint8_t> out) override { return inner_.read(out); }
    MediaResult<uint64_t> seek(uint64_t position) override { return inner_.seek(position); }
    bool is_seekable() const override { return inner_.is_seekable(); }
    std::optional<uint64_t> byte_len() const override { return inner_.byte_len(); }

private:
    MediaSource& inner_;
};

}  // namespace orrisong::audio_format::dsd
