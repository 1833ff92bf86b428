/*
 * Reads title, artist, rating and similar fields from DSD audio files in two container forms. In
 * the DSF form a stored pointer leads to one ID3v2 tag; in the DFF form a walk over the chunks
 * gathers fields from comment, DIIN and ID3 chunks into one DsdTags, where the order of the chunks
 * decides which value stays. Both paths load an ID3v2 tag into memory and run the chapter-nesting
 * guard on it before TagLib parses it. A tag that cannot be used yields empty fields and a debug
 * log line, while I/O errors from walking the container go back to the caller.
 */
#include "tagio/dsd_tags.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>

#include <cstring>

#include "common/log.h"
#include "tagio/chapter_guard.h"
#include "tagio/chapter_nesting.h"
#include "tagio/id3v2_memory.h"
#include "tagio/read_tags.h"
#include "tagio/taglib_items.h"
#include "text_encoding/utf8.h"
#include "text_encoding/white_space.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;
using audio_format::MediaResult;
using audio_format::SeekFrom;

using text_encoding::trim_unicode;

namespace {

// Big-endian value of n bytes, for n up to 8; with more, the earliest bytes would be shifted out.
// The bytes 00 00 01 02 give 258.
uint64_t be_bytes(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Reads up to out.size() bytes; false when fewer arrive (the end of the file).
MediaResult<bool> read_full(BufferedSource& file, std::span<uint8_t> out) {
    TRY(size_t n, file.read(out));
    return n == out.size();
}

// An unsigned decimal: an optional "+", then digits only, at most `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The overflow checks are needed besides the comparison with max, since a caller may pass
        // UINT64_MAX, which no wrapped value could exceed.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
            return std::nullopt;
        if (value > max) return std::nullopt;
    }
    return value;
}

// A signed 32-bit decimal: an optional "+" or "-", then digits only.
std::optional<int64_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // parse_unsigned accepts a "+" of its own, so a second sign such as in "-+5" has to be refused
    // here.
    if (text.empty() || text.front() == '+') return std::nullopt;
    // The negative range reaches one further than the positive: "-2147483648" is accepted and
    // "2147483648" is not. The magnitude is held in 64 bits, so negating it cannot overflow.
    auto magnitude = parse_unsigned(text, negative ? 2147483648u : 2147483647u);
    if (!magnitude) return std::nullopt;
    return negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
}

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// The frame's text as the tag holds it: its values separated by NUL characters.
std::string frame_text(const TagLib::ID3v2::Frame& frame) {
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(&frame);
    // Frames of other types have no value list, so TagLib's own text form stands in for them.
    if (text == nullptr) return utf8(frame.toString());
    std::string out;
    bool first = true;
    // The values are joined here because TagLib's toString would put spaces between them, and "A
    // B" as one value could then not be told from "A" and "B".
    for (const TagLib::String& value : text->fieldList()) {
        if (!first) out.push_back('\0');
        out += utf8(value);
        first = false;
    }
    return out;
}

// The first frame with the id, in tag order.
const TagLib::ID3v2::Frame* first_frame(const TagLib::ID3v2::Tag& tag, const char* id) {
    const auto& frames = tag.frameListMap()[TagLib::ByteVector(id)];
    return frames.isEmpty() ? nullptr : frames.front();
}

// An empty text counts as missing, so callers never receive an empty string.
std::optional<std::string> first_text(const TagLib::ID3v2::Tag& tag, const char* id) {
    const TagLib::ID3v2::Frame* frame = first_frame(tag, id);
    if (frame == nullptr) return std::nullopt;
    std::string text = frame_text(*frame);
    if (text.empty()) return std::nullopt;
    return text;
}

// Like first_text, but a text of white space alone also counts as missing.
std::optional<std::string> first_trimmed(const TagLib::ID3v2::Tag& tag, const char* id) {
    auto text = first_text(tag, id);
    if (!text) return std::nullopt;
    std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The number before the first "/" or NUL of the first frame with the id.
std::optional<uint64_t> first_number(const TagLib::ID3v2::Tag& tag, const char* id) {
    auto text = first_text(tag, id);
    if (!text) return std::nullopt;
    const std::string_view whole(*text);
    // "3/12" gives 3. With no separator find_first_of returns npos and substr keeps the whole
    // text. The explicit length 2 is needed because the NUL would otherwise end the separator set.
    return parse_unsigned(whole.substr(0, whole.find_first_of(std::string_view("/\0", 2))), UINT32_MAX);
}

// The pieces are views into `text`, which must outlive them. Empty pieces are kept, so "a||b"
// split at "|" gives three, and an empty text gives one empty piece. The separator must not be
// empty, or `from` would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

std::string join(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += separator;
        out += names[i];
    }
    return out;
}

// Values split at NUL characters, the pieces joined with "; ".
void append_values(std::string& joined, bool& any, std::string_view value) {
    for (std::string_view piece : split(value, std::string_view("\0", 1))) {
        // The flag, not joined.empty(), tells whether a separator is due, because the first piece
        // may itself be empty. Calls that share `joined` and `any` continue one list.
        if (any) joined += "; ";
        joined += piece;
        any = true;
    }
}

// Picks one of several POPM frames: the first rated one without an e-mail wins at once, otherwise
// the first rated one with an e-mail is used. A rating of 0 means unrated and is passed over.
std::optional<uint8_t> rating_of_popularimeters(const TagLib::ID3v2::Tag& tag) {
    const auto& frames = tag.frameListMap()[TagLib::ByteVector("POPM")];
    const TagLib::ID3v2::PopularimeterFrame* any_rated = nullptr;
    for (const TagLib::ID3v2::Frame* frame : frames) {
        const auto* popm = dynamic_cast<const TagLib::ID3v2::PopularimeterFrame*>(frame);
        if (popm == nullptr || popm->rating() == 0) continue;
        if (popm->email().isEmpty()) return static_cast<uint8_t>(std::clamp(popm->rating(), 0, 255));
        if (any_rated == nullptr) any_rated = popm;
    }
    if (any_rated == nullptr) return std::nullopt;
    // A rating kept under an e-mail goes through the tag library's generic form, as any other
    // tag's rating would.
    TagLib::ID3v2::Tag single;
    auto* copy = new TagLib::ID3v2::PopularimeterFrame();
    copy->setEmail(any_rated->email());
    copy->setRating(any_rated->rating());
    copy->setCounter(0);
    // The tag takes ownership of the frame and deletes it, so `copy` must not be deleted here.
    single.addFrame(copy);
    return dsd_rating(convert_id3v2(single));
}

// Title and album keep their surrounding white space, while album artist and composer are trimmed.
DsdTags map_frames(const TagLib::ID3v2::Tag& tag) {
    DsdTags out;
    out.title = first_text(tag, "TIT2");
    out.artist = join_artist_values(tag);
    out.album = first_text(tag, "TALB");
    // The library turns version 2.2 and 2.3 year frames into recording-time frames as it reads.
    const char* year_id = tag.header()->majorVersion() <= 3 ? "TDRC" : "TYER";
    if (auto year = first_text(tag, year_id)) {
        std::string_view digits(*year);
        while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
        out.year = parse_i32(digits);
    }
    out.track = first_number(tag, "TRCK");
    out.disc = first_number(tag, "TPOS");
    if (auto genre = first_text(tag, "TCON")) out.genre = id3v2_genre_text(*genre);
    out.album_artist = first_trimmed(tag, "TPE2");
    out.composer = first_trimmed(tag, "TCOM");
    out.rating = rating_of_popularimeters(tag);
    return out;
}

// Carries the reason for a failed parse up to read_dsd_id3v2, which logs it.
struct Id3v2Failure {
    std::string text;
};

// Parses the ID3v2 tag that begins at the current file position. All checks on the raw bytes come
// before the library sees them.
Result<DsdTags, Id3v2Failure> parse_dsd_id3v2(BufferedSource& file) {
    const uint64_t start = file.pos();
    uint8_t magic[3];
    auto got = file.read(magic);
    if (!got) return fail(Id3v2Failure{got.error().text()});
    if (*got < sizeof magic || std::memcmp(magic, "ID3", 3) != 0) return fail(Id3v2Failure{std::string(kNoId3v2Here)});

    uint8_t header[kTagHeaderLen];
    // Goes back over the magic so that the buffer begins with the full 10-byte header, which both
    // the guard and the parser expect.
    if (auto sought = file.seek_to(start); !sought) return fail(Id3v2Failure{sought.error().text()});
    if (auto read = file.read_exact(header); !read) return fail(Id3v2Failure{read.error().text()});
    // Syncsafe size, seven bits to a byte: 00 00 02 01 gives 2 * 128 + 1 = 257. It does not count
    // the 10 header bytes.
    uint64_t body_len = syncsafe_u28(header + 6);
    if (header[5] & 0x40) body_len += kExtendedHeaderExtra;

    std::vector<uint8_t> tag(header, header + sizeof header);
    if (auto read = read_up_to(file, body_len, tag); !read) return fail(Id3v2Failure{read.error().text()});

    // This has to stay ahead of the construction of MemoryId3v2Tag, since the guard's purpose is
    // to decide whether the parser may have the bytes at all.
    if (id3v2_chapters_nest(tag)) return fail(Id3v2Failure{std::string(kNestedChaptersRefusal)});
    // The library reads versions 2 to 4 with a well-formed size; anything else it would take for
    // an empty tag.
    if (header[3] < 2 || header[3] > 4 || ((header[6] | header[7] | header[8] | header[9]) & 0x80))
        return fail(Id3v2Failure{"id3v2: unsupported tag header"});
    if (tag.size() > MemoryId3v2Tag::kMaxLen) return fail(Id3v2Failure{"id3v2: tag too large"});
    const MemoryId3v2Tag parsed(tag);
    return map_frames(parsed.tag());
}

}  // namespace

// A pointer of 0 means the file has no tag and gives empty fields, not an error.
MediaResult<DsdTags> read_dsf_tags(BufferedSource& file) {
    TRY_VOID(file.seek_to(kDsfPointerOffset));
    TRY(const uint64_t pointer, file.read_u64le());
    if (pointer == 0) return DsdTags{};
    // Offsets past what a seek can name fail here, as an I/O error.
    TRY_VOID(file.seek_to(pointer));
    return read_dsd_id3v2(file);
}

// Walks the top-level chunks until the file ends; the form size is skipped and does not bound the
// walk. A file with other magics gives empty fields, and a chunk header cut short ends the walk
// with what was gathered so far.
MediaResult<DsdTags> read_dff_tags(BufferedSource& file) {
    TRY_VOID(file.seek_to(0));
    uint8_t id[4];
    TRY(bool whole, read_full(file, id));
    if (!whole || std::memcmp(id, "FRM8", 4) != 0) return DsdTags{};
    TRY_VOID(file.seek(SeekFrom::Current, 8));  // the form size
    TRY(whole, read_full(file, id));
    if (!whole || std::memcmp(id, "DSD ", 4) != 0) return DsdTags{};

    DsdTags tags;
    while (true) {
        uint8_t size_bytes[8];
        TRY(bool have_id, read_full(file, id));
        if (!have_id) break;
        TRY(bool have_size, read_full(file, size_bytes));
        if (!have_size) break;
        const uint64_t size = be_bytes(size_bytes, 8);
        const uint64_t start = file.pos();
        uint64_t end = 0;
        // A size that would carry the end past 64 bits cannot be followed, so the walk stops and
        // keeps its fields.
        if (__builtin_add_overflow(start, size, &end)) break;

        if (std::memcmp(id, "COMT", 4) == 0) {
            // A comment only fills a title that is still missing, whereas an ID3 chunk replaces
            // the fields it holds. The title from the tag therefore wins whichever of the two
            // comes first.
            if (!tags.title) tags.title = read_first_comment(file, size);
        } else if (std::memcmp(id, "ID3 ", 4) == 0) {
            merge_present_fields(tags, read_dsd_id3v2(file));
        } else if (std::memcmp(id, "DIIN", 4) == 0) {
            TRY_VOID(walk_diin_chunk(file, end, tags));
        }
        uint64_t next = end;
        // Chunks start at even offsets. The first chunk's data starts at 28, so with a size of 5
        // it ends at 33 and the next header is at 34.
        if ((end & 1) && __builtin_add_overflow(end, 1, &next)) break;
        // Seeking to the computed offset makes the walk independent of how much the chunk's reader
        // consumed or whether it gave up midway.
        TRY_VOID(file.seek_to(next));
    }
    return tags;
}

// Walks the sub-chunks inside DIIN, which have the same layout as the outer ones: a 4-byte id, an
// 8-byte big-endian size and padding to an even offset. Running out of file ends it without an
// error.
MediaResult<void> walk_diin_chunk(BufferedSource& file, uint64_t end, DsdTags& tags) {
    while (file.pos() < end) {
        uint8_t id[4];
        uint8_t size_bytes[8];
        TRY(bool have_id, read_full(file, id));
        if (!have_id) return {};
        TRY(bool have_size, read_full(file, size_bytes));
        if (!have_size) return {};
        const uint64_t size = be_bytes(size_bytes, 8);
        const uint64_t start = file.pos();
        uint64_t next = 0;
        if (__builtin_add_overflow(start, size, &next)) return {};
        if (std::memcmp(id, "DITI", 4) == 0) tags.title = read_diin_text(file, size);
        else if (std::memcmp(id, "DIAR", 4) == 0) tags.artist = read_diin_text(file, size);
        if ((next & 1) && __builtin_add_overflow(next, 1, &next)) return {};
        TRY_VOID(file.seek_to(next));
    }
    return {};
}

namespace {

// Text bytes read within the chunk: valid UTF-8, trimmed, not blank.
std::optional<std::string> usable_text(BufferedSource& file, uint64_t count) {
    auto bytes = file.read_boxed(count);  // refuses, before allocating, a count past the end of the file
    if (!bytes || !text_encoding::is_valid_utf8(*bytes)) return std::nullopt;
    const std::string_view trimmed = trim_unicode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (trimmed.empty()) return std::nullopt;
    // Copied, because the view points into `bytes`, which is released on return.
    return std::string(trimmed);
}

}  // namespace

std::optional<std::string> read_diin_text(BufferedSource& file, uint64_t chunk_size) {
    // Room for the 4-byte count; it also keeps the subtraction of 4 below from wrapping.
    if (chunk_size < 4) return std::nullopt;
    auto count = file.read_u32be();
    if (!count || *count == 0) return std::nullopt;
    // A count that runs past the chunk marks a damaged chunk: nothing is read from it.
    if (*count > chunk_size - 4) return std::nullopt;
    return usable_text(file, *count);
}

// Returns the first comment whose text is usable, passing over empty, blank or non-UTF-8 ones. A
// comment that does not fit in the chunk ends the search with nothing.
std::optional<std::string> read_first_comment(BufferedSource& file, uint64_t chunk_size) {
    if (chunk_size < 2) return std::nullopt;
    auto count = file.read_u16be();
    if (!count) return std::nullopt;
    uint64_t used = 2;
    constexpr uint64_t kHeaderLen = 14;  // time stamp (6), type (2), reference (2), text count (4)
    for (uint32_t i = 0; i < *count; ++i) {
        // `used` never exceeds chunk_size, so this subtraction cannot wrap; every step below
        // checks the room before adding to `used`.
        if (chunk_size - used < kHeaderLen) return std::nullopt;
        uint8_t header[kHeaderLen];
        if (!file.read_exact(header)) return std::nullopt;
        used += kHeaderLen;
        const uint64_t text_len = be_bytes(header + 10, 4);
        if (text_len == 0) continue;
        if (text_len > chunk_size - used) return std::nullopt;
        if (auto text = usable_text(file, text_len)) return text;
        used += text_len;
        // Comment texts of odd length are followed by a pad byte.
        if ((text_len & 1) && used < chunk_size) {
            if (!file.seek(SeekFrom::Current, 1)) return std::nullopt;
            used += 1;
        }
    }
    return std::nullopt;
}

// Turns a parse failure into empty fields, so a damaged tag neither fails the whole read nor, in
// the chunk walk, erases fields found earlier.
DsdTags read_dsd_id3v2(BufferedSource& file) {
    auto parsed = parse_dsd_id3v2(file);
    if (parsed) return std::move(*parsed);
    log::debug(kMetadataTarget, "DSD ID3v2 parse failed", {{"err", parsed.error().text}});
    return DsdTags{};
}

void merge_present_fields(DsdTags& target, const DsdTags& source) {
    auto take = [](auto& to, const auto& from) {
        // Absent source fields leave the target as it was.
        if (from) to = from;
    };
    take(target.title, source.title);
    take(target.artist, source.artist);
    take(target.album, source.album);
    take(target.year, source.year);
    take(target.track, source.track);
    take(target.disc, source.disc);
    take(target.genre, source.genre);
    take(target.album_artist, source.album_artist);
    take(target.composer, source.composer);
    take(target.rating, source.rating);
}

// Builds one artist list from the "artists" user frames and one from TPE1, and keeps the longer;
// on a tie TPE1 wins. With TPE1 "A feat. B" (one name) and user values "A" and "B" (two), the
// result is "A; B".
std::optional<std::string> join_artist_values(const TagLib::ID3v2::Tag& tag) {
    std::string from_user_frames;
    bool any_user = false;
    for (const TagLib::ID3v2::Frame* frame : tag.frameListMap()[TagLib::ByteVector("TXXX")]) {
        const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (user == nullptr || !equals_ignoring_ascii_case(utf8(user->description()), "artists")) continue;
        // fieldList returns a new list on each call, so it is held here to keep begin() and end()
        // on the same list.
        const TagLib::StringList fields = user->fieldList();
        // The first field is the description; the values follow.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it != fields.begin()) append_values(from_user_frames, any_user, utf8(*it));
        }
    }
    const std::vector<std::string> a = any_user ? split_unique_artists(from_user_frames) : std::vector<std::string>{};

    std::vector<std::string> b;
    if (auto lead = first_text(tag, "TPE1")) {
        std::string joined;
        bool any = false;
        append_values(joined, any, *lead);
        b = split_unique_artists(joined);
    }
    const std::vector<std::string>& names = a.size() > b.size() ? a : b;
    if (names.empty()) return std::nullopt;
    return join(names, "; ");
}

// Keeps the first spelling of each name and the order of appearance; later names with an equal
// artist_key are dropped. The empty pieces left by append_values disappear here too.
std::vector<std::string> split_unique_artists(std::string_view text) {
    std::vector<std::string> names;
    std::vector<std::string> seen;
    for (std::string_view piece : split(text, "; ")) {
        const std::string_view name = trim_unicode(piece);
        if (name.empty()) continue;
        std::string key = artist_key(name);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        names.emplace_back(name);
    }
    return names;
}

std::optional<uint8_t> dsd_rating(const FileTag& tag) {
    const TagEntry* item = tag.first(TagField::Rating);
    if (item == nullptr) return std::nullopt;
    std::optional<uint8_t> rating;
    if (tag.tag_kind == TagKind::Id3v2 && item->value.kind == TagValue::Kind::Binary) {
        // The frame's bytes: e-mail, NUL, rating, counter.
        const auto& bytes = item->value.bytes;
        const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
        // There must be a byte after the NUL, otherwise the frame ends before its rating.
        if (nul == bytes.end() || nul + 1 == bytes.end()) return std::nullopt;
        rating = *(nul + 1);
    } else {
        if (item->value.kind != TagValue::Kind::Text) return std::nullopt;
        const std::string_view text = trim_unicode(item->value.text);
        if (text.find('|') == std::string_view::npos) {
            rating = rating_from_number(text);
        } else {
            // "e-mail|stars|counter"
            const auto pieces = split(text, "|");
            // A malformed triple such as "x|4|" has no valid counter and goes to
            // rating_from_number, which rejects it because of the "|".
            const bool counter_ok = pieces.size() == 3 && parse_unsigned(trim_unicode(pieces[2]), UINT64_MAX);
            const auto stars = pieces.size() == 3 ? parse_unsigned(trim_unicode(pieces[1]), 5) : std::nullopt;
            if (counter_ok && stars && *stars >= 1) rating = static_cast<uint8_t>(*stars * kStarsToRating);
            else rating = rating_from_number(text);
        }
    }
    // Zero means unrated, so it is reported as no rating.
    if (rating == 0) return std::nullopt;
    return rating;
}

// Reads 1 to 5 as stars and 6 to 100 as a percentage; 101 to 65535 count as 100, and larger
// numbers are rejected.
std::optional<uint8_t> rating_from_number(std::string_view text) {
    auto n = parse_unsigned(trim_unicode(text), 65535);
    if (!n || *n == 0) return std::nullopt;
    if (*n <= 5) return static_cast<uint8_t>(*n * kStarsToRating);
    const uint64_t percent = std::min<uint64_t>(*n, 100);
    // Adding 50 rounds to the nearest step: 50 gives (12750 + 50) / 100 = 128, and 100 gives 255,
    // so the result fits in a byte.
    return static_cast<uint8_t>((percent * 255 + 50) / 100);
}

}  // namespace orrisong::tagio
