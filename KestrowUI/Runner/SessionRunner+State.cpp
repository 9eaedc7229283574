/*
 * Answers questions about the sessions the runner holds without changing them, and has the helpers
 * that name, key and compare them. Turns, asked stops and answer times are kept under the
 * execution's ID, so these queries go from summary to key to record to ID, and a step that finds
 * nothing reads as no or unknown. waitForEnd is the one that takes time: it polls until an
 * execution has ended or its time is up.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Common/SessionStatusWording.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

// A key can come to hold another execution, whereas the ID names one run. Looking flags up by ID
// keeps those of an earlier run from showing on the present one.
std::optional<ExecutionID> liveExecution(const SessionRunner& runner, const SessionSummary& summary) {
    auto key = runner.runningKey(summary);
    if (!key) return std::nullopt;
    const auto* record = runner.recordAt(*key);
    if (record == nullptr) return std::nullopt;
    return record->execution.id;
}

}  // namespace

std::optional<Date> SessionRunner::answeredAtOf(const SessionSummary& summary) const {
    auto key = heldKey(summary);
    if (!key) return std::nullopt;
    const auto* record = recordAt(*key);
    if (record == nullptr) return std::nullopt;
    const auto& answers = answeredAt.get();
    auto found = answers.find(record->execution.id);
    if (found == answers.end()) return std::nullopt;
    return found->second;
}

bool SessionRunner::isOwnStateUnknown(const SessionSummary& summary) const {
    // A record under the running key settles the answer at once; the lost connection below is
    // weighed only when there is none.
    if (const auto key = runningKey(summary)) {
        if (const auto* record = recordAt(*key)) return !record->hasEnded() && !isReachable(*record);
    }
    // An agent on its own ssh connection may outlive the connection: when only the link went,
    // nobody can tell whether it still runs there until its computer answers again.
    const auto key = heldKey(summary);
    if (!key) return false;
    const auto* record = recordAt(*key);
    // All three must hold. As soon as the computer can be reached again the state is no longer
    // unknown, and an agent in tmux does not fall under this case.
    return record != nullptr && record->execution.exitStatus == ExitStatus::connectionLost() &&
           record->execution.host.is<ExecutionHost::RemoteDirect>() && !isReachable(*record);
}

bool SessionRunner::isSilent(const MachineID& machine) const {
    const auto& silent = unansweredInstances.get();
    // One silent provider instance is enough to call the whole machine silent.
    return std::any_of(silent.begin(), silent.end(), [&](const ProviderInstance& instance) { return instance.machine == machine; });
}

int SessionRunner::blockedCount() const {
    int count = 0;
    for (const auto& [key, record] : running.get()) {
        // What an unreachable session last reported may be out of date, so it is not counted.
        if (!record.hasEnded() && record.activity && record.activity->asksThePerson() && isReachable(record)) ++count;
    }
    return count;
}

bool SessionRunner::hasSessionWaitingForPerson() const {
    for (const auto& [key, record] : running.get()) {
        if (waitsForPerson(record)) return true;
    }
    return false;
}

// Three answers: true for an open request, false for a session that merely waits for input, and
// nullopt when it has ended, has reported nothing, cannot be reached or is in another state. The
// request is tested first and wins over the state.
std::optional<bool> SessionRunner::waitsForPerson(const Running& record) const {
    if (record.hasEnded() || !record.activity || !isReachable(record)) return std::nullopt;
    const ReportedActivity& activity = *record.activity;
    if (activity.request) return true;
    if (activity.state == SessionState::waitingForInput) return false;
    return std::nullopt;
}

bool SessionRunner::isTurnUnderWay(const SessionSummary& summary) const {
    auto execution = liveExecution(*this, summary);
    return execution && turnsUnderWay.contains(*execution);
}

bool SessionRunner::hasUnreadTurn(const SessionSummary& summary) const {
    auto execution = liveExecution(*this, summary);
    return execution && unreadTurns.get().contains(*execution);
}

bool SessionRunner::isStopping(const SessionSummary& summary) const {
    auto execution = liveExecution(*this, summary);
    return execution && stopsAsked.get().contains(*execution);
}

}  // namespace kestrow

namespace kestrow {

std::string SessionRunner::name(const Request& request) {
    // A request is either Resume or New, so the std::get below cannot throw while those are the
    // only two kinds.
    if (const auto* resume = std::get_if<Request::Resume>(&request.kind)) return resume->session.displayName;
    const auto provider = std::get<Request::New>(request.kind).instance.provider;
    return SessionWording::unwrittenName(provider);
}

ProjectKey SessionRunner::projectKey(const std::filesystem::path& folder, const std::optional<MachineID>& machine) {
    // A folder on another machine must not be resolved against this computer's file system, so it
    // has its own way to a canonical form.
    if (machine) return ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(folder.string()));
    return ProjectKey(std::nullopt, ProjectKey::canonical(folder));
}

std::optional<ProjectKey> SessionRunner::project(const Request& request) {
    if (const auto* fresh = std::get_if<Request::New>(&request.kind)) {
        return projectKey(fresh->directory, fresh->instance.machine);
    }
    const auto& resume = std::get<Request::Resume>(request.kind);
    // The project recorded with the session goes before the chosen directory. With neither there
    // is no key.
    if (resume.session.project) return projectKey(resume.session.project->path, resume.session.project->machine);
    if (resume.directory) return projectKey(*resume.directory, resume.session.machine());
    return std::nullopt;
}

const SessionRunner::Running* SessionRunner::newerOf(const Running* best, const Running& record) {
    // The comparison is strict, so of two equal start times the first one seen stays. The result
    // points at the caller's record and is good only as long as that lives.
    return best == nullptr || record.execution.startedAt > best->execution.startedAt ? &record : best;
}

std::optional<SessionKey> SessionRunner::newest(const std::vector<Running>& records) {
    const Running* best = nullptr;
    // Bound by reference on purpose: best keeps the address, which would dangle if record were a
    // copy. Starts at 10, 30 and 20 give the second record.
    for (const auto& record : records) best = newerOf(best, record);
    return best ? std::optional(best->session) : std::nullopt;
}

bool SessionRunner::isStoppedProcess(const ExternalSession& found, const ExternalSessionPrompt::Action::Stoppable& entry) {
    const auto& machine = found.instance.machine;
    const ProcessRef process = machine ? ProcessRef::remote(*machine, found.record.pid) : ProcessRef::local(found.record.pid);
    // The same pid on the same machine is needed but not enough, since a pid can be used again;
    // the start has to agree as well.
    if (process.machine() != entry.process.machine() || process.pid() != entry.process.pid()) return false;
    // Ticks decide alone when both sides have them. Otherwise start times within 2 seconds count
    // as equal, the same tolerance takeOver uses, and an unknown start is no match.
    if (found.record.processStartTicks && entry.startTicks) return *found.record.processStartTicks == *entry.startTicks;
    const auto started = found.record.processStartedAt ? found.record.processStartedAt : found.record.startedAt;
    if (!started) return false;
    return std::abs(std::chrono::duration<double>(*started - entry.startedAt).count()) <= 2.0;
}

// Returns nothing, so the caller cannot tell an end from a deadline and has to look at the record
// itself.
QCoro::Task<> SessionRunner::waitForEnd(SessionKey key, ExecutionID id, Duration within) {
    AwaitableClock* clock = services_.clock;
    if (clock == nullptr) co_return;
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    const auto deadline = clock->now() + within;
    while (true) {
        auto runner = weak.lock();
        if (!runner || clock->now() >= deadline) co_return;
        auto record = runner->runningRecord(key);
        // Another execution under the same key means that the awaited one is gone.
        if (!record || record->execution.id != id || record->hasEnded()) co_return;
        // The strong reference is let go before the sleep, so waiting does not keep the runner
        // alive.
        runner.reset();
        try {
            co_await clock->sleep(std::chrono::milliseconds(20));
        } catch (const CancellationError&) {
        }
    }
}

}  // namespace kestrow
