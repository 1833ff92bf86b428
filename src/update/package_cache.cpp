#include "update/package_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;
namespace fs = std::filesystem;

std::string os_error(const fs::path& path, int error) {
    return fmt::format("{}: {} (os error {})", path.string(), std::strerror(error), error);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
}

}  // namespace

std::optional<fs::path> update_cache_folder() {
    fs::path base;
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache_home && *cache_home && fs::path(cache_home).is_absolute()) {
        base = cache_home;
    } else if (home && *home && fs::path(home).is_absolute()) {
        base = fs::path(home) / ".cache";
    } else {
        return std::nullopt;
    }
    return base / "orrisong-skiffdeck" / "updates";
}

std::optional<std::string> safe_package_name(std::string_view url) {
    size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
    return std::string(name);
}

fs::path partial_download_path(const fs::path& cached) {
    fs::path partial = cached;
    partial.replace_extension("part");
    return partial;
}

void prune_update_cache(const fs::path& folder, const std::vector<fs::path>& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        // path equality compares component by component.
        if (std::find(keep.begin(), keep.end(), entry) != keep.end()) continue;
        std::error_code status_error;
        if (!fs::is_regular_file(fs::status(entry, status_error)) || status_error) continue;
        std::error_code remove_error;
        fs::remove(entry, remove_error);  // a link is removed, never what it points to
    }
}

Result<ChunkedBytes> read_cached_package(const fs::path& path, size_t cap) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return fail(os_error(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{}: not a regular file", path.string()));
    if (static_cast<uint64_t>(st.st_size) > cap) {
        return fail(fmt::format("{} is larger than {} bytes", path.string(), cap));
    }
    ChunkedBytes bytes;
    while (true) {
        // Read straight into the blocks; one byte past the cap is enough to know it is exceeded.
        std::span<uint8_t> room = bytes.tail();
        size_t want = std::min(room.size(), cap - bytes.size() + 1);
        ssize_t n = ::read(fd.get(), room.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(path, errno));
        }
        if (n == 0) break;
        // The file may have grown since fstat: the cap holds for what is read.
        if (static_cast<size_t>(n) > cap - bytes.size()) {
            return fail(fmt::format("{} is larger than {} bytes", path.string(), cap));
        }
        bytes.commit(static_cast<size_t>(n));
    }
    return bytes;
}

orrisong::Status store_package(const fs::path& cached, const ChunkedBytes& bytes) {
    fs::path partial = partial_download_path(cached);
    Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0700));
    if (fd.get() < 0) return fail(os_error(partial, errno));
    if (::fchmod(fd.get(), 0700) != 0) return fail(os_error(partial, errno));
    for (auto block : bytes.blocks()) {
        while (!block.empty()) {
            ssize_t n = ::write(fd.get(), block.data(), block.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error(partial, errno));
            }
            block = block.subspan(static_cast<size_t>(n));
        }
    }
    if (::fsync(fd.get()) != 0) return fail(os_error(partial, errno));
    if (::close(fd.release()) != 0) return fail(os_error(partial, errno));
    if (::rename(partial.c_str(), cached.c_str()) != 0) return fail(os_error(cached, errno));
    return {};
}

}  // namespace skiffdeck::update
