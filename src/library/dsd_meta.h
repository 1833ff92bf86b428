// The DSD road of the metadata worker: DSF and DFF files, which the tag reader does not read. The
// engine library decides which files take it (a DSF or DFF header, else the extension in any letter
// case). Header facts come from its DSD header parsers (checked chunk walks; channels and rate
// validated after the walk; the sample count saturates), the texts from its DSD tag readers.
#pragma once

#include <optional>
#include <string>

#include "audio_format/head_tail_file.h"
#include "library/track_meta.h"

namespace skiffdeck::library {

// None when the file does not take the DSD road. Otherwise its TrackMeta, title from the tags only
// (the caller falls back to the file stem): "DSD" alone as format and no header facts for an
// unusable header; no texts when the tags cannot be read. Nothing is logged.
std::optional<TrackMeta> read_dsd_meta(orrisong::audio_format::HeadTailFile& file, const std::string& path);

}  // namespace skiffdeck::library
