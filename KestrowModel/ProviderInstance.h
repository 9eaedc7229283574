#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// An agent on this computer (no machine) or on one of the user's machines.
struct ProviderInstance {
    std::optional<MachineID> machine = std::nullopt;
    ProviderID provider = ProviderID::claude;

    // The instance's persisted name, part of the database format: the provider's raw value on
    // this computer ("claude"), else the raw value, "@" and the machine's id
    // ("claude@a1b2c3d4e5f60718").
    std::string description() const;

    // This computer's instances, one for every provider, in allProviderIDs order.
    static std::vector<ProviderInstance> allLocal();

    bool operator==(const ProviderInstance&) const = default;
};

}  // namespace kestrow

// Machine first (0 for none; 1 and the machine's text), then the provider's raw text.
template <>
struct std::hash<kestrow::ProviderInstance> {
    std::size_t operator()(const kestrow::ProviderInstance& instance) const noexcept;
};
