// The guarded readers the format probe tries before the framework's own (tier 0), so that no ID3v2
// tag reaches a parser before the chapter-nesting guard has looked at it:
//   - GuardedId3v2Reader: a tag block ahead of a container (an MP3 file's leading tag). A tag whose
//     chapter frames nest is refused, which costs only its revision: the file still plays.
//   - open_guarded_aiff: runs the guard's head scan over an AIFF file, then rebuilds the file in
//     memory as a form holding only its SSND and COMM chunks (SSND first) and opens the framework's
//     AIFF reader over that. The ID3 chunk and every other chunk never reach the framework.
// Both run on whichever thread runs the probe and keep no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_format/interfaces.h"
#include "tagio/spliced_source.h"

namespace orrisong::tagio {

class GuardedId3v2Reader final : public audio_format::TagBlockReader {
public:
    // `source` stands at the tag's "ID3" bytes.
    GuardedId3v2Reader(audio_format::SourcePtr source, audio_format::TagBlockSettings settings)
        : settings_(settings), source_(std::move(source)) {}

    const audio_format::ContainerInfo& metadata_info() const override;
    // Reads the 10-byte header and the declared size that follows it (no extended-header allowance,
    // no footer), and parses the tag unless the guard refuses it.
    //   Io: a read failure, or a tag shorter than its declared size (unexpected end of data);
    //   Decode "id3v2: nested chapter frames": the guard refused the tag.
    audio_format::MediaResult<audio_format::MetadataRevision> read_all() override;
    // The source, after the bytes read_all consumed.
    audio_format::SourcePtr into_source() override { return std::move(source_); }

private:
    audio_format::TagBlockSettings settings_;
    audio_format::SourcePtr source_;
};

// Appends up to `count` bytes from `source` to `out`, stopping early at the end of the source.
// Memory grows with what really arrives, never with `count` alone, so a small file that declares a
// huge block costs only its own size.
audio_format::MediaResult<void> read_up_to(audio_format::BufferedSource& source, uint64_t count,
                                           std::vector<uint8_t>& out);

// The rebuilt form of the AIFF file at the source's position, after the head scan accepted it.
//   Unsupported "aiff: a stream that cannot seek"; Decode "id3v2: nested chapter frames" (the scan
//   refused, could not look through the file, or could not move back); Decode "aiff: missing common
//   element"; Unsupported "aiff: larger than a form can declare"; Io for other read failures.
audio_format::MediaResult<std::unique_ptr<SplicedSource>> rebuild_guarded_aiff(audio_format::SourcePtr source);

// rebuild_guarded_aiff, then the framework's AIFF reader over the rebuilt file (its errors pass
// through unchanged). The source is consumed in every case.
audio_format::MediaResult<std::unique_ptr<audio_format::ContainerReader>> open_guarded_aiff(
    audio_format::SourcePtr source, audio_format::ReaderSettings settings);

}  // namespace orrisong::tagio
