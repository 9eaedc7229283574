#pragma once

#include <cstddef>

namespace kestrow {

// How the work on a large folder's entries is shared among threads: its looks on this computer,
// and the making of the file tree's rows from any listing.
struct FolderListingTunables {
    // A folder of at least this many entries is shared out; a smaller one is not worth the threads.
    static constexpr std::size_t entriesForHelpers = 2048;
    // The most threads that help the caller's own.
    static constexpr unsigned mostHelpers = 3;
    // The entries a thread takes at a time: about a millisecond of lookups, few enough that a
    // thread kept waiting for a processor leaves little for the others to wait on.
    static constexpr std::size_t entriesPerChunk = 256;
};

}  // namespace kestrow
