/*
 * Turns container kinds, tag kinds and fields into text, and finds or replaces items within a tag.
 * The names come from static tables indexed by enumerator value, so a table and its enum must
 * change together. Choosing a file's tag takes two steps: its kind is mapped to a tag format, then
 * the tags are searched in order for that format. The item and tag lookups that return pointers
 * point into the caller's vectors, so changing those vectors can leave them dangling.
 */
#include "tagio/file_tags.h"

#include <algorithm>
#include <array>

namespace orrisong::tagio {

std::optional<std::string> format_label(const FileKind& kind) {
    using Id = FileKind::Id;
    switch (kind.id) {
        case Id::Aac: return "AAC";
        case Id::Aiff: return "AIFF";
        case Id::Ape: return "APE";
        case Id::Flac: return "FLAC";
        case Id::Mpeg: return "MP3";
        // The label depends on the container alone, so an MP4 file gets "AAC" whatever codec its
        // audio uses.
        case Id::Mp4: return "AAC";
        case Id::Musepack: return std::nullopt;
        case Id::Opus: return "Opus";
        case Id::Vorbis: return "Vorbis";
        case Id::Speex: return "Speex";
        case Id::Wav: return "WAV";
        case Id::WavPack: return "WavPack";
        // An empty custom name still comes back as a present, empty label, not as none.
        case Id::Custom: return kind.custom_name;
    }
    return std::nullopt;
}

std::string_view kind_name(FileKind::Id kind) {
    static constexpr std::array<std::string_view, 13> kNames = {
        "aac", "aiff", "ape", "flac", "mpeg", "mp4", "musepack", "opus", "vorbis", "speex", "wav", "wavpack", "custom",
    };
    // Catches a missing or extra name but not a swapped pair: the order must follow the enum by
    // hand.
    static_assert(kNames.size() == size_t(FileKind::Id::Custom) + 1);
    return kNames[size_t(kind)];
}

std::string_view tag_kind_name(TagKind kind) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "APE", "ID3v1", "ID3v2", "MP4 items", "Vorbis comments", "RIFF INFO", "AIFF text",
    };
    static_assert(kNames.size() == size_t(TagKind::AiffText) + 1);
    return kNames[size_t(kind)];
}

std::string_view field_name(TagField field) {
    static constexpr std::array<std::string_view, 16> kNames = {
        "Title",   "Artist",   "AlbumArtist", "Album",     "TrackNumber", "TrackTotal",      "DiscNumber", "DiscTotal",
        "RecordingDate", "Genre", "Composer", "Comment", "Lyrics", "Copyright", "EncoderSoftware", "Rating",
    };
    static_assert(kNames.size() == size_t(TagField::Rating) + 1);
    return kNames[size_t(field)];
}

const TagEntry* FileTag::first(const TagKey& key) const {
    auto it = std::find_if(items.begin(), items.end(), [&](const TagEntry& e) { return e.key == key; });
    return it == items.end() ? nullptr : &*it;
}

// Skips locator and binary items, so it can find text where first() stops earlier: with a binary
// Rating before a text Rating "5", this gives "5".
std::optional<std::string> FileTag::text(const TagKey& key) const {
    for (const TagEntry& e : items) {
        if (e.key == key && e.value.kind == TagValue::Kind::Text) return e.value.text;
    }
    return std::nullopt;
}

// The new item goes to the end, not to the old one's place: Title, Artist, Title becomes Artist,
// Title.
void FileTag::insert(TagEntry entry) {
    std::erase_if(items, [&](const TagEntry& e) { return e.key == entry.key; });
    items.push_back(std::move(entry));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The size test comes first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<TagKind> primary_tag_kind(const FileKind& kind) {
    using Id = FileKind::Id;
    switch (kind.id) {
        case Id::Aac:
        case Id::Aiff:
        case Id::Mpeg:
        case Id::Wav: return TagKind::Id3v2;
        case Id::Ape:
        case Id::Musepack:
        case Id::WavPack: return TagKind::Ape;
        case Id::Flac:
        case Id::Opus:
        case Id::Vorbis:
        case Id::Speex: return TagKind::VorbisComments;
        case Id::Mp4: return TagKind::Mp4Ilst;
        case Id::Custom: return kind.custom_primary_tag;
    }
    return std::nullopt;
}

const FileTag* primary_tag(const FileTags& tags) {
    if (auto wanted = primary_tag_kind(tags.kind)) {
        for (const FileTag& tag : tags.tags) {
            if (tag.tag_kind == *wanted) return &tag;
        }
    }
    return tags.tags.empty() ? nullptr : &tags.tags.front();
}

}  // namespace orrisong::tagio
