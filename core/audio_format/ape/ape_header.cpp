#include "audio_format/ape/ape_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "audio_format/byte_reader.h"

namespace orrisong::audio_format {
namespace {

MediaError invalid_header() { return MediaError::decode("ape: invalid file header"); }

// Reads the header's parts at absolute positions. Everything is checked against the measured length
// first, so a header that points past the end of the file is refused without touching the source,
// and an error the source still reports is a real I/O failure (or the file shrank under us).
class HeaderInput {
public:
    HeaderInput(BufferedSource& source, uint64_t file_size) : source_(source), file_size_(file_size) {}

    uint64_t file_size() const { return file_size_; }

    MediaResult<void> read_at(uint64_t position, std::span<uint8_t> out) {
        if (position > file_size_ || out.size() > file_size_ - position) return fail(invalid_header());
        auto seeked = source_.seek_to(position);
        if (!seeked) return fail(classify(seeked.error()));
        auto read = source_.read_exact(out);
        if (!read) return fail(classify(read.error()));
        return {};
    }

private:
    static MediaError classify(const MediaError& error) {
        return error.is_unexpected_eof() ? invalid_header() : ape::as_io_error(error);
    }

    BufferedSource& source_;
    uint64_t file_size_;
};

// Where the search for the magic begins: after a leading ID3v2 tag (ten header bytes, the syncsafe
// size, the footer when flagged, otherwise the zero bytes of padding that follow), else 0.
MediaResult<uint64_t> skip_leading_tag(HeaderInput& in) {
    if (in.file_size() < 10) return uint64_t{0};
    std::array<uint8_t, 10> id3{};
    TRY_VOID(in.read_at(0, id3));
    if (std::memcmp(id3.data(), "ID3", 3) != 0) return uint64_t{0};
    uint64_t size = uint64_t(id3[6] & 0x7F) << 21 | uint64_t(id3[7] & 0x7F) << 14 | uint64_t(id3[8] & 0x7F) << 7 |
                    uint64_t(id3[9] & 0x7F);
    uint64_t position = 10 + size;
    if (id3[5] & 0x10) return position + 10;

    // Zero padding, bounded so that a file of zeros cannot keep us reading.
    uint64_t end = std::min(in.file_size(), position + ape::kMagicScanBytes);
    std::array<uint8_t, 4096> chunk{};
    while (position < end) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), end - position));
        TRY_VOID(in.read_at(position, std::span<uint8_t>(chunk.data(), n)));
        for (size_t i = 0; i < n; ++i)
            if (chunk[i] != 0) return position + i;
        position += n;
    }
    return position;
}

bool is_magic(const uint8_t* p) {
    return p[0] == 'M' && p[1] == 'A' && p[2] == 'C' && (p[3] == ' ' || p[3] == 'F');
}

// The position of "MAC " or "MACF" starting within the scan window after `from`, or none.
MediaResult<std::optional<uint64_t>> find_magic(HeaderInput& in, uint64_t from) {
    const uint64_t size = in.file_size();
    const uint64_t last_start = std::min(size, from + ape::kMagicScanBytes);  // exclusive
    std::vector<uint8_t> chunk(64 * 1024);
    uint64_t position = from;
    while (position < last_start && size - position >= 4) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - position));
        TRY_VOID(in.read_at(position, std::span<uint8_t>(chunk.data(), n)));
        for (size_t i = 0; i + 4 <= n && position + i < last_start; ++i)
            if (is_magic(&chunk[i])) return std::optional<uint64_t>(position + i);
        position += n - 3;  // n >= 4: keep three bytes so that a magic across chunks is seen
    }
    return std::optional<uint64_t>();
}

// Reads `bytes` of 32-bit entries at `position` and widens them: each time an entry is smaller than
// the one before, the table has crossed another 4 GiB.
MediaResult<std::vector<uint64_t>> read_seek_table(HeaderInput& in, uint64_t position, uint64_t bytes) {
    if (bytes >= ape::kSeekTableLimitBytes) return fail(invalid_header());
    uint64_t entries = bytes / 4;
    if (entries > in.file_size() / 4) return fail(invalid_header());
    std::vector<uint8_t> raw(static_cast<size_t>(entries * 4));
    TRY_VOID(in.read_at(position, raw));
    std::vector<uint64_t> table(static_cast<size_t>(entries));
    uint64_t carry = 0;
    uint32_t previous = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        uint32_t entry = load_u32le(&raw[i * 4]);
        if (i > 0 && entry < previous) carry += uint64_t{1} << 32;
        table[i] = entry + carry;
        previous = entry;
    }
    return table;
}

uint64_t total_samples_of(uint32_t total_frames, uint32_t blocks_per_frame, uint32_t final_frame_blocks) {
    if (total_frames == 0) return 0;
    unsigned __int128 total =
        static_cast<unsigned __int128>(total_frames - 1) * blocks_per_frame + final_frame_blocks;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    return total > kMax ? kMax : static_cast<uint64_t>(total);
}

MediaResult<void> parse_descriptor_layout(HeaderInput& in, uint64_t magic_at, ApeHeader& h) {
    std::array<uint8_t, 52> d{};
    TRY_VOID(in.read_at(magic_at, d));
    uint32_t descriptor_len = load_u32le(&d[8]);
    uint32_t header_len = load_u32le(&d[12]);
    uint32_t seek_table_len = load_u32le(&d[16]);
    uint32_t wav_header_len = load_u32le(&d[20]);
    h.frame_data_bytes = uint64_t(load_u32le(&d[24])) | uint64_t(load_u32le(&d[28])) << 32;
    h.terminating_bytes = load_u32le(&d[32]);
    if (descriptor_len < 52 || header_len < 24) return fail(invalid_header());
    if (wav_header_len > ape::kWavHeaderLimitBytes) return fail(invalid_header());

    uint64_t position = magic_at + descriptor_len;  // extra descriptor bytes are skipped
    std::array<uint8_t, 24> header{};
    TRY_VOID(in.read_at(position, header));
    h.compression_level = load_u16le(&header[0]);
    h.format_flags = load_u16le(&header[2]);
    h.blocks_per_frame = load_u32le(&header[4]);
    h.final_frame_blocks = load_u32le(&header[8]);
    h.total_frames = load_u32le(&header[12]);
    h.bits_per_sample = load_u16le(&header[16]);
    h.channels = load_u16le(&header[18]);
    h.sample_rate = load_u32le(&header[20]);
    position += header_len;  // so are extra header bytes

    // The stored WAV header follows the seek table; nothing of it is needed.
    TRY(h.seek_table, read_seek_table(in, position, seek_table_len));
    return {};
}

MediaResult<void> parse_old_layout(HeaderInput& in, uint64_t magic_at, ApeHeader& h) {
    std::array<uint8_t, 32> o{};
    TRY_VOID(in.read_at(magic_at, o));
    h.compression_level = load_u16le(&o[6]);
    h.format_flags = load_u16le(&o[8]);
    h.channels = load_u16le(&o[10]);
    h.sample_rate = load_u32le(&o[12]);
    uint32_t wav_header_len = load_u32le(&o[16]);
    h.terminating_bytes = load_u32le(&o[20]);
    h.total_frames = load_u32le(&o[24]);
    h.final_frame_blocks = load_u32le(&o[28]);
    if (h.total_frames == 0) return fail(invalid_header());

    h.bits_per_sample = (h.format_flags & ape::kFlag8Bit) ? 8 : (h.format_flags & ape::kFlag24Bit) ? 24 : 16;
    h.blocks_per_frame = h.version >= 3950                                             ? 73728 * 4
                         : h.version >= 3900 || (h.version >= 3800 && h.compression_level >= 4000) ? 73728
                                                                                       : 9216;
    h.frame_data_bytes = 0;

    uint64_t position = magic_at + 32;
    if (h.format_flags & ape::kFlagPeakLevel) position += 4;
    uint64_t seek_elements = h.total_frames;
    if (h.format_flags & ape::kFlagSeekElements) {
        std::array<uint8_t, 4> count{};
        TRY_VOID(in.read_at(position, count));
        position += 4;
        seek_elements = load_u32le(count.data());
        if (seek_elements > ape::kMaxOldSeekElements) return fail(invalid_header());
    }
    if (!(h.format_flags & ape::kFlagNoWavHeader)) {
        if (wav_header_len > ape::kWavHeaderLimitBytes) return fail(invalid_header());
        position += wav_header_len;
    }
    TRY(h.seek_table, read_seek_table(in, position, seek_elements * 4));
    return {};
}

}  // namespace

MediaError ape::as_io_error(const MediaError& error) {
    if (error.kind() == MediaErrorKind::Io) return error;
    return MediaError::io(IoErrorKind::Other, error.text());
}

MediaResult<ApeHeader> parse_ape_header(BufferedSource& source) {
    auto end = source.seek(SeekFrom::End, 0);
    if (!end) return fail(ape::as_io_error(end.error()));
    uint64_t file_size = *end;
    auto start = source.seek_to(0);
    if (!start) return fail(ape::as_io_error(start.error()));

    HeaderInput in(source, file_size);
    TRY(uint64_t scan_from, skip_leading_tag(in));
    TRY(auto magic_at, find_magic(in, scan_from));
    if (!magic_at || *magic_at > std::numeric_limits<uint32_t>::max()) return fail(invalid_header());

    ApeHeader h;
    h.file_size = file_size;
    h.start_offset = static_cast<uint32_t>(*magic_at);
    std::array<uint8_t, 6> lead{};
    TRY_VOID(in.read_at(*magic_at, lead));
    h.version = load_u16le(&lead[4]);
    if (h.version >= ape::kDescriptorVersion) {
        TRY_VOID(parse_descriptor_layout(in, *magic_at, h));
    } else {
        TRY_VOID(parse_old_layout(in, *magic_at, h));
    }
    h.total_samples = total_samples_of(h.total_frames, h.blocks_per_frame, h.final_frame_blocks);
    h.block_align = uint32_t{h.channels} * (h.bits_per_sample / 8u);
    return h;
}

uint32_t ape_whole_frame_count(const ApeHeader& h) {
    const uint32_t n = h.total_frames;
    if (n == 0 || h.seek_table.size() < n) return 0;
    // Frames 1 .. n-1 that start inside the file; the table does not decrease, so they lead.
    auto first = h.seek_table.begin() + 1;
    auto last = h.seek_table.begin() + n;
    auto inside_end = std::partition_point(
        first, last, [&](uint64_t entry) { return entry + h.start_offset <= h.file_size; });
    const auto starts_inside = static_cast<uint32_t>(inside_end - first);
    if (starts_inside + 1 < n) return starts_inside;  // frame i-1 is whole when frame i starts inside

    const uint64_t first_frame = h.frame_offset(0);
    if (h.frame_data_bytes != 0) {
        bool fits = first_frame <= h.file_size && h.frame_data_bytes <= h.file_size - first_frame;
        return fits ? n : starts_inside;
    }
    // Without the data length a lone frame counts as long as it starts inside the file.
    if (n == 1) return first_frame < h.file_size ? 1 : 0;
    return n;
}

uint64_t ape_playable_samples(const ApeHeader& h) {
    uint32_t whole = ape_whole_frame_count(h);
    return whole == h.total_frames ? h.total_samples : uint64_t{whole} * h.blocks_per_frame;
}

std::optional<std::string> check_ape_support(const ApeHeader& h) {
    static const std::string kImpossible = "a Monkey's Audio stream with an impossible layout";
    if (h.total_frames == 0 || h.blocks_per_frame == 0 || h.sample_rate == 0 || h.channels == 0 ||
        h.block_align == 0 || h.seek_table.size() < h.total_frames)
        return kImpossible;
    // Beyond the format's channel limit, or a last frame longer than the others: no encoder writes
    // these, and both would let a tiny file demand a huge decode buffer.
    if (h.channels > ape::kMaxChannels || h.final_frame_blocks > h.blocks_per_frame) return kImpossible;
    if (!std::is_sorted(h.seek_table.begin(), h.seek_table.begin() + h.total_frames)) return kImpossible;
    if (uint64_t{h.blocks_per_frame} * h.block_align > ape::kMaxFrameBytes) return kImpossible;
    if (h.version < ape::kMinSupportedVersion) return "Monkey's Audio older than format 3950";
    if (ape_whole_frame_count(h) == 0) return "a Monkey's Audio file cut short inside its first frame";
    if (h.format_flags & ape::kFlagFloat) return "floating-point Monkey's Audio";
    if (h.bits_per_sample == 32 && h.channels != 1) return "32-bit multichannel Monkey's Audio";
    return std::nullopt;
}

std::optional<std::string> probe_ape_file(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::nullopt;  // not refused here: opening it later reports the failure
    BufferedSource source(std::move(*file), 8 * 1024);
    auto header = parse_ape_header(source);
    if (!header) return std::string("not a Monkey's Audio stream");
    return check_ape_support(*header);
}

}  // namespace orrisong::audio_format
