#pragma once

#include "KestrowModel/ConsoleLaunchOptions.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderID.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kestrow {

class CoreConfiguration;
class ProcessManager;
class ProviderRegistry;

// Starts the console: Claude Code with Remote Control, in the console folder of the support
// folder, in the application's own tmux server, with a fresh execution and token in its
// environment (the token also kept in its launch folder, for taking it back after a restart).
class ConsoleLauncher {
public:
    struct Launch {
        Execution execution;
        std::string token;
    };

    ConsoleLauncher(std::shared_ptr<const ProviderRegistry> registry, std::shared_ptr<ProcessManager> processes,
                    const CoreConfiguration& configuration);

    // Throws KestrowError: Claude Code missing, unusable or without Remote Control, the folder or
    // token that cannot be made, no own tmux, or the provider's and the process manager's errors.
    Launch launch(const ConsoleLaunchOptions& options, const ProviderAvailability& availability) const;

    // Makes the folder (and those above it) with mode 0700; throws KestrowError::launchFailed.
    static void makeFolder(const std::filesystem::path& folder, ProviderID provider);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::shared_ptr<const ProviderRegistry> registry_;
    std::shared_ptr<ProcessManager> processes_;
    std::filesystem::path folder_;
};

}  // namespace kestrow
