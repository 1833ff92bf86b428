#include "tagio/adts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::MediaResult;

namespace {

constexpr std::array<uint32_t, 13> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                   22050, 16000, 12000, 11025, 8000,  7350};
constexpr size_t kHeaderLen = 7;

struct Header {
    uint32_t sample_rate;
    uint8_t channels;
    uint32_t frame_len;
    uint32_t blocks;
};

std::optional<Header> parse_header(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
    const uint32_t rate_index = (h[2] >> 2) & 0x0F;
    if (rate_index >= kSampleRates.size()) return std::nullopt;
    const uint32_t frame_len = uint32_t(h[3] & 0x03) << 11 | uint32_t(h[4]) << 3 | uint32_t(h[5]) >> 5;
    if (frame_len < kHeaderLen) return std::nullopt;
    return Header{kSampleRates[rate_index], static_cast<uint8_t>((h[2] & 0x01) << 2 | h[3] >> 6), frame_len,
                  uint32_t(h[6] & 0x03) + 1};
}

}  // namespace

FileProperties AdtsStreamInfo::properties() const {
    FileProperties out;
    out.sample_rate = sample_rate;
    out.channels = channels;
    if (!sample_rate || frames == 0) return out;
    const uint64_t ms = static_cast<uint64_t>(static_cast<unsigned __int128>(frames) * 1000 / *sample_rate);
    out.duration = audio_format::Time::from_ms(ms);
    if (ms > 0) {
        const uint64_t kbps = static_cast<uint64_t>(static_cast<unsigned __int128>(bytes) * 8 / ms);
        if (kbps > 0) out.audio_bitrate = static_cast<uint32_t>(std::min<uint64_t>(kbps, UINT32_MAX));
    }
    return out;
}

MediaResult<AdtsStreamInfo> measure_adts_stream(BufferedSource& source, uint64_t start) {
    AdtsStreamInfo info;
    std::vector<uint8_t> head(kMaxJunkBeforeFrames + kHeaderLen);
    TRY_VOID(source.seek_to(start));
    TRY(size_t n, source.read(head));
    std::optional<uint64_t> first;
    for (size_t i = 0; i + kHeaderLen <= n && i <= kMaxJunkBeforeFrames; ++i) {
        if (parse_header(head.data() + i)) {
            first = start + i;
            break;
        }
    }
    if (!first) return info;

    // Every frame is at least a header long, so the walk ends within the file.
    uint64_t pos = *first;
    while (true) {
        uint8_t h[kHeaderLen];
        TRY_VOID(source.seek_to(pos));
        TRY(size_t got, source.read(h));
        if (got < kHeaderLen) break;
        auto header = parse_header(h);
        if (!header) break;
        if (!info.sample_rate) {
            info.sample_rate = header->sample_rate;
            if (header->channels != 0) info.channels = header->channels;
        }
        info.frames += uint64_t{header->blocks} * 1024;
        info.bytes += header->frame_len;
        pos += header->frame_len;
    }
    return info;
}

}  // namespace orrisong::tagio
