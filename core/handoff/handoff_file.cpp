/*
 * The state becomes JSON text first, so a path that cannot be encoded fails before a file exists.
 * write_handoff_file then tries one name after another until an exclusive create succeeds, writes
 * the text and closes the file. The path it returns is what handoff_args turns into the arguments
 * for the main application.
 */
#include "handoff/handoff_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "text_encoding/utf8.h"

namespace orrisong::handoff {
namespace {

// A system clock set before 1970 gives 0 rather than a huge value from the unsigned cast.
uint64_t nanoseconds_since_1970() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// Writes everything, or gives the error; interrupted writes are repeated.
Status write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // Without this a write that takes nothing would repeat forever.
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<std::string> handoff_json(const HandoffState& state) {
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (const auto& path : state.paths) {
        // dump throws on invalid UTF-8; checking here turns that into an ordinary error result.
        if (!text_encoding::is_valid_utf8(path)) return fail("path contains invalid UTF-8 characters");
        paths.push_back(path);
    }
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the file.
    nlohmann::ordered_json object;
    object["version"] = state.version;
    object["paths"] = std::move(paths);
    object["index"] = state.index;
    object["position_ms"] = state.position_ms;
    object["playing"] = state.playing;
    return object.dump();
}

std::string handoff_file_name(uint64_t stamp_ns, uint32_t attempt) {
    return fmt::format("orrisong-handoff-{}-{}-{}.json", ::getpid(), stamp_ns, attempt);
}

Result<std::filesystem::path> write_handoff_file(const HandoffState& state, const std::filesystem::path& folder) {
    return write_handoff_file(state, folder, nanoseconds_since_1970());
}

Result<std::filesystem::path> write_handoff_file(const HandoffState& state, const std::filesystem::path& folder,
                                                 uint64_t stamp_ns) {
    TRY(const std::string json, handoff_json(state));
    for (uint32_t attempt = 0;; ++attempt) {
        const auto path = folder / handoff_file_name(stamp_ns, attempt);
        // O_EXCL also refuses a link left under the name, dangling or not.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) {
            const int error = errno;
            // Attempts run from 0 to 16, so 17 names are tried; only a taken name leads to another
            // attempt, and other errors return at once.
            if (error == EEXIST && attempt < kLastHandoffAttempt) continue;
            return fail(os_error_text(error));
        }
        Status written = write_whole(fd, json);
        // close can be the first to report a failed write, so its result counts too, but an
        // earlier write error is kept. The descriptor is closed in either case.
        if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
        if (!written) {
            ::unlink(path.c_str());
            return std::move(written).take_failure();
        }
        return path;
    }
}

std::vector<std::string> handoff_args(const std::filesystem::path& file) { return {"--handoff", file.string()}; }

}  // namespace orrisong::handoff
