// The library workers' messages. The App sends each worker MetadataRequest values on a channel of
// its own (the metadata worker answers every one, the artwork worker only the newest); every worker
// reports back on one shared, unbounded LibraryEvent channel and then asks for a repaint.
//
// Answers are matched to queue entries by id, never by index: the queue may have changed meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/track_meta.h"

namespace skiffdeck::library {

// Log target of the library workers.
inline constexpr std::string_view kLibraryTarget = "orrisong_skiffdeck::library";

// What a worker calls after each message it sent, to have the GUI thread look at it; any thread may
// call it.
using Repaint = std::function<void()>;

// A question about one queue entry: its id (carried back by the answer) and its file.
struct MetadataRequest {
    uint64_t id = 0;
    std::string path;
};

// A decoded cover: 8-bit red, green, blue, alpha per pixel, rows top to bottom.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width x height x 4 bytes

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct LibraryEvent {
    // The metadata worker's answer to one request.
    struct Metadata {
        TrackMeta meta;
        uint64_t id = 0;
    };
    // The artwork worker's answer to the newest request it took: the cover, or none found.
    struct Artwork {
        std::optional<RgbaImage> cover;
        uint64_t id = 0;
    };
    // A scan thread's result: the tracks found, in play order, with its job's id, epoch and flag,
    // and how many playlist entries it left out past the playlists' cap.
    struct ScanDone {
        std::vector<std::string> items;
        uint64_t id = 0;
        uint64_t epoch = 0;
        bool play = false;
        uint64_t entries_left_out = 0;
    };

    using Value = std::variant<Metadata, Artwork, ScanDone>;
    Value value;

    template <class T>
    LibraryEvent(T v) : value(std::move(v)) {}
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

}  // namespace skiffdeck::library
