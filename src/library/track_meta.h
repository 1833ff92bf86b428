// TrackMeta: the tag facts of one file as the metadata worker reads them, for the detail line and
// the playlist. Every field is optional: a file may tell any subset of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace skiffdeck::library {

struct TrackMeta {
    std::optional<uint64_t> duration_ms;
    std::optional<std::string> title;   // the title tag, else the file name without its extension
    std::optional<std::string> artist;  // the track artist, else the album artist
    std::optional<std::string> album;
    std::optional<std::string> format;  // display label: "FLAC", "MP3", "DSD64", ...
    std::optional<uint32_t> sample_rate;  // Hz
    std::optional<uint32_t> bitrate_kbps;
    std::optional<uint8_t> bits_per_sample;

    friend bool operator==(const TrackMeta&, const TrackMeta&) = default;
};

}  // namespace skiffdeck::library
