#pragma once

#include "KestrowModel/MachineID.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// A place as it is shown to people: the machine (none for this computer) and the path as given.
struct FileLocation {
    std::optional<MachineID> machine = std::nullopt;
    std::string path = {};

    auto operator<=>(const FileLocation&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::FileLocation> {
    std::size_t operator()(const kestrow::FileLocation& location) const noexcept {
        using kestrow::detail::combineHash;
        std::size_t seed = kestrow::detail::hashOfMachine(location.machine);
        return combineHash(seed, std::hash<std::string>{}(location.path));
    }
};
