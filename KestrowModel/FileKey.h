#pragma once

#include "KestrowModel/MachineID.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// The identity of a file or of a root folder: the machine (none for this computer) and the path
// as the project file system resolved it. The path is taken as given: one file reached by two
// spellings has one key only when the caller resolved the path first.
struct FileKey {
    std::optional<MachineID> machine = std::nullopt;
    std::string path = {};

    auto operator<=>(const FileKey&) const = default;
};

}  // namespace kestrow

// Machine first, then path.
template <>
struct std::hash<kestrow::FileKey> {
    std::size_t operator()(const kestrow::FileKey& key) const noexcept {
        using kestrow::detail::combineHash;
        std::size_t seed = kestrow::detail::hashOfMachine(key.machine);
        return combineHash(seed, std::hash<std::string>{}(key.path));
    }
};
