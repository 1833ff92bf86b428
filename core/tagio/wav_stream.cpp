/*
 * Finds the format and the sound data's size in a WAVE file by walking its chunks, and derives the
 * stream's properties from them. measure_wav_stream checks the form header, remembers "fmt " and,
 * for RF64, "ds64", and finishes at the first "data" chunk by calling properties_of. The result is
 * empty for other forms, for "data" without an earlier format, and when the walk ends before
 * "data". The sound data itself is never read.
 */
#include "tagio/wav_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "audio_format/byte_reader.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::MediaResult;

namespace {

struct WavFormat {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;        // each sample's container
    uint16_t valid_bits = 0;  // an extensible format's bits of each container in use; 0: all
};

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Reads up to `out.size()` bytes at `position` (fewer only at the end of the file); how many arrived.
MediaResult<size_t> read_at(BufferedSource& source, uint64_t position, std::span<uint8_t> out) {
    TRY_VOID(source.seek_to(position));
    return source.read(out);
}

FileProperties properties_of(const WavFormat& format, uint64_t data_bytes) {
    FileProperties out;
    if (format.sample_rate > 0) out.sample_rate = format.sample_rate;
    if (format.channels > 0 && format.channels <= std::numeric_limits<uint8_t>::max())
        out.channels = static_cast<uint8_t>(format.channels);
    // 24 valid bits in a 32-bit container are reported as 24. A valid count of 0, or one not below
    // the container's size, falls back to the container.
    const uint16_t bits = format.valid_bits > 0 && format.valid_bits < format.bits ? format.valid_bits : format.bits;
    if (bits > 0 && bits <= std::numeric_limits<uint8_t>::max()) out.bit_depth = static_cast<uint8_t>(bits);
    uint64_t ms = 0;
    if (format.block_align > 0 && format.sample_rate > 0) {
        // Whole frames give the exact time: 176,400 bytes at 4 bytes a frame are 44,100 frames, or
        // 1000 ms at 44,100 Hz. The 128-bit product cannot overflow. The byte rate serves only
        // when block size or sample rate is 0.
        const uint64_t frames = data_bytes / format.block_align;
        ms = static_cast<uint64_t>(static_cast<unsigned __int128>(frames) * 1000 / format.sample_rate);
    } else if (format.byte_rate > 0) {
        ms = static_cast<uint64_t>(static_cast<unsigned __int128>(data_bytes) * 1000 / format.byte_rate);
    }
    out.duration = audio_format::Time::from_ms(ms);
    // Rounded to the nearest kbps in 64 bits, as a large byte rate times 8 would overflow 32:
    // 176,400 gives 1411.
    const uint64_t kbps = (uint64_t{format.byte_rate} * 8 + 500) / 1000;
    if (kbps > 0) out.audio_bitrate = static_cast<uint32_t>(kbps);
    return out;
}

}  // namespace

MediaResult<std::optional<WavStream>> measure_wav_stream(BufferedSource& source) {
    std::array<uint8_t, 12> form{};
    TRY(size_t got, read_at(source, 0, form));
    const bool rf64 = got == form.size() && std::memcmp(form.data(), "RF64", 4) == 0;
    if (got < form.size() || (!rf64 && std::memcmp(form.data(), "RIFF", 4) != 0) ||
        std::memcmp(form.data() + 8, "WAVE", 4) != 0)
        return std::optional<WavStream>();
    const uint64_t file_len = source.byte_len().value_or(0);

    std::optional<WavFormat> format;
    std::optional<uint64_t> ds64_data_size;  // an RF64 file's 64-bit size of its "data" chunk
    uint64_t position = form.size();
    // An empty chunk advances the walk by only 8 bytes, so the limit bounds the work on a damaged
    // file.
    for (size_t chunk = 0; chunk < kMaxWavChunks; ++chunk) {
        std::array<uint8_t, 8> header{};
        TRY(size_t header_got, read_at(source, position, header));
        if (header_got < header.size()) break;
        audio_format::ByteReader size_field(std::span<const uint8_t>(header).subspan(4));
        TRY(const uint32_t size, size_field.read_u32le());
        const uint64_t start = position + header.size();

        if (std::memcmp(header.data(), "fmt ", 4) == 0 && size >= 16) {
            // The common part, then an extensible format's extension size and valid bits.
            std::array<uint8_t, 20> body{};
            TRY(size_t body_got, read_at(source, start, std::span<uint8_t>(body).first(std::min<size_t>(size, body.size()))));
            if (body_got < 16) break;
            audio_format::ByteReader r(std::span<const uint8_t>(body).first(body_got));
            WavFormat f;
            TRY(const uint16_t tag, r.read_u16le());
            TRY(f.channels, r.read_u16le());
            TRY(f.sample_rate, r.read_u32le());
            TRY(f.byte_rate, r.read_u32le());
            TRY(f.block_align, r.read_u16le());
            TRY(f.bits, r.read_u16le());
            // The valid bits sit at bytes 18 and 19, so all 20 bytes must have arrived.
            if (tag == kWaveFormatExtensible && body_got == body.size()) {
                TRY(const uint16_t extension, r.read_u16le());
                if (extension >= 22) {
                    TRY(f.valid_bits, r.read_u16le());
                }
            }
            format = f;
        } else if (rf64 && std::memcmp(header.data(), "ds64", 4) == 0 && size >= 16) {
            std::array<uint8_t, 16> body{};
            TRY(size_t body_got, read_at(source, start, body));
            if (body_got < body.size()) break;
            audio_format::ByteReader r(std::span<const uint8_t>(body).subspan(8));  // after the form's size
            TRY(ds64_data_size, r.read_u64le());
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            if (!format) break;
            const bool size_unknown = size == 0xFFFFFFFF;
            const uint64_t declared = size_unknown ? ds64_data_size.value_or(0) : size;
            const uint64_t held = file_len > start ? file_len - start : 0;
            // A size of 0, or one beyond the end of the file, is replaced by what the file holds:
            // with data starting at 44 in a file of 1044 bytes, a declared 5000 becomes 1000. An
            // unknown size without a "ds64" value counts as 0 and ends up here too.
            const uint64_t bytes = declared == 0 || declared > held ? held : declared;
            const bool container_wider = format->valid_bits > 0 && format->valid_bits < format->bits;
            return std::optional<WavStream>(WavStream{properties_of(*format, bytes), size_unknown, container_wider});
        }
        // Chunks are padded to even length, and the pad byte is not part of `size`: a 5-byte chunk
        // at 12 puts the next at 26.
        position = start + size + (size & 1);
    }
    return std::optional<WavStream>();
}

}  // namespace orrisong::tagio
