// Synchronized lyrics: the LRC file beside a track (same name, extension "lrc" in any letter case),
// read when the track starts and shown line by line as playback moves on.
//
// LRC: each line starts with one or more tags in square brackets, then the words. A tag is a
// timestamp ("mm:ss", "mm:ss.f" to "mm:ss.fff", or a second colon in place of the dot), the file's
// offset ("offset:" and signed milliseconds; a positive offset shows every line earlier), or
// anything else, which is ignored. A line with several timestamps is shown at each of them; word
// timestamps ("<mm:ss.ff>") inside the words are removed. Lines without a timestamp are dropped.
//
// Only UTF-8 is read (a byte order mark is skipped, invalid bytes become U+FFFD), and only files
// of at most 1 MiB: the file is read and parsed on the GUI thread when a track starts, and the cap
// bounds that work. A missing, unreadable, oversized or untimed file leaves the track without
// lyrics; playback never depends on them.
//
// Thread: load_lyrics runs on the GUI thread; a Lyrics value is immutable once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skiffdeck {

inline constexpr std::string_view kLyricsTarget = "orrisong_skiffdeck::lyrics";

// A side-car larger than this is not read; one of exactly this size is.
inline constexpr size_t kLyricsMaxBytes = 1048576;
// Letter-case variants of "lrc" tried, from "lrc" (0) to "LRC" (7).
inline constexpr unsigned kLrcExtensionVariants = 8;

struct LyricLine {
    // The words, white space collapsed; may be empty (an empty timed line blanks the display). One
    // text is shared by every time its source line carries.
    std::shared_ptr<const std::string> text;
    // When the line begins, in ms from the start of the track, with the file's offset applied.
    uint64_t time_ms = 0;
};

// The lines of one track, sorted by time (stable: equal times keep the file's order). Never empty.
class Lyrics {
public:
    // None for an empty list. The lines must be sorted by time.
    static std::optional<Lyrics> from_sorted(std::vector<LyricLine> lines);

    const std::vector<LyricLine>& lines() const { return lines_; }
    size_t size() const { return lines_.size(); }

    // The index of the last line that begins at or before the position; none before the first.
    std::optional<size_t> line_at(uint64_t position_ms) const;
    // When the first line that begins after the position begins; none past the last.
    std::optional<uint64_t> next_after(uint64_t position_ms) const;

private:
    explicit Lyrics(std::vector<LyricLine> lines) : lines_(std::move(lines)) {}
    std::vector<LyricLine> lines_;
};

// Finds, reads and parses the side-car of the track at `audio_path`. Logs WARN "lrc unreadable"
// (path, error) or "lrc too large, ignored" (path, max) when a side-car exists but cannot be used,
// and DEBUG "lrc loaded" (path, lines) on success; a missing side-car is silent.
std::optional<Lyrics> load_lyrics(const std::string& audio_path);

// The audio path with its extension replaced by lrc_extension_variant(variant), when that names a
// regular file (links followed).
std::optional<std::string> find_lrc_sidecar(const std::string& audio_path, unsigned variant);

// "lrc" with letter i (0, 1, 2 from the left) upper-cased when bit i of the variant is set.
std::string lrc_extension_variant(unsigned variant);

// The time an LRC timestamp ("01:02", "1:02.5", "01:02:50", "01:02.345") names, in ms; none for
// anything else, also on overflow.
std::optional<uint64_t> parse_lrc_timestamp(std::string_view text);

// The timed lines of an LRC text, sorted, with its offset applied; none when there is no timed line.
std::optional<Lyrics> parse_lrc(std::string_view text);

}  // namespace skiffdeck
