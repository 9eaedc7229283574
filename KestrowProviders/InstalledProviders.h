#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace kestrow {

// Builds the agents' providers for a context: this computer's at start-up, and a machine's with
// the same code over that machine's context. Whether an agent is installed plays no part: every
// agent gets its provider, which answers for itself through its availability.
struct InstalledProviders {
    // One provider per agent, in allProviderIDs order, each with the override the table gives it
    // (none when it gives none: an override the context carried is not kept).
    static std::vector<std::shared_ptr<const SessionProvider>> all(
        const ProviderContext& context, const std::map<ProviderID, std::filesystem::path>& executableOverrides);
    // The provider of one agent over the context as given. Safe from any task.
    static std::shared_ptr<const SessionProvider> make(ProviderID id, const ProviderContext& context);
};

}  // namespace kestrow
