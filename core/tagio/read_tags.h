// The engine's single entry for a file's tags, pictures and audio properties.
//
// read_tags puts the chapter-nesting guard in front of the audio tag library, tells the file's
// kind by its content (else its extension), and reads the file twice at most: first with
// best-attempt parsing, then, when that fails, leniently. For Monkey's Audio and WavPack files it
// then adds what only the raw APE items hold (cover pictures, the rating).
//
// Stateless: every call opens the file once and closes it before returning (the guard, each pass and
// the supplement read it through one HeadTailFile, so that most files cost one read of their head
// and one of their tail); it never writes. Any thread may call it, also for the same file at the
// same time.
#pragma once

#include <string>
#include <vector>

#include "audio_format/head_tail_file.h"
#include "common/result.h"
#include "tagio/file_tags.h"

namespace orrisong::tagio {

inline constexpr std::string_view kNestedChaptersRefusal =
    "refusing to read the ID3v2 tags: their chapter frames nest, or they could not be looked through";

// How strictly one pass reads.
//   BestAttempt: the file must be of a kind the library reads, the library must accept it, its
//     audio stream must be measured, and our own chunk reads must find well-formed chunks.
//   Relaxed: malformed text chunks are passed over, and a file whose stream cannot be measured is
//     still read for its tags (its properties stay empty); it fails when it yields neither.
enum class ParseLeniency { BestAttempt, Relaxed };

// A tag-reading failure: a message and the chain of its causes, innermost last.
struct TagReadError {
    std::string message;
    std::vector<std::string> causes;
};

// The message, then ": " and each cause's message, except that a cause whose message the text
// already ends with adds nothing.
std::string tag_error_text(const TagReadError& error);

// One pass of the library over the file.
Result<FileTags, TagReadError> read_tags_pass(const std::string& path, ParseLeniency leniency);
Result<FileTags, TagReadError> read_tags_pass(audio_format::HeadTailFile& file, const std::string& path,
                                              ParseLeniency leniency);

// The guard, the passes and the supplement; the error is kNestedChaptersRefusal, or the first
// pass's error text (for a file that cannot be opened, the operating system's message).
Result<FileTags> read_tags(const std::string& path);
// The same over a file the caller opened; `path` names it (its extension counts where the content
// does not tell the kind).
Result<FileTags> read_tags(audio_format::HeadTailFile& file, const std::string& path);

}  // namespace orrisong::tagio
