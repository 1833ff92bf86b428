// Tags of DSF and DFF files, which the audio tag library does not read: a DSF file points to an
// ID3v2 tag near its end; a DFF (DSDIFF) file keeps its title and artist in "DIIN" sub-chunks,
// may hold comments in "COMT" and may add an "ID3 " chunk. Both become one DsdTags record.
//
// The ID3v2 bytes are found and read here, refused when their chapter frames nest, and parsed by
// the ID3v2 tag library. Walks never trust a declared size: offsets are added with overflow checks,
// texts are read only within their chunk and the file, nothing is reserved ahead of the bytes.
//
// Every call works on the caller's open file and keeps nothing; any thread may call.
// Log target: orrisong_core::audio_format::dsd::metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"

namespace TagLib::ID3v2 {
class Tag;
}

namespace orrisong::tagio {

inline constexpr std::string_view kMetadataTarget = "orrisong_core::audio_format::dsd::metadata";

// Every field is absent when the file gives nothing for it.
struct DsdTags {
    std::optional<std::string> title;
    std::optional<std::string> artist;  // one or more names joined with "; "
    std::optional<std::string> album;
    std::optional<int64_t> year;        // within the signed 32-bit range
    std::optional<uint64_t> track;      // within the unsigned 32-bit range
    std::optional<uint64_t> disc;       // within the unsigned 32-bit range
    std::optional<std::string> genre;
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<uint8_t> rating;      // 1 to 255

    friend bool operator==(const DsdTags&, const DsdTags&) = default;
};

inline constexpr uint64_t kDsfPointerOffset = 20;
// A tag with an extended header is read this much past its declared size.
inline constexpr uint64_t kExtendedHeaderExtra = 16384;
inline constexpr unsigned kStarsToRating = 51;
inline constexpr std::string_view kNoId3v2Here = "no ID3v2 tag here";

// The tag the metadata pointer at byte 20 leads to (a pointer of 0: no tag). I/O errors of the
// pointer read and the seek to the tag are returned, including a file shorter than 28 bytes.
audio_format::MediaResult<DsdTags> read_dsf_tags(audio_format::BufferedSource& file);

// Walks the DSDIFF chunks. A file that is not a DSDIFF form yields the empty DsdTags; a walk that
// meets the end of the file inside a chunk header, or an offset that would pass 2^64, ends with the
// tags gathered so far. Other read errors and failed seeks are returned (the tags are dropped).
audio_format::MediaResult<DsdTags> read_dff_tags(audio_format::BufferedSource& file);

// The ID3v2 tag at the file's position. Never fails: a missing, refused or unreadable tag gives the
// empty DsdTags and a DEBUG "DSD ID3v2 parse failed" event.
DsdTags read_dsd_id3v2(audio_format::BufferedSource& file);

// Every field present in `source` replaces the target's.
void merge_present_fields(DsdTags& target, const DsdTags& source);

// The artist: names from the "artists" user text frames, or from the first TPE1 frame (which wins
// a tie in the number of names), joined with "; ".
std::optional<std::string> join_artist_values(const TagLib::ID3v2::Tag& tag);

// The text split at "; ", trimmed, without empty pieces and without pieces whose artist_key an
// earlier piece already had.
std::vector<std::string> split_unique_artists(std::string_view text);

// The text that decides whether two artist names are the same: trimmed, lower-cased character by
// character (full Unicode lower-casing), every character that is not a Unicode letter or number
// made a space, white space collapsed to single spaces. "Mo/Vu" and "mo vu" share "mo vu".
std::string artist_key(std::string_view name);

// The rating a converted tag's first Rating item gives (see the source for the accepted forms).
std::optional<uint8_t> dsd_rating(const FileTag& tag);

// "1" to "5" are stars (51 each); 6 and above are percent, capped at 100, scaled to 255.
std::optional<uint8_t> rating_from_number(std::string_view text);

// A "DITI" or "DIAR" chunk's text (count, then that many bytes of UTF-8), trimmed. Nothing for a
// chunk too small, a count past the chunk, text that is not UTF-8 or blank; read errors give nothing.
std::optional<std::string> read_diin_text(audio_format::BufferedSource& file, uint64_t chunk_size);

// The first usable comment text of a "COMT" chunk; nothing when none qualifies.
std::optional<std::string> read_first_comment(audio_format::BufferedSource& file, uint64_t chunk_size);

// Reads the sub-chunks of a "DIIN" chunk up to `end` (absolute), setting the title and artist.
audio_format::MediaResult<void> walk_diin_chunk(audio_format::BufferedSource& file, uint64_t end, DsdTags& tags);

}  // namespace orrisong::tagio
