#include "core/platform/ProcessMemory.h"

#include <malloc.h>

namespace tallimo {

void limitMallocArenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }

void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace tallimo
