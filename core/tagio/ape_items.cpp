#include "tagio/ape_items.h"

#include <algorithm>
#include <cstring>

#include "audio_format/byte_reader.h"
#include "tagio/image_mime.h"
#include "text_encoding/utf8.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::MediaError;
using audio_format::MediaResult;

namespace {

constexpr size_t kFooterLen = 32;
constexpr size_t kId3v1Len = 128;
constexpr size_t kMaxKeyLen = 255;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

MediaResult<bool> read_exact_at(BufferedSource& source, uint64_t offset, std::span<uint8_t> out) {
    TRY_VOID(source.seek_to(offset));
    TRY(size_t n, source.read(out));
    return n == out.size();
}

}  // namespace

MediaResult<std::optional<std::vector<ApeItem>>> read_ape_items(BufferedSource& source) {
    const uint64_t length = source.byte_len().value_or(0);
    // The footer ends the file, or ends right before an ID3v1 tag.
    std::optional<uint64_t> footer_at;
    uint8_t footer[kFooterLen];
    for (uint64_t trailer : {uint64_t{0}, uint64_t{kId3v1Len}}) {
        if (length < kFooterLen + trailer) continue;
        if (trailer != 0) {
            uint8_t tag_magic[3];
            TRY(bool whole, read_exact_at(source, length - kId3v1Len, tag_magic));
            if (!whole || std::memcmp(tag_magic, "TAG", 3) != 0) continue;
        }
        TRY(bool whole, read_exact_at(source, length - trailer - kFooterLen, footer));
        if (whole && std::memcmp(footer, "APETAGEX", 8) == 0) {
            footer_at = length - trailer - kFooterLen;
            break;
        }
    }
    if (!footer_at) return std::optional<std::vector<ApeItem>>();

    const uint32_t tag_len = le32(footer + 12);  // items and footer, not the optional header
    const uint32_t count = le32(footer + 16);
    if (tag_len < kFooterLen || tag_len - kFooterLen > *footer_at) return fail(MediaError::decode("ape: malformed tag"));
    if (tag_len > kMaxApeTagLen) return fail(MediaError::limit("ape: tag too large"));
    std::vector<uint8_t> body(tag_len - kFooterLen);
    TRY(bool whole, read_exact_at(source, *footer_at - body.size(), body));
    if (!whole) return fail(MediaError::decode("ape: malformed tag"));

    std::vector<ApeItem> items;
    const std::span<const uint8_t> all(body);
    audio_format::ByteReader reader(all);
    for (uint32_t i = 0; i < count && reader.remaining() > 0; ++i) {
        // Each item: value length, flags, a 0x00-terminated ASCII key, the value.
        auto value_len = reader.read_u32le();
        auto flags = reader.read_u32le();
        if (!value_len || !flags) return fail(MediaError::decode("ape: malformed tag"));
        const std::span<const uint8_t> rest = all.subspan(all.size() - reader.remaining());
        const auto* nul = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, std::min(rest.size(), kMaxKeyLen + 1)));
        if (nul == nullptr || nul == rest.data()) return fail(MediaError::decode("ape: malformed tag"));
        const size_t key_len = static_cast<size_t>(nul - rest.data());
        if (*value_len > rest.size() - key_len - 1) return fail(MediaError::decode("ape: malformed tag"));
        const int type = (*flags >> 1) & 3;
        if (type == 3) return fail(MediaError::decode("ape: malformed tag"));
        ApeItem item;
        item.key.assign(reinterpret_cast<const char*>(rest.data()), key_len);
        item.kind = type == 0 ? ApeItem::Kind::Text : type == 1 ? ApeItem::Kind::Binary : ApeItem::Kind::Locator;
        item.value.assign(rest.begin() + key_len + 1, rest.begin() + key_len + 1 + *value_len);
        (void)reader.skip(key_len + 1 + *value_len);
        items.push_back(std::move(item));
    }
    return std::optional<std::vector<ApeItem>>(std::move(items));
}

std::optional<TagPicture> decode_ape_cover(std::span<const uint8_t> value, uint8_t picture_type) {
    if (value.empty()) return std::nullopt;  // an empty item has no data pointer to search
    const auto* nul = static_cast<const uint8_t*>(std::memchr(value.data(), 0, value.size()));
    if (nul == nullptr) return std::nullopt;
    const size_t description_len = static_cast<size_t>(nul - value.data());
    const std::span<const uint8_t> image = value.subspan(description_len + 1);
    if (image.empty()) return std::nullopt;
    TagPicture picture;
    picture.picture_type = picture_type;
    if (description_len > 0) {
        std::string description;
        text_encoding::append_utf8_lossy(description, value.first(description_len));
        picture.description = std::move(description);
    }
    picture.mime_type = sniff_image_mime(image);
    picture.data.assign(image.begin(), image.end());
    return picture;
}

void apply_raw_ape_items(const std::vector<ApeItem>& items, FileTag& tag) {
    auto first_with_key = [&](std::string_view key) -> const ApeItem* {
        for (const ApeItem& item : items) {
            if (equals_ignoring_ascii_case(item.key, key)) return &item;
        }
        return nullptr;
    };

    if (const ApeItem* rating = first_with_key("RATING"); rating && rating->kind == ApeItem::Kind::Text) {
        std::string text;
        text_encoding::append_utf8_lossy(text, rating->value);
        tag.insert(TagEntry{TagField::Rating, TagValue::make_text(std::move(text))});
    }

    std::vector<TagPicture> covers;
    for (size_t type = 0; type < kApeCoverKeys.size(); ++type) {
        const ApeItem* item = first_with_key(kApeCoverKeys[type]);
        if (item == nullptr || item->kind != ApeItem::Kind::Binary) continue;
        if (auto picture = decode_ape_cover(item->value, static_cast<uint8_t>(type))) covers.push_back(std::move(*picture));
    }
    std::stable_partition(covers.begin(), covers.end(),
                          [](const TagPicture& p) { return p.picture_type == kFrontCoverType; });
    for (TagPicture& p : covers) tag.pictures.push_back(std::move(p));
}

}  // namespace orrisong::tagio
