/*
 * Turns the tags TagLib has parsed into the neutral FileTag, and gives TagLib its bytes through
 * SourceStream. Each convert function walks one format's frames, fields or items in the library's
 * order and appends text, binary or locator entries to `items`, and artwork to `pictures` where it
 * handles any. Native names pass through key_for and a table for that format; a name without a
 * match stays as the entry's key. Entries are appended without merging, so one field can occur
 * several times in a result. The converters keep no state between calls, while SourceStream shares
 * its read position with the source it owns.
 */
#include "tagio/taglib_items.h"

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace orrisong::tagio {

// ---- Stream ----------------------------------------------------------------------------------

SourceStream::SourceStream(audio_format::SourcePtr source, std::string name)
    : source_(std::move(source)), name_(std::move(name)) {
    // Some of the library's readers start from wherever the stream stands.
    (void)source_->seek_to(0);
}

// The block is allocated before the read, so the length is cut first to what is left in the
// source: a request for 4,000,000 bytes with 100 left allocates 100. The second cut keeps the
// casts to `unsigned int` below from losing high bits. The source's position moves on by what was
// read.
TagLib::ByteVector SourceStream::readBlock(unsigned long length) {
    uint64_t want = length;
    if (auto left = source_->remaining()) want = std::min(want, *left);
    want = std::min<uint64_t>(want, std::numeric_limits<unsigned int>::max());
    TagLib::ByteVector out(static_cast<unsigned int>(want), '\0');
    if (want == 0) return out;
    auto got = source_->read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), static_cast<size_t>(want)));
    // A short read drops the zero padding, and a failed read becomes an empty block, so the
    // library never takes filler for file content.
    out.resize(got ? static_cast<unsigned int>(*got) : 0u);
    return out;
}

// The offset is signed and added to the chosen base: with End, a length of 1000 and an offset of
// -128 lead to 872. A source of unknown length counts as length 0 here, so a negative offset from
// its end leads to 0.
void SourceStream::seek(long offset, Position p) {
    int64_t base = 0;
    if (p == Current) base = static_cast<int64_t>(source_->pos());
    if (p == End) base = static_cast<int64_t>(source_->byte_len().value_or(0));
    int64_t target = 0;
    // Offsets may be computed from sizes in a damaged file. The builtin detects a sum outside 64
    // bits, where plain signed addition would be undefined, and such a sum goes to the start, as a
    // negative one does. Without this, the cast to unsigned would turn -1 into a huge position.
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0) target = 0;
    (void)source_->seek_to(static_cast<uint64_t>(target));
}

// `long` has only 32 bits on some platforms, so a larger position is held at the maximum and
// cannot turn negative.
long SourceStream::tell() const { return static_cast<long>(std::min<uint64_t>(source_->pos(), std::numeric_limits<long>::max())); }

// An unknown length is reported as 0, the same value seek uses as its base for End.
long SourceStream::length() {
    return static_cast<long>(std::min<uint64_t>(source_->byte_len().value_or(0), std::numeric_limits<long>::max()));
}

// ---- Shared helpers --------------------------------------------------------------------------

namespace {

// `true` asks TagLib for UTF-8; without it, to8Bit gives Latin-1.
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// Copies the bytes, so the result stays valid after the library's tag and frames are gone.
std::vector<uint8_t> bytes_of(const TagLib::ByteVector& v) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), reinterpret_cast<const uint8_t*>(v.data()) + v.size());
}

// Changes ASCII letters only, independent of the locale. The bytes of a multi-byte UTF-8 character
// lie outside 'a' to 'z' and so stay intact.
std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Accepts exactly three ASCII letters and keeps their case. Other input, such as "en" or three NUL
// bytes, becomes kUnknownLanguage, so an entry never carries stray bytes as its language.
std::string language_of(const TagLib::ByteVector& lang) {
    if (lang.size() != 3) return std::string(kUnknownLanguage);
    for (char c : lang) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::string(kUnknownLanguage);
    }
    return std::string(lang.data(), 3);
}

// One row of a format's table. Several rows may lead to the same field, and key_for takes the
// first row that matches.
struct KeyMapping {
    std::string_view native;
    TagField field;
};

// Only `native` is folded to upper case, so a table used with `ignore_case` must hold upper-case
// names or its rows never match: "Album Artist" is looked up as "ALBUM ARTIST". `as_found` is a
// separate argument because the name to report can differ from the one to match, as convert_mp4
// needs with its two encodings.
TagKey key_for(std::string_view native, std::span<const KeyMapping> table, bool ignore_case, const std::string& as_found) {
    std::string wanted = ignore_case ? upper_ascii(std::string(native)) : std::string(native);
    for (const KeyMapping& m : table) {
        if (m.native == wanted) return m.field;
    }
    return as_found;
}

TagEntry text_entry(TagKey key, std::string value) { return TagEntry{std::move(key), TagValue::make_text(std::move(value))}; }

// "3/12" under a number field becomes the number and, after the slash, the total.
void add_number_pair(FileTag& tag, TagField number, TagField total, const std::string& value) {
    // The parts stay text, so "03/12" gives "03" and "12". An empty side adds no entry: "/12"
    // yields only the total, "3/" only the number, and "/" nothing. Only the first slash splits.
    auto slash = value.find('/');
    if (slash == std::string::npos) {
        tag.items.push_back(text_entry(number, value));
        return;
    }
    if (slash > 0) tag.items.push_back(text_entry(number, value.substr(0, slash)));
    if (slash + 1 < value.size()) tag.items.push_back(text_entry(total, value.substr(slash + 1)));
}

}  // namespace

// ---- ID3v2 -----------------------------------------------------------------------------------

namespace {

// Matched with case, as frame IDs are upper case. TDRC and TYER share a field, so a tag holding
// both yields two dates. TRCK and TPOS are absent because add_id3v2_frame splits them before it
// would look here.
constexpr KeyMapping kId3v2Keys[] = {
    {"TIT2", TagField::Title},         {"TPE1", TagField::Artist},    {"TPE2", TagField::AlbumArtist},
    {"TALB", TagField::Album},         {"TDRC", TagField::RecordingDate}, {"TYER", TagField::RecordingDate},
    {"TCON", TagField::Genre},         {"TCOM", TagField::Composer},  {"TCOP", TagField::Copyright},
    {"TSSE", TagField::EncoderSoftware},
};

}  // namespace

std::string id3v2_genre_text(const std::string& value) {
    std::string_view number(value);
    // At least one character must stand between the parentheses, so "()" is left alone. "(17)"
    // becomes "17", while "(17)Rock" does not end in a parenthesis, fails the digit test below and
    // is returned whole.
    if (number.size() >= 3 && number.front() == '(' && number.back() == ')') number = number.substr(1, number.size() - 2);
    if (number == "RX") return "Remix";
    if (number == "CR") return "Cover";
    // Digits only, and at most three of them, means std::stoi sees a value from 0 to 999 and
    // cannot throw.
    if (number.empty() || number.size() > 3 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return value;
    // TagLib returns an empty name for a number outside its genre list. The original value is then
    // kept, parentheses included: "(999)" stays "(999)".
    const TagLib::String name = TagLib::ID3v1::genre(std::stoi(std::string(number)));
    return name.isEmpty() ? value : utf8(name);
}

namespace {

// The order of the casts matters. UserTextIdentificationFrame derives from
// TextIdentificationFrame, and UserUrlLinkFrame from UrlLinkFrame, so each derived class must be
// tried before its base. Otherwise the base branch would catch the frame, file it under its bare
// frame ID and lose the description as key. Each matching branch ends the function, so a frame is
// converted once at most.
void add_id3v2_frame(const TagLib::ID3v2::Frame& frame, FileTag& tag) {
    using namespace TagLib::ID3v2;
    const TagLib::ByteVector id_bytes = frame.frameID();
    const std::string id(id_bytes.data(), id_bytes.size());

    if (const auto* user = dynamic_cast<const UserTextIdentificationFrame*>(&frame)) {
        const std::string description = utf8(user->description());
        const TagLib::StringList fields = user->fieldList();
        // The first field is the description itself.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it == fields.begin()) continue;
            // Each further field becomes an entry of its own under the same key. The description
            // is used as found, without a table lookup, so a user frame never fills one of the
            // known fields.
            TagEntry entry = text_entry(description, utf8(*it));
            entry.description = description;
            tag.items.push_back(std::move(entry));
        }
        return;
    }
    if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(&frame)) {
        // A text frame can hold several values, and each one gives its own entry; two artists in
        // one TPE1 become two Artist entries.
        for (const TagLib::String& value : text->fieldList()) {
            if (id == "TRCK") add_number_pair(tag, TagField::TrackNumber, TagField::TrackTotal, utf8(value));
            else if (id == "TPOS") add_number_pair(tag, TagField::DiscNumber, TagField::DiscTotal, utf8(value));
            else if (id == "TCON") tag.items.push_back(text_entry(TagField::Genre, id3v2_genre_text(utf8(value))));
            else tag.items.push_back(text_entry(key_for(id, kId3v2Keys, false, id), utf8(value)));
        }
        return;
    }
    if (const auto* comment = dynamic_cast<const CommentsFrame*>(&frame)) {
        TagEntry entry = text_entry(TagField::Comment, utf8(comment->text()));
        // Language and description stay with the entry, so several comments in one tag remain
        // distinct. The lyrics branch below works the same way.
        entry.language = language_of(comment->language());
        entry.description = utf8(comment->description());
        tag.items.push_back(std::move(entry));
        return;
    }
    if (const auto* lyrics = dynamic_cast<const UnsynchronizedLyricsFrame*>(&frame)) {
        TagEntry entry = text_entry(TagField::Lyrics, utf8(lyrics->text()));
        entry.language = language_of(lyrics->language());
        entry.description = utf8(lyrics->description());
        tag.items.push_back(std::move(entry));
        return;
    }
    if (const auto* user_url = dynamic_cast<const UserUrlLinkFrame*>(&frame)) {
        const std::string description = utf8(user_url->description());
        TagEntry entry{description, TagValue::make_locator(utf8(user_url->url()))};
        entry.description = description;
        tag.items.push_back(std::move(entry));
        return;
    }
    if (const auto* url = dynamic_cast<const UrlLinkFrame*>(&frame)) {
        tag.items.push_back(TagEntry{id, TagValue::make_locator(utf8(url->url()))});
        return;
    }
    if (const auto* popm = dynamic_cast<const PopularimeterFrame*>(&frame)) {
        // The frame's own layout: e-mail, NUL, rating byte, play counter (big-endian).
        std::vector<uint8_t> value = bytes_of(popm->email().data(TagLib::String::Latin1));
        value.push_back(0);
        // The rating is an `int` in the library; clamping comes before the cast because 256 would
        // otherwise wrap to 0.
        value.push_back(static_cast<uint8_t>(std::clamp(popm->rating(), 0, 255)));
        const uint32_t counter = popm->counter();
        // Writes four bytes, highest first: a counter of 258 gives 0, 0, 1, 2.
        for (int shift = 24; shift >= 0; shift -= 8) value.push_back(static_cast<uint8_t>(counter >> shift));
        tag.items.push_back(TagEntry{TagField::Rating, TagValue::make_binary(std::move(value))});
        return;
    }
    if (const auto* picture = dynamic_cast<const AttachedPictureFrame*>(&frame)) {
        const int type = static_cast<int>(picture->type());
        // ID3v2 defines picture types 0 to 20. Another value becomes 0 ("other"), which also keeps
        // the cast to one byte from wrapping. An empty MIME type or description becomes an absent
        // one.
        tag.pictures.push_back(TagPicture{static_cast<uint8_t>(type >= 0 && type <= 20 ? type : 0),
                                          non_empty(utf8(picture->mimeType())), non_empty(utf8(picture->description())),
                                          bytes_of(picture->picture())});
    }
    // Other frames (private data, chapters, encapsulated objects ...) carry nothing the player shows.
}

}  // namespace

FileTag convert_id3v2(const TagLib::ID3v2::Tag& tag) {
    FileTag out{TagKind::Id3v2, {}, {}};
    for (const TagLib::ID3v2::Frame* frame : tag.frameList()) add_id3v2_frame(*frame, out);
    return out;
}

// ---- ID3v1 -----------------------------------------------------------------------------------

FileTag convert_id3v1(const TagLib::ID3v1::Tag& tag) {
    FileTag out{TagKind::Id3v1, {}, {}};
    // ID3v1 has a fixed set of fields, so an unset one arrives as an empty string; it is left out
    // and adds no blank entry. A year or track of 0 means unset and is skipped in the same way.
    auto add = [&](TagField field, const TagLib::String& value) {
        if (!value.isEmpty()) out.items.push_back(text_entry(field, utf8(value)));
    };
    add(TagField::Title, tag.title());
    add(TagField::Artist, tag.artist());
    add(TagField::Album, tag.album());
    if (tag.year() != 0) out.items.push_back(text_entry(TagField::RecordingDate, std::to_string(tag.year())));
    add(TagField::Comment, tag.comment());
    if (tag.track() != 0) out.items.push_back(text_entry(TagField::TrackNumber, std::to_string(tag.track())));
    add(TagField::Genre, tag.genre());
    return out;
}

// ---- APE -------------------------------------------------------------------------------------

namespace {

// The names must be upper case, since key_for folds only the item's own key. "TRACK" and "DISC"
// are absent because the text branch of convert_ape splits them itself; as binary or locator items
// they keep their own name.
constexpr KeyMapping kApeKeys[] = {
    {"TITLE", TagField::Title},       {"ARTIST", TagField::Artist},     {"ALBUM ARTIST", TagField::AlbumArtist},
    {"ALBUMARTIST", TagField::AlbumArtist}, {"ALBUM", TagField::Album}, {"YEAR", TagField::RecordingDate},
    {"GENRE", TagField::Genre},       {"COMPOSER", TagField::Composer}, {"COMMENT", TagField::Comment},
    {"LYRICS", TagField::Lyrics},     {"COPYRIGHT", TagField::Copyright},
};

}  // namespace

FileTag convert_ape(const TagLib::APE::Tag& tag) {
    FileTag out{TagKind::Ape, {}, {}};
    for (const auto& [map_key, item] : tag.itemListMap()) {
        // The item's own key keeps the spelling in the file, whereas TagLib's map key is
        // upper-cased. An unmatched key is therefore reported as the file writes it.
        const std::string key = utf8(item.key());
        const std::string upper = upper_ascii(key);
        switch (item.type()) {
            case TagLib::APE::Item::Binary:
                // Binary items stay in `items` with their raw bytes, embedded artwork included;
                // this converter adds nothing to `pictures`.
                out.items.push_back(TagEntry{key_for(key, kApeKeys, true, key), TagValue::make_binary(bytes_of(item.binaryData()))});
                break;
            case TagLib::APE::Item::Locator:
                for (const TagLib::String& v : item.values())
                    out.items.push_back(TagEntry{key_for(key, kApeKeys, true, key), TagValue::make_locator(utf8(v))});
                break;
            case TagLib::APE::Item::Text:
                for (const TagLib::String& v : item.values()) {
                    if (upper == "TRACK") add_number_pair(out, TagField::TrackNumber, TagField::TrackTotal, utf8(v));
                    else if (upper == "DISC") add_number_pair(out, TagField::DiscNumber, TagField::DiscTotal, utf8(v));
                    else out.items.push_back(text_entry(key_for(key, kApeKeys, true, key), utf8(v)));
                }
                break;
        }
    }
    return out;
}

// ---- Vorbis comments -------------------------------------------------------------------------

namespace {

// Upper case for the same reason as kApeKeys. Writers use different names for one thing, so
// COMMENT and DESCRIPTION, or TRACKTOTAL and TOTALTRACKS, lead to the same field and may produce
// two entries for it.
constexpr KeyMapping kXiphKeys[] = {
    {"TITLE", TagField::Title},           {"ARTIST", TagField::Artist},         {"ALBUMARTIST", TagField::AlbumArtist},
    {"ALBUM ARTIST", TagField::AlbumArtist}, {"ALBUM", TagField::Album},        {"TRACKNUMBER", TagField::TrackNumber},
    {"TRACKTOTAL", TagField::TrackTotal}, {"TOTALTRACKS", TagField::TrackTotal}, {"DISCNUMBER", TagField::DiscNumber},
    {"DISCTOTAL", TagField::DiscTotal},   {"TOTALDISCS", TagField::DiscTotal},  {"DATE", TagField::RecordingDate},
    {"GENRE", TagField::Genre},           {"COMPOSER", TagField::Composer},     {"COMMENT", TagField::Comment},
    {"DESCRIPTION", TagField::Comment},   {"LYRICS", TagField::Lyrics},         {"COPYRIGHT", TagField::Copyright},
    {"ENCODER", TagField::EncoderSoftware}, {"RATING", TagField::Rating},
};

// FLAC pictures use the ID3v2 type numbers, so the same limits apply as for attached picture
// frames.
TagPicture picture_of(const TagLib::FLAC::Picture& p) {
    const int type = static_cast<int>(p.type());
    return TagPicture{static_cast<uint8_t>(type >= 0 && type <= 20 ? type : 0), non_empty(utf8(p.mimeType())),
                      non_empty(utf8(p.description())), bytes_of(p.data())};
}

}  // namespace

// `tag` is not const because TagLib's pictureList() is not a const method. `file_pictures` may be
// null; when given, its pictures come before those in the comment, and a picture stored in both
// places appears twice.
FileTag convert_xiph(TagLib::Ogg::XiphComment& tag, const TagLib::List<TagLib::FLAC::Picture*>* file_pictures) {
    FileTag out{TagKind::VorbisComments, {}, {}};
    for (const auto& [key, values] : tag.fieldListMap()) {
        const std::string name = utf8(key);
        for (const TagLib::String& v : values) out.items.push_back(text_entry(key_for(name, kXiphKeys, true, name), utf8(v)));
    }
    if (file_pictures) {
        for (const TagLib::FLAC::Picture* p : *file_pictures) out.pictures.push_back(picture_of(*p));
    }
    for (const TagLib::FLAC::Picture* p : tag.pictureList()) out.pictures.push_back(picture_of(*p));
    return out;
}

// ---- MP4 -------------------------------------------------------------------------------------

namespace {

constexpr KeyMapping kMp4Keys[] = {
    {"\xA9nam", TagField::Title},   {"\xA9" "ART", TagField::Artist}, {"aART", TagField::AlbumArtist},
    {"\xA9" "alb", TagField::Album}, {"\xA9" "day", TagField::RecordingDate}, {"\xA9gen", TagField::Genre},
    {"\xA9wrt", TagField::Composer}, {"\xA9" "cmt", TagField::Comment}, {"\xA9lyr", TagField::Lyrics},
    {"cprt", TagField::Copyright},  {"\xA9too", TagField::EncoderSoftware},
};

bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

FileTag convert_mp4(const TagLib::MP4::Tag& tag) {
    FileTag out{TagKind::Mp4Ilst, {}, {}};
    for (const auto& [key_text, item] : tag.itemMap()) {
        // Keys are Latin-1 in the library ("\xA9nam"); matched in that form, reported in UTF-8.
        const std::string latin1(key_text.toCString(false));
        const std::string key = utf8(key_text);
        const TagKey mapped = key_for(latin1, kMp4Keys, false, key);
        if (latin1 == "covr") {
            for (const TagLib::MP4::CoverArt& art : item.toCoverArtList()) {
                std::optional<std::string> mime;
                switch (art.format()) {
                    case TagLib::MP4::CoverArt::JPEG: mime = "image/jpeg"; break;
                    case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
                    case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
                    case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
                    // An unknown image format leaves the MIME type absent, but the picture itself
                    // is still kept.
                    default: break;
                }
                // MP4 names no picture type; what it holds is the cover.
                out.pictures.push_back(TagPicture{kFrontCoverType, mime, std::nullopt, bytes_of(art.data())});
            }
        } else if (latin1 == "trkn" || latin1 == "disk") {
            // The atom holds number and total together, with 0 for a part that is not given: (3,
            // 0) yields the number 3 and no total.
            const auto pair = item.toIntPair();
            const bool track = latin1 == "trkn";
            if (pair.first > 0)
                out.items.push_back(text_entry(track ? TagField::TrackNumber : TagField::DiscNumber, std::to_string(pair.first)));
            if (pair.second > 0)
                out.items.push_back(text_entry(track ? TagField::TrackTotal : TagField::DiscTotal, std::to_string(pair.second)));
        } else if (one_of(latin1, {"cpil", "pgap", "pcst", "hdvd", "shwm"})) {
            // An MP4 item gives its value only through the accessor for the type TagLib stored it
            // with. This branch and the next four group the keys by that type, so a key moved to
            // another group would yield a wrong value.
            out.items.push_back(text_entry(mapped, item.toBool() ? "1" : "0"));
        } else if (one_of(latin1, {"tmpo", "\xA9mvi", "\xA9mvc"})) {
            out.items.push_back(text_entry(mapped, std::to_string(item.toInt())));
        } else if (one_of(latin1, {"tvsn", "tves", "cnID", "sfID", "atID", "geID", "cmID"})) {
            out.items.push_back(text_entry(mapped, std::to_string(item.toUInt())));
        } else if (latin1 == "plID") {
            out.items.push_back(text_entry(mapped, std::to_string(item.toLongLong())));
        } else if (one_of(latin1, {"stik", "rtng", "akID"})) {
            out.items.push_back(text_entry(mapped, std::to_string(item.toByte())));
        } else if (latin1.rfind("----:", 0) == 0 && item.atomDataType() != TagLib::MP4::TypeUTF8 &&
                   item.toStringList().isEmpty()) {
            // Reached by a free-form item ("----:" plus its name) that is not marked as UTF-8 and
            // has no strings. Both conditions count: one that does have strings goes to the text
            // branch below, whatever its type.
            for (const TagLib::ByteVector& data : item.toByteVectorList())
                out.items.push_back(TagEntry{mapped, TagValue::make_binary(bytes_of(data))});
        } else {
            // Takes each remaining key, known or not. An item without strings adds nothing.
            for (const TagLib::String& v : item.toStringList()) out.items.push_back(text_entry(mapped, utf8(v)));
        }
    }
    return out;
}

// ---- RIFF INFO -------------------------------------------------------------------------------

namespace {

// Chunk IDs are matched with case. ITRK and IPRT both stand for the track number, so a file with
// both yields two entries.
constexpr KeyMapping kInfoKeys[] = {
    {"INAM", TagField::Title},    {"IART", TagField::Artist},   {"IPRD", TagField::Album},
    {"ICRD", TagField::RecordingDate}, {"IGNR", TagField::Genre}, {"ICMT", TagField::Comment},
    {"ICOP", TagField::Copyright}, {"ISFT", TagField::EncoderSoftware}, {"IMUS", TagField::Composer},
    {"ITRK", TagField::TrackNumber}, {"IPRT", TagField::TrackNumber},
};

}  // namespace

FileTag convert_riff_info(const TagLib::RIFF::Info::Tag& tag) {
    FileTag out{TagKind::RiffInfo, {}, {}};
    for (const auto& [id_bytes, value] : tag.fieldListMap()) {
        const std::string id(id_bytes.data(), id_bytes.size());
        out.items.push_back(text_entry(key_for(id, kInfoKeys, false, id), utf8(value)));
    }
    return out;
}

}  // namespace orrisong::tagio
