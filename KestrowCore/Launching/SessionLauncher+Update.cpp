/*
 * Runs an agent's own update command on this computer and turns its outcome into a report or a
 * KestrowError. The lookups come first and throw before a turn is taken. The command then runs
 * between beginUpdate and endUpdate, which share the updating_ set under mutex_.
 */
#include "KestrowCore/Launching/SessionLauncher.h"

#include "KestrowCore/Launching/InstallationUpdateCommand.h"
#include "KestrowModel/KestrowError.h"

#include <stop_token>

namespace kestrow {

namespace {

KestrowError notOffered(ProviderID provider) {
    return KestrowError::updateNotOffered(provider,
                                          "Moorwick does not update " + std::string(displayName(provider)) + ".");
}

}  // namespace

void SessionLauncher::beginUpdate(ProviderID provider) {
    std::unique_lock lock(mutex_);
    const std::stop_token stop = Task::currentStopToken();
    // Waiting releases mutex_, so updates of other agents pass meanwhile. A stop request ends the
    // wait with the provider still in the set, which the next check turns into a cancellation.
    updateEnded_.wait(lock, stop, [&] { return !updating_.contains(provider); });
    if (updating_.contains(provider)) throw CancellationError();
    updating_.insert(provider);
}

void SessionLauncher::endUpdate(ProviderID provider) {
    {
        std::lock_guard lock(mutex_);
        updating_.erase(provider);
    }
    // Waiters for different agents share this one condition, so a single wake-up could reach one
    // whose agent is still busy.
    updateEnded_.notify_all();
}

SessionLauncher::InstallationUpdateReport SessionLauncher::updateInstallation(ProviderID providerID) {
    const ProviderInstance local{std::nullopt, providerID};
    const auto provider = registry_->provider(local);
    if (!provider) throw notOffered(providerID);
    const auto update = provider->installationUpdate();
    if (!update) throw notOffered(providerID);
    if (const auto* reason = std::get_if<InstallationUpdate::NotOffered>(&update->value)) {
        throw KestrowError::updateNotOffered(providerID, reason->reason);
    }
    const Command& command = std::get<InstallationUpdate::Run>(update->value).command;
    const std::string shown = InstallationUpdateCommand::shown(command);

    // Two updates of one agent at once would both run the installer over the same files.
    beginUpdate(providerID);
    CommandResult result;
    try {
        result = commandRunner_->run(command);
    } catch (const std::exception& error) {
        // The turn is given back before throwing; otherwise the next update of this agent would
        // wait until it was stopped.
        endUpdate(providerID);
        forgetAvailability(local);
        throw KestrowError::updateFailed(providerID, "$ " + shown + "\n" + shown + " did not finish: " + error.what());
    }
    endUpdate(providerID);
    // Dropped before the exit status is looked at, since a command that failed may still have
    // changed the program.
    forgetAvailability(local);

    const std::string output = result.outputText() + result.errorText();
    if (result.exitStatus != 0) {
        throw KestrowError::updateFailed(providerID, "$ " + shown + "\n" + output + "\n" + shown +
                                                         " exited with code " + std::to_string(result.exitStatus) +
                                                         ".");
    }
    return {shown, output};
}

}  // namespace kestrow
