/*
 * Looks at a file's first bytes, then at its name, to decide which reader gets it, and wraps that
 * reader's result in the matching alternative of TrackTags.
 */
#include "tagio/track_tags.h"

#include <array>

#include "tagio/read_tags.h"

namespace orrisong::tagio {

using audio_format::BufferedSource;

std::optional<DsdContainer> dsd_road(BufferedSource& file, std::string_view path) {
    std::array<uint8_t, audio_format::dsd::kDsdSignatureBytes> head{};
    // Stays 0 when the seek or the read fails, so no signature is seen and the name decides.
    size_t got = 0;
    if (file.seek_to(0)) {
        if (auto n = file.read(head)) got = *n;
        (void)file.seek_to(0);
    }
    if (auto container = audio_format::dsd::dsd_container_of(std::span(head.data(), got))) return container;
    return audio_format::dsd::dsd_container_by_name(path);
}

std::optional<DsdContainer> dsd_road(const std::string& path) {
    auto file = BufferedSource::open_file(path);
    if (file) return dsd_road(**file, path);
    return audio_format::dsd::dsd_container_by_name(path);
}

audio_format::MediaResult<DsdTags> read_dsd_tags(BufferedSource& file, DsdContainer container) {
    return container == DsdContainer::Dsf ? read_dsf_tags(file) : read_dff_tags(file);
}

Result<TrackTags> read_track_tags(const std::string& path) {
    {
        // The inner block closes this handle before read_tags opens the file again. A failed open
        // ends the call here only for a DSD name.
        auto file = BufferedSource::open_file(path);
        if (!file && audio_format::dsd::dsd_container_by_name(path))
            return fail("open: " + file.error().text());
        if (file) {
            if (const auto container = dsd_road(**file, path)) {
                DsdFileTags dsd{*container, {}, std::nullopt};
                // Unreadable tags do not fail the call: the caller still gets the container, with
                // empty tags and the reason in `error`.
                if (auto tags = read_dsd_tags(**file, *container)) dsd.tags = std::move(*tags);
                else dsd.error = tags.error().text();
                return TrackTags(std::move(dsd));
            }
        }
    }
    // read_tags opens the file itself (and reports a file that cannot be opened).
    TRY(FileTags tags, read_tags(path));
    return TrackTags(std::move(tags));
}

}  // namespace orrisong::tagio
