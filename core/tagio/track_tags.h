// The one entry for a track's tags, whatever its format. DSF and DFF files carry their tags where
// the audio tag library does not look, so they take the DSD road (the DSD tag readers); every other
// file goes to read_tags. The road is chosen here, so that callers need not: by the file's first
// bytes (a DSF or DFF header), else by its extension in any letter case ("dsf", "dff"), so that a
// DSD file under another name and a damaged file named as DSD both take the DSD road.
//
// Stateless; any thread may call, also for the same file at the same time. Nothing is kept open.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "audio_format/buffered_source.h"
#include "audio_format/dsd/parser.h"
#include "common/result.h"
#include "tagio/dsd_tags.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

using audio_format::dsd::DsdContainer;

// The DSD container of an open file, by its first bytes, else by the extension of `path`; none
// for every other file. Leaves the file at its start.
std::optional<DsdContainer> dsd_road(audio_format::BufferedSource& file, std::string_view path);

// The DSD container of the file at `path`; a file that cannot be opened is judged by its extension.
std::optional<DsdContainer> dsd_road(const std::string& path);

// read_dsf_tags or read_dff_tags, as the container asks.
audio_format::MediaResult<DsdTags> read_dsd_tags(audio_format::BufferedSource& file, DsdContainer container);

// What the DSD road yields.
struct DsdFileTags {
    DsdContainer container;
    DsdTags tags;                    // empty when the file has none or they could not be read
    std::optional<std::string> error;  // why the tags could not be read
};

using TrackTags = std::variant<FileTags, DsdFileTags>;

// The DSD road (fails only when the file cannot be opened: "open: " and the system's message), or
// read_tags and its errors.
Result<TrackTags> read_track_tags(const std::string& path);

}  // namespace orrisong::tagio
