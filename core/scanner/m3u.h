// M3U and M3U8 playlists: the entries in file order, each with its path exactly as written and
// whatever its "#EXTINF:" line said, and the playlist's name from its last "#PLAYLIST:" line.
//
// parse_m3u is a pure function of the text: it opens no files and leaves paths as written (resolving
// relative paths and dropping missing files is the caller's business). It never fails: text that is
// no playlist gives one entry for every line that does not start with "#". At most
// kM3uEntryLimit entries are read, so the result stays bounded however long the text is; the entry
// lines past the limit are only counted (entries_left_out), so that the caller can say how many were
// left out. The caller reads the file (capped at 16 MiB) and decodes it with decode_text first.
//
// Stateless; the scan threads call it concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrisong::scanner {

inline constexpr std::size_t kM3uEntryLimit = 10000;

struct M3uEntry {
    std::optional<std::uint64_t> duration_ms;  // from "#EXTINF:", at most 2^63 - 1
    std::string path;                          // the entry line, trimmed
    std::optional<std::string> title;
    std::optional<std::string> artist;

    friend bool operator==(const M3uEntry&, const M3uEntry&) = default;
};

struct M3uPlaylist {
    std::vector<M3uEntry> entries;    // file order, at most kM3uEntryLimit
    std::optional<std::string> name;  // from the last "#PLAYLIST:" line read
    // Entry lines after the kM3uEntryLimit-th entry: counted, never parsed (a "#PLAYLIST:" line
    // among them does not set `name`).
    std::size_t entries_left_out = 0;

    friend bool operator==(const M3uPlaylist&, const M3uPlaylist&) = default;
};

M3uPlaylist parse_m3u(std::string_view text);

}  // namespace orrisong::scanner
