// Measures a WAV file's audio from its own "fmt " and "data" chunks, for the files whose "data"
// chunk the audio tag library passes over: a size of 0 or 0xFFFFFFFF left by a writer that could
// not go back to fill it in (a stream written through a pipe), a size beyond the end of a file
// that was cut short, or an RF64 file, whose "ds64" chunk holds the size.
#pragma once

#include <optional>

#include "audio_format/buffered_source.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

// More chunks than this before the "data" chunk is not a real file; the walk stops there.
inline constexpr size_t kMaxWavChunks = 4096;

// Walks the RIFF (or RF64) chunks from the start of the source up to the first "data" chunk, which
// holds what its size says (in an RF64 file, a size of 0xFFFFFFFF defers to the "ds64" chunk) or,
// when that is 0 or runs past the end of the file, everything after its header. None when the file
// is no RIFF or RF64 WAVE form, or has no "fmt " chunk of at least 16 bytes before a "data" chunk.
// Read failures pass through.
audio_format::MediaResult<std::optional<FileProperties>> measure_wav_stream(audio_format::BufferedSource& source);

}  // namespace orrisong::tagio
