// Telling a file's container kind for tag reading: a first guess from the name's extension, then
// one from the content, which wins whenever it recognises anything. A file named .flac that holds
// MP3 frames is read as MP3.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

struct KindGuess {
    FileKind::Id kind = FileKind::Id::Mpeg;
    bool in_ogg = false;     // FLAC inside an Ogg stream
    uint64_t audio_start = 0;  // the first byte after any leading ID3v2 tags
    friend bool operator==(const KindGuess&, const KindGuess&) = default;
};

// The kind the extension of the path's last component names (letter case ignored), or none.
std::optional<FileKind::Id> kind_from_extension(std::string_view path);

// The kind the content shows: leading ID3v2 tags are stepped over, then the container's magic is
// looked for ("fLaC", "MAC ", "wvpk", "MPCK"/"MP+", "OggS" with its first packet's codec, RIFF
// WAVE, FORM AIFF/AIFC, an "ftyp" box, an MPEG or ADTS frame header). A file that starts with an
// ID3v2 tag followed by nothing recognisable counts as MPEG. None when nothing is recognised; a
// read failure is returned as such.
audio_format::MediaResult<std::optional<KindGuess>> kind_from_content(audio_format::BufferedSource& source);

// The content's guess, else the extension's; none when neither recognises the file. A name that
// says MPEG audio needs MPEG frames within the first 64 KiB after the leading tags.
audio_format::MediaResult<std::optional<KindGuess>> guess_kind(audio_format::BufferedSource& source,
                                                               std::string_view path);

}  // namespace orrisong::tagio
