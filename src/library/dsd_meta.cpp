/*
 * Builds track metadata for a DSD file in two independent steps, header facts and then tag texts,
 * so a failure in one still leaves what the other found. Files that dsd_road does not claim give
 * nothing.
 */
#include "library/dsd_meta.h"

#include "audio_format/buffered_source.h"
#include "audio_format/dsd/parser.h"
#include "library/tag_text.h"
#include "tagio/track_tags.h"

namespace skiffdeck::library {

namespace dsd = orrisong::audio_format::dsd;
using orrisong::tagio::DsdContainer;

std::optional<TrackMeta> read_dsd_meta(orrisong::audio_format::HeadTailFile& opened, const std::string& path) {
    const orrisong::audio_format::SourcePtr source = opened.source();
    orrisong::audio_format::BufferedSource& file = *source;
    const auto container = orrisong::tagio::dsd_road(file, path);
    if (!container) return std::nullopt;

    TrackMeta meta;
    // Set before parsing, so they also stand when the header is unusable.
    meta.bits_per_sample = 1;
    meta.format = "DSD";
    auto header = *container == DsdContainer::Dsf ? dsd::parse_dsf(file) : dsd::parse_dff(file);
    if (header) {
        const uint64_t rate = header->sample_rate;  // one of the DSD rates: never 0
        const uint64_t channels = header->channels();
        meta.sample_rate = header->sample_rate;
        meta.format = dsd::dsd_codec_label(header->sample_rate);
        // One bit per sample makes rate times channels the bits per second; adding 500 rounds to
        // the nearest kilobit. Stereo at 2822400 Hz: 5645300 / 1000 gives 5645.
        meta.bitrate_kbps = uint32_t((rate * channels + 500) / 1000);
        // At most (2^64 - 1) x 1000 / 2822400: the quotient fits in 64 bits.
        meta.duration_ms = uint64_t((unsigned __int128)header->sample_count * 1000 / rate);
    }

    if (auto tags = orrisong::tagio::read_dsd_tags(file, *container)) {
        // An absent tag stays absent; a present one goes through tag_text.
        auto text = [](const std::optional<std::string>& value) { return value ? tag_text(*value) : std::nullopt; };
        meta.title = text(tags->title);
        meta.artist = text(tags->artist);
        meta.album = text(tags->album);
    }
    return meta;
}

}  // namespace skiffdeck::library
