/*
 * Decodes bit fields and packet layouts from buffers the caller holds, without I/O or state kept
 * between calls. The two frame parsers give nullopt unless the header is plausible, and an
 * accepted AdtsConfig then goes to the small converters for rate, channel count and
 * AudioSpecificConfig. For Ogg, ogg_header_kind tells which header a packet is, the chain
 * functions turn the collected packets into FFmpeg extra data, and revision_from_comment_header
 * takes the tags out of the comment packet.
 */
#include "audio_format/framework/stream_headers.h"

#include <cstring>

#include "audio_format/byte_reader.h"

namespace orrisong::audio_format::framework {
namespace {

constexpr uint32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

// Bit rates in kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 (free format) and 15 are refused.
constexpr uint16_t kMpegBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// Rows follow MpegAudioFrame::version (0 to 2), columns the header's rate index; index 3 must be
// refused before the lookup.
constexpr uint32_t kMpegRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

bool starts_with(const std::vector<uint8_t>& bytes, const char* magic, size_t offset = 0) {
    size_t n = std::strlen(magic);
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, magic, n) == 0;
}

// Writes n as a run of 255s closed by a byte below 255, so the reader knows where the number ends:
// 30 gives 30, 300 gives 255 45, and 255 needs the closing zero, 255 0.
void put_xiph_length(std::vector<uint8_t>& out, size_t n) {
    for (; n >= 255; n -= 255) out.push_back(255);
    out.push_back(static_cast<uint8_t>(n));
}

}  // namespace

std::optional<AdtsFrame> parse_adts_frame(const uint8_t* p, size_t size) {
    if (!p || size < 7) return std::nullopt;
    // The mask leaves out the MPEG version bit (0x08) and the protection bit (0x01), so F0, F1, F8
    // and F9 pass. An MP3 header such as FF FB fails on its non-zero layer bits.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return std::nullopt;  // sync word, layer 0
    AdtsFrame frame;
    frame.config.profile = static_cast<uint8_t>(p[2] >> 6);
    frame.config.sample_rate_index = static_cast<uint8_t>((p[2] >> 2) & 0x0F);
    frame.config.channel_config = static_cast<uint8_t>((p[2] & 1) << 2 | p[3] >> 6);
    // The 13-bit length lies across three bytes as 2, 8 and 3 bits: with the low bits of p[3]
    // zero, p[4] = 0x2E and p[5] = 0x7F it is 368 + 3 = 371.
    frame.frame_length = uint32_t(p[3] & 3) << 11 | uint32_t(p[4]) << 3 | p[5] >> 5;
    // A set protection bit means no CRC, hence 7 bytes instead of 9. Refusing a frame no longer
    // than its header also keeps a caller that steps by frame_length moving forward.
    uint32_t header = (p[1] & 1) ? 7 : 9;
    if (frame.config.sample_rate_index > 12 || frame.frame_length <= header) return std::nullopt;
    return frame;
}

uint32_t adts_sample_rate(const AdtsConfig& config) {
    return config.sample_rate_index < 13 ? kAdtsRates[config.sample_rate_index] : 0;
}

// Configuration 7 stands for eight channels. 0 stays 0: the header does not state the count.
int adts_channel_count(const AdtsConfig& config) { return config.channel_config == 7 ? 8 : config.channel_config; }

// Packs 5 bits of object type, 4 of rate index and 4 of channel configuration, leaving the last 3
// bits zero. Profile 1, rate index 4 and 2 channels give object type 2 and the bytes 12 10.
std::vector<uint8_t> adts_audio_specific_config(const AdtsConfig& config) {
    unsigned object_type = config.profile + 1u;
    return {static_cast<uint8_t>(object_type << 3 | config.sample_rate_index >> 1),
            static_cast<uint8_t>((config.sample_rate_index & 1) << 7 | config.channel_config << 3)};
}

std::optional<MpegAudioFrame> parse_mpeg_audio_frame(const uint8_t* p, size_t size) {
    if (!p || size < 4) return std::nullopt;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    unsigned version_bits = (p[1] >> 3) & 3;
    unsigned layer_bits = (p[1] >> 1) & 3;
    unsigned bitrate_index = p[2] >> 4;
    unsigned rate_index = (p[2] >> 2) & 3;
    unsigned padding = (p[2] >> 1) & 1;
    // Refuses the reserved version, layer and rate values, which also keeps the table lookups
    // below in range. ADTS headers share the sync bits but have layer bits of zero, so they end
    // here too.
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    MpegAudioFrame frame;
    frame.version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
    frame.layer = static_cast<uint8_t>(4 - layer_bits);
    frame.sample_rate_index = static_cast<uint8_t>(rate_index);
    frame.sample_rate = kMpegRates[frame.version][rate_index];
    uint32_t bitrate = kMpegBitrates[frame.version == 0 ? 0 : 1][frame.layer - 1][bitrate_index] * 1000u;
    if (frame.layer == 1) frame.frame_length = (12 * bitrate / frame.sample_rate + padding) * 4;
    else if (frame.layer == 3 && frame.version != 0) frame.frame_length = 72 * bitrate / frame.sample_rate + padding;
    else frame.frame_length = 144 * bitrate / frame.sample_rate + padding;
    if (frame.frame_length < 4) return std::nullopt;
    return frame;
}

OggHeader ogg_header_kind(const uint8_t* p, size_t size) {
    if (!p) return OggHeader::None;
    if (size >= 7 && std::memcmp(p + 1, "vorbis", 6) == 0) {
        if (p[0] == 1) return OggHeader::VorbisId;
        if (p[0] == 3) return OggHeader::VorbisComment;
        if (p[0] == 5) return OggHeader::VorbisSetup;
    }
    if (size >= 8 && std::memcmp(p, "OpusHead", 8) == 0) return OggHeader::OpusHead;
    if (size >= 8 && std::memcmp(p, "OpusTags", 8) == 0) return OggHeader::OpusTags;
    return OggHeader::None;
}

std::optional<ChainParams> vorbis_chain_params(const std::vector<uint8_t>& id, const std::vector<uint8_t>& comment,
                                               const std::vector<uint8_t>& setup) {
    // The 30-byte minimum covers the fixed fields read below: channels at byte 11, the
    // little-endian rate at 12 to 15.
    if (id.size() < 30 || !starts_with(id, "vorbis", 1) || setup.size() < 7) return std::nullopt;
    ChainParams params;
    params.channels = id[11];
    params.sample_rate = load_u32le(id.data() + 12);
    if (params.channels == 0 || params.sample_rate == 0 || params.sample_rate > uint32_t(INT32_MAX)) return std::nullopt;
    // A comment header is required by the format but never read by the decoder: stand in an empty one.
    static const std::vector<uint8_t> kEmptyComment = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t>& comments = comment.empty() ? kEmptyComment : comment;
    // FFmpeg's layout of the three headers: a count, Xiph lacing of the first two sizes, the bytes.
    params.extradata.push_back(2);
    // The setup header's size is not written; it is whatever follows the first two. A 30-byte id
    // and a 16-byte comment give 2 30 16, then the id from offset 3.
    put_xiph_length(params.extradata, id.size());
    put_xiph_length(params.extradata, comments.size());
    params.extradata.insert(params.extradata.end(), id.begin(), id.end());
    params.extradata.insert(params.extradata.end(), comments.begin(), comments.end());
    params.extradata.insert(params.extradata.end(), setup.begin(), setup.end());
    return params;
}

std::optional<ChainParams> opus_chain_params(const std::vector<uint8_t>& head) {
    if (head.size() < 19 || !starts_with(head, "OpusHead") || head[9] == 0) return std::nullopt;
    ChainParams params;
    params.extradata = head;
    // Opus decodes on a 48 kHz clock and counts its pre-skip there, so the input rate in the
    // header is not used.
    params.sample_rate = 48000;
    params.channels = head[9];
    params.preskip = load_u16le(head.data() + 10);
    return params;
}

// Never fails: a packet of another kind gives an empty revision, and a truncated one gives the
// tags read before the break.
MetadataRevision revision_from_comment_header(const std::vector<uint8_t>& header) {
    MetadataRevision revision;
    size_t skip = starts_with(header, "OpusTags") ? 8 : starts_with(header, "vorbis", 1) ? 7 : 0;
    if (skip == 0) return revision;
    ByteReader in(std::span<const uint8_t>(header).subspan(skip));
    auto vendor = in.read_u32le();
    if (!vendor || !in.skip(*vendor)) return revision;
    auto count = in.read_u32le();
    if (!count) return revision;
    // The stated count is an upper limit; an overstated one ends at the first read that runs out
    // of bytes.
    for (uint32_t i = 0; i < *count; ++i) {
        auto length = in.read_u32le();
        if (!length) break;
        auto text = in.read_bytes(*length);
        if (!text) break;
        std::string entry(text->begin(), text->end());
        size_t eq = entry.find('=');
        // An entry without a key is dropped and the loop goes on. The split is at the first '=',
        // so "A=B=C" becomes key A with value B=C.
        if (eq == std::string::npos || eq == 0) continue;
        revision.tags.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
    return revision;
}

}  // namespace orrisong::audio_format::framework
