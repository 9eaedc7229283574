/*
 * Adds up the allocator's free ordinary and fastbin blocks, and trims the heap once that sum
 * reaches the threshold.
 */
#include "KestrowCore/System/FreedMemory.h"

#include <malloc.h>

namespace kestrow {

std::size_t freedMemoryHeld() {
    const struct mallinfo2 held = ::mallinfo2();
    return held.fordblks + held.fsmblks;
}

bool returnFreedMemory(std::size_t leastWorthReturning) {
    if (freedMemoryHeld() < leastWorthReturning) return false;
    return ::malloc_trim(0) == 1;
}

}  // namespace kestrow
