// Builds ID3v2 tags, RIFF and AIFF files as bytes for the tag-guard tests, and a forward-only source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_format/buffered_source.h"

namespace tag_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A literal with its embedded NUL bytes (all but the terminating one).
template <size_t N>
inline Bytes text(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes syncsafe(uint32_t v) {
    return {uint8_t(v >> 21 & 0x7f), uint8_t(v >> 14 & 0x7f), uint8_t(v >> 7 & 0x7f), uint8_t(v & 0x7f)};
}
inline Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes le64(uint64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}
inline Bytes be64(uint64_t v) {
    Bytes out;
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// One frame: id, size (syncsafe for version 4, plain big-endian for 3), two flags bytes, body.
inline Bytes frame(std::string_view id, const Bytes& body, uint8_t version = 3, uint8_t status = 0,
                   uint8_t format = 0) {
    Bytes out = text(id);
    append(out, version == 4 ? syncsafe(uint32_t(body.size())) : be32(uint32_t(body.size())));
    out.push_back(status);
    out.push_back(format);
    append(out, body);
    return out;
}

// A text frame in UTF-8 (version 4) or Latin-1 (version 3).
inline Bytes text_frame(std::string_view id, std::string_view value, uint8_t version = 3) {
    Bytes body{uint8_t(version == 4 ? 3 : 0)};
    append(body, text(value));
    return frame(id, body, version);
}

// A "CHAP" frame: element id, 16 bytes of times and offsets, then the sub-frames.
inline Bytes chap(std::string_view element, const Bytes& sub_frames, uint8_t version = 3, uint8_t format = 0) {
    Bytes body = text(element);
    body.push_back(0);
    body.insert(body.end(), 16, 0x01);
    append(body, sub_frames);
    return frame("CHAP", body, version, 0, format);
}

// A "CTOC" frame: element id, flags, child ids, then the sub-frames.
inline Bytes ctoc(std::string_view element, const std::vector<std::string>& children, const Bytes& sub_frames,
                  uint8_t version = 3) {
    Bytes body = text(element);
    body.push_back(0);
    body.push_back(0x03);
    body.push_back(uint8_t(children.size()));
    for (const auto& child : children) {
        append(body, text(child));
        body.push_back(0);
    }
    append(body, sub_frames);
    return frame("CTOC", body, version);
}

// A whole tag: header (size = body length) and body.
inline Bytes tag(const Bytes& body, uint8_t version = 3, uint8_t flags = 0) {
    Bytes out = text("ID3");
    out.push_back(version);
    out.push_back(0);
    out.push_back(flags);
    append(out, syncsafe(uint32_t(body.size())));
    append(out, body);
    return out;
}

// A chapter tag that the guard accepts: a table of contents and flat chapters with titles.
inline Bytes flat_chapter_tag(uint8_t version = 3) {
    return tag(cat({text_frame("TIT2", "Episode", version),
                    ctoc("toc", {"c1", "c2"}, text_frame("TIT2", "Contents", version), version),
                    chap("c1", text_frame("TIT2", "One", version), version),
                    chap("c2", text_frame("TIT2", "Two", version), version)}),
               version);
}

// A chapter tag that the guard refuses: a chapter frame holding `depth` chapter frames.
inline Bytes nested_chapter_tag(int depth = 4, uint8_t version = 3) {
    Bytes inner;
    for (int i = 0; i < depth; ++i) append(inner, chap("n" + std::to_string(i), text_frame("TIT2", "x", version), version));
    return tag(cat({text_frame("TIT2", "Episode", version), chap("outer", inner, version)}), version);
}

// A RIFF chunk (little-endian size) or an AIFF chunk (big-endian size), with a pad byte after odd data
// unless `pad` is false.
inline Bytes riff_chunk(std::string_view id, const Bytes& data, bool pad = true) {
    Bytes out = cat({text(id), le32(uint32_t(data.size())), data});
    if (pad && data.size() % 2) out.push_back(0);
    return out;
}
inline Bytes aiff_chunk(std::string_view id, const Bytes& data, bool pad = true) {
    Bytes out = cat({text(id), be32(uint32_t(data.size())), data});
    if (pad && data.size() % 2) out.push_back(0);
    return out;
}

inline Bytes riff_file(const Bytes& chunks) { return cat({text("RIFF"), le32(uint32_t(chunks.size() + 4)), text("WAVE"), chunks}); }
inline Bytes aiff_file(const Bytes& chunks, std::string_view type = "AIFF") {
    return cat({text("FORM"), be32(uint32_t(chunks.size() + 4)), text(type), chunks});
}

// A DSDIFF chunk: id, big-endian 64-bit size (the data's, unless another is declared), data, a pad
// byte after odd data.
inline Bytes dff_chunk(std::string_view id, const Bytes& data, std::optional<uint64_t> declared = std::nullopt) {
    Bytes out = cat({text(id), be64(declared.value_or(data.size())), data});
    if (data.size() % 2) out.push_back(0);
    return out;
}
// A DSDIFF file: the "FRM8" form of type "DSD " around the chunks.
inline Bytes dff_file(const Bytes& chunks) { return cat({text("FRM8"), be64(chunks.size() + 4), text("DSD "), chunks}); }

// An AIFF common chunk's data: channels, frames, bits, then the rate as an 80-bit extended float.
inline Bytes aiff_common(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rate) {
    Bytes out{uint8_t(channels >> 8), uint8_t(channels)};
    append(out, be32(frames));
    out.push_back(uint8_t(bits >> 8));
    out.push_back(uint8_t(bits));
    // Extended float: 15-bit biased exponent, then a 64-bit mantissa with its integer bit set.
    int high = 31;
    while (high > 0 && !(rate >> high & 1)) --high;
    const uint16_t exponent = uint16_t(16383 + high);
    const uint64_t mantissa = uint64_t{rate} << (63 - high);
    out.push_back(uint8_t(exponent >> 8));
    out.push_back(uint8_t(exponent));
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(mantissa >> (8 * i)));
    return out;
}

// A media source that only reads forward, as a pipe would.
class ForwardOnlySource final : public orrisong::audio_format::MediaSource {
public:
    explicit ForwardOnlySource(Bytes bytes) : bytes_(std::move(bytes)) {}
    orrisong::audio_format::MediaResult<size_t> read(std::span<uint8_t> out) override {
        size_t n = std::min(out.size(), bytes_.size() - at_);
        std::memcpy(out.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    orrisong::audio_format::MediaResult<uint64_t> seek(uint64_t) override {
        return orrisong::fail(orrisong::audio_format::MediaError::seek(orrisong::audio_format::SeekErrorKind::Unseekable));
    }
    bool is_seekable() const override { return false; }
    std::optional<uint64_t> byte_len() const override { return std::nullopt; }

private:
    Bytes bytes_;
    size_t at_ = 0;
};

}  // namespace tag_bytes
