#include "library/metadata_worker.h"

#include <sys/stat.h>

#include <exception>
#include <limits>
#include <vector>

#include "common/log.h"
#include "common/path_name.h"
#include "library/dsd_meta.h"
#include "library/ordered_readers.h"
#include "library/tag_text.h"
#include "library/worker_thread.h"
#include "playback/stream_facts.h"
#include "tagio/read_tags.h"
#include "tagio/track_tags.h"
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

// The DSD road or the tag reader, over one opening of the file (see HeadTailFile): its head and tail
// are read once for the DSD check, the chapter guard and the tag passes together.
TrackMeta read_regular_file_meta(const std::string& path) {
    auto file = orrisong::audio_format::HeadTailFile::open(path);
    if (!file) {
        // A DSD file that cannot be opened answers with its title alone, as every DSD failure does.
        if (orrisong::tagio::dsd_road(path)) return TrackMeta{};
        orrisong::log::debug(kLibraryTarget, "tags unreadable; probing the stream",
                             {{"path", path}, {"err", file.error().text()}});
        return meta_from_probe(path);
    }
    if (auto dsd = read_dsd_meta(**file, path)) return std::move(*dsd);
    auto tags = orrisong::tagio::read_tags(**file, path);
    if (tags) {
        orrisong::log::debug(kLibraryTarget, "tags read", {{"path", path}});
        return meta_from_tags(*tags);
    }
    orrisong::log::debug(kLibraryTarget, "tags unreadable; probing the stream",
                         {{"path", path}, {"err", tags.error().text()}});
    file->reset();  // the probe opens the file itself
    return meta_from_probe(path);
}

// What the worker answers for one path: a file the readers choke on must not end tag reading for the
// rest of the run.
TrackMeta answer_for(const std::string& path) {
    try {
        return read_track_meta(path);
    } catch (const std::exception& e) {
        orrisong::log::warn(kLibraryTarget, "track facts unreadable", {{"path", path}, {"err", e.what()}});
    } catch (...) {
        orrisong::log::warn(kLibraryTarget, "track facts unreadable", {{"path", path}, {"err", "unknown exception"}});
    }
    TrackMeta meta;
    meta.title = stem_title(path);
    return meta;
}

// Requests taken into one batch at most: answers wait for the batch's earlier ones, never longer.
constexpr size_t kMetadataBatchLimit = 256;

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
    if (!is_special_file(path)) meta = read_regular_file_meta(path);
    if (!meta.title) meta.title = stem_title(path);
    return meta;
}

void metadata_thread(orrisong::Receiver<MetadataRequest> requests, orrisong::Sender<LibraryEvent> events,
                     Repaint repaint) {
    OrderedReaders readers(metadata_helper_count(), std::string(kMetadataThreadName), answer_for);
    std::vector<MetadataRequest> batch;
    while (true) {
        auto request = requests.recv();
        if (!request) return;  // the App dropped its sender
        // Everything waiting now is read together, several files at a time.
        batch.clear();
        batch.push_back(std::move(*request));
        while (batch.size() < kMetadataBatchLimit) {
            auto more = requests.try_recv();
            if (!more) break;
            batch.push_back(std::move(*more));
        }
        const bool app_there = readers.run(batch, [&](size_t index, TrackMeta meta) {
            if (!events.send(LibraryEvent::Metadata{std::move(meta), batch[index].id})) return false;
            if (repaint) repaint();
            return true;
        });
        if (!app_there) return;
    }
}

orrisong::Result<std::thread> spawn_metadata_thread(orrisong::Receiver<MetadataRequest> requests,
                                                    orrisong::Sender<LibraryEvent> events, Repaint repaint) {
    return spawn_worker(kMetadataThreadName, metadata_thread, std::move(requests), std::move(events), std::move(repaint));
}

}  // namespace skiffdeck::library
