#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowCore/Launching/ExternalStopScript.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ExternalSessionSurvey.h"
#include "KestrowModel/LiveConversation.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/ProcessRef.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteRunning.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrow {

// Which agent conversations run right now and which of them are the application's own; whether
// a conversation about to be resumed still runs outside the application; and the stop of such a
// process on a machine, only once the machine proves in the same shell run that it is still the
// process that was seen.
//
// An immutable value; its operations keep no state between calls, never throw, and block the
// calling thread on the registry, the providers, the inspectors, the machines and the clock.
class LaunchGuard {
public:
    // The stored conversation id of a session; none when unknown or the store failed.
    using ThreadLookup = std::function<std::optional<std::string>(const SessionKey&)>;
    // The application's execution that a process belongs to; callable from any thread.
    using Owner = std::function<std::optional<ExecutionID>(const ProcessRef&)>;
    // True for a process the application itself runs.
    using OwnTest = std::function<bool(const ProcessRef&)>;

    // One instance's register as the survey read it.
    struct RegisterRows {
        struct Row {
            LiveSessionRecord record;
            LiveConversation conversation;
            // None outside the application, and always for Codex's background service.
            std::optional<ExecutionID> execution;
        };
        ProviderInstance instance;
        LiveSessionSurvey::Coverage coverage;
        std::shared_ptr<const ProcessInspecting> inspector;
        std::vector<Row> rows;
    };

    // How long the stop follows a hang-up before it gives up.
    static constexpr Duration standardStopGrace = std::chrono::seconds(5);
    // Between two looks at a hung-up process.
    static constexpr Duration stopPollInterval = std::chrono::milliseconds(300);
    static constexpr Duration signallingTimeout = std::chrono::seconds(20);
    static constexpr Duration verifyingTimeout = std::chrono::seconds(10);
    static constexpr std::int64_t stopOutputLimit = 4096;
    // A start time seen and the machine's may differ by this much and still prove the process.
    static constexpr double startTolerance = 2.0;
    // Ancestors looked at when telling a process run by another live process of its execution.
    static constexpr int ancestorLimit = 64;

    LaunchGuard(std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<const WallClock> clock, Duration stopGrace,
                ThreadLookup threadOf,
                std::shared_ptr<const ContinuousClock> continuousClock = std::make_shared<SystemContinuousClock>());

    // For callers that hold providers rather than a registry: a registry of this computer with
    // the table's providers in ProviderID order, over this computer's file system, a file watcher
    // and the given inspector.
    static LaunchGuard forProviders(const std::map<ProviderID, std::shared_ptr<const SessionProvider>>& providers,
                                    std::shared_ptr<const WallClock> clock, ThreadLookup threadOf,
                                    std::shared_ptr<const ProcessInspecting> processInspector);

    const std::shared_ptr<ProviderRegistry>& registry() const { return registry_; }
    Duration machineStopGrace() const { return machineStopGrace_; }

    // Every live conversation of every registered instance, each tied to its owning execution
    // through `owner` (asked at most once per record, never for Codex's background service).
    LiveSurvey survey(const Owner& owner) const;

    // The processes outside the application that run the summary's conversation.
    ExternalSessionSurvey check(const SessionSummary& summary, const OwnTest& isOwn) const;
    // The same, counting as own the processes of this computer whose ids are in the set.
    ExternalSessionSurvey check(const SessionSummary& summary, const std::set<std::int32_t>& ignoring) const;

    // Hangs up a process on a machine (never this computer's, never Codex's background service)
    // once the machine proves it is the process that was seen, then follows it for the stop
    // grace. True when it went away (or already had).
    bool stop(const ProcessRef& process, Date startedAt, std::optional<std::uint64_t> startTicks) const;

    static std::optional<ExternalSession::Match> match(const std::optional<ProviderSessionID>& sessionID,
                                                       const std::optional<std::string>& conversationID,
                                                       const SessionSummary& summary) {
        return ExternalSession::matching(sessionID, conversationID, summary);
    }
    // Why a machine could not be asked, as a lower-case clause.
    static std::string reason(const std::exception& error);
    // The records' processes that are Codex's background service; empty for other providers.
    static std::set<std::int32_t> codexServices(const LiveSessionSurvey& survey, const ProviderInstance& instance,
                                                const ProcessInspecting& inspector);
    // The live processes of an execution that another live process of the same execution runs
    // (an ancestor within 64 generations).
    static std::unordered_set<ProcessRef> ranBySessions(const std::vector<RegisterRows>& groups);

private:
    static ProcessRef referenceOf(const ProviderInstance& instance, std::int32_t pid);
    std::optional<std::string> conversationOf(const LiveSessionRecord& record, const ProviderInstance& instance) const;
    ExternalSessionSurvey unanswered(std::string reason) const;
    // After a delivered hang-up: whether the process went away within the stop grace.
    bool followHangUp(RemoteRunning& remote, std::int32_t pid, const ExternalStopScript::Proof& proof) const;

    std::shared_ptr<ProviderRegistry> registry_;
    std::shared_ptr<const WallClock> clock_;
    ThreadLookup threadOf_;
    Duration machineStopGrace_;
    std::shared_ptr<const ContinuousClock> continuousClock_;
};

}  // namespace kestrow
