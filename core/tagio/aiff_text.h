// The text chunks of an AIFF form: "NAME" (title), "AUTH" (artist), "(c) " (copyright) and "ANNO"
// (comments). The audio tag library reads only an AIFF file's ID3v2 chunk, so these are ours.
#pragma once

#include <optional>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

// More chunks than this in one form is not a real file; the walk stops there.
inline constexpr size_t kMaxAiffChunks = 65536;

// Walks the form's chunks from the start of the source. None when the form holds no text chunk.
// With `strict`, a chunk that runs past the end of the form or the file is Decode "aiff: malformed
// text chunk"; otherwise the walk stops there and keeps what it found. Read failures pass through.
audio_format::MediaResult<std::optional<FileTag>> read_aiff_text_chunks(audio_format::BufferedSource& source,
                                                                        bool strict);

}  // namespace orrisong::tagio
