/*
 * Works out how ready an agent is from what the session runner knows, and words that state for the
 * form. The order of the checks in of() decides which state wins when several hold.
 */
#include "KestrowUI/NewSession/NewSessionAgentStatus.h"

#include "KestrowUI/Base/AgentSearchPath.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Runner/SessionRunner.h"

namespace kestrow {

NewSessionAgentStatus NewSessionAgentStatus::of(const ProviderInstance& instance, const SessionRunner* runner) {
    if (!runner) return notInstalled();
    const auto& availability = runner->availability.get();
    // The update set names providers and not instances, so it is applied only to an agent without
    // a machine. It is tested before availability, so an agent being updated shows as updating
    // even if it was found usable earlier.
    if (!instance.machine && runner->updating.get().contains(instance.provider)) return updating();
    auto found = availability.find(instance);
    // No entry means no answer yet, which is kept apart from an answer that the agent is missing.
    if (found == availability.end()) return checking();
    if (found->second.isUsable()) return ready();
    if (const auto* unusableCase = found->second.unusableCase()) return unusable(unusableCase->reason);
    return notInstalled();
}

std::optional<std::string> NewSessionAgentStatus::reason(ProviderID provider,
                                                         const std::optional<std::string>& machineName) const {
    const std::string name(displayName(provider));
    switch (kind_) {
        case Kind::ready:
            return std::nullopt;
        case Kind::checking:
            return "Checking " + name + "\u2026";
        case Kind::updating:
            return name + " is being updated.";
        case Kind::notInstalled:
            if (machineName) return MachineWording::agentNotFound(provider, *machineName);
            return name + " was not found " + AgentSearchPath::where + ". If it is installed, " +
                   AgentSearchPath::howToAdd(false) + ".";
        case Kind::unusable:
            return reason_;
    }
    return std::nullopt;
}

}  // namespace kestrow
