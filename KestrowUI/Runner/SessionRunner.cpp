/*
 * Keeps the table of sessions the runner has started or adopted and answers which record belongs
 * to a stored session. start() subscribes to process events, probes the local providers and begins
 * the survey loop; stop() cancels these and parks the tasks until they have unwound. Exits arrive
 * through handle() and launches through record(), in either order, and both change running, whose
 * revision tells the lookup index when to rebuild. Work that waits holds the runner weakly and
 * takes hold of it again after each wait. Hooks are told after the records have changed.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/ExternalSessionSurvey.h"

#include <algorithm>

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/StreamBridge.h"

#include <QObject>

namespace kestrow {

SessionRunner::SessionRunner() = default;

// Members are initialised in the order the class declares them, so shells must stay declared
// before services_: the move leaves nothing in collaborators to read.
SessionRunner::SessionRunner(Collaborators collaborators)
    : shells(collaborators.processes, collaborators.terminals), services_(std::move(collaborators)) {
    // The line between runs: a turn end first heard of counts as an answer only if it is later
    // than this.
    if (services_.wallClock) madeAt_ = services_.wallClock->now();
}

SessionRunner::~SessionRunner() { adoptionStop_.request_stop(); }

// -- Start and stop.

void SessionRunner::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (!services_.processes || !services_.launcher) {
        return;
    }
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    watcherOwner_ = std::make_unique<QObject>();
    bridgeStream<ProcessEvent>(watcherOwner_.get(), services_.processes->events(), [weak](ProcessEvent event) {
        if (auto runner = weak.lock()) {
            runner->handle(event);
        }
    });
    remoteWatcherOwner_ = std::make_unique<QObject>();
    bridgeStream<RemoteHostingEvent>(remoteWatcherOwner_.get(), services_.processes->remoteEvents(),
                                     [weak](RemoteHostingEvent event) {
                                         if (auto runner = weak.lock()) runner->noteRemoteEvent(std::move(event));
                                     });
    // A QCoro task starts at once and runs on when the returned object is dropped, so the probes
    // proceed without being awaited.
    probeAvailability(weak);
    // With an adoption to come, the surveys begin once it is in: the first window need not
    // share the machine with them, and there is nothing to survey before.
    if (!hostedAdoptionPending.get()) startSurveys();
}

void SessionRunner::startSurveys() {
    // The isFinished check keeps it to one loop, however often this is called.
    if (!started_ || services_.clock == nullptr || !elsewhereWatcher_.isFinished()) return;
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    elsewhereWatcher_ = UITask([this, weak](std::stop_token stop) { return surveyLoop(weak, stop); }, "survey loop");
}

// Leaves the runner ready for another start(): each cancelled task is replaced by an empty one and
// started_ is cleared last.
void SessionRunner::stop() {
    adoptionStop_.request_stop();
    stopWaits_.request_stop();
    // A stop source cannot be reset once asked to stop, so later waits need a new one or they
    // would begin already cancelled.
    stopWaits_ = std::stop_source();
    watcherOwner_.reset();
    remoteWatcherOwner_.reset();
    pendingRemoteEvents_.clear();
    remoteWatcher_.cancel();
    windingDown_.push_back(std::move(remoteWatcher_));
    remoteWatcher_ = UITask();
    hostedRetry_.cancel();
    elsewhereWatcher_.cancel();
    // Kept until their cancelled waits have unwound, on a later turn of the event loop.
    std::erase_if(windingDown_, [](const UITask& task) { return task.isFinished(); });
    windingDown_.push_back(std::move(hostedRetry_));
    windingDown_.push_back(std::move(elsewhereWatcher_));
    hostedRetry_ = UITask();
    elsewhereWatcher_ = UITask();
    started_ = false;
}

// With these pointers null, startSurveys() and the terminal methods return early from now on.
void SessionRunner::endForGood() {
    stop();
    services_.terminals = nullptr;
    services_.clock = nullptr;
}

// Also true when nothing was ever parked, since all_of holds for an empty list.
bool SessionRunner::hasWoundDown() const {
    return std::all_of(windingDown_.begin(), windingDown_.end(), [](const UITask& task) { return task.isFinished(); });
}

QCoro::Task<> SessionRunner::surveyLoop(std::weak_ptr<SessionRunner> weak, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto runner = weak.lock();
        if (!runner) {
            co_return;
        }
        AwaitableClock* clock = runner->services_.clock;
        // Not held across the survey: a runner let go meanwhile ends the loop at its next step.
        auto survey = runner->refreshSurvey();
        runner.reset();
        co_await std::move(survey);
        if (stop.stop_requested()) {
            co_return;
        }
        try {
            // A cancelled sleep is swallowed here, and the loop condition then ends the loop in
            // the ordinary way.
            co_await clock->sleep(SessionRunnerTunables::elsewhereInterval, stop);
        } catch (const CancellationError&) {
        }
    }
}

QCoro::Task<> SessionRunner::probeAvailability(std::weak_ptr<SessionRunner> weak) {
    for (const ProviderInstance& instance : ProviderInstance::allLocal()) {
        auto runner = weak.lock();
        if (!runner) {
            co_return;
        }
        auto probe = [launcher = runner->services_.launcher, instance] { return launcher->availability(instance); };
        // Let go during the probe, so that a slow program does not keep the runner alive. The
        // probe has its own copy of the launcher.
        runner.reset();
        ProviderAvailability answer = co_await inBackground(probe);
        runner = weak.lock();
        if (!runner) {
            co_return;
        }
        runner->setAvailability(instance, std::move(answer));
    }
}

// -- Process events.

void SessionRunner::handle(const ProcessEvent& event) {
    if (const auto* shell = event.as<ProcessEvent::ShellEnded>()) {
        shells.ended(shell->execution);
        return;
    }
    const auto* exited = event.as<ProcessEvent::Exited>();
    if (exited == nullptr) {
        return;
    }
    const Execution& ended = exited->execution;
    std::optional<Running> before = recordOf(ended.id);
    if (!before) {
        // The process ended before its launch was recorded. The exit is kept for record() to
        // claim; dropped here, the session would be recorded as live for good.
        exitsBeforeRecorded_.note(ended);
        return;
    }
    // Asked before the record changes, so the hook sees the session as it was. With no hook each
    // session counts as held, and none is forgotten by itself.
    const bool held = isHeld ? isHeld(*before) : true;
    running.modify([&](auto& all) {
        if (auto found = all.find(before->session); found != all.end()) {
            found->second.execution = ended;
        }
    });
    // An ended execution takes no more turns; this also removes its unread mark.
    forgetTurns(ended.id);
    const auto form = ended.exitStatus ? std::optional(ended.exitStatus->form()) : std::nullopt;
    // An exit with code 0, an unknown form or a lost connection is clean, and the record goes if
    // nobody holds it. Code 1, or no status at all, keeps the record so that the failure can still
    // be seen.
    const bool clean = form && ((form == ExitStatus::Form::exited && ended.exitStatus->code() == 0) ||
                                form == ExitStatus::Form::unknown || form == ExitStatus::Form::connectionLost);
    if (!held && clean) {
        forgetEndedLater(before->session);
    }
    if (onEnded) {
        auto hook = onEnded;
        hook();
    }
}

void SessionRunner::forgetEndedLater(const SessionKey& key) {
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    background::onMainThread([weak, key] {
        // The runner is looked up when the posted work runs, and if it has gone by then there is
        // nothing left to forget.
        if (auto runner = weak.lock()) {
            runner->chores_.emplace_back([runner, key](std::stop_token) { return runner->forget(key); }, "forget");
        }
    });
}

// -- Records.

void SessionRunner::record(Running record) {
    // Copied out first: passing record.session beside the moved record would refer to an object
    // already moved from.
    const SessionKey key = record.session;
    this->record(std::move(record), key);
}

void SessionRunner::record(Running record, const SessionKey& key) {
    // If handle() saw the exit first, the ended execution replaces the live one, so the record
    // enters the table already ended.
    if (auto ended = exitsBeforeRecorded_.claim(record.execution.id)) {
        record.execution = *ended;
    }
    // Recording the same execution again keeps its stop request; only a different execution under
    // this key drops the old one's.
    if (auto replaced = runningRecord(key); replaced && replaced->execution.id != record.execution.id) {
        dropStopAsked(replaced->execution.id);
    }
    // The hook gets this copy, because the original may be moved into the table below.
    auto copy = record;
    // In place: adopting many sessions at start records them one by one.
    running.modifyInPlace([&](auto& all) {
        // try_emplace is given a copy, so record is still whole for the comparison and the move.
        // The returned flag says whether anything changed, and an identical record reports no
        // change.
        const auto [at, added] = all.try_emplace(key, record);
        if (added) return true;
        if (at->second == record) return false;
        at->second = std::move(record);
        return true;
    });
    // Has to follow the insertion, since it looks the record up by key.
    noteStartColours(key);
    if (onRecorded) {
        // Called through a copy, so a hook that replaces or clears onRecorded does not destroy the
        // function being run. The other hooks are called the same way.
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
    // Told on every answer, also from a machine already in the set.
    if (onMachineAnswered) {
        auto hook = onMachineAnswered;
        hook(machine);
    }
}

void SessionRunner::noteWriting(const SessionKey& key, std::vector<LiveConversation> writing) {
    // Protects the at() below, which throws for a key that has no record.
    if (!running.get().contains(key)) {
        return;
    }
    running.modify([&](auto& all) { all.at(key).writing = std::move(writing); });
    if (onWritingChanged) {
        auto hook = onWritingChanged;
        hook();
    }
}

// Returns a copy, which stays usable across waits and changes to the table; recordAt() avoids the
// copy but offers neither.
std::optional<SessionRunner::Running> SessionRunner::runningRecord(const SessionKey& key) const {
    const Running* record = recordAt(key);
    if (record == nullptr) return std::nullopt;
    return *record;
}

// The pointer leads into the table, so use it at once and do not keep it across a change of
// running.
const SessionRunner::Running* SessionRunner::recordAt(const SessionKey& key) const {
    const auto& all = running.get();
    auto found = all.find(key);
    return found == all.end() ? nullptr : &found->second;
}

// Walks all records, because the table is keyed by session and not by execution.
std::optional<SessionRunner::Running> SessionRunner::recordOf(const ExecutionID& execution) const {
    for (const auto& [key, record] : running.get()) {
        if (record.execution.id == execution) {
            return record;
        }
    }
    return std::nullopt;
}

std::vector<SessionRunner::Running> SessionRunner::liveSessions() const {
    std::vector<Running> live;
    for (const auto& [key, record] : running.get()) {
        if (!record.hasEnded()) {
            live.push_back(record);
        }
    }
    // Oldest first; sessions with the same start time stay in key order, as the table lists them.
    std::stable_sort(live.begin(), live.end(),
                     [](const Running& a, const Running& b) { return a.execution.startedAt < b.execution.startedAt; });
    return live;
}

// A live record that writes the conversation goes before one that merely matches it, for instance
// by thread.
std::optional<SessionKey> SessionRunner::runningKey(const SessionSummary& summary) const {
    if (auto writer = writerKey(summary)) {
        return writer;
    }
    return newestRecord(Ending::live, Relation::matches, summary);
}

std::optional<SessionKey> SessionRunner::heldKey(const SessionSummary& summary) const {
    if (auto key = runningKey(summary)) {
        return key;
    }
    // A record found here has ended, since a live one under this key was already returned by
    // writerKey().
    if (running.get().contains(summary.key)) {
        return summary.key;
    }
    // A conversation the store lists under its own key after the session that wrote it was
    // launched under another (a new session before its agent named it): the ended record that
    // wrote it still holds the last screen and the pane.
    if (auto writer = newestRecord(Ending::ended, Relation::writes, summary)) {
        return writer;
    }
    return newestRecord(Ending::ended, Relation::matches, summary);
}

std::optional<SessionKey> SessionRunner::writerKey(const SessionSummary& summary) const {
    const auto& all = running.get();
    // The live record under the summary's own key wins, even if a newer session writes the same
    // conversation.
    if (auto own = all.find(summary.key); own != all.end() && !own->second.hasEnded()) {
        return summary.key;
    }
    return newestRecord(Ending::live, Relation::writes, summary);
}

namespace {

std::string instanceAnd(const ProviderInstance& instance, const std::string& text) {
    // The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
    // both become "abc".
    return instance.description() + '\n' + text;
}

std::string machineAnd(const std::optional<MachineID>& machine, const std::string& text) {
    // No machine leaves the first part empty, so threads of this computer are listed apart from
    // those of a named machine.
    return (machine ? machine->rawValue() : std::string()) + '\n' + text;
}

}  // namespace

// Built on demand and reused while the revision of running stays the same, so many lookups between
// two changes cost one pass over the records. The returned reference holds only until the next
// rebuild.
const SessionRunner::RecordIndex& SessionRunner::recordIndex() const {
    const auto& all = running.get();
    if (recordIndex_.isBuilt && recordIndex_.revision == running.revision()) return recordIndex_;
    RecordIndex index;
    index.revision = running.revision();
    index.isBuilt = true;
    const auto place = [](auto& keys, const std::string& at, const SessionKey& key) {
        auto& listed = keys[at];
        // The keys of one record are placed one after another, so comparing with the last entry is
        // enough to list a record once per text.
        if (listed.empty() || listed.back() != key) listed.push_back(key);
    };
    for (const auto& [key, record] : all) {
        for (const LiveConversation& conversation : record.writing) {
            if (conversation.sessionID) place(index.bySessionID, instanceAnd(conversation.instance, *conversation.sessionID), key);
            if (conversation.conversationID) {
                place(index.byConversation, instanceAnd(conversation.instance, *conversation.conversationID), key);
            }
        }
        if (record.conversationID) place(index.byThread, machineAnd(record.session.machine(), *record.conversationID), key);
    }
    recordIndex_ = std::move(index);
    return recordIndex_;
}

// Narrows the search by index; newestRecord() then applies the exact test. A record left out here
// is never tested, so a new way to relate in writes() or matches() also needs an entry in the
// index.
std::vector<SessionKey> SessionRunner::candidateRecords(Relation relation, const SessionSummary& summary) const {
    const RecordIndex& index = recordIndex();
    std::vector<SessionKey> keys;
    const auto gather = [&](const auto& keysBy, const std::string& at) {
        if (auto found = keysBy.find(at); found != keysBy.end()) keys.insert(keys.end(), found->second.begin(), found->second.end());
    };
    const ProviderInstance instance = instanceOf(summary);
    if (summary.key.namesConversation()) gather(index.bySessionID, instanceAnd(instance, summary.key.identifier()));
    if (relation == Relation::matches && summary.conversationID) {
        gather(index.byConversation, instanceAnd(instance, *summary.conversationID));
        gather(index.byThread, machineAnd(summary.machine(), *summary.conversationID));
    }
    // One record can turn up under its session id, conversation and thread at once; sorting brings
    // the repeats together for unique to drop.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::optional<SessionKey> SessionRunner::newestRecord(Ending ending, Relation relation, const SessionSummary& summary) const {
    const auto& all = running.get();
    // Held by address, not copied: the open rows ask this of every session on every change.
    const Running* best = nullptr;
    for (const SessionKey& key : candidateRecords(relation, summary)) {
        // at() finds each key, because the index was built from this same revision of the table.
        const Running& record = all.at(key);
        const bool related = relation == Relation::writes ? writes(record, summary) : matches(record, summary);
        if (record.hasEnded() != (ending == Ending::ended) || !related) continue;
        best = newerOf(best, record);
    }
    return best ? std::optional(best->session) : std::nullopt;
}

std::vector<SessionKey> SessionRunner::Running::ownConversations() const {
    std::vector<SessionKey> keys;
    for (const auto& conversation : writing) {
        // Conversations of another provider or machine, and those without a session id yet, are
        // passed over.
        if (conversation.instance != instance() || !conversation.sessionID) continue;
        auto key = SessionKey::session(conversation.instance.provider, *conversation.sessionID).qualified(conversation.instance.machine);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    return keys;
}

bool SessionRunner::writes(const Running& record, const SessionSummary& summary) {
    return std::any_of(record.writing.begin(), record.writing.end(),
                       [&](const LiveConversation& conversation) { return conversation.isWriting(summary); });
}

bool SessionRunner::matches(const Running& record, const SessionSummary& summary) {
    const bool written = std::any_of(record.writing.begin(), record.writing.end(),
                                     [&](const LiveConversation& conversation) { return conversation.matches(summary); });
    // The summary's id is checked first, because two empty optionals compare equal and would join
    // every record without a thread to every summary without one.
    const bool sameThread = summary.conversationID && record.conversationID == summary.conversationID &&
                            record.session.machine() == summary.machine();
    return written || sameThread;
}

// Takes over what the store knows of a recorded session. Each field is written only if it differs,
// so a repeated summary leaves the revision alone and the index stands. An empty name, a missing
// conversation or a missing project does not erase what is known.
void SessionRunner::note(const SessionSummary& summary) {
    auto record = runningRecord(summary.key);
    if (!record) return;
    if (!summary.displayName.empty() && record->displayName != summary.displayName) {
        running.modify([&](auto& records) { records.at(summary.key).displayName = summary.displayName; });
    }
    if (summary.conversationID && record->conversationID != summary.conversationID) {
        running.modify([&](auto& records) { records.at(summary.key).conversationID = summary.conversationID; });
    }
    if (!summary.project) return;
    const ProjectKey project = projectKey(summary.project->path, summary.project->machine);
    const std::optional<ProjectKey> parent = summary.project->worktreeParentKey();
    if (record->project == project && record->parentProject == parent) return;
    running.modify([&](auto& records) {
        auto& changed = records.at(summary.key);
        changed.project = project;
        changed.parentProject = parent;
    });
    // A project or its main repository may carry a theme of its own.
    applyTheme(summary.key);
}

bool SessionRunner::isReachable(const Running& record) const {
    const auto machine = record.session.machine();
    // A session on this computer has no connection to lose.
    if (!machine) {
        return true;
    }
    if (machines.expired() || !isConnected(*machine)) {
        return false;
    }
    return !unansweredInstances.get().contains(record.instance());
}

// A session on this computer never waits; one elsewhere does until its instance is in
// heardInstances.
bool SessionRunner::awaitsFirstAnswer(const Running& record) const {
    return record.session.machine() && !heardInstances.get().contains(record.instance());
}

void SessionRunner::noteHostedSurvey(bool complete) {
    // An incomplete survey leaves an earlier success and any noted shortfall as they are, but the
    // hook is told either way.
    if (complete) {
        hasSurveyedHosted.set(true);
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
