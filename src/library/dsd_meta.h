// The DSD road of the metadata worker: DSF and DFF files, which the tag reader does not read. The
// engine library decides which files take it (a DSF or DFF header, else the extension in any letter
// case). Header facts come from its DSD header parsers (checked chunk walks; channels and rate
// validated after the walk; the sample count saturates), the texts from its DSD tag readers.
#pragma once

#include <optional>
#include <string>

#include "library/track_meta.h"

namespace skiffdeck::library {

// None when the file does not take the DSD road. Otherwise its TrackMeta, title from the tags only
// (the caller falls back to the file stem): empty for a file that cannot be opened; "DSD" alone as
// format and no header facts for an unusable header; no texts when the tags cannot be read. The
// file is opened once, and nothing is logged.
std::optional<TrackMeta> read_dsd_meta(const std::string& path);

}  // namespace skiffdeck::library
