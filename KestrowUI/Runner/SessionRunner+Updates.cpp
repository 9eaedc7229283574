/*
 * Updates a provider's installation on this computer, one update per provider at a time and not
 * while a session of it is starting. canUpdateInstallation() tells whether to offer it;
 * updateInstallation() checks the running update and the launches again, since either may have
 * begun after the offer, then runs the launcher's update in the background.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

namespace kestrow {

namespace {

// A program that was found but cannot be used counts too, so it may still be updated.
bool foundTheProgram(const ProviderAvailability& answer) { return answer.isUsable() || answer.unusableCase() != nullptr; }

}  // namespace

bool SessionRunner::canUpdateInstallation(ProviderID provider) const {
    const ProviderInstance here{std::nullopt, provider};
    if (updating.get().contains(provider) || launchesUnderWay(here) > 0) return false;
    const auto& all = availability.get();
    auto found = all.find(here);
    return found != all.end() && foundTheProgram(found->second);
}

QCoro::Task<SessionLauncher::InstallationUpdateReport> SessionRunner::updateInstallation(ProviderID provider) {
    const std::string agent(displayName(provider));
    if (updating.get().contains(provider)) {
        throw KestrowError::updateNotOffered(provider, "An update of " + agent + " is already running.");
    }
    const ProviderInstance here{std::nullopt, provider};
    if (launchesUnderWay(here) > 0) {
        throw KestrowError::updateNotOffered(provider,
                                             "A " + agent + " session is starting. Update it once the session is up.");
    }
    if (!services_.launcher) throw KestrowError::updateNotOffered(provider, "Moorwick does not update " + agent + ".");
    // Marked before the first wait, so that a second update or a launch asked meanwhile finds it.
    updating.modify([&](auto& all) { all.insert(provider); });
    auto guard = guardOwner(this);
    // Holds the guard by reference, so it may only be called while this coroutine's frame exists.
    const auto finish = [this, provider, &guard] {
        if (!guard.gone()) updating.modify([&](auto& all) { all.erase(provider); });
    };
    auto run = [launcher = services_.launcher, provider] { return launcher->updateInstallation(provider); };
    std::optional<SessionLauncher::InstallationUpdateReport> report;
    // Kept and thrown at the end, because co_await is not allowed inside a catch handler and the
    // probe must come first.
    std::optional<KestrowError> failure;
    bool refused = false;
    try {
        report = co_await inBackground(run);
    } catch (const KestrowError& error) {
        failure = error;
        refused = error.kind() == KestrowError::Kind::updateNotOffered;
    } catch (const std::exception& error) {
        failure = KestrowError::updateFailed(provider, error.what());
    }
    // A refusal ran nothing; anything else may have changed the program, so it is probed again.
    if (!guard.gone() && !refused) co_await reprobe(here);
    // Comes after the probe, so no second update is offered until that is over.
    finish();
    if (failure) throw *failure;
    // With no failure the try block ran to its end, so report holds a value.
    co_return *report;
}

}  // namespace kestrow
