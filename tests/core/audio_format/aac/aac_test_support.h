// Helpers of the AAC tests: ADTS frames cut out of a fixture, and configurations written bit by bit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "audio_format/media.h"
#include "support/test_support.h"

namespace aac_test {

struct AdtsFrame {
    std::vector<uint8_t> whole;  // with its header
    std::vector<uint8_t> raw;    // the access unit alone
};

// Cuts an ADTS stream into its frames by the frame length in each header.
inline std::vector<AdtsFrame> adts_frames(const std::vector<uint8_t>& stream) {
    std::vector<AdtsFrame> frames;
    size_t pos = 0;
    while (pos + 7 <= stream.size() && stream[pos] == 0xFF && (stream[pos + 1] & 0xF0) == 0xF0) {
        size_t length = size_t(stream[pos + 3] & 0x3) << 11 | size_t(stream[pos + 4]) << 3 | stream[pos + 5] >> 5;
        size_t header = (stream[pos + 1] & 0x1) ? 7 : 9;
        if (length < header || pos + length > stream.size()) break;
        AdtsFrame f;
        f.whole.assign(stream.begin() + pos, stream.begin() + pos + length);
        f.raw.assign(stream.begin() + pos + header, stream.begin() + pos + length);
        frames.push_back(std::move(f));
        pos += length;
    }
    return frames;
}

inline std::vector<AdtsFrame> adts_fixture(const char* name) {
    return adts_frames(test_support::read_file(test_support::fixture(name)));
}

using BitFields = std::vector<std::pair<uint32_t, unsigned>>;

// Writes fields most significant bit first: bits({{2, 5}, {4, 4}}) is object type 2, index 4.
inline std::vector<uint8_t> bits(const BitFields& fields) {
    std::vector<uint8_t> out;
    size_t count = 0;
    for (auto [value, width] : fields)
        for (unsigned i = width; i-- > 0; ++count) {
            if (count % 8 == 0) out.push_back(0);
            if ((value >> i) & 1) out.back() |= uint8_t(0x80u >> (count % 8));
        }
    return out;
}
inline std::vector<uint8_t> bits(std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
    return bits(BitFields(fields));
}

// The parameters of an AAC track: its extra data, rate and channels, each optional.
inline orrisong::audio_format::AudioParams params_with(
    std::optional<std::vector<uint8_t>> extra, std::optional<uint32_t> rate = std::nullopt,
    std::optional<orrisong::audio_format::Channels> channels = std::nullopt) {
    orrisong::audio_format::AudioParams p;
    p.codec = orrisong::audio_format::codec::kAac;
    p.extra_data = std::move(extra);
    p.sample_rate = rate;
    p.channels = std::move(channels);
    return p;
}

inline orrisong::audio_format::MediaPacket packet(std::vector<uint8_t> data, uint32_t trim_start = 0,
                                                 uint32_t trim_end = 0) {
    orrisong::audio_format::MediaPacket p;
    p.data = std::move(data);
    p.trim_start = trim_start;
    p.trim_end = trim_end;
    return p;
}

}  // namespace aac_test
