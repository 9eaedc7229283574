/*
 * Copies the given context once for each agent ID, puts that agent's own executable override into
 * the copy and makes a provider from it, so one agent's override never reaches another.
 */
#include "KestrowProviders/InstalledProviders.h"

#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/Codex/CodexProvider.h"

namespace kestrow {

std::vector<std::shared_ptr<const SessionProvider>> InstalledProviders::all(
    const ProviderContext& context, const std::map<ProviderID, std::filesystem::path>& executableOverrides) {
    std::vector<std::shared_ptr<const SessionProvider>> providers;
    for (ProviderID id : allProviderIDs) {
        ProviderContext own = context;
        auto override = executableOverrides.find(id);
        own.executableOverride =
            override == executableOverrides.end() ? std::nullopt : std::optional<std::filesystem::path>(override->second);
        providers.push_back(make(id, own));
    }
    return providers;
}

std::shared_ptr<const SessionProvider> InstalledProviders::make(ProviderID id, const ProviderContext& context) {
    if (id == ProviderID::codex) {
        return std::make_shared<const CodexProvider>(context);
    }
    // Every ID other than codex ends here, so an agent added to allProviderIDs gets a
    // ClaudeCodeProvider until it has a branch above.
    return std::make_shared<const ClaudeCodeProvider>(context);
}

}  // namespace kestrow
