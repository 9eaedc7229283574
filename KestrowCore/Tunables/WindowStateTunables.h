#pragma once

#include <cstddef>

namespace kestrow {

// Bounds of a main window's saved record.
struct WindowStateTunables {
    // Tabs listed in "recent": far more than a window shows, small enough that a record read at
    // every start and written at every change stays a few kilobytes.
    static constexpr std::size_t mostRecentTabs = 256;
};

}  // namespace kestrow
