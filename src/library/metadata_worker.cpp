#include "library/metadata_worker.h"

#include <sys/stat.h>

#include <exception>
#include <limits>

#include "common/log.h"
#include "common/path_name.h"
#include "library/dsd_meta.h"
#include "library/tag_text.h"
#include "library/worker_thread.h"
#include "playback/stream_facts.h"
#include "tagio/read_tags.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::library {
namespace {

using orrisong::tagio::FileTag;
using orrisong::tagio::TagField;

// The text of the first item under `field`; an item whose value is not text counts as absent.
std::optional<std::string> item_text(const FileTag& tag, TagField field) {
    const auto* entry = tag.first(field);
    if (!entry || entry->value.kind != orrisong::tagio::TagValue::Kind::Text) return std::nullopt;
    return tag_text(entry->value.text);
}

TrackMeta meta_from_tags(const orrisong::tagio::FileTags& tags) {
    TrackMeta meta;
    if (const FileTag* tag = orrisong::tagio::primary_tag(tags)) {
        meta.title = item_text(*tag, TagField::Title);
        meta.artist = item_text(*tag, TagField::Artist);
        if (!meta.artist) meta.artist = item_text(*tag, TagField::AlbumArtist);
        meta.album = item_text(*tag, TagField::Album);
    }
    const auto& properties = tags.properties;
    if (const uint64_t ms = properties.duration.to_ms(); ms > 0) meta.duration_ms = ms;
    meta.format = orrisong::tagio::format_label(tags.kind);
    meta.sample_rate = properties.sample_rate;
    if (properties.audio_bitrate && *properties.audio_bitrate > 0) meta.bitrate_kbps = properties.audio_bitrate;
    meta.bits_per_sample = properties.bit_depth;
    return meta;
}

TrackMeta meta_from_probe(const std::string& path) {
    TrackMeta meta;
    auto facts = orrisong::playback::probe_file_facts(path);
    if (!facts) return meta;
    if (facts->duration_ms > 0) meta.duration_ms = facts->duration_ms;
    meta.format = facts->codec_label;
    if (facts->sample_rate && *facts->sample_rate <= std::numeric_limits<uint32_t>::max())
        meta.sample_rate = uint32_t(*facts->sample_rate);
    if (facts->bits_per_sample && *facts->bits_per_sample < 256) meta.bits_per_sample = uint8_t(*facts->bits_per_sample);
    return meta;
}

// A path that names something other than a regular file: opening a FIFO or a device could block
// or disturb it. A path that cannot be looked at goes on and fails where it is opened.
bool is_special_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> stem_title(std::string_view path) {
    const std::string_view stem = orrisong::file_stem(path);
    if (stem.empty()) return std::nullopt;
    std::string title;
    orrisong::text_encoding::append_utf8_lossy(
        title, std::span(reinterpret_cast<const uint8_t*>(stem.data()), stem.size()));
    return title;
}

TrackMeta read_track_meta(const std::string& path) {
    TrackMeta meta;
    if (!is_special_file(path)) {
        if (auto dsd = read_dsd_meta(path)) {
            meta = std::move(*dsd);
        } else if (auto tags = orrisong::tagio::read_tags(path)) {
            meta = meta_from_tags(*tags);
        } else {
            orrisong::log::debug(kLibraryTarget, "tags unreadable; probing the stream",
                                 {{"path", path}, {"err", tags.error().text()}});
            meta = meta_from_probe(path);
        }
    }
    if (!meta.title) meta.title = stem_title(path);
    return meta;
}

void metadata_thread(orrisong::Receiver<MetadataRequest> requests, orrisong::Sender<LibraryEvent> events,
                     Repaint repaint) {
    while (true) {
        auto request = requests.recv();
        if (!request) return;  // the App dropped its sender
        TrackMeta meta;
        try {
            meta = read_track_meta(request->path);
        } catch (const std::exception& e) {
            // One file the readers choke on must not end tag reading for the rest of the run.
            orrisong::log::warn(kLibraryTarget, "track facts unreadable", {{"path", request->path}, {"err", e.what()}});
            meta = TrackMeta{};
            meta.title = stem_title(request->path);
        }
        if (!events.send(LibraryEvent::Metadata{std::move(meta), request->id})) return;  // the App is gone
        if (repaint) repaint();
    }
}

orrisong::Result<std::thread> spawn_metadata_thread(orrisong::Receiver<MetadataRequest> requests,
                                                    orrisong::Sender<LibraryEvent> events, Repaint repaint) {
    return spawn_worker(kMetadataThreadName, metadata_thread, std::move(requests), std::move(events), std::move(repaint));
}

}  // namespace skiffdeck::library
