// The hand-off file: the player's queue written for the main application, which is started with
// "--handoff" and the file's path and takes the queue over. The main application reads the same
// format, so both sides share this writer.
//
// The file is UTF-8 JSON, compact, one object with the keys in this order:
//   {"version":1,"paths":["/music/a.flac","/music/b.mp3"],"index":1,"position_ms":83000,"playing":true}
// It is named "orrisong-handoff-" + process id + "-" + nanoseconds since 1970 + "-" + attempt +
// ".json" and created exclusively (never over an existing file or link) with mode 0600, since the
// folder may be shared with other users.
//
// Plain functions; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace orrisong::handoff {

struct HandoffState {
    uint32_t version = 1;            // format version; the player writes 1
    std::vector<std::string> paths;  // the queue's entries in queue order
    uint64_t index = 0;              // the current entry, 0 when there is none
    uint64_t position_ms = 0;        // position in the current entry
    bool playing = false;            // whether the player was playing (or about to play) the entry

    friend bool operator==(const HandoffState&, const HandoffState&) = default;
};

// The highest attempt number: names already taken are skipped up to it.
inline constexpr uint32_t kLastHandoffAttempt = 16;

// The file's text. Error: "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> handoff_json(const HandoffState& state);

// Writes the state into a new file in `folder` and returns its path. Errors: that of handoff_json
// (nothing is created); the system's for a file that cannot be created ("File exists (os error 17)"
// once every attempt's name is taken) or written ("failed to write whole buffer" when a write takes
// nothing); a file that was created but not written whole is removed again.
Result<std::filesystem::path> write_handoff_file(const HandoffState& state, const std::filesystem::path& folder);
// The same with the time stamp given (nanoseconds since 1970), so that the names are known before.
Result<std::filesystem::path> write_handoff_file(const HandoffState& state, const std::filesystem::path& folder,
                                                 uint64_t stamp_ns);
// The name of an attempt: "orrisong-handoff-<pid>-<stamp>-<attempt>.json".
std::string handoff_file_name(uint64_t stamp_ns, uint32_t attempt);

// The main application's arguments: "--handoff", then the file's path.
std::vector<std::string> handoff_args(const std::filesystem::path& file);

}  // namespace orrisong::handoff
