#pragma once
// What the process keeps of the memory it freed: glibc's malloc holds freed memory in its arenas
// (one per thread by default, up to eight per core) until it is asked to give it back.

#include <cstddef>

namespace tallimo {

/// Lets the whole process use at most `arenas` malloc arenas; call it before threads start.
void limitMallocArenas(int arenas);
/// Has blocks of `bytes` and more mapped on their own and handed back when freed. Under glibc's
/// moving threshold every large block after the first came from the heap, whose freed room the
/// process kept. Call it before threads start.
void mapBlocksFrom(std::size_t bytes);
/// Gives the memory freed in every arena back to the system: after a large one-off job, whose
/// freed pages would otherwise stay resident until something reuses them. Takes a few
/// milliseconds on a large heap: call it on a worker thread.
void releaseFreedMemory();

}  // namespace tallimo
