/*
 * Carries the queue and play state across a restart as one JSON file that is read at most once.
 * The writing side goes from resume_json, which builds the text, to write_restart_state, which
 * creates the file. The reading side, take_restart_state, checks the name, opens the file, checks
 * what was opened, reads it, deletes it and only then hands the bytes to parse_resume. Writing
 * errors go back to the caller, while the reading side turns its failures into a warning and an
 * empty result. No state is kept between calls, so the file itself is the only link between the
 * two processes.
 */
#include "launch/restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "common/files.h"
#include "common/log.h"
#include "common/path_name.h"
#include "sys/folders.h"
#include "text_encoding/utf8.h"

namespace skiffdeck {
namespace log = orrisong::log;
using nlohmann::json;
using orrisong::fail;

namespace {

// How the reader names a value it did not expect, in its error texts.
std::string describe(const json& value) {
    // Values come from json::parse, which rejects invalid UTF-8, so dump() cannot throw on a
    // string here. It also adds the quotes and escapes, which is why strings get no backticks.
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_unsigned:
        case json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::string: return "string " + value.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// A null under "paths" gives "invalid type: null, expected a sequence".
orrisong::Error invalid_type(const json& value, std::string_view expected) {
    return orrisong::Error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// One element that is not a string fails the whole list; no partial queue is returned.
orrisong::Result<std::vector<std::string>> visit_resume_paths(const json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::string> paths;
    paths.reserve(value.size());
    for (const json& element : value) {
        if (!element.is_string()) return fail(invalid_type(element, "a string"));
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

orrisong::Result<uint64_t> read_u64(const json& value) {
    // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
    // those too, so this test must come first. What reaches the next line is negative: -5 gives
    // "invalid value", while 5.0 is a float and gives "invalid type".
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return fail("invalid value: integer `" + value.dump() + "`, expected u64");
    return fail(invalid_type(value, "u64"));
}

orrisong::Result<std::optional<uint64_t>> visit_resume_index(const json& value) {
    // The outer Result carries an error and the inner optional carries "no current entry", so null
    // succeeds with an empty optional.
    if (value.is_null()) return std::optional<uint64_t>();
    TRY(const uint64_t index, read_u64(value));
    return std::optional<uint64_t>(index);
}

orrisong::Result<uint64_t> visit_resume_position(const json& value) { return read_u64(value); }

orrisong::Result<bool> read_bool(const json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Whether `path`'s folder is `folder`, component by component.
bool in_folder(const std::string& path, const std::string& folder) {
    // Both paths must be absolute, so the answer never depends on the working directory.
    if (path.empty() || folder.empty() || path.front() != '/' || folder.front() != '/') return false;
    std::vector<std::string_view> components = orrisong::path_components(path);
    if (components.empty()) return false;  // the root
    // Dropping the file name leaves the folder: "/run/a/x.json" is compared as "run", "a". The
    // views point into the two strings, which outlive them.
    components.pop_back();
    return components == orrisong::path_components(folder);
}

std::string file_error_text(const orrisong::FileError& error) {
    return error.code != 0 ? orrisong::os_error_text(error.code) : error.message;
}

void warn_not_a_restart_state(const std::string& path) {
    log::warn(kRestartTarget, "not a restart state, ignored", {{"path", path}});
}

}  // namespace

orrisong::Result<Resume> parse_resume(std::string_view bytes) {
    // Known keys of the top-level object seen so far: a second one is an error, which the reader
    // would otherwise let overwrite the first.
    static constexpr std::string_view kKeys[] = {"paths", "index", "position_ms", "loaded", "playing"};
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    json document;
    try {
        // Depth 1 is the top-level object's own keys, so a repeated "paths" inside a nested object
        // is not counted. For {"loaded":true,"loaded":false} the second insert returns false and
        // records the name. Returning true keeps every value in the document.
        document = json::parse(bytes, [&](int depth, json::parse_event_t event, json& parsed) {
            if (depth == 1 && event == json::parse_event_t::key && !duplicate) {
                const std::string& key = parsed.get_ref<const std::string&>();
                for (std::string_view known : kKeys)
                    if (key == known && !seen.insert(key).second) duplicate = key;
            }
            return true;
        });
    } catch (const json::exception& e) {
        return fail(std::string(e.what()));
    }
    // Tested only after the whole text has parsed, so a syntax error is reported before a
    // duplicate.
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");

    const json* paths = nullptr;
    const json* index = nullptr;
    const json* position = nullptr;
    const json* loaded = nullptr;
    const json* playing = nullptr;
    if (document.is_object()) {
        // The pointers refer into `document`, which must stay alive and unchanged until the values
        // are converted below.
        auto find = [&document](const char* key) -> const json* {
            const auto it = document.find(key);
            return it == document.end() ? nullptr : &*it;
        };
        paths = find("paths");
        index = find("index");
        position = find("position_ms");
        loaded = find("loaded");
        playing = find("playing");
        // The order of these tests decides which missing key is named. "index" has no test: its
        // pointer stays null and the field keeps its empty default.
        if (!paths) return fail("missing field `paths`");
        if (!position) return fail("missing field `position_ms`");
        if (!loaded) return fail("missing field `loaded`");
        if (!playing) return fail("missing field `playing`");
    } else if (document.is_array()) {
        // The array form has no names, so "index" cannot be left out here; null holds its place,
        // as in [["/a"],null,0,true,false].
        if (document.size() != 5)
            return fail("invalid length " + std::to_string(document.size()) + ", expected struct Resume with 5 elements");
        paths = &document[0];
        index = &document[1];
        position = &document[2];
        loaded = &document[3];
        playing = &document[4];
    } else {
        return fail(invalid_type(document, "struct Resume"));
    }

    Resume resume;
    // Conversion starts once all required values are present, so a missing key is reported before
    // a wrong type. The first bad value ends the parse.
    TRY(resume.paths, visit_resume_paths(*paths));
    if (index) {
        TRY(resume.index, visit_resume_index(*index));
    }
    TRY(resume.position_ms, visit_resume_position(*position));
    TRY(resume.loaded, read_bool(*loaded));
    TRY(resume.playing, read_bool(*playing));
    return resume;
}

bool is_restart_state_path(const std::filesystem::path& path, const std::filesystem::path& temporary_folder) {
    // The tests on the text come first, so a path outside the folder is turned away without
    // touching the file system.
    if (!in_folder(path.native(), temporary_folder.native())) return false;
    const std::string_view name = orrisong::file_name(path.native());
    if (!orrisong::text_encoding::is_valid_utf8(name)) return false;
    // Prefix and suffix need 32 bytes together (27 + 5). What stands between them is not checked,
    // so the process id and digits are not validated.
    if (name.size() < kRestartFilePrefix.size() + kRestartFileSuffix.size() || !name.starts_with(kRestartFilePrefix) ||
        !name.ends_with(kRestartFileSuffix))
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // A FIFO passes this test; take_restart_state turns it away by fstat after opening it.
    return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

bool is_restart_state_path(const std::filesystem::path& path) {
    return is_restart_state_path(path, sys::temporary_dir());
}

std::optional<Resume> take_restart_state(const std::filesystem::path& path,
                                         const std::filesystem::path& temporary_folder) {
    const std::string shown = path.string();
    if (!is_restart_state_path(path, temporary_folder)) {
        warn_not_a_restart_state(shown);
        return std::nullopt;
    }
    // No link followed, and no waiting for a writer should the name be a FIFO; what was opened
    // must then be a regular file of this user, or it is left alone.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because the lstat below may overwrite errno before the warning is
        // written.
        const int error = errno;
        // With O_NOFOLLOW this is how a link in the last component shows up, for instance one put
        // there after the name check.
        if (error == ELOOP) {
            warn_not_a_restart_state(shown);
            return std::nullopt;
        }
        struct stat st {};
        // The open failed for another reason, such as missing read permission. A regular file of
        // this user still counts as used up and is deleted; an entry of another kind or owner
        // stays.
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
                warn_not_a_restart_state(shown);
                return std::nullopt;
            }
            ::unlink(path.c_str());
        }
        log::warn(kRestartTarget, "restart state missing", {{"path", shown}, {"error", orrisong::os_error_text(error)}});
        return std::nullopt;
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the answer holds for the file that will be read even
    // if the name has been replaced since the check above.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        warn_not_a_restart_state(shown);
        return std::nullopt;
    }
    // The result is examined only after the close and the unlink, so a failed read also uses up
    // the file.
    auto bytes = orrisong::read_descriptor(fd, kMaxRestartStateBytes);
    ::close(fd);
    // Consumed on first use, whatever the read gave: a repeated launch finds nothing.
    ::unlink(path.c_str());
    if (!bytes) {
        log::warn(kRestartTarget, "restart state missing", {{"path", shown}, {"error", file_error_text(bytes.error())}});
        return std::nullopt;
    }
    auto resume = parse_resume(*bytes);
    if (!resume) {
        log::warn(kRestartTarget, "restart state unreadable", {{"path", shown}, {"error", resume.error().text()}});
        return std::nullopt;
    }
    return std::move(*resume);
}

std::optional<Resume> take_restart_state(const std::filesystem::path& path) {
    return take_restart_state(path, sys::temporary_dir());
}

// ---- Writing (the player that restarts itself)

namespace {

// A JSON string: quotes and backslashes escaped, every control character as \u00XX.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test,
        // escaping every non-ASCII letter byte by byte.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

// One path "/a", no index, 1500 ms, loaded and paused gives
// {"paths":["/a"],"index":null,"position_ms":1500,"loaded":true,"playing":false}. Keys and order
// must match what parse_resume looks up.
orrisong::Result<std::string> resume_json(const Resume& resume) {
    std::string out;
    out.reserve(128);
    out += "{\"paths\":[";
    for (size_t i = 0; i < resume.paths.size(); ++i) {
        // Checked before appending, since append_json_string copies non-ASCII bytes as they are
        // and the parser would refuse the file.
        if (!orrisong::text_encoding::is_valid_utf8(resume.paths[i])) return fail("path contains invalid UTF-8 characters");
        if (i != 0) out += ',';
        append_json_string(out, resume.paths[i]);
    }
    out += "],\"index\":";
    out += resume.index ? std::to_string(*resume.index) : "null";
    out += ",\"position_ms\":" + std::to_string(resume.position_ms);
    out += ",\"loaded\":";
    out += resume.loaded ? "true" : "false";
    out += ",\"playing\":";
    out += resume.playing ? "true" : "false";
    out += '}';
    return out;
}

std::string restart_file_name(uint64_t pid, uint64_t random) {
    // Zero padding keeps the random part at 16 digits: pid 42 and random 255 end in
    // "-42-00000000000000ff.json".
    return fmt::format("{}{}-{:016x}{}", kRestartFilePrefix, pid, random, kRestartFileSuffix);
}

// The reader accepts the file only if `folder` is the temporary folder it checks against.
orrisong::Result<std::filesystem::path> write_restart_state(std::string_view json, const std::filesystem::path& folder,
                                                            uint64_t random) {
    const auto path = folder / restart_file_name(static_cast<uint64_t>(::getpid()), random);
    // Never over an existing file or link: the folder may be shared with other users.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return fail(orrisong::os_error_text(errno));
    std::string_view rest = json;
    int error = 0;
    // write may take only part of the data, so the loop continues with the rest. An interrupted
    // call changes nothing and is repeated.
    while (!rest.empty() && error == 0) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as EIO; otherwise the loop could run forever.
        if (n <= 0) error = n < 0 ? errno : EIO;
        else rest.remove_prefix(static_cast<size_t>(n));
    }
    // The descriptor is closed in either case, but a close error is kept only when no write error
    // came first.
    if (::close(fd) != 0 && error == 0) error = errno;
    // A partly written file is removed, so the reader never finds half a record under a valid
    // name.
    if (error != 0) {
        ::unlink(path.c_str());
        return fail(orrisong::os_error_text(error));
    }
    return path;
}

}  // namespace skiffdeck
