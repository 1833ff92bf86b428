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

// What the walk found. `size_unknown`: the "data" chunk's size field holds 0xFFFFFFFF, which the
// audio tag library takes at its word as 4 GiB less a byte. In a file that short it passes the chunk
// over, but in a longer one (every RF64 file above 4 GiB, and a RIFF file that a writer sized so
// because it outgrew the field) it reports a stream of that length in place of the real one.
// `container_wider`: an extensible format's samples use fewer bits than their containers hold (24
// in 32, 20 in 24), and the properties' bit depth is those bits, where the library reports the
// containers'.
struct WavStream {
    FileProperties properties;
    bool size_unknown = false;
    bool container_wider = false;
};

// Walks the RIFF (or RF64) chunks from the start of the source up to the first "data" chunk, which
// holds what its size says (a size of 0xFFFFFFFF defers to an RF64 file's "ds64" chunk and means an
// unknown size in a RIFF file) or, when that is 0, unknown or runs past the end of the file,
// everything after its header, as the engine plays it. None when the file is no RIFF or RF64 WAVE
// form, or has no "fmt " chunk of at least 16 bytes before a "data" chunk. Read failures pass through.
audio_format::MediaResult<std::optional<WavStream>> measure_wav_stream(audio_format::BufferedSource& source);

}  // namespace orrisong::tagio
