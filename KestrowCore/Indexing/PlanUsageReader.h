#pragma once

#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/PlanUsage.h"
#include "KestrowModel/PlanUsageCheckRun.h"
#include "KestrowModel/ProviderID.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrow {

// The core's side of the plan-usage meters: what this computer's agents tell of their plan usage
// from their own files, and runs of an agent's usage check command. A value: keeps no state,
// copies share the services, and calls may run side by side.
class PlanUsageReader {
public:
    // The user's login-shell environment; blocks until it is known.
    using CapturedEnvironment = std::function<Command::Environment()>;

    // Without a runner or a check folder no check is made.
    PlanUsageReader(std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<CommandRunning> runner,
                    CapturedEnvironment captured, std::optional<std::filesystem::path> checkFolder);

    // Asks every agent of this computer at once and waits for all; an agent that knows nothing is
    // left out.
    std::map<ProviderID, PlanUsage> read() const;
    // One run of the agent's check in the check folder; none only when no check can be made at all.
    std::optional<PlanUsageCheckRun> check(ProviderID provider) const;

private:
    static std::optional<std::string> emptyCheckFolder(const std::filesystem::path& folder);
    std::shared_ptr<ProviderRegistry> registry_;
    std::shared_ptr<CommandRunning> runner_;
    CapturedEnvironment captured_;
    std::optional<std::filesystem::path> checkFolder_;
};

}  // namespace kestrow
