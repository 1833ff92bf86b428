// DSF and DFF files built as bytes, for crafted headers: the fields a test wants to break are plain
// values here. Real audio comes from the fixture script (scripts/fixtures/dsd_tone.py).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace orrisong::audio_format::dsd::test {

inline void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_tag(std::vector<uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }
inline void put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A 4-character id as the DFF parse stores it (read little-endian).
inline uint32_t stored_id(std::string_view id) {
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

// Offsets of the DSF header fields tests edit.
inline constexpr size_t kDsfFmtId = 28;
inline constexpr size_t kDsfChannelType = 48;
inline constexpr size_t kDsfChannelCount = 52;
inline constexpr size_t kDsfFrequency = 56;
inline constexpr size_t kDsfSampleCount = 64;
inline constexpr size_t kDsfBlockSize = 72;
inline constexpr size_t kDsfDataId = 80;
inline constexpr size_t kDsfDataSize = 84;
inline constexpr size_t kDsfDataOffset = 92;

struct DsfFile {
    uint32_t channel_type = 2;
    uint32_t channels = 2;
    uint32_t rate = 2822400;
    uint64_t sample_count = 0;
    uint32_t block_size = 4096;
    std::vector<uint8_t> data;
    // The data chunk's size field; by default 12 + the data's length.
    std::optional<uint64_t> data_size;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        put_tag(out, "DSD ");
        put_le(out, 28, 8);
        put_le(out, kDsfDataOffset + data.size(), 8);
        put_le(out, 0, 8);
        put_tag(out, "fmt ");
        put_le(out, 52, 8);
        put_le(out, 1, 4);  // format version
        put_le(out, 0, 4);  // format id: raw DSD
        put_le(out, channel_type, 4);
        put_le(out, channels, 4);
        put_le(out, rate, 4);
        put_le(out, 1, 4);  // bits per sample
        put_le(out, sample_count, 8);
        put_le(out, block_size, 4);
        put_le(out, 0, 4);
        put_tag(out, "data");
        put_le(out, data_size.value_or(12 + data.size()), 8);
        put_bytes(out, data);
        return out;
    }
};

// A DFF chunk: id, big-endian 64-bit size, body, a pad byte after an odd body.
inline std::vector<uint8_t> dff_chunk(std::string_view id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    put_tag(out, id);
    put_be(out, body.size(), 8);
    put_bytes(out, body);
    if (body.size() % 2) out.push_back(0);
    return out;
}

// A chunk header whose size field says `size`, whatever follows it.
inline std::vector<uint8_t> dff_chunk_header(std::string_view id, uint64_t size) {
    std::vector<uint8_t> out;
    put_tag(out, id);
    put_be(out, size, 8);
    return out;
}

inline std::vector<uint8_t> dff_fs(uint32_t rate) {
    std::vector<uint8_t> body;
    put_be(body, rate, 4);
    return dff_chunk("FS  ", body);
}

inline std::vector<uint8_t> dff_chnl(uint16_t count, std::initializer_list<std::string_view> ids) {
    std::vector<uint8_t> body;
    put_be(body, count, 2);
    for (auto id : ids) put_tag(body, id);
    return dff_chunk("CHNL", body);
}

inline std::vector<uint8_t> dff_prop(std::initializer_list<std::vector<uint8_t>> sub_chunks, std::string_view type = "SND ") {
    std::vector<uint8_t> body;
    put_tag(body, type);
    for (const auto& sub : sub_chunks) put_bytes(body, sub);
    return dff_chunk("PROP", body);
}

// FRM8 form of type `form_type` holding `chunks`.
inline std::vector<uint8_t> dff_file(std::initializer_list<std::vector<uint8_t>> chunks, std::string_view form_type = "DSD ") {
    std::vector<uint8_t> body;
    put_tag(body, form_type);
    for (const auto& chunk : chunks) put_bytes(body, chunk);
    std::vector<uint8_t> out;
    put_tag(out, "FRM8");
    put_be(out, body.size(), 8);
    put_bytes(out, body);
    return out;
}

// The usual stereo DFF: FVER, PROP (FS, CHNL SLFT SRGT), DSD with `data`.
inline std::vector<uint8_t> stereo_dff(const std::vector<uint8_t>& data, uint32_t rate = 2822400) {
    return dff_file({dff_chunk("FVER", {1, 5, 0, 0}), dff_prop({dff_fs(rate), dff_chnl(2, {"SLFT", "SRGT"})}),
                     dff_chunk("DSD ", data)});
}

}  // namespace orrisong::audio_format::dsd::test
