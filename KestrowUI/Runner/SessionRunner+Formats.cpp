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
    const auto records = running.get();
    // Asked only until the first activity after the start, of every such execution in one read.
    std::vector<SessionKey> unsettled;
    std::vector<const Execution*> unsettledExecutions;
    for (const auto& [key, record] : records) {
        const Execution& execution = record.execution;
        if (record.hasEnded() || !takesPartInFormatChecks(execution) || pastStartup_.contains(execution.id)) continue;
        unsettled.push_back(key);
        unsettledExecutions.push_back(&execution);
    }
    if (!unsettled.empty() && services_.launcher) {
        auto lookup = [launcher = services_.launcher, keys = std::move(unsettled)] { return launcher->sessions(keys); };
        const std::vector<std::optional<SessionSummary>> stored = co_await inBackground(lookup);
        if (guard.gone()) co_return;
        for (std::size_t index = 0; index < unsettledExecutions.size() && index < stored.size(); ++index) {
            const Execution& execution = *unsettledExecutions[index];
            if (stored[index] && stored[index]->lastActivityAt > execution.startedAt) pastStartup_.insert(execution.id);
        }
    }
    std::vector<FormatWatch::Execution> executions;
    for (const auto& [key, record] : records) {
        const Execution& execution = record.execution;
        if (record.hasEnded() || !takesPartInFormatChecks(execution)) continue;
        executions.push_back({execution.id, ProviderInstance{key.machine(), execution.provider},
                              pastStartup_.contains(execution.id)});
    }
    std::erase_if(pastStartup_, [&](const ExecutionID& id) {
        auto record = recordOf(id);
        return !record || record->hasEnded();
    });
    watch->observe(survey, executions, now());
}

}  // namespace kestrow
