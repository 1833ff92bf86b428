// What tag reading yields for one file: its container kind, its tags in one format-neutral item
// model (whatever the tag format: ID3v1/ID3v2, APE, Vorbis comments, MP4 items, RIFF INFO, AIFF
// text chunks), their pictures, and the file's audio properties. Plain values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio_format/media.h"

namespace orrisong::tagio {

enum class TagKind : uint8_t { Ape, Id3v1, Id3v2, Mp4Ilst, VorbisComments, RiffInfo, AiffText };
// "APE", "ID3v1", "ID3v2", "MP4 items", "Vorbis comments", "RIFF INFO", "AIFF text".
std::string_view tag_kind_name(TagKind kind);

// The container kind of a file. Custom kinds are those registered with the tag reader under a name;
// none are registered today, but the label and primary-tag rules already cover them.
struct FileKind {
    enum class Id : uint8_t {
        Aac = 0, Aiff, Ape, Flac, Mpeg, Mp4, Musepack, Opus, Vorbis, Speex, Wav, WavPack, Custom,
    };

    Id id = Id::Mpeg;
    std::string custom_name;                     // Custom only
    std::optional<TagKind> custom_primary_tag;   // Custom only: the tag kind its registration names

    FileKind() = default;
    FileKind(Id kind) : id(kind) {}  // NOLINT: a plain kind converts implicitly
    static FileKind custom(std::string name, std::optional<TagKind> primary_tag = std::nullopt) {
        FileKind kind(Id::Custom);
        kind.custom_name = std::move(name);
        kind.custom_primary_tag = primary_tag;
        return kind;
    }
    friend bool operator==(const FileKind&, const FileKind&) = default;
};

// The short label the player shows for a kind ("FLAC", "MP3", ...); none for Musepack.
std::optional<std::string> format_label(const FileKind& kind);
// The kind's name in lower case, used as the prefix of tag-reading errors ("flac", "mpeg").
std::string_view kind_name(FileKind::Id kind);

// The format-neutral keys the engine and the player look up. Keys outside this set keep the text
// they were found under.
enum class TagField : uint8_t {
    Title, Artist, AlbumArtist, Album, TrackNumber, TrackTotal, DiscNumber, DiscTotal, RecordingDate,
    Genre, Composer, Comment, Lyrics, Copyright, EncoderSoftware, Rating,
};
std::string_view field_name(TagField field);

using TagKey = std::variant<TagField, std::string>;

struct TagValue {
    enum class Kind : uint8_t { Text, Locator, Binary };
    Kind kind = Kind::Text;
    std::string text;            // Text and Locator
    std::vector<uint8_t> bytes;  // Binary

    static TagValue make_text(std::string value) { return {Kind::Text, std::move(value), {}}; }
    static TagValue make_locator(std::string value) { return {Kind::Locator, std::move(value), {}}; }
    static TagValue make_binary(std::vector<uint8_t> value) { return {Kind::Binary, {}, std::move(value)}; }
    friend bool operator==(const TagValue&, const TagValue&) = default;
};

inline constexpr std::string_view kUnknownLanguage = "XXX";

struct TagEntry {
    TagKey key;
    TagValue value;
    std::string language = std::string(kUnknownLanguage);  // three ASCII letters
    std::string description;
    friend bool operator==(const TagEntry&, const TagEntry&) = default;
};

inline constexpr uint8_t kFrontCoverType = 3;

struct TagPicture {
    uint8_t picture_type = 0;  // the ID3v2 picture type, 0 to 20
    std::optional<std::string> mime_type;
    std::optional<std::string> description;
    std::vector<uint8_t> data;
    friend bool operator==(const TagPicture&, const TagPicture&) = default;
};

struct FileTag {
    TagKind tag_kind = TagKind::Id3v2;
    std::vector<TagEntry> items;
    std::vector<TagPicture> pictures;

    // The first item under `key`, or none.
    const TagEntry* first(const TagKey& key) const;
    // The text of the first item under `key` whose value is text.
    std::optional<std::string> text(const TagKey& key) const;
    // Adds an item after removing every item with the same key.
    void insert(TagEntry entry);

    friend bool operator==(const FileTag&, const FileTag&) = default;
};

struct FileProperties {
    audio_format::Time duration;
    std::optional<uint32_t> overall_bitrate;  // kbit/s, the whole file over its duration
    std::optional<uint32_t> audio_bitrate;    // kbit/s, the audio stream
    std::optional<uint32_t> sample_rate;      // Hz
    std::optional<uint8_t> bit_depth;
    std::optional<uint8_t> channels;

    friend bool operator==(const FileProperties& a, const FileProperties& b) {
        return a.duration.seconds == b.duration.seconds && a.duration.nanos == b.duration.nanos &&
               a.overall_bitrate == b.overall_bitrate && a.audio_bitrate == b.audio_bitrate &&
               a.sample_rate == b.sample_rate && a.bit_depth == b.bit_depth && a.channels == b.channels;
    }
};

struct FileTags {
    FileKind kind;
    std::vector<FileTag> tags;  // in the order they were found
    FileProperties properties;
    friend bool operator==(const FileTags&, const FileTags&) = default;
};

// Tag keys compare this way in APE tags and user text frames.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The tag kind that belongs to a file kind: ID3v2 for AAC, AIFF, MP3 and WAV; APE for Monkey's
// Audio, Musepack and WavPack; Vorbis comments for FLAC, Opus, Vorbis and Speex; MP4 items for MP4;
// what a custom kind names (none when it names nothing).
std::optional<TagKind> primary_tag_kind(const FileKind& kind);
// The first tag of that kind, else the first tag; none when the file has no tag.
const FileTag* primary_tag(const FileTags& tags);

}  // namespace orrisong::tagio
