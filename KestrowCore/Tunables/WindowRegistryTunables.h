#pragma once

#include <cstddef>

namespace kestrow {

// Bounds of the window registry's restore.
struct WindowRegistryTunables {
    // Secondary windows opened again at launch; the saved list keeps the rest, which open at a
    // later launch once some of these have closed. Each window costs a model, its browsers and
    // their threads: a list of hundreds must not open hundreds.
    static constexpr std::size_t mostWindowsReopened = 12;
};

}  // namespace kestrow
