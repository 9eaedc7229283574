#pragma once

#include "KestrowModel/ProviderInstance.h"

#include <optional>

namespace kestrow::testing {

// The agents of this computer, as the sessions started here name them.
inline const ProviderInstance localClaude{std::nullopt, ProviderID::claude};
inline const ProviderInstance localCodex{std::nullopt, ProviderID::codex};

}  // namespace kestrow::testing
