/*
 * Supplies the answers a provider inherits unless it overrides them: no queued prompts, and a
 * usage check judged by exit status alone.
 */
#include "KestrowModel/SessionProvider.h"

#include <fmt/format.h>

namespace kestrow {

std::vector<QueuedPrompt> SessionProvider::queuedPrompts(const ProviderSessionID&, const std::filesystem::path&) const {
    return {};
}

PlanUsageCheckOutcome SessionProvider::planUsageCheckOutcome(const CommandResult& result) const {
    if (result.exitStatus == 0) {
        return PlanUsageCheckOutcome::passed();
    }
    // Status 2 gives "the check exited with code 2".
    return PlanUsageCheckOutcome::failed(fmt::format("the check exited with code {}", result.exitStatus));
}

}  // namespace kestrow
