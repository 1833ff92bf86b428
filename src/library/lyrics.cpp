/*
 * Turns the LRC text beside a track into a sorted list of timed lines and finds the line due at a
 * playback position. load_lyrics tries the letter-case variants of the extension, reads the first
 * file found, drops the byte order mark, replaces invalid bytes and hands the text to parse_lrc.
 * That cuts it into source lines, lets parse_line collect time tags and the offset, then sorts and
 * shifts the times before Lyrics takes them. Malformed numbers come back as an empty optional,
 * which each caller treats as "not such a tag".
 */
#include "library/lyrics.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <span>

#include "common/files.h"
#include "common/log.h"
#include "text_encoding/ascii.h"
#include "text_encoding/utf8.h"
#include "text_encoding/white_space.h"

namespace skiffdeck {
namespace {

namespace fs = std::filesystem;
using orrisong::text_encoding::trim_unicode;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Matched byte for byte, so "Offset:" is ignored like an unknown tag.
constexpr std::string_view kOffsetTag = "offset:";

// An unsigned decimal number with an optional leading "+", as written (no white space); none on
// overflow or for anything that is not one.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!orrisong::text_encoding::is_ascii_digit(c)) return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
        // Tested before multiplying, since unsigned overflow would wrap silently. The maximum ends
        // in 5, so after its other digits a 5 still fits and a 6 is refused.
        if (value > kMax / 10 || (value == kMax / 10 && digit > kMax % 10)) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A signed 64-bit decimal number with an optional "+" or "-".
std::optional<int64_t> parse_signed(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    else if (text.starts_with('+')) text.remove_prefix(1);
    // parse_unsigned accepts a "+" of its own, so without this check "-+5" would pass as -5.
    if (text.starts_with('+')) return std::nullopt;  // one sign only
    const auto magnitude = parse_unsigned(text);
    if (!magnitude) return std::nullopt;
    constexpr uint64_t kMaxPositive = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (*magnitude > kMaxPositive + 1) return std::nullopt;
        // The magnitude 2^63 has no positive int64_t form to negate, so the minimum is returned
        // directly.
        return *magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(*magnitude);
    }
    if (*magnitude > kMaxPositive) return std::nullopt;
    return int64_t(*magnitude);
}

// time - offset, kept within 0 .. 2^64 - 1.
uint64_t apply_offset(uint64_t time_ms, int64_t offset_ms) {
    // An offset of 500 moves 2000 to 1500 and 300 to 0; an offset of -500 moves 300 to 800.
    if (offset_ms >= 0) {
        const uint64_t earlier = uint64_t(offset_ms);
        return time_ms > earlier ? time_ms - earlier : 0;
    }
    const uint64_t later = uint64_t(-(offset_ms + 1)) + 1;  // |offset|, also for the smallest value
    return time_ms > std::numeric_limits<uint64_t>::max() - later ? std::numeric_limits<uint64_t>::max()
                                                                    : time_ms + later;
}

// The words of a line: word timestamps ("<01:02.50>") removed, white space collapsed.
std::string lyric_text(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return orrisong::text_encoding::collapse_white_space(text);
    std::string kept;
    kept.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('<', at);
        if (open == std::string_view::npos) {
            kept.append(text.substr(at));
            break;
        }
        kept.append(text.substr(at, open - at));
        // Stopping at either bracket lets a stray "<" precede a real timestamp: in "a <b
        // <00:01.00>c" the first search ends at the second "<", "<b " is kept, and the result is
        // "a <b c".
        const size_t close = text.find_first_of("<>", open + 1);
        if (close != std::string_view::npos && text[close] == '>' &&
            parse_lrc_timestamp(text.substr(open + 1, close - open - 1))) {
            at = close + 1;
            continue;
        }
        // Not a word timestamp: the "<" and what follows it stay, and a second "<" may open one.
        const size_t until = close == std::string_view::npos ? text.size() : close;
        kept.append(text.substr(open, until - open));
        // `until` is always past `open`, so the loop advances. A ">" that closed something else is
        // copied with the text that follows it.
        at = until;
    }
    return orrisong::text_encoding::collapse_white_space(kept);
}

// Appends the lines one source line gives (one per time tag) and notes an offset tag. `times` is
// scratch space kept across lines.
void parse_line(std::string_view line, std::vector<LyricLine>& out, int64_t& offset_ms, std::vector<uint64_t>& times) {
    times.clear();
    std::string_view rest = line;
    // Tags are consumed only from the front. "[00:10][00:20]words" collects 10000 and 20000 and
    // leaves "words"; an unclosed "[" ends the loop and stays part of the words.
    while (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) break;
        const std::string_view tag = rest.substr(1, close - 1);
        if (const auto time = parse_lrc_timestamp(tag)) {
            times.push_back(*time);
        } else if (tag.size() >= kOffsetTag.size() && tag.starts_with(kOffsetTag)) {
            if (const auto offset = parse_signed(trim_unicode(tag.substr(kOffsetTag.size())))) {
                // A later offset tag replaces an earlier one, and the last value applies to the
                // whole file.
                offset_ms = *offset;
            } else {
                orrisong::log::debug(kLyricsTarget, "lrc offset unreadable, ignored", {{"tag", tag}});
            }
        }
        rest = trim_unicode(rest.substr(close + 1));
    }
    // Lines holding only an offset or other tags end here, after their offset has been noted.
    if (times.empty()) return;
    const auto text = std::make_shared<const std::string>(lyric_text(rest));
    for (uint64_t time : times) out.push_back(LyricLine{text, time});
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Keeps the promise that a Lyrics is never empty. The order is not checked here, yet both searches
// below depend on it.
std::optional<Lyrics> Lyrics::from_sorted(std::vector<LyricLine> lines) {
    if (lines.empty()) return std::nullopt;
    return Lyrics(std::move(lines));
}

std::optional<size_t> Lyrics::line_at(uint64_t position_ms) const {
    // Finds the first line that starts later than the position; the one before it is current. With
    // times 1000, 2000, 2000 and position 2000 this gives index 2, the last of the equal lines.
    const auto after = std::upper_bound(lines_.begin(), lines_.end(), position_ms,
                                        [](uint64_t position, const LyricLine& line) { return position < line.time_ms; });
    if (after == lines_.begin()) return std::nullopt;
    return size_t(after - lines_.begin()) - 1;
}

std::optional<uint64_t> Lyrics::next_after(uint64_t position_ms) const {
    // The comparison is strict, so a line starting exactly at the position is skipped: with times
    // 1000 and 2000, position 1000 gives 2000 and position 2000 gives none.
    const auto after = std::upper_bound(lines_.begin(), lines_.end(), position_ms,
                                        [](uint64_t position, const LyricLine& line) { return position < line.time_ms; });
    if (after == lines_.end()) return std::nullopt;
    return after->time_ms;
}

std::string lrc_extension_variant(unsigned variant) {
    std::string extension = "lrc";
    for (unsigned i = 0; i < extension.size(); ++i) {
        // Variant 5 has bits 0 and 2 set and gives "LrC"; bits above the third letter have no
        // effect.
        if (variant & (1u << i)) extension[i] = orrisong::text_encoding::ascii_upper(extension[i]);
    }
    return extension;
}

std::optional<std::string> find_lrc_sidecar(const std::string& audio_path, unsigned variant) {
    fs::path path(audio_path);
    // Without a real file name there is nothing to put an extension on.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") return std::nullopt;
    // Only the last extension goes, and the missing dot is added: "a.b.flac" becomes "a.b.lrc",
    // and a name without an extension gains one.
    path.replace_extension(lrc_extension_variant(variant));
    std::string sidecar = path.string();
    if (!is_regular_file(sidecar)) return std::nullopt;
    return sidecar;
}

// Splits at the first colon, then at the next colon or dot. "01:02.5" gives 60000 + 2000 + 500 =
// 62500. Seconds are not limited to 59, so "0:75" is 75000.
std::optional<uint64_t> parse_lrc_timestamp(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto minutes = parse_unsigned(trim_unicode(text.substr(0, colon)));
    if (!minutes) return std::nullopt;

    const std::string_view rest = text.substr(colon + 1);
    const size_t split = rest.find_first_of(":.");
    // Without a fraction `split` is npos, and substr then takes all of the rest.
    const auto seconds = parse_unsigned(trim_unicode(rest.substr(0, split)));
    if (!seconds) return std::nullopt;

    uint64_t fraction_ms = 0;
    if (split != std::string_view::npos) {
        const std::string_view fraction = rest.substr(split + 1);
        if (fraction.empty() || fraction.size() > 3) return std::nullopt;
        // Checked here because parse_unsigned would let a leading "+" through; it also means the
        // dereference below always finds a value.
        for (char c : fraction) {
            if (!orrisong::text_encoding::is_ascii_digit(c)) return std::nullopt;
        }
        static constexpr uint64_t kScale[] = {100, 10, 1};
        // The digit count sets the weight: "5" is 500 ms, "50" is 500 ms and "050" is 50 ms.
        fraction_ms = *parse_unsigned(fraction) * kScale[fraction.size() - 1];
    }

    // Each product and sum is checked before it is formed. The order matters: the last subtraction
    // cannot wrap because the check before it proved that minutes and seconds fit together.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (*minutes > kMax / 60000) return std::nullopt;
    const uint64_t minutes_ms = *minutes * 60000;
    if (*seconds > kMax / 1000) return std::nullopt;
    const uint64_t seconds_ms = *seconds * 1000;
    if (seconds_ms > kMax - minutes_ms) return std::nullopt;
    if (fraction_ms > kMax - minutes_ms - seconds_ms) return std::nullopt;
    return minutes_ms + seconds_ms + fraction_ms;
}

std::optional<Lyrics> parse_lrc(std::string_view text) {
    std::vector<LyricLine> lines;
    // Every line comes from a "[": reserving that many spares the copies of a growing list, the
    // larger part of the work for a file full of time tags.
    lines.reserve(size_t(std::count(text.begin(), text.end(), '[')));
    std::vector<uint64_t> times;
    // Applied only after the loop, since the offset tag may follow lines it has to move.
    int64_t offset_ms = 0;
    size_t at = 0;
    // The last line needs no newline: `end` becomes the text size and `at` then passes it. Text
    // that ends in a newline gives one more, empty line, which is skipped.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode(line);
        if (!line.empty()) parse_line(line, lines, offset_ms, times);
        at = end + 1;
    }
    const auto earlier = [](const LyricLine& a, const LyricLine& b) { return a.time_ms < b.time_ms; };
    // Repeated tags break the file's order: "[00:10][00:50]" before "[00:20]" puts 50000 ahead of
    // 20000. The stable sort keeps equal times in file order.
    if (!std::is_sorted(lines.begin(), lines.end(), earlier)) std::stable_sort(lines.begin(), lines.end(), earlier);
    // One offset for the whole file keeps the order (the clamp can only make times equal).
    for (LyricLine& line : lines) line.time_ms = apply_offset(line.time_ms, offset_ms);
    return Lyrics::from_sorted(std::move(lines));
}

std::optional<Lyrics> load_lyrics(const std::string& audio_path) {
    std::optional<std::string> sidecar;
    // Lower case is tried first and the first hit wins. If that file then proves unreadable, the
    // other variants are not tried.
    for (unsigned variant = 0; variant < kLrcExtensionVariants && !sidecar; ++variant) {
        sidecar = find_lrc_sidecar(audio_path, variant);
    }
    if (!sidecar) return std::nullopt;

    auto bytes = orrisong::read_regular_file(*sidecar, kLyricsMaxBytes);
    if (!bytes) {
        if (bytes.error().is_too_large()) {
            orrisong::log::warn(kLyricsTarget, "lrc too large, ignored", {{"path", *sidecar}, {"max", kLyricsMaxBytes}});
        } else {
            orrisong::log::warn(kLyricsTarget, "lrc unreadable", {{"path", *sidecar}, {"error", bytes.error().message}});
        }
        return std::nullopt;
    }
    std::string_view raw = *bytes;
    // Left in place, the mark would stand before the first "[", where parse_line expects a tag.
    if (raw.starts_with(kUtf8Mark)) raw.remove_prefix(kUtf8Mark.size());
    std::string text;
    orrisong::text_encoding::append_utf8_lossy(text, std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));

    // The parsed lines own their words, so `bytes` and `text` may end with this call.
    auto lyrics = parse_lrc(text);
    if (lyrics) orrisong::log::debug(kLyricsTarget, "lrc loaded", {{"path", *sidecar}, {"lines", lyrics->size()}});
    return lyrics;
}

}  // namespace skiffdeck
