/*
 * Turns the update command of this computer's agent into a line to show, and gives none at the
 * first thing that is lacking.
 */
#include "KestrowCore/Launching/InstallationUpdateCommand.h"

#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/InstallationUpdate.h"

namespace kestrow::InstallationUpdateCommand {

// For reading only: arguments are not quoted, so one with a blank looks like two.
std::string shown(const Command& command) {
    std::string line = command.executable.filename().string();
    for (const auto& argument : command.arguments) line += " " + argument;
    return line;
}

std::optional<std::string> offered(const ProviderRegistry& registry, ProviderID provider) {
    const auto found = registry.provider(ProviderInstance{std::nullopt, provider});
    if (!found) return std::nullopt;
    const auto update = found->installationUpdate();
    if (!update) return std::nullopt;
    // Only an update that is a command to run has a line to show.
    if (const auto* run = std::get_if<InstallationUpdate::Run>(&update->value)) return shown(run->command);
    return std::nullopt;
}

}  // namespace kestrow::InstallationUpdateCommand
