// The chapter-nesting guard: decides, from the raw bytes alone, whether a file's ID3v2 tags may be
// handed to a tag parser. A tag is refused when its chapter frames ("CHAP", "CTOC") are embedded in
// one another beyond a small allowance, or when the guard cannot look through it with certainty
// (compressed chapter frames, a failed read, an exhausted read budget). The guard never extracts
// tag contents; it answers "refuse" (true) or "accept" (false).
//
// Three layers:
//   - the head scan (tags_nest_chapters): looks for tag magics near the start of a file, checks each
//     ID3v2 tag it finds and walks RIFF and AIFF chunk lists to their ID3 chunks;
//   - the chunk walk (walk_riff_aiff_chunks);
//   - the tag check (id3v2_chapters_nest), on one tag already in memory.
//
// Every scan does bounded work: all of its reads share one 1 GiB budget and go through 64 KiB
// windows; chunk walks are capped by their visited and pending sets. Nothing is shared between
// calls, so any thread may scan at any time; each call uses its own handle or borrowed source.
//
// Log target: orrisong_core::tagio::chapter_nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "audio_format/buffered_source.h"
#include "audio_format/media_error.h"

namespace orrisong::tagio {

inline constexpr std::string_view kChapterNestingTarget = "orrisong_core::tagio::chapter_nesting";

inline constexpr size_t kTagHeaderLen = 10;
inline constexpr size_t kFrameHeaderLen = 10;
inline constexpr size_t kWindowLen = 65536;
// How far past its start (or past the last tag found) the head scan looks for a magic.
inline constexpr uint64_t kHeadWindowLen = 4096;
inline constexpr uint64_t kReadBudget = 0x40000000;  // 1 GiB per scan
inline constexpr size_t kVisitedCap = 65536;
inline constexpr size_t kVisitedPendingCap = 65535;
inline constexpr uint64_t kTopLevelTocLimit = 64;
inline constexpr uint64_t kEmbeddedChapterLimit = 3;
// A tag with an extended header is read this much past its declared size: the extended header's
// own size is not trusted to be counted in the tag size.
inline constexpr uint64_t kExtendedHeaderAllowance = 16384;

// The 28-bit syncsafe value of four bytes (seven low bits each, most significant first).
inline uint32_t syncsafe_u28(const uint8_t* p) {
    return uint32_t(p[0] & 0x7f) << 21 | uint32_t(p[1] & 0x7f) << 14 | uint32_t(p[2] & 0x7f) << 7 |
           uint32_t(p[3] & 0x7f);
}

// ---- Tag check -------------------------------------------------------------------------------

// Shared by every frame walk and byte search of one tag.
struct ChapterScanState {
    uint64_t embedded_count = 0;  // chapter frames met inside other chapter frames, or by the search
    uint64_t toc_count = 0;       // top-level "CTOC" frames
    uint8_t version = 4;          // the tag's major version (3 or 4)
    // While true, chapter frames are opened by their layout and ordinary frames are skipped; once
    // false every frame's bytes are searched for chapter-frame headers. Never goes back to true.
    bool structured = true;
};

// Checks one ID3v2 tag whose bytes begin with its 10-byte header. True = refuse. Tags that are not
// version 3 or 4 are accepted without a look.
bool id3v2_chapters_nest(std::span<const uint8_t> tag);

// Walks one frame list (a tag body, or the sub-frame area of a chapter frame). True = refuse.
bool scan_chapter_frames(ChapterScanState& state, std::span<const uint8_t> data, bool nested);

// Searches `data` for chapter-frame headers that begin in [from, min(size, to)); a header may run
// past `to` up to the end of `data`. True = refuse.
bool find_chapter_frame_id(ChapterScanState& state, std::span<const uint8_t> data, size_t from, size_t to);

// ---- Head scan -------------------------------------------------------------------------------

enum class TagMagic { Id3v2, ApeTag, Riff, Form };

struct MagicMatch {
    size_t offset;
    TagMagic kind;
};

// The first of "APETAGEX", "FORM", "ID3" + version 2/3/4, "RIFF" in the window (at the first
// position where any matches, in that order of preference), or none.
std::optional<MagicMatch> find_tag_magic(std::span<const uint8_t> window);

// What a scan reads from: an open file or a buffered media source.
class ScanInput {
public:
    virtual ~ScanInput() = default;
    virtual audio_format::MediaResult<uint64_t> position() = 0;
    virtual audio_format::MediaResult<void> seek(uint64_t offset) = 0;
    // Up to out.size() bytes; 0 at the end.
    virtual audio_format::MediaResult<size_t> read(std::span<uint8_t> out) = 0;
    // The length of the whole input (may move the position).
    virtual audio_format::MediaResult<uint64_t> length() = 0;
};

// Every byte one scan reads goes through here, so that the whole scan stays within its budget.
// `failed` is set by any read or seek failure other than the end of the input, and by running out
// of budget; once set it stays set and the scan's answer is "refuse".
class BoundedReader {
public:
    explicit BoundedReader(ScanInput& input, uint64_t budget = kReadBudget) : input_(input), budget_(budget) {}

    // Fills `window` (kWindowLen bytes) from `offset`; returns how many bytes came (fewer only at
    // the end of the input).
    audio_format::MediaResult<size_t> read_window(uint64_t offset, std::span<uint8_t> window);
    // The bytes of one ID3v2 tag at `offset`: its 10-byte header and whatever follows it, up to the
    // declared size (plus kExtendedHeaderAllowance with an extended header) or the end of the
    // input. The bytes are read incrementally, so a tag that declares more than the input holds
    // costs only what is there. A header cut short by the end of the input is an error that does
    // not set `failed`.
    audio_format::MediaResult<std::vector<uint8_t>> read_tag(uint64_t offset);
    // Reads exactly out.size() bytes from the current position.
    audio_format::MediaResult<void> read_exact(std::span<uint8_t> out);
    audio_format::MediaResult<void> seek(uint64_t offset);
    audio_format::MediaResult<uint64_t> length();

    uint64_t budget() const { return budget_; }
    bool failed() const { return failed_; }
    void set_failed() { failed_ = true; }

private:
    // Reads up to out.size() bytes through the budget; 0 at the end of the input.
    audio_format::MediaResult<size_t> read_some(std::span<uint8_t> out);

    ScanInput& input_;
    uint64_t budget_;
    bool failed_ = false;
};

struct VisitedKey {
    uint64_t offset;
    bool is_aiff;
    friend bool operator==(const VisitedKey&, const VisitedKey&) = default;
};
struct VisitedKeyHash {
    size_t operator()(const VisitedKey& key) const noexcept {
        return std::hash<uint64_t>()(key.offset * 2 + (key.is_aiff ? 1 : 0));
    }
};
using VisitedSet = std::unordered_set<VisitedKey, VisitedKeyHash>;

// Walks the chunk list of the "RIFF" (is_aiff false) or "FORM" header at `offset` and checks every
// "id3 "/"ID3 " chunk's tag. The visited set is shared by every walk of one scan. True = refuse.
bool walk_riff_aiff_chunks(BoundedReader& reader, uint64_t offset, bool is_aiff, VisitedSet& visited);

// Bounded push onto a walk's pending list: pushes only while visited plus pending stays within
// kVisitedPendingCap. Returns true when the cap was reached (the walk then refuses).
bool push_visited_offset(std::vector<uint64_t>& pending, size_t visited_count, uint64_t offset);

struct ScanLimits {
    uint64_t budget = kReadBudget;
};

// The head scan over any input, from its current position, which it restores at the end. True =
// refuse: a tag nests its chapter frames or cannot be looked through, or the position could not be
// restored (logged as a warning).
bool head_scan_nests_chapters(ScanInput& input, ScanLimits limits = {});

// Opens the file and runs the head scan from its start. A file that cannot be opened is accepted:
// the caller meets the open error itself.
bool tags_nest_chapters(const std::string& path);
// The head scan over a buffered source, from its current position, to which it is moved back.
bool tags_nest_chapters(audio_format::BufferedSource& source, ScanLimits limits = {});

}  // namespace orrisong::tagio
