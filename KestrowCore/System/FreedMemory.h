#pragma once

#include <cstddef>

namespace kestrow {

// Gives the memory that the allocator holds freed back to the system (malloc_trim) once at least
// `leastWorthReturning` bytes of it are held: after a large transcript's parse the allocator's
// arenas keep hundreds of megabytes that the process no longer uses, until it ends. True when
// memory was given back. An allocator other than the C library's (the sanitizers') holds nothing
// this can see, and nothing is done.
bool returnFreedMemory(std::size_t leastWorthReturning);

// The bytes the C library's allocator holds freed, in all its arenas.
std::size_t freedMemoryHeld();

}  // namespace kestrow
