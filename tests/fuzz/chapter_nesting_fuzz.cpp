// Fuzzes the chapter-nesting guard: the tag check on the bytes as one tag, and the head scan (with
// its chunk walks) over the bytes as a file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tagio/chapter_nesting.h"

using namespace orrisong;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tagio::id3v2_chapters_nest(std::span<const uint8_t>(data, size));
    auto source = audio_format::BufferedSource::from_bytes(std::vector<uint8_t>(data, data + size));
    tagio::tags_nest_chapters(*source);
    if (source->pos() != 0) __builtin_trap();  // the scan must leave the source where it found it
    return 0;
}
