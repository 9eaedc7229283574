#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Usage/FormatWatch.h"

namespace kestrow {

namespace {

// The executions whose agent keeps a register the application can hold them against: its own
// hosts, never a view of a pane in the person's tmux.
bool takesPartInFormatChecks(const Execution& execution) {
    return execution.host.is<ExecutionHost::Tmux>() || execution.host.is<ExecutionHost::Direct>() ||
           execution.host.is<ExecutionHost::RemoteTmux>() || execution.host.is<ExecutionHost::RemoteDirect>();
}

}  // namespace

Date SessionRunner::now() const {
    return services_.wallClock ? services_.wallClock->now() : Date(std::chrono::system_clock::now());
}

void SessionRunner::setFormatWatch(std::shared_ptr<FormatWatch> watch) {
    formatWatch.set(std::move(watch));
    tellInstalledVersions();
}

std::unordered_map<ProviderInstance, std::string> SessionRunner::installedVersions() const {
    std::unordered_map<ProviderInstance, std::string> versions;
    for (const auto& [instance, answer] : availability.get()) {
        if (const auto* usable = answer.usableCase(); usable && usable->version) versions.emplace(instance, *usable->version);
    }
    return versions;
}

void SessionRunner::tellInstalledVersions() {
    if (auto watch = formatWatch.get()) watch->installedVersions(installedVersions(), now());
}

QCoro::Task<> SessionRunner::checkFormats(LiveSurvey survey) {
    auto watch = formatWatch.get();
    if (!watch) co_return;
    auto guard = guardOwner(this);
    const std::optional<std::uint64_t> storeCount =
        services_.launcher ? services_.launcher->storeChangeCount() : std::nullopt;
    const std::uint64_t revision = running.revision();
    if (formatsSettled_ && storeCount && formatsSettled_->first == SettledAt{revision, *storeCount}) {
        // The same records, and the store as it was when it last had nothing new for them.
        watch->observe(survey, formatsSettled_->second, now());
        co_return;
    }
    // What the check needs of the records as they are now, without a copy of them all.
    std::unordered_set<ExecutionID> live;
    std::vector<std::pair<ExecutionID, ProviderInstance>> checked;
    // Asked only until the first activity after the start, of every such execution in one read,
    // and again only once the store has changed.
    std::vector<SessionKey> unsettled;
    std::vector<std::pair<ExecutionID, decltype(Execution::startedAt)>> unsettledStarts;
    for (const auto& [key, record] : running.get()) {
        const Execution& execution = record.execution;
        if (record.hasEnded()) continue;
        live.insert(execution.id);
        if (!takesPartInFormatChecks(execution)) continue;
        checked.emplace_back(execution.id, ProviderInstance{key.machine(), execution.provider});
        if (pastStartup_.contains(execution.id) || unstartedLookups_.known(key, execution.id, storeCount)) continue;
        unsettled.push_back(key);
        unsettledStarts.emplace_back(execution.id, execution.startedAt);
    }
    if (!unsettled.empty() && services_.launcher) {
        auto lookup = [launcher = services_.launcher, keys = unsettled] { return launcher->sessions(keys); };
        const std::vector<std::optional<SessionSummary>> stored = co_await inBackground(lookup);
        if (guard.gone()) co_return;
        for (std::size_t index = 0; index < unsettledStarts.size() && index < stored.size(); ++index) {
            const auto& [id, startedAt] = unsettledStarts[index];
            if (stored[index] && stored[index]->lastActivityAt > startedAt) {
                pastStartup_.insert(id);
            } else {
                unstartedLookups_.note(unsettled[index], id, storeCount);
            }
        }
    }
    std::vector<FormatWatch::Execution> executions;
    for (const auto& [id, instance] : checked) executions.push_back({id, instance, pastStartup_.contains(id)});
    std::erase_if(pastStartup_, [&](const ExecutionID& id) { return !live.contains(id); });
    const FormatWatch::Executions handed = std::make_shared<const std::vector<FormatWatch::Execution>>(std::move(executions));
    watch->observe(survey, handed, now());
    // Settled when the records did not change meanwhile and every lookup was of this count.
    if (storeCount && running.revision() == revision) {
        formatsSettled_.emplace(SettledAt{revision, *storeCount}, handed);
    } else {
        formatsSettled_.reset();
    }
}

}  // namespace kestrow
