/*
 * Fixes glibc's mmap threshold through mallopt, where 1 means success; elsewhere it changes
 * nothing.
 */
#include "sys/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace skiffdeck::sys {

bool return_large_blocks_when_freed() {
#if defined(__GLIBC__)
    return mallopt(M_MMAP_THRESHOLD, int(kOwnMappingBytes)) == 1;
#else
    return false;
#endif
}

}  // namespace skiffdeck::sys
