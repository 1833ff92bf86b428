#include "audio_format/dsd/parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/path_name.h"

namespace orrisong::audio_format::dsd {
namespace {

using Tag = std::array<uint8_t, 4>;

constexpr Tag tag(const char (&text)[5]) {
    return {static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]),
            static_cast<uint8_t>(text[3])};
}

// Reads a 4-byte chunk id.
MediaResult<Tag> read_tag(BufferedSource& file) {
    Tag bytes{};
    TRY_VOID(file.read_exact(bytes));
    return bytes;
}

// Wraps a framework I/O result into the parser's error.
template <class T>
DsdResult<T> io(MediaResult<T>&& result) {
    if (!result) return fail(DsdError::from_io(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(result).value();
    }
}

// The offset of the chunk after one whose body starts at `body` and holds `size` bytes: chunks
// start at even offsets. None when the offset would wrap 64 bits, so a crafted size can never send a
// walk back to a chunk it has already read.
std::optional<uint64_t> next_chunk_offset(uint64_t body, uint64_t size) {
    uint64_t end = 0;
    if (__builtin_add_overflow(body, size, &end)) return std::nullopt;
    if (end & 1) {
        if (end == std::numeric_limits<uint64_t>::max()) return std::nullopt;
        ++end;
    }
    return end;
}

// channel_kind and channel_count from a declared count already known to lie in 1 to 8.
void set_channels(DsdStreamInfo& info, uint32_t count) {
    info.channel_kind = count == 1 ? 0 : count == 2 ? 1 : 2;
    info.channel_count = static_cast<uint8_t>(count);
}

bool channel_count_ok(uint32_t count) { return count >= 1 && count <= kMaxDsdChannels; }

}  // namespace

std::optional<DsdContainer> dsd_container_of(std::span<const uint8_t> head) {
    auto tag_at = [&](size_t at) { return Tag{head[at], head[at + 1], head[at + 2], head[at + 3]}; };
    if (head.size() >= 4 && tag_at(0) == tag("DSD ")) return DsdContainer::Dsf;
    if (head.size() >= kDsdSignatureBytes && tag_at(0) == tag("FRM8") && tag_at(12) == tag("DSD "))
        return DsdContainer::Dff;
    return std::nullopt;
}

std::optional<DsdContainer> dsd_container_by_name(std::string_view path) {
    if (has_extension(path, "dsf")) return DsdContainer::Dsf;
    if (has_extension(path, "dff")) return DsdContainer::Dff;
    return std::nullopt;
}

DsdError DsdError::from_io(MediaError error) {
    DsdError e;
    e.kind = DsdErrorKind::Io;
    e.io = std::move(error);
    return e;
}

DsdError DsdError::bad_magic(std::array<uint8_t, 4> bytes) {
    DsdError e;
    e.kind = DsdErrorKind::BadMagic;
    e.magic = bytes;
    return e;
}

DsdError DsdError::malformed(std::string message) {
    DsdError e;
    e.kind = DsdErrorKind::Malformed;
    e.message = std::move(message);
    return e;
}

DsdError DsdError::unsupported_sample_rate(uint32_t rate) {
    DsdError e;
    e.kind = DsdErrorKind::UnsupportedSampleRate;
    e.value = rate;
    return e;
}

DsdError DsdError::unsupported_channel_count(uint32_t count) {
    DsdError e;
    e.kind = DsdErrorKind::UnsupportedChannelCount;
    e.value = count;
    return e;
}

std::string DsdError::text() const {
    switch (kind) {
        case DsdErrorKind::Io: return "io: " + io.text();
        case DsdErrorKind::BadMagic: {
            std::string list;
            for (size_t i = 0; i < magic.size(); ++i) {
                if (i > 0) list += ", ";
                list += std::to_string(magic[i]);
            }
            return "not a DSD container (bad magic [" + list + "])";
        }
        case DsdErrorKind::Malformed: return "malformed: " + message;
        case DsdErrorKind::UnsupportedSampleRate: return "unsupported sample rate " + std::to_string(value) + " Hz";
        case DsdErrorKind::UnsupportedChannelCount: return "unsupported channel count " + std::to_string(value);
    }
    return "unknown error";
}

bool is_dsd_rate(uint32_t rate) { return std::find(kDsdRates.begin(), kDsdRates.end(), rate) != kDsdRates.end(); }

std::string dsd_codec_label(uint32_t rate) { return "DSD" + std::to_string(rate / 44100); }

MediaResult<uint64_t> read_u64(BufferedSource& file) { return file.read_u64le(); }

MediaResult<void> read_u32_run(BufferedSource& file, uint32_t first, uint32_t end, std::vector<uint32_t>& out) {
    out.clear();
    if (end <= first) return {};
    // Callers bound the run (at most 8 channel ids); the values are read one by one all the same,
    // so a run longer than the file fails at its end instead of allocating for it.
    for (uint32_t i = first; i < end; ++i) {
        TRY(uint32_t value, file.read_u32le());
        out.push_back(value);
    }
    return {};
}

DsdResult<DsdStreamInfo> parse_dsf(BufferedSource& file) {
    DsdStreamInfo info;
    TRY_VOID(io(file.seek_to(0)));
    TRY(Tag magic, io(read_tag(file)));
    if (magic != tag("DSD ")) return fail(DsdError::bad_magic(magic));
    // Chunk size, total file size, metadata offset.
    TRY_VOID(io(file.ignore(24)));

    TRY(Tag fmt, io(read_tag(file)));
    if (fmt != tag("fmt ")) return fail(DsdError::malformed("missing fmt chunk"));
    TRY_VOID(io(file.ignore(8)));
    TRY_VOID(io(file.ignore(4)));  // format version
    TRY_VOID(io(file.ignore(4)));  // format id
    TRY(uint32_t channel_type, io(file.read_u32le()));
    TRY(uint32_t channel_count, io(file.read_u32le()));
    TRY(uint32_t frequency, io(file.read_u32le()));
    TRY_VOID(io(file.ignore(4)));  // bits per sample
    TRY(uint64_t sample_count, io(read_u64(file)));
    TRY(uint32_t block_size, io(file.read_u32le()));
    TRY_VOID(io(file.ignore(4)));  // reserved

    if (!is_dsd_rate(frequency)) return fail(DsdError::unsupported_sample_rate(frequency));
    if (!channel_count_ok(channel_count)) return fail(DsdError::unsupported_channel_count(channel_count));
    set_channels(info, channel_count);
    info.channel_type = channel_type;
    info.sample_rate = frequency;
    info.sample_count = sample_count;
    info.block_size = block_size;
    // A decode step reads whole units; a unit this large would make one step allocate and convert
    // without bound.
    if (info.frame_unit() > kMaxDsfBlockUnit) return fail(DsdError::malformed("block size too large"));

    TRY(Tag data, io(read_tag(file)));
    if (data != tag("data")) return fail(DsdError::malformed("missing data chunk"));
    TRY(uint64_t data_size, io(read_u64(file)));
    info.data_offset = file.pos();
    info.data_bytes = data_size >= 12 ? data_size - 12 : 0;
    info.lsb_first = true;
    return info;
}

DsdResult<DsdStreamInfo> parse_dff(BufferedSource& file) {
    DsdStreamInfo info;
    TRY_VOID(io(file.seek_to(0)));
    TRY(Tag magic, io(read_tag(file)));
    if (magic != tag("FRM8")) return fail(DsdError::bad_magic(magic));
    TRY_VOID(io(file.ignore(8)));  // form size
    TRY(Tag form_type, io(read_tag(file)));
    if (form_type != tag("DSD ")) return fail(DsdError::malformed("FRM8 form type != DSD"));

    bool found_fs = false;
    bool found_chnl = false;
    bool found_dsd = false;
    uint32_t rate = 0;
    uint32_t declared_channels = 0;
    while (true) {
        // The walk ends where no further chunk header can be read, the end of the file included.
        auto id = read_tag(file);
        if (!id) break;
        TRY(uint64_t size, io(file.read_u64be()));
        const uint64_t body = file.pos();
        if (*id == tag("DSD ")) {
            info.data_offset = body;
            info.data_bytes = size;
            found_dsd = true;
        } else if (*id == tag("PROP")) {
            TRY(Tag prop_type, io(read_tag(file)));
            if (prop_type != tag("SND ")) return fail(DsdError::malformed("PROP type != SND"));
            // A chunk end past 2^64 - 1 means "to the end of the file": the sub-chunk reads fail there.
            uint64_t prop_end = 0;
            if (__builtin_add_overflow(body, size, &prop_end)) prop_end = std::numeric_limits<uint64_t>::max();
            while (file.pos() < prop_end) {
                TRY(Tag sub_id, io(read_tag(file)));
                TRY(uint64_t sub_size, io(file.read_u64be()));
                const uint64_t sub_body = file.pos();
                if (sub_id == tag("FS  ")) {
                    TRY(rate, io(file.read_u32be()));
                    found_fs = true;
                } else if (sub_id == tag("CHNL")) {
                    TRY(uint16_t count, io(file.read_u16be()));
                    declared_channels = count;
                    found_chnl = true;
                    if (count <= kMaxDsdChannels && sub_size >= uint64_t(count) * 4 + 2)
                        TRY_VOID(io(read_u32_run(file, 0, count, info.channel_ids)));
                }
                auto next = next_chunk_offset(sub_body, sub_size);
                if (!next) break;
                TRY_VOID(io(file.seek_to(*next)));
            }
        }
        auto next = next_chunk_offset(body, size);
        if (!next) break;
        // An offset the file cannot be moved to ends the walk like a chunk header past the end.
        if (!file.seek_to(*next)) break;
    }

    if (!found_fs) return fail(DsdError::malformed("DFF missing FS sub-chunk"));
    if (!found_chnl) return fail(DsdError::malformed("DFF missing CHNL sub-chunk"));
    if (!found_dsd) return fail(DsdError::malformed("DFF missing DSD chunk"));
    if (!is_dsd_rate(rate)) return fail(DsdError::unsupported_sample_rate(rate));
    if (!channel_count_ok(declared_channels)) return fail(DsdError::unsupported_channel_count(declared_channels));
    set_channels(info, declared_channels);
    info.sample_rate = rate;
    // floor(data_bytes / c) x 8 bits per channel, saturating for a data size near 2^64.
    const uint64_t per_channel = info.data_bytes / info.channels();
    info.sample_count = per_channel > std::numeric_limits<uint64_t>::max() / 8 ? std::numeric_limits<uint64_t>::max()
                                                                              : per_channel * 8;
    info.block_size = std::nullopt;
    info.lsb_first = false;
    return info;
}

}  // namespace orrisong::audio_format::dsd
