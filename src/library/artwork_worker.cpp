#include "library/artwork_worker.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>

#include "common/files.h"
#include "common/path_name.h"
#include "library/cover_decode.h"
#include "library/worker_thread.h"
#include "tagio/read_tags.h"
#include "text_encoding/ascii.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::library {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kCoverStems = {"cover", "folder", "front", "album", "artwork"};
constexpr std::array<std::string_view, 4> kCoverExtensions = {"jpg", "jpeg", "png", "webp"};

std::span<const uint8_t> as_bytes(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// Whether the path names a regular file, links followed.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<RgbaImage> embedded_cover(const std::string& path) {
    // A FIFO or device in place of the track would block the tag reader.
    if (!is_regular(path)) return std::nullopt;
    auto tags = orrisong::tagio::read_tags(path);
    if (!tags) return std::nullopt;
    const orrisong::tagio::FileTag* tag = orrisong::tagio::primary_tag(*tags);
    if (!tag || tag->pictures.empty()) return std::nullopt;
    const orrisong::tagio::TagPicture* chosen = &tag->pictures.front();
    for (const auto& picture : tag->pictures) {
        if (picture.picture_type == orrisong::tagio::kFrontCoverType) {
            chosen = &picture;
            break;
        }
    }
    return decode_cover(chosen->data);
}

std::optional<RgbaImage> folder_cover(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) return std::nullopt;
    const auto picture = find_folder_picture(folder.string());
    if (!picture) return std::nullopt;
    auto data = orrisong::read_regular_file(*picture, kMaxCoverBytes);
    if (!data) return std::nullopt;
    return decode_cover(as_bytes(*data));
}

}  // namespace

std::optional<int> folder_picture_rank(std::string_view file_name) {
    const auto extension = orrisong::lower_file_extension(file_name);
    if (!extension) return std::nullopt;
    if (std::find(kCoverExtensions.begin(), kCoverExtensions.end(), *extension) == kCoverExtensions.end())
        return std::nullopt;
    const std::string_view stem = orrisong::file_stem(file_name);
    if (!orrisong::text_encoding::is_valid_utf8(stem)) return std::nullopt;
    const std::string lower = orrisong::text_encoding::ascii_lowercase(stem);
    for (size_t rank = 0; rank < kCoverStems.size(); ++rank)
        if (lower == kCoverStems[rank]) return int(rank);
    return std::nullopt;
}

std::optional<std::string> find_folder_picture(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> best;
    int best_rank = int(kCoverStems.size());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;  // a listing that fails midway is no listing
        const fs::path& entry = it->path();
        const auto rank = folder_picture_rank(entry.filename().native());
        // Strictly better only: the first listed of equal rank stays. Folders, FIFOs and devices
        // under a cover name are passed over (a FIFO would block the read).
        if (rank && *rank < best_rank && is_regular(entry)) {
            best = entry.native();
            best_rank = *rank;
        }
    }
    if (ec) return std::nullopt;
    return best;
}

std::optional<RgbaImage> find_cover(const std::string& path) {
    if (auto cover = embedded_cover(path)) return cover;
    return folder_cover(path);
}

void artwork_thread(orrisong::Receiver<MetadataRequest> requests, orrisong::Sender<LibraryEvent> events,
                    Repaint repaint) {
    while (true) {
        auto first = requests.recv();
        if (!first) return;  // the App dropped its sender
        MetadataRequest request = std::move(*first);
        // Requests overtaken while the last one was worked on are never answered.
        while (auto newer = requests.try_recv()) request = std::move(*newer);
        std::optional<RgbaImage> cover;
        try {
            cover = find_cover(request.path);
        } catch (...) {
            // One file the readers choke on must not end the covers for the rest of the run.
            cover.reset();
        }
        if (!events.send(LibraryEvent::Artwork{std::move(cover), request.id})) return;  // the App is gone
        if (repaint) repaint();
    }
}

orrisong::Result<std::thread> spawn_artwork_thread(orrisong::Receiver<MetadataRequest> requests,
                                                   orrisong::Sender<LibraryEvent> events, Repaint repaint) {
    return spawn_worker(kArtworkThreadName, artwork_thread, std::move(requests), std::move(events), std::move(repaint));
}

}  // namespace skiffdeck::library
