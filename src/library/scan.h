// The scan: the paths a user opened, dropped or sent from a second launch (files, folders and M3U or
// M3U8 playlists) become the ordered list of track paths that the App appends to its queue.
//
//   - A folder is walked down to three levels of sub-folders, each folder's files taken once (by
//     device and inode) whatever links lead to it, so that a link to a parent or to itself adds
//     nothing, while every folder within three levels of any path is walked (DEBUG "folder
//     walked" with the counts of folders and tracks); what it holds is sorted by path, component
//     by component, each component by its bytes ("A/..." before "A b/...", upper case before
//     lower case). Playlists inside folders are not expanded.
//   - A playlist (read up to 16 MiB) gives its entries in file order. Entries are plain paths,
//     relative ones taken from the playlist's folder, or "file:" URLs on this machine (an empty host
//     or "localhost"), percent-decoded. An entry that names no file and holds backslashes is tried
//     as Windows wrote it: with slashes, then a drive letter path's rest from the playlist's folder.
//     A playlist that is not UTF-8 is decoded from the character set it seems to be in; an entry
//     that names no file so is tried with its bytes as they stand (names need not be UTF-8), then
//     in each code page Windows programs write (the guess often misses on a short playlist). Only
//     existing regular files that the engine indexes are kept; every other entry is counted and
//     the count logged once per playlist (DEBUG). A playlist gives at most its first 10,000
//     entries; the number of entries it leaves out is logged (WARN "playlist longer than 10000
//     entries; the rest left out", fields `path`, `left_out`) and returned beside the tracks, for
//     the App's status line.
//   - Any other path is kept when the engine indexes it, without looking whether it exists (a
//     missing file fails later, when played).
// Which files are playable is the engine library's is_indexable; playlist text is its decode_text
// and parse_m3u.
//
// Threads: scan_paths touches no shared state, so several scans run at once, each on a thread
// "skiffdeck-scan" of its own (the App starts them and runs at most eight). scan_thread always
// answers with exactly one ScanDone, even when the scan fails on the way (an empty result and a
// WARN), so that the App's bookkeeping never waits for a scan that ended without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "library/library_event.h"
#include "library/scan_job.h"

namespace skiffdeck::library {

inline constexpr std::string_view kScanThreadName = "skiffdeck-scan";

// A playlist file is read only up to this size; one byte more and it is refused.
inline constexpr size_t kPlaylistMaxBytes = 16 * 1024 * 1024;
// Levels of sub-folders walked below a folder given to the scan.
inline constexpr int kScanMaxDepth = 3;

// Where a path lives. Linux paths carry no drive or share prefix: every path that can be made
// absolute is on this machine; an empty path, or one that cannot be made absolute (the current
// folder is gone), is Unknown.
enum class PathVolume { Local, Unknown };

// Called after the result was sent; any thread may call it.
using ScanRepaint = std::function<void()>;

// What one scan found.
struct ScanResult {
    std::vector<std::string> items;  // the track paths, in play order
    uint64_t entries_left_out = 0;   // playlist entries past the playlists' cap, never looked at
};

// The tracks found under `paths`. Reads the file system and logs; never fails (an unreadable folder
// or playlist contributes nothing). May throw std::bad_alloc.
ScanResult scan_paths(const std::vector<std::string>& paths);

// Appends the playable files below `folder` (links followed), walking sub-folders while `depth` is
// below kScanMaxDepth: the real sub-folders in listing order, then the linked ones. Each folder's
// files are taken once, under the first path that reaches it; a folder reached again by a path
// nearer the top has its sub-folders walked again from that depth (a link high up to a folder deep
// down reaches levels that the deep path did not). A folder that cannot be listed adds nothing.
// Returns the number of folders listed.
size_t walk_folder(const std::string& folder, int depth, std::vector<std::string>& out);

// Whether the name's extension is "m3u" or "m3u8" in any letter case.
bool is_playlist_path(std::string_view path);

PathVolume path_volume(std::string_view path);

// The paths ordered as the scan orders a folder's contents (stable).
void sort_scan_paths(std::vector<std::string>& paths);

// The candidate path a playlist entry names, before the checks on the file itself: a file URL on
// this machine becomes its decoded path (bytes, not necessarily UTF-8), and a relative path is
// joined to `playlist_folder`. None for a foreign scheme or host, a malformed URL, or a path that
// holds a NUL byte.
std::optional<std::string> playlist_entry_path(std::string_view entry, const std::string& playlist_folder);

// The other spellings tried for a playlist entry that names no file as written, when it holds
// backslashes (a playlist written on Windows): the entry with slashes for its backslashes, then,
// for a drive letter path ("D:\\Music\\x.flac", "D:x.flac"), what follows the drive, which is taken
// from the playlist's folder. None for an entry without backslashes, and for a URL.
std::vector<std::string> windows_spellings(std::string_view entry);

using ScanFunction = std::function<ScanResult(const std::vector<std::string>&)>;

// The thread body: scans the job's paths, sends LibraryEvent::ScanDone with the job's id, epoch and
// flag (and the count of playlist entries left out), then calls `repaint` when the send succeeded (a closed channel drops the result). A scan that
// throws (memory ran out, a folder walk failed) is logged (WARN "scan failed", field `err`) and
// answered with an empty result. `scan` is scan_paths but for tests.
void scan_thread(orrisong::Sender<LibraryEvent> events, ScanJob job, ScanRepaint repaint,
                 const ScanFunction& scan = scan_paths);

}  // namespace skiffdeck::library
