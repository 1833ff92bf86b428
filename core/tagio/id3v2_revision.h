// Turns the bytes of one ID3v2 tag into a metadata revision, parsed by the ID3v2 tag library. The
// caller has already had the chapter-nesting guard look at the bytes: the library must never see a
// tag whose chapter frames nest.
//
// The revision holds one Tag per value of each frame the library maps to a property, under the
// library's property names ("TITLE", "ARTIST", "ALBUM", "DATE", "TRACKNUMBER", a user text frame
// under its description), values in UTF-8, sorted by name; and, as visuals, the attached pictures
// no larger than the settings allow, in frame order.
#pragma once

#include <cstdint>
#include <span>

#include "audio_format/media.h"

namespace orrisong::tagio {

// Decode "id3v2: not an ID3v2 tag" when the bytes do not begin with an ID3v2 header the library
// knows (version 2, 3 or 4).
audio_format::MediaResult<audio_format::MetadataRevision> parse_id3v2_revision(
    std::span<const uint8_t> tag, const audio_format::TagBlockSettings& settings);

}  // namespace orrisong::tagio
