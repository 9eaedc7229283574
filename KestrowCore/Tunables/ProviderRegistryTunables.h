#pragma once

#include <cstdint>

namespace kestrow {

// Initial values of the provider registry.
struct ProviderRegistryTunables {
    // Generation given to the next registered entry.
    static constexpr std::int64_t nextGeneration = 1;
};

}  // namespace kestrow
