#include "KestrowUI/Runner/SessionRunner.h"

namespace kestrow {

void SessionRunner::record(Running record) {
    auto copy = record;
    running.modify([&](auto& all) { all.insert_or_assign(record.session, std::move(record)); });
    if (onRecorded) {
        auto hook = onRecorded;
        hook(copy);
    }
}

void SessionRunner::recordEnd(const SessionKey& key, ExitStatus status) {
    if (!running.get().contains(key)) {
        return;
    }
    running.modify([&](auto& all) {
        auto& entry = all.at(key);
        entry.execution = entry.execution.ended(status);
    });
    if (onEnded) {
        auto hook = onEnded;
        hook();
    }
}

void SessionRunner::noteMachineAnswered(const MachineID& machine) {
    answeredMachines.modify([&](auto& machines) { machines.insert(machine); });
    if (onMachineAnswered) {
        auto hook = onMachineAnswered;
        hook(machine);
    }
}

void SessionRunner::noteWriting(const SessionKey& key, std::vector<LiveConversation> writing) {
    if (!running.get().contains(key)) {
        return;
    }
    running.modify([&](auto& all) { all.at(key).writing = std::move(writing); });
    if (onWritingChanged) {
        auto hook = onWritingChanged;
        hook();
    }
}

std::optional<SessionRunner::Running> SessionRunner::runningRecord(const SessionKey& key) const {
    const auto& all = running.get();
    auto found = all.find(key);
    if (found == all.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<SessionRunner::Running> SessionRunner::liveSessions() const {
    std::vector<Running> live;
    for (const auto& [key, record] : running.get()) {
        (void)key;
        if (!record.hasEnded()) {
            live.push_back(record);
        }
    }
    return live;
}

std::optional<SessionKey> SessionRunner::runningKey(const SessionSummary& summary) const {
    const auto& all = running.get();
    if (auto own = all.find(summary.key); own != all.end() && !own->second.hasEnded()) {
        return summary.key;
    }
    if (!summary.conversationID) {
        return std::nullopt;
    }
    for (const auto& [key, record] : all) {
        if (!record.hasEnded() && record.conversationID == summary.conversationID &&
            key.machine() == summary.machine()) {
            return key;
        }
    }
    return std::nullopt;
}

std::optional<SessionKey> SessionRunner::heldKey(const SessionSummary& summary) const {
    if (auto key = runningKey(summary)) {
        return key;
    }
    if (running.get().contains(summary.key)) {
        return summary.key;
    }
    return std::nullopt;
}

void SessionRunner::note(const SessionSummary& summary) {
    if (!running.get().contains(summary.key)) {
        return;
    }
    running.modify([&](auto& all) { all.at(summary.key).displayName = summary.displayName; });
}

void SessionRunner::release(const SessionKey& key) {
    auto record = runningRecord(key);
    if (!record || !record->hasEnded()) {
        return;
    }
    running.modify([&](auto& all) { all.erase(key); });
}

void SessionRunner::noteHostedSurvey(bool complete) {
    if (complete) {
        surveyed_ = true;
        hostedShortfall.set(std::nullopt);
    }
    if (onHostedSurveyed) {
        auto hook = onHostedSurveyed;
        hook();
    }
}

bool SessionRunner::isHostedByApplication(const Execution& execution) {
    return execution.host.is<ExecutionHost::Tmux>() || execution.host.is<ExecutionHost::RemoteTmux>();
}

bool SessionRunner::isForeignView(const Execution& execution) {
    return execution.host.is<ExecutionHost::ForeignTmux>() || execution.host.is<ExecutionHost::RemoteForeignTmux>();
}

}  // namespace kestrow
