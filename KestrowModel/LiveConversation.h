#pragma once

#include "KestrowBase/Hash.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kestrow {

// One conversation that a live agent process is writing, as its provider's register names it.
struct LiveConversation {
    ProviderInstance instance{};
    // The agent's own session id, when the process's record names one.
    std::optional<ProviderSessionID> sessionID{};
    // The record's own conversation id (Claude Code's Remote Control bridge session), else the
    // conversation id stored for its session.
    std::optional<std::string> conversationID{};

    // The key of the session it writes, qualified by the instance's machine; none without a
    // session id.
    std::optional<SessionKey> sessionKey() const;

    // The conversation is the listed session's conversation: the same instance, and the same
    // session id (for a "claude" or "codex" key) or the same conversation id.
    bool matches(const SessionSummary& summary) const;
    // The process writes this very session: the same instance and the same session id.
    bool isWriting(const SessionSummary& summary) const;

    bool operator==(const LiveConversation&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::LiveConversation> {
    std::size_t operator()(const kestrow::LiveConversation& conversation) const noexcept;
};

namespace kestrow {

// The conversations that run outside the application.
struct RunningElsewhere {
    // Seen live by the last survey and owned by no execution of the application.
    std::unordered_set<LiveConversation> identities{};
    // Seen live before on instances that have not answered since: they may still run. A fresh
    // survey leaves this empty; only carrying fills it.
    std::unordered_set<LiveConversation> unknown{};

    bool contains(const SessionSummary& summary) const;
    // The summary may be running on an instance that did not answer: some unknown conversation
    // matches it, and no known one does.
    bool isUnknown(const SessionSummary& summary) const;
    // This value, with what `previous` knew of the unanswered instances kept as unknown. With
    // every instance answering, nothing is carried.
    RunningElsewhere carrying(const RunningElsewhere& previous,
                              const std::unordered_set<ProviderInstance>& unanswered) const;

    bool operator==(const RunningElsewhere&) const = default;
};

// One Remote Control bridge seen in a register.
struct RemoteControlEntry {
    // The machine whose register listed it; none for this computer.
    std::optional<MachineID> machine{};
    // The bridge session id.
    std::string bridge{};

    bool operator==(const RemoteControlEntry&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::RemoteControlEntry> {
    std::size_t operator()(const kestrow::RemoteControlEntry& entry) const noexcept;
};

namespace kestrow {

// What one provider instance's register said about the application's own executions.
struct RegisterReading {
    // How complete the provider's survey was, as the provider gave it.
    LiveSessionSurvey::Coverage coverage{};
    // Status texts the provider did not recognise.
    std::unordered_map<ExecutionID, std::string> unrecognizedStatuses{};
    // The agent's version each execution's record states.
    std::unordered_map<ExecutionID, std::string> versions{};
    // Executions whose record names no session id.
    std::unordered_set<ExecutionID> unidentified{};
    // Executions whose record states no status at all.
    std::unordered_set<ExecutionID> unstated{};

    bool operator==(const RegisterReading&) const = default;
};

// One survey of every live conversation, on this computer and on the machines.
struct LiveSurvey {
    // `unknown` is always empty in a fresh survey.
    RunningElsewhere elsewhere{};
    // The live conversations each execution's processes write.
    std::unordered_map<ExecutionID, std::unordered_set<LiveConversation>> own{};
    // One report per execution, the most telling of its records'.
    std::unordered_map<ExecutionID, ReportedActivity> activity{};
    // The status each execution's register records state, the busiest of them (waiting on the
    // person, then busy, then idle). Claude Code states one where it reports no activity.
    std::unordered_map<ExecutionID, LiveSessionRecord::Status> statuses{};
    std::unordered_map<ProviderInstance, RegisterReading> registers{};
    // Instances on machines that did not answer, or whose survey came back unavailable.
    std::unordered_set<ProviderInstance> unanswered{};
    // The Remote Control bridges of each execution's records.
    std::unordered_map<ExecutionID, std::unordered_set<std::string>> registerBridges{};
    // Every bridge seen in any record, owned or not.
    std::unordered_set<RemoteControlEntry> entries{};
    // The names the user or a hook chose for bridges; never empty names.
    std::unordered_map<RemoteControlEntry, std::string> chosenNames{};

    // The unanswered instances whose computer did not answer. One whose computer answered but
    // whose register could not be read (Codex keeps none before a thread's first turn) has a
    // reading: what the application runs there is known all the same.
    std::unordered_set<ProviderInstance> silentComputers() const;

    bool operator==(const LiveSurvey&) const = default;
};

}  // namespace kestrow
