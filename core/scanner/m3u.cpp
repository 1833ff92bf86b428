#include "scanner/m3u.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text_encoding/white_space.h"
#include "text_encoding/utf8.h"

namespace orrisong::scanner {
namespace {

using text_encoding::code_point_at;
using text_encoding::trim_unicode;

constexpr std::string_view kExtinf = "#EXTINF:";
constexpr std::string_view kPlaylist = "#PLAYLIST:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF
constexpr std::string_view kArtistSeparator = " - ";
constexpr std::uint64_t kMaxDurationMs = std::uint64_t(std::numeric_limits<std::int64_t>::max());
constexpr double kMsPerSecond = 1000.0;

// The first run of non-white-space characters, after any leading white space.
std::string_view first_word(std::string_view s) {
    s = text_encoding::trim_unicode_start(s);
    std::size_t i = 0;
    while (i < s.size()) {
        const auto cp = code_point_at(s, i);
        if (text_encoding::is_white_space(cp.value)) break;
        i += cp.length;
    }
    return s.substr(0, i);
}

// A decimal floating-point number filling the whole word: optional sign, digits with optional
// fraction and exponent, or the words for infinity and not-a-number (read independently of locale).
std::optional<double> parse_number(std::string_view word) {
    if (!word.empty() && word.front() == '+') {
        word.remove_prefix(1);
        if (!word.empty() && (word.front() == '+' || word.front() == '-')) return std::nullopt;
    }
    if (word.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// Seconds to milliseconds, halves rounded away from zero, capped at 2^63 - 1; only finite, positive
// durations count.
std::optional<std::uint64_t> duration_ms_from(std::string_view info) {
    const auto seconds = parse_number(first_word(info));
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) return std::nullopt;
    const double ms = std::round(*seconds * kMsPerSecond);
    // 2^63 is exact as a double; anything at or above it saturates (the product may be infinite).
    if (!(ms < 9223372036854775808.0)) return kMaxDurationMs;
    return static_cast<std::uint64_t>(ms);
}

struct Pending {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string_view> title_text;  // trimmed, never empty
};

Pending parse_extinf(std::string_view rest) {
    const std::size_t comma = rest.find(',');
    const std::string_view info = rest.substr(0, comma);
    const std::string_view title_text = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    Pending pending;
    pending.duration_ms = duration_ms_from(info);
    const std::string_view title = trim_unicode(title_text);
    if (!title.empty()) pending.title_text = title;
    return pending;
}

M3uEntry make_entry(std::string_view path, const std::optional<Pending>& pending) {
    M3uEntry entry;
    entry.path = std::string(path);
    if (!pending) return entry;
    entry.duration_ms = pending->duration_ms;
    if (!pending->title_text) return entry;
    const std::string_view text = *pending->title_text;
    const std::size_t split = text.find(kArtistSeparator);
    if (split != std::string_view::npos) {
        const std::string_view artist = trim_unicode(text.substr(0, split));
        const std::string_view title = trim_unicode(text.substr(split + kArtistSeparator.size()));
        if (!artist.empty() && !title.empty()) {
            entry.artist = std::string(artist);
            entry.title = std::string(title);
            return entry;
        }
    }
    entry.title = std::string(text);
    return entry;
}

// The lines of `text` from `pos` on that would be entries: neither blank nor a "#" line.
std::size_t count_entry_lines(std::string_view text, std::size_t pos) {
    std::size_t count = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
        line = text_encoding::trim_unicode_start(line);
        if (!line.empty() && line.front() != '#') ++count;
    }
    return count;
}

}  // namespace

M3uPlaylist parse_m3u(std::string_view text) {
    M3uPlaylist playlist;
    std::optional<Pending> pending;  // views into `text`, which outlives the loop
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t newline = text.find('\n', pos);
        std::string_view line;
        if (newline == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, newline - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = newline + 1;
        }

        while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
        line = trim_unicode(line);
        if (line.empty()) continue;

        if (line.starts_with(kExtinf)) {
            pending = parse_extinf(line.substr(kExtinf.size()));
        } else if (line.starts_with(kPlaylist)) {
            const std::string_view name = trim_unicode(line.substr(kPlaylist.size()));
            if (name.empty()) {
                playlist.name.reset();
            } else {
                playlist.name = std::string(name);
            }
        } else if (line.front() == '#') {
            // Comments and every other directive, the "#EXTM3U" header included.
        } else {
            playlist.entries.push_back(make_entry(line, pending));
            pending.reset();
            if (playlist.entries.size() >= kM3uEntryLimit) {
                playlist.entries_left_out = count_entry_lines(text, pos);
                break;
            }
        }
    }
    return playlist;
}

}  // namespace orrisong::scanner
