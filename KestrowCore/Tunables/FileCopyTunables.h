#pragma once

#include <cstddef>

namespace kestrow {

// How the files of one copied folder on this computer are shared among threads.
struct FileCopyTunables {
    // A copy of at least this many files is shared out; fewer are not worth the threads.
    static constexpr std::size_t filesForHelpers = 8;
    // The most threads that help the caller's own.
    static constexpr unsigned mostHelpers = 3;
};

}  // namespace kestrow
