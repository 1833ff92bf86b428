#include "library/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/log.h"
#include "common/path_name.h"
#include "scanner/extract.h"
#include "scanner/m3u.h"
#include "text_encoding/ascii.h"
#include "text_encoding/text_encoding.h"
#include "text_encoding/utf8.h"
#include "text_encoding/white_space.h"

namespace skiffdeck::library {
namespace {

namespace fs = std::filesystem;

enum class FileType { Missing, Directory, Regular, Other };

// What the path names, links followed.
FileType file_type(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileType::Missing;
    if (S_ISDIR(st.st_mode)) return FileType::Directory;
    if (S_ISREG(st.st_mode)) return FileType::Regular;
    return FileType::Other;
}

// The host RFC 8089 reserves for the machine that reads the URL.
bool is_local_host(std::string_view host) {
    return host.empty() || orrisong::text_encoding::ascii_lowercase(host) == "localhost";
}

// The local path a "file:" URL names; none for any other scheme, a host other than this machine
// (Linux has no network path form that could reach it), a URL without a path, or a path that
// decodes to bytes holding a NUL (a C string would end at the NUL and name another file). The
// decoded bytes need not be UTF-8: they are the name as the file system holds it.
std::optional<std::string> file_url_path(std::string_view url) {
    const size_t marker = url.find("://");
    if (orrisong::text_encoding::ascii_lowercase(url.substr(0, marker)) != "file") return std::nullopt;
    const std::string_view rest = url.substr(marker + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (!is_local_host(rest.substr(0, slash))) return std::nullopt;
    std::string path = orrisong::percent_decode(rest.substr(slash));
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// Compares two paths component by component, each component by its bytes, so that everything
// inside "A" comes before anything inside its sibling "A b".
bool path_less(std::string_view a, std::string_view b) {
    size_t i = 0;  // start of the next component; past the end once the path is used up
    size_t j = 0;
    while (i <= a.size() && j <= b.size()) {
        const size_t a_end = std::min(a.find('/', i), a.size());
        const size_t b_end = std::min(b.find('/', j), b.size());
        const int order = a.substr(i, a_end - i).compare(b.substr(j, b_end - j));
        if (order != 0) return order < 0;
        i = a_end + 1;
        j = b_end + 1;
    }
    return i > a.size() && j <= b.size();  // `a` ran out of components first
}

// Whether a playlist's candidate names a track here. Only regular files: a FIFO or a device named
// like a track is never opened.
bool is_track_file(const std::string& candidate) {
    return path_volume(candidate) == PathVolume::Local && file_type(candidate) == FileType::Regular &&
           orrisong::scanner::is_indexable(candidate);
}

// The code pages that Windows programs write playlists in when they write no mark (the system's
// ANSI code page), in the converter's names, the commonest first. The detector guesses the code page
// from the text alone and often misses on a playlist of a line or two ("Se\xF1orita.mp3" reads as
// ISO-8859-10, a line of GBK as Greek), so an entry that names no file by the guess is tried in
// each of these.
constexpr std::string_view kWindowsCodePages[] = {"CP1252", "CP1250", "CP1251", "CP1253",  "CP1254",
                                                  "CP1257", "CP1255", "CP1256", "CP1258",  "CP874",
                                                  "CP932",  "GB18030", "CP949", "BIG5-HKSCS"};

void scan_playlist(const std::string& path, ScanResult& out) {
    auto bytes = orrisong::read_regular_file(path, kPlaylistMaxBytes);
    if (!bytes) {
        if (bytes.error().is_too_large()) {
            orrisong::log::warn(kLibraryTarget, "playlist larger than 16 MiB, not read", {{"path", path}});
        } else {
            orrisong::log::warn(kLibraryTarget, "playlist unreadable", {{"path", path}, {"err", bytes.error().message}});
        }
        return;
    }
    // A playlist that is not UTF-8 is read in the character set it seems to be written in; but it
    // may list names by the bytes the file system holds, which on Linux need not be UTF-8 (written
    // by a program that copies names as they are). An entry whose decoded text names no file is
    // then tried as its bytes stand, and last in each of the Windows code pages.
    std::string encoding;  // what the whole text was read as
    const orrisong::scanner::M3uPlaylist playlist = [&] {
        const auto decoded = orrisong::text_encoding::decode_text(*bytes);
        encoding = decoded.encoding();
        return orrisong::scanner::parse_m3u(decoded.text());
    }();
    std::optional<orrisong::scanner::M3uPlaylist> as_bytes;
    if (!orrisong::text_encoding::is_valid_utf8(*bytes)) as_bytes = orrisong::scanner::parse_m3u(*bytes);
    if (as_bytes && as_bytes->entries.size() != playlist.entries.size()) as_bytes.reset();  // not line for line
    // Text with a UTF-16 mark was not guessed, and its lines' bytes hold the zeros of UTF-16.
    const bool code_page_guessed = as_bytes && !encoding.starts_with("UTF-16");
    bytes->clear();
    bytes->shrink_to_fit();

    const std::string folder = fs::path(path).parent_path().string();
    // The track an entry names: as written, else as a playlist written on Windows meant it.
    auto track_for = [&](std::string_view entry) -> std::optional<std::string> {
        auto candidate = playlist_entry_path(entry, folder);
        if (candidate && is_track_file(*candidate)) return candidate;
        for (const std::string& spelling : windows_spellings(entry)) {
            auto other = playlist_entry_path(spelling, folder);
            if (other && is_track_file(*other)) return other;
        }
        return std::nullopt;
    };
    // Opened when an entry first needs it: a converter costs up to milliseconds to open.
    std::optional<orrisong::text_encoding::CodePageDecoder> decoders[std::size(kWindowsCodePages)];
    bool opened[std::size(kWindowsCodePages)] = {};
    // A playlist is written in one code page: once one names a file, the later entries are read in
    // it alone. Until then at most this many entries are read in every one, so that a long playlist
    // whose files are gone costs a few readings of each entry, not fourteen.
    constexpr size_t kEntriesReadInEveryCodePage = 64;
    std::optional<size_t> found_page;
    size_t entries_read_in_every = 0;
    auto read_in = [&](size_t page, std::string_view entry_bytes) -> std::optional<std::string> {
        if (!opened[page]) {
            decoders[page] = orrisong::text_encoding::CodePageDecoder::open(std::string(kWindowsCodePages[page]));
            opened[page] = true;
        }
        if (!decoders[page]) return std::nullopt;
        return std::string(orrisong::text_encoding::trim_unicode(decoders[page]->decode(entry_bytes)));
    };
    // An entry in UTF-8 was tried as its bytes stand; the others are read in the code pages, each
    // reading that differs from those tried before.
    auto track_in_code_pages = [&](std::string_view guessed, std::string_view entry_bytes) -> std::optional<std::string> {
        if (orrisong::text_encoding::is_valid_utf8(entry_bytes)) return std::nullopt;
        if (found_page) {
            const auto text = read_in(*found_page, entry_bytes);
            return text && *text != guessed ? track_for(*text) : std::nullopt;
        }
        if (entries_read_in_every >= kEntriesReadInEveryCodePage) return std::nullopt;
        ++entries_read_in_every;
        std::vector<std::string> tried{std::string(guessed)};
        for (size_t page = 0; page < std::size(kWindowsCodePages); ++page) {
            auto text = read_in(page, entry_bytes);
            if (!text || std::find(tried.begin(), tried.end(), *text) != tried.end()) continue;
            if (auto candidate = track_for(*text)) {
                found_page = page;
                return candidate;
            }
            tried.push_back(std::move(*text));
        }
        return std::nullopt;
    };
    size_t skipped = 0;
    for (size_t i = 0; i < playlist.entries.size(); ++i) {
        auto candidate = track_for(playlist.entries[i].path);
        if (!candidate && as_bytes) candidate = track_for(as_bytes->entries[i].path);
        if (!candidate && code_page_guessed)
            candidate = track_in_code_pages(playlist.entries[i].path, as_bytes->entries[i].path);
        if (candidate) {
            out.items.push_back(std::move(*candidate));
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        orrisong::log::debug(kLibraryTarget, "playlist entries skipped", {{"path", path}, {"skipped", skipped}});
    }
    if (playlist.entries_left_out > 0) {
        orrisong::log::warn(kLibraryTarget, "playlist longer than 10000 entries; the rest left out",
                            {{"path", path}, {"left_out", playlist.entries_left_out}});
        out.entries_left_out += playlist.entries_left_out;
    }
}

}  // namespace

std::vector<std::string> windows_spellings(std::string_view entry) {
    if (entry.find('\\') == std::string_view::npos || entry.find("://") != std::string_view::npos) return {};
    std::string slashed(entry);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> spellings{slashed};
    const bool drive = slashed.size() >= 2 && orrisong::text_encoding::is_ascii_alpha(slashed[0]) && slashed[1] == ':';
    if (drive) {
        const size_t rest = slashed.find_first_not_of('/', 2);
        if (rest != std::string::npos) spellings.push_back(slashed.substr(rest));
    }
    return spellings;
}

bool is_playlist_path(std::string_view path) {
    return orrisong::has_extension(path, "m3u") || orrisong::has_extension(path, "m3u8");
}

PathVolume path_volume(std::string_view path) {
    if (path.empty()) return PathVolume::Unknown;
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    if (error || !absolute.is_absolute()) return PathVolume::Unknown;
    return PathVolume::Local;
}

void sort_scan_paths(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return path_less(a, b); });
}

std::optional<std::string> playlist_entry_path(std::string_view entry, const std::string& playlist_folder) {
    std::string candidate;
    if (entry.find("://") != std::string_view::npos) {
        auto path = file_url_path(entry);
        if (!path) return std::nullopt;
        candidate = std::move(*path);
    } else {
        candidate = std::string(entry);
    }
    if (candidate.find('\0') != std::string::npos) return std::nullopt;
    if (!candidate.starts_with('/') && !playlist_folder.empty()) {
        candidate = (fs::path(playlist_folder) / candidate).string();
    }
    return candidate;
}

namespace {

// A folder as the file system knows it, whatever path leads to it.
struct FolderKey {
    dev_t device;
    ino_t inode;
    friend bool operator<(const FolderKey& a, const FolderKey& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
};

// One walk below a folder given to the scan: the folders listed so far, each with the smallest
// depth it was reached at, and the linked folders still to walk (with the depth at which they were
// met).
struct FolderWalk {
    std::map<FolderKey, int> listed;
    std::deque<std::pair<std::string, int>> linked;
};

// Lists `folder` unless the walk has listed it already (under this path or another); a sub-folder
// is walked at once, a linked one is put off until the real folders are done, so that a folder
// reached both ways takes the path of its real place wherever the listing puts the link. A folder
// listed before but reached now nearer the top (a link high up to a folder deep down) adds no file
// again, but its sub-folders are walked from the nearer depth: the levels that the deeper path cut
// off are within reach by this one.
void walk_once(const std::string& folder, int depth, std::vector<std::string>& out, FolderWalk& walk) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const auto [seen, first_time] = walk.listed.try_emplace(FolderKey{st.st_dev, st.st_ino}, depth);
    if (!first_time) {
        if (seen->second <= depth) return;
        seen->second = depth;
    }
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const std::string path = it->path().string();
        switch (file_type(path)) {
            case FileType::Missing:
                break;
            case FileType::Directory:
                if (depth >= kScanMaxDepth) break;
                if (std::error_code link_error; it->is_symlink(link_error))
                    walk.linked.emplace_back(path, depth + 1);
                else
                    walk_once(path, depth + 1, out, walk);
                break;
            case FileType::Regular:
            case FileType::Other:
                if (first_time && orrisong::scanner::is_indexable(path)) out.push_back(path);
                break;
        }
    }
}

}  // namespace

size_t walk_folder(const std::string& folder, int depth, std::vector<std::string>& out) {
    FolderWalk walk;
    walk_once(folder, depth, out, walk);
    while (!walk.linked.empty()) {
        auto [path, at] = std::move(walk.linked.front());
        walk.linked.pop_front();
        walk_once(path, at, out, walk);
    }
    return walk.listed.size();
}

ScanResult scan_paths(const std::vector<std::string>& paths) {
    ScanResult result;
    std::vector<std::string>& items = result.items;
    for (const std::string& path : paths) {
        if (file_type(path) == FileType::Directory) {
            std::vector<std::string> found;
            const size_t folders = walk_folder(path, 0, found);
            orrisong::log::debug(kLibraryTarget, "folder walked",
                                 {{"path", path}, {"folders", folders}, {"tracks", found.size()}});
            sort_scan_paths(found);
            items.insert(items.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        } else if (is_playlist_path(path)) {
            scan_playlist(path, result);
        } else if (orrisong::scanner::is_indexable(path)) {
            items.push_back(path);
        }
    }
    return result;
}

void scan_thread(orrisong::Sender<LibraryEvent> events, ScanJob job, ScanRepaint repaint, const ScanFunction& scan) {
    ScanResult result;
    try {
        result = scan(job.paths);
    } catch (const std::exception& e) {
        result = {};
        orrisong::log::warn(kLibraryTarget, "scan failed", {{"err", e.what()}});
    } catch (...) {
        result = {};
        orrisong::log::warn(kLibraryTarget, "scan failed", {{"err", "unknown exception"}});
    }
    if (!events.send(LibraryEvent::ScanDone{std::move(result.items), job.id, job.epoch, job.play,
                                            result.entries_left_out}))
        return;
    if (repaint) repaint();
}

}  // namespace skiffdeck::library
