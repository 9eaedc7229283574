#pragma once

#include <compare>
#include <string>

namespace kestrow {

// One asked folder listing on a machine: the folder exactly as the caller gave it, and whether
// hidden entries are wanted (one folder asked both ways is two asks).
struct ListingAsk {
    std::string folder{};
    bool showingHidden = false;

    auto operator<=>(const ListingAsk&) const = default;
};

}  // namespace kestrow
