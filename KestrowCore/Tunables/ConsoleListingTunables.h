#pragma once

#include <cstdint>

namespace kestrow {

// Constants of the phone console's listings.
struct ConsoleListingTunables {
    // Items in one page of a listing.
    static constexpr std::int64_t pageSize = 10;
    // Seconds a listing's numbers stay good for.
    static constexpr double lifetime = 1800;
};

}  // namespace kestrow
