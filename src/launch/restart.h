// The restart state: the player's queue and play state, written into a private file by a player that
// restarts itself and read back, once, by the process it started ("--restart-state <path>").
//
// The file lives in the same folder the writer uses (sys::temporary_dir(): $XDG_RUNTIME_DIR first)
// and is named "orrisong-skiffdeck-restart-" + pid + "-" + 16 hex digits + ".json". The reader takes
// only such a name in that folder, and only a regular file of this user opened without following a
// link and without blocking, so that an argument naming anything else (another user's file, a link,
// a FIFO) is neither read nor deleted, and never holds up the launch.
//
// The reader runs on the main thread during the launch, before any window or pipe exists; the writer
// on the GUI thread of the player that restarts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace skiffdeck {

inline constexpr std::string_view kRestartTarget = "orrisong_skiffdeck::restart";
inline constexpr std::string_view kRestartFilePrefix = "orrisong-skiffdeck-restart-";
inline constexpr std::string_view kRestartFileSuffix = ".json";
// A queue of a hundred thousand long paths fits well within it; a larger file is refused unread.
inline constexpr size_t kMaxRestartStateBytes = 64 * 1024 * 1024;

// The restart state. Written in this key order as compact JSON.
struct Resume {
    std::vector<std::string> paths;     // the queue's paths, in queue order
    std::optional<uint64_t> index;      // the current entry, if any
    uint64_t position_ms = 0;           // playback position
    bool loaded = false;                // a track was loaded (Loading, Playing or Paused)
    bool playing = false;               // and was playing, or about to

    friend bool operator==(const Resume&, const Resume&) = default;
};

// The restart state from the file's bytes: an object with the five keys (any order; "index" may be
// missing or null; unknown keys are skipped whatever their value; a known key twice is an error),
// or an array of exactly the five values in key order. Whitespace only around the value. The error
// is the JSON reader's text ("missing field `loaded`", "invalid length 3, expected struct Resume
// with 5 elements", a syntax error with its place).
orrisong::Result<Resume> parse_resume(std::string_view bytes);

// Whether `path` names a restart state: its folder is `temporary_folder` (compared component by
// component, so "//" and "." make no difference), its name is UTF-8 with the prefix and ".json"
// (exact bytes), and its own entry (no link followed) exists and is neither a folder nor a link.
bool is_restart_state_path(const std::filesystem::path& path, const std::filesystem::path& temporary_folder);
// The same against sys::temporary_dir().
bool is_restart_state_path(const std::filesystem::path& path);

// Takes the restart state named by "--restart-state": checks it as above, opens it without
// following a link and without blocking, and then requires a regular file owned by this user
// (else WARN "not a restart state, ignored" and the file is left as it is); reads it whole,
// deletes it whatever the read gave, and parses it. Never fails: WARN "restart state missing"
// (read failed) or "restart state unreadable" (parse failed), target orrisong_skiffdeck::restart,
// and none.
std::optional<Resume> take_restart_state(const std::filesystem::path& path,
                                         const std::filesystem::path& temporary_folder);
std::optional<Resume> take_restart_state(const std::filesystem::path& path);

// ---- Writing (the player that restarts itself)

// The record as compact UTF-8 JSON: the five keys in the order above, no whitespace, no line break
// at the end; quotes and backslashes escaped, control characters and DEL as \u00XX. Fails with
// "path contains invalid UTF-8 characters" when a path is not UTF-8.
orrisong::Result<std::string> resume_json(const Resume& resume);

// "orrisong-skiffdeck-restart-<pid>-<random as 16 lower-case hex digits>.json".
std::string restart_file_name(uint64_t pid, uint64_t random);

// Writes `json` into a new file in `folder` named after this process and `random`: created only if
// no file or link of that name exists (never overwritten, no link followed), mode 0600. Gives the
// file's path; fails with the system's error text, after deleting the file when the write failed.
orrisong::Result<std::filesystem::path> write_restart_state(std::string_view json, const std::filesystem::path& folder,
                                                            uint64_t random);

}  // namespace skiffdeck
