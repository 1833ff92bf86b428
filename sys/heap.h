// How the process's heap gives freed memory back to the system.
//
// glibc's allocator maps a block of its own only for requests above its mmap threshold, and each time
// such a block is freed it raises the threshold to the block's size (up to 32 MiB) and the trim
// threshold to twice that. From then on blocks of that size come from the heap of the calling
// thread's arena, and the free top of an arena's heap is handed back only above the trim threshold:
// every arena may keep tens of megabytes that nothing uses, for the rest of the run. The player
// allocates such blocks on many threads: a cover picture of 50 MB is read whole by the metadata and
// artwork workers and by the audio decoder's open thread, one of which starts for every track
// opened. Skipping through a queue of such tracks left 400 to 500 MB resident after the last one
// had been read, against 40 MB with the threshold fixed.
#pragma once

#include <cstddef>

namespace skiffdeck::sys {

// Requests of at least this many bytes get a mapping of their own, unmapped when freed.
inline constexpr size_t kOwnMappingBytes = size_t(4) << 20;

// Fixes the mmap threshold at kOwnMappingBytes, which also keeps the trim threshold at its default:
// large blocks go back to the system when freed, and so does a heap top past the default. Call
// early, before the threads that allocate large blocks start. Returns false when the allocator
// refused the setting or has no such setting (not glibc); the heap then behaves as before.
bool return_large_blocks_when_freed();

}  // namespace skiffdeck::sys
