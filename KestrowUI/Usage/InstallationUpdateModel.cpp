/*
 * Runs agent updates and update-command lookups as tasks keyed by provider, and turns their
 * results into observable text. `update` starts `run`, which publishes a running status, awaits
 * the runner and then replaces that status with the wording from `outcome` or from a caught error.
 * `lookUpCommand` starts `findCommand`, which fills the map that `command` reads. Both coroutines
 * use the model after their await, so it has to outlive them, and both look at the stop token
 * before publishing a result.
 */
#include "KestrowUI/Usage/InstallationUpdateModel.h"

#include "KestrowModel/KestrowError.h"

namespace kestrow {

namespace {

// A function-local static is built on first use, so no other static's construction order matters.
// It holds a null pointer until `share` sets one.
Observable<std::shared_ptr<InstallationUpdateModel>>& sharedModel() {
    static Observable<std::shared_ptr<InstallationUpdateModel>> model;
    return model;
}

// None covers three cases alike: not probed yet, found but unusable, and usable without a stated
// version.
std::optional<std::string> versionOf(const std::optional<ProviderAvailability>& availability) {
    if (!availability) return std::nullopt;
    if (const auto* usable = availability->usableCase()) return usable->version;
    return std::nullopt;
}

}  // namespace

const Observable<std::shared_ptr<InstallationUpdateModel>>& InstallationUpdateModel::shared() { return sharedModel(); }

void InstallationUpdateModel::share(std::shared_ptr<InstallationUpdateModel> model) { sharedModel().set(std::move(model)); }

InstallationUpdateModel::InstallationUpdateModel(Runner runner) : runner_(std::move(runner)) {}

InstallationUpdateModel::Status InstallationUpdateModel::status(ProviderID provider) const {
    const auto& all = statuses_.get();
    const auto found = all.find(provider);
    return found == all.end() ? Status{} : found->second;
}

std::optional<std::string> InstallationUpdateModel::command(ProviderID provider) const {
    const auto& all = commands_.get();
    const auto found = all.find(provider);
    return found == all.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void InstallationUpdateModel::lookUpCommand(ProviderID provider) {
    // The entry stays in `lookups_` after its task ends, so an agent is looked up once per model,
    // even when nothing was found.
    if (!runner_.command || lookups_.contains(provider)) return;
    lookups_.insert_or_assign(provider, UITask([this, provider](std::stop_token stop) { return findCommand(provider, stop); },
                                               "agent update command"));
}

QCoro::Task<> InstallationUpdateModel::findCommand(ProviderID provider, std::stop_token stop) {
    const std::optional<std::string> found = co_await runner_.command(provider);
    if (stop.stop_requested() || !found) co_return;
    commands_.modify([&](auto& all) { all.insert_or_assign(provider, *found); });
}

void InstallationUpdateModel::update(ProviderID provider) {
    // A runner without a `canUpdate` function also ends here. One that has it must supply
    // `availability` and `update` too, since `run` calls both unchecked.
    if (!canUpdate(provider)) return;
    tasks_.insert_or_assign(provider, UITask([this, provider](std::stop_token stop) { return run(provider, stop); },
                                             "agent update"));
}

QCoro::Task<> InstallationUpdateModel::run(ProviderID provider, std::stop_token stop) {
    const std::string agent(displayName(provider));
    // Read before the await: the runner probes the agent again during the update, after which the
    // old version can no longer be asked for.
    const std::optional<std::string> before = versionOf(runner_.availability(provider));
    statuses_.modify([&](auto& all) { all.insert_or_assign(provider, Status{true, "Updating " + agent + "\u2026", ""}); });
    Status ended;
    try {
        const Report report = co_await runner_.update(provider);
        if (stop.stop_requested()) co_return;
        ended = {false, outcome(provider, before, runner_.availability(provider)), "$ " + report.command + "\n" + report.output};
    } catch (const KestrowError& error) {
        std::string message = error.message();
        if (error.recoverySuggestion()) message += " " + *error.recoverySuggestion();
        // Only a run that failed has text worth showing as details; for other kinds, such as a
        // refusal, the message says it all.
        const bool failedRun = error.kind() == KestrowError::Kind::updateFailed;
        ended = {false, message, failedRun ? error.text() : ""};
    } catch (const std::exception& error) {
        ended = {false, agent + " could not be updated.", error.what()};
    }
    // The check inside the try covers success only; this one keeps a stopped task that ended in an
    // exception from publishing.
    if (stop.stop_requested()) co_return;
    statuses_.modify([&](auto& all) { all.insert_or_assign(provider, ended); });
}

std::string InstallationUpdateModel::outcome(ProviderID provider, const std::optional<std::string>& before,
                                             const std::optional<ProviderAvailability>& after) {
    const std::string agent(displayName(provider));
    if (after) {
        if (const auto* unusable = after->unusableCase()) {
            return "The update finished, but " + agent + " still does not start: " + unusable->reason;
        }
        if (const auto* usable = after->usableCase()) {
            if (!usable->version) return agent + " was updated, but it did not say which version it is now.";
            const std::string& now = *usable->version;
            // Without an earlier version there is nothing to compare, so the text claims neither a
            // change nor that it was current.
            if (!before) return agent + " " + now + " is installed.";
            if (*before != now) {
                return agent + " was updated from " + *before + " to " + now + ". Sessions already running keep " +
                       *before + " until Restart Process.";
            }
            return agent + " " + now + " is already the latest version.";
        }
    }
    return "The update finished, but " + agent + " is no longer found.";
}

}  // namespace kestrow
