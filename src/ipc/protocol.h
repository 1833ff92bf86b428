// The single-instance channel: what both ends share. A later launch of the player connects to the
// per-user socket, writes one message and waits for "ok\n"; the running player reads the message,
// puts the files into its inbox and answers.
//
// The message is UTF-8, lines end with "\n":
//   "play" or "enqueue"          the mode line; " escaped" follows the word when the paths are
//   one path per line            zero or more
//   ""                           the end line (a "\n" alone)
// The reply is the three bytes "ok\n", written once the message has been taken; in every other case
// the server closes the connection without a word.
//
// A Linux path is any bytes but NUL: it need not be UTF-8, and may hold a line end. When every path
// of a message is UTF-8 without "\r" or "\n", the paths stand on their lines as they are, and the
// mode line is the word alone. Otherwise the mode line is "play escaped" or "enqueue escaped", and
// each path line is the path with these bytes written as "%" and two upper-case hexadecimal digits:
// "%" itself, "\r", "\n", and every byte that is not part of a well-formed UTF-8 character. The
// line stays UTF-8, and the readable part of a name stays readable: "/m/caf\xE9\n1.flac" goes as
// "/m/caf%E9%0A1.flac". The server takes "%" and two hexadecimal digits in either letter case for
// that byte. A "%" without two such digits, or a path that holds a NUL byte (as it stands or as
// "%00"), names no file: the message is refused.
//
// A message holds at most kMaxPaths paths and kMaxMessageBytes. A launch with more hands them over
// in several messages, in order, each on a connection of its own and answered before the next is
// sent: the first with the launch's mode, every other one "enqueue", so that the player appends
// them behind the first.
//
// The socket lives in the user's private runtime folder, $XDG_RUNTIME_DIR/orrisong-skiffdeck.sock,
// which nobody else can enter, so no other user can take it. Without such a folder it is the
// abstract name "orrisong-skiffdeck-<uid>.sock" (the numeric user id), which any local user could
// take first: both ends check that the other runs as the same user (see sys/local_socket.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"
#include "sys/environment.h"

namespace skiffdeck::ipc {

using orrisong::IoError;
using orrisong::IoErrorKind;
using orrisong::Result;

inline constexpr std::string_view kLogTarget = "orrisong_skiffdeck::ipc";

// Limits of one message, the same on both ends.
inline constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;  // mode line through end line
inline constexpr size_t kMaxPaths = 10000;
// The server's limits.
inline constexpr std::chrono::milliseconds kReadTimeLimit{2000};  // from taking up the connection
inline constexpr size_t kReadBufferBytes = 8192;
inline constexpr size_t kInboxCapacity = 1024;
inline constexpr size_t kMaxConnectionThreads = 8;
inline constexpr std::chrono::seconds kRepeatWindow{60};  // a repeat of a hand-off within it is not forwarded
// The client's limit: a longer reply counts as not taken.
inline constexpr size_t kMaxReplyBytes = 16;

inline constexpr std::string_view kReply = "ok\n";

// How received files are applied. The value takes part in the repeat check's hash.
enum class OpenMode : uint8_t {
    Play = 0,     // replace the queue with the files and play them
    Enqueue = 1,  // append the files to the queue
};

// "play" or "enqueue": the mode line's word.
std::string_view mode_word(OpenMode mode);
// "Play" or "Enqueue": how log fields show a mode.
std::string_view mode_name(OpenMode mode);

// One received hand-off: the element of the player's inbox; the drop verbs deliver theirs in it too.
struct IncomingFiles {
    std::vector<std::string> paths;  // as sent, in order, unchecked; may be empty
    OpenMode mode = OpenMode::Play;

    friend bool operator==(const IncomingFiles&, const IncomingFiles&) = default;
};

inline constexpr std::string_view kSocketFileName = "orrisong-skiffdeck.sock";

// The socket's address (see sys/local_socket.h) in the runtime folder `runtime_dir`, or, without
// one, the abstract name for user `uid`. InvalidInput when the path is too long for an address.
Result<std::string, IoError> socket_address(const std::optional<std::filesystem::path>& runtime_dir, uint32_t uid);
// The address for this process: its user's private runtime folder (sys::private_runtime_dir), else
// the abstract name of its effective user id.
Result<std::string, IoError> socket_name(const sys::EnvLookup& env = sys::process_environment());

// A path that goes on its line as it is: UTF-8 without "\r" or "\n", and not empty.
bool is_plain_path(std::string_view path);
// The size of the path's escaped line, without its "\n".
size_t escaped_path_size(std::string_view path);
// The size of a message for `mode` whose path lines, their "\n" included, take `path_bytes`.
size_t message_size(OpenMode mode, bool escaped, size_t path_bytes);

// The message for a mode and paths: escaped when any path is not plain. No further checks: callers
// make sure that there are at most kMaxPaths, that no path is empty or holds a NUL byte, and that
// the result fits kMaxMessageBytes.
std::string encode_message(OpenMode mode, std::span<const std::string> paths);

// The mode line's word ("play", "enqueue"), and whether the paths are escaped; none for any other
// line. The line comes without its line end.
struct ModeLine {
    OpenMode mode = OpenMode::Play;
    bool escaped = false;
};
std::optional<ModeLine> parse_mode_line(std::string_view line);

// The path a line (without its "\n") stands for. InvalidData "a path holds a broken escape" and
// "a path holds a NUL byte".
Result<std::string, IoError> decode_path_line(std::string line, bool escaped);

}  // namespace skiffdeck::ipc
