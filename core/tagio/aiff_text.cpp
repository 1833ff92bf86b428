#include "tagio/aiff_text.h"

#include <algorithm>
#include <cstring>

#include "text_encoding/utf8.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::MediaError;
using audio_format::MediaResult;

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

// AIFF text is ASCII by the format; UTF-8 is taken as it is and anything else as Latin-1.
std::string decode_text(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
    if (text_encoding::is_valid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
    std::string out;
    for (uint8_t b : bytes) text_encoding::append_code_point(out, b);
    return out;
}

std::optional<TagKey> key_of(const uint8_t* id) {
    if (std::memcmp(id, "NAME", 4) == 0) return TagField::Title;
    if (std::memcmp(id, "AUTH", 4) == 0) return TagField::Artist;
    if (std::memcmp(id, "(c) ", 4) == 0) return TagField::Copyright;
    if (std::memcmp(id, "ANNO", 4) == 0) return TagField::Comment;
    return std::nullopt;
}

}  // namespace

MediaResult<std::optional<FileTag>> read_aiff_text_chunks(BufferedSource& source, bool strict) {
    TRY_VOID(source.seek_to(0));
    uint8_t header[12];
    TRY(size_t n, source.read(header));
    if (n < sizeof header || std::memcmp(header, "FORM", 4) != 0) return std::optional<FileTag>();
    const uint64_t file_len = source.byte_len().value_or(0);
    const uint64_t end = std::min<uint64_t>(8 + uint64_t{be32(header + 4)}, file_len);

    FileTag tag{TagKind::AiffText, {}, {}};
    auto malformed = [&]() -> MediaResult<std::optional<FileTag>> {
        if (strict) return fail(MediaError::decode("aiff: malformed text chunk"));
        if (tag.items.empty()) return std::optional<FileTag>();
        return std::optional<FileTag>(std::move(tag));
    };
    uint64_t pos = 12;
    for (size_t chunks = 0; chunks < kMaxAiffChunks && end - std::min(pos, end) >= 8; ++chunks) {
        uint8_t chunk[8];
        TRY_VOID(source.seek_to(pos));
        TRY_VOID(source.read_exact(chunk));
        const uint64_t size = be32(chunk + 4);
        const uint64_t data_end = pos + 8 + size;
        if (auto key = key_of(chunk)) {
            if (data_end > end) return malformed();
            TRY(auto bytes, source.read_boxed(size));
            std::string text = decode_text(bytes);
            if (!text.empty()) tag.items.push_back(TagEntry{*key, TagValue::make_text(std::move(text))});
        }
        pos = data_end + (size & 1);
    }
    if (tag.items.empty()) return std::optional<FileTag>();
    return std::optional<FileTag>(std::move(tag));
}

}  // namespace orrisong::tagio
