/*
 * Passes each request straight to glibc's malloc; the calls' results are not reported to the
 * caller.
 */
#include "core/platform/ProcessMemory.h"

#include <malloc.h>

namespace tallimo {

void limitMallocArenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }

void mapBlocksFrom(std::size_t bytes) { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)); }

void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace tallimo
