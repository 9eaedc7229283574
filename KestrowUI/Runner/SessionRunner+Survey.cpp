#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <chrono>

namespace kestrow {

namespace {

bool sameConversations(const std::vector<LiveConversation>& stored, const std::unordered_set<LiveConversation>& seen) {
    if (stored.size() != seen.size()) return false;
    return std::all_of(stored.begin(), stored.end(), [&](const LiveConversation& c) { return seen.contains(c); });
}

}  // namespace

QCoro::Task<> SessionRunner::refreshSurvey() {
    if (!services_.launcher) co_return;
    const std::int64_t ticket = ++surveyOrder.begun;
    auto guard = guardOwner(this);
    auto read = [launcher = services_.launcher] { return launcher->survey(); };
    LiveSurvey survey = co_await inBackground(read);
    if (guard.gone()) co_return;
    if (surveyOrder.applied >= ticket) {
        co_return;  // a survey begun later has been applied: this answer is stale
    }
    surveyOrder.applied = ticket;

    std::unordered_set<ProviderInstance> carryOver = survey.unanswered;
    for (const auto& [instance, reading] : survey.registers) {
        if (instance.machine && reading.coverage.shortfall()) carryOver.insert(instance);
    }
    runningElsewhere.set(survey.elsewhere.carrying(runningElsewhere.get(), carryOver));
    // Whether the runner's own sessions there still run is told by their panes, not by the
    // agent's register: only a computer that did not answer leaves it unknown.
    unansweredInstances.set(survey.silentComputers());
    noteHeard(survey);

    if (!sameAsApplied(survey)) applyToRecords(survey);

    co_await refreshReports();
    if (guard.gone()) co_return;
    co_await checkFormats(survey);
    if (guard.gone()) co_return;

    co_await findStoredThreads();
}

void SessionRunner::noteHeard(const LiveSurvey& survey) {
    const auto& heard = heardInstances.get();
    std::vector<ProviderInstance> fresh;
    for (const auto& [instance, reading] : survey.registers) {
        if (instance.machine && !heard.contains(instance)) fresh.push_back(instance);
    }
    if (fresh.empty()) return;
    heardInstances.modify([&](auto& all) { all.insert(fresh.begin(), fresh.end()); });
}

bool SessionRunner::sameAsApplied(const LiveSurvey& survey) const {
    return appliedSurvey_ && appliedSurvey_->records == running.revision() &&
           appliedSurvey_->turnsForgotten == turnsForgotten_ && appliedSurvey_->survey == survey;
}

void SessionRunner::applyToRecords(const LiveSurvey& survey) {
    // What the survey saw of executions that are no session of the runner's: the phone console's.
    std::unordered_set<ExecutionID> others;
    for (const auto& [id, seen] : survey.own) others.insert(id);
    for (const auto& [id, seen] : survey.registerBridges) others.insert(id);
    for (const auto& [id, seen] : survey.activity) others.insert(id);
    for (const auto& [key, record] : running.get()) others.erase(record.execution.id);
    noteConsoles(others, survey);

    // Changed where they stand: with many idle sessions a survey changes none of them, and a copy
    // of them all to compare would cost more than the survey.
    bool writingChanged = false;
    std::vector<std::pair<Running, std::optional<ReportedActivity>>> turns;
    running.modifyInPlace([&](std::map<SessionKey, Running>& records) {
        bool changed = false;
        for (auto& [key, record] : records) {
            if (record.hasEnded() || survey.unanswered.contains(record.instance())) continue;
            const ExecutionID id = record.execution.id;
            auto activity = survey.activity.find(id);
            // What a turn is told of the record before this survey; a session that reports no
            // activity takes no turn.
            if (activity != survey.activity.end()) turns.emplace_back(record, activity->second);
            auto own = survey.own.find(id);
            static const std::unordered_set<LiveConversation> none;
            const std::unordered_set<LiveConversation>& seen = own == survey.own.end() ? none : own->second;
            if (!sameConversations(record.writing, seen)) {
                record.writing.assign(seen.begin(), seen.end());
                writingChanged = true;
                changed = true;
            }
            std::set<std::string> bridges;
            if (auto found = survey.registerBridges.find(id); found != survey.registerBridges.end()) {
                bridges.insert(found->second.begin(), found->second.end());
            }
            if (record.bridges != bridges) {
                record.bridges = std::move(bridges);
                changed = true;
            }
            std::optional<ReportedActivity> reported =
                activity == survey.activity.end() ? std::nullopt : std::optional(activity->second);
            if (record.activity != reported) {
                record.activity = std::move(reported);
                changed = true;
            }
            auto status = survey.statuses.find(id);
            auto registerStatus = status == survey.statuses.end() ? std::nullopt : std::optional(status->second);
            if (record.registerStatus != registerStatus) {
                record.registerStatus = std::move(registerStatus);
                changed = true;
            }
        }
        return changed;
    });
    // Before the turns: whatever their hooks change is laid against the next survey again.
    appliedSurvey_ = AppliedSurvey{survey, running.revision(), turnsForgotten_};
    for (const auto& [before, activity] : turns) noteTurn(before, activity);
    if (writingChanged && onWritingChanged) {
        auto hook = onWritingChanged;
        hook();
    }
}

QCoro::Task<> SessionRunner::findStoredThreads() {
    // Read before the lookup: a write while it runs changes the count, and the next survey asks again.
    const std::optional<std::uint64_t> storeCount = services_.launcher->storeChangeCount();
    const std::uint64_t revision = running.revision();
    // The same records and the same store as when every lookup last found nothing: none would now.
    if (storeCount && threadsSettled_ == SettledAt{revision, *storeCount}) co_return;
    std::vector<SessionKey> keys;
    std::vector<ExecutionID> executions;
    for (const auto& [key, record] : running.get()) {
        if (record.hasEnded() || !record.writing.empty() || record.conversationID) continue;
        if (threadlessLookups_.known(record.session, record.execution.id, storeCount)) continue;
        keys.push_back(record.session);
        executions.push_back(record.execution.id);
    }
    if (keys.empty()) {
        if (storeCount) threadsSettled_ = SettledAt{revision, *storeCount};
        co_return;
    }
    auto guard = guardOwner(this);
    auto lookup = [launcher = services_.launcher, keys] { return launcher->sessions(keys); };
    const std::vector<std::optional<SessionSummary>> stored = co_await inBackground(lookup);
    if (guard.gone()) co_return;
    std::vector<std::pair<SessionKey, std::string>> found;
    for (std::size_t index = 0; index < keys.size() && index < stored.size(); ++index) {
        if (!stored[index] || !stored[index]->conversationID) {
            threadlessLookups_.note(keys[index], executions[index], storeCount);
            continue;
        }
        auto now = runningRecord(keys[index]);
        if (now && now->execution.id == executions[index] && !now->conversationID) {
            found.emplace_back(keys[index], *stored[index]->conversationID);
        }
    }
    if (found.empty()) {
        if (storeCount && running.revision() == revision) threadsSettled_ = SettledAt{revision, *storeCount};
        co_return;
    }
    running.modify([&](auto& all) {
        for (const auto& [key, thread] : found) all.at(key).conversationID = thread;
    });
}

QCoro::Task<> SessionRunner::refreshReports() {
    auto guard = guardOwner(this);
    const std::uint64_t revision = running.revision();
    if (reportsAskedAt_ == revision) {
        // The same requests as last time: while the launcher vouches for its last answer, the
        // stored reports stand, and an idle survey builds no request for each session.
        auto holds = [launcher = services_.launcher] { return launcher->reportsStillHold(); };
        const bool unchanged = co_await inBackground(holds);
        if (guard.gone()) co_return;
        if (unchanged && running.revision() == revision) co_return;
    }
    std::vector<SessionLauncher::ReportRequest> requests;
    for (const auto& [key, record] : running.get()) {
        if (record.hasEnded()) continue;
        SessionLauncher::ReportRequest request{record.execution.id, record.instance(), {record.session}};
        for (const auto& conversation : record.writing) {
            if (auto key = conversation.sessionKey()) request.sessions.push_back(*key);
        }
        requests.push_back(std::move(request));
    }
    if (requests.empty()) co_return;
    reportsAskedAt_ = running.revision();
    auto fetch = [launcher = services_.launcher, requests] { return launcher->reports(requests); };
    auto batch = co_await inBackground(fetch);
    if (guard.gone()) co_return;
    auto stored = reports.get();
    for (auto& [id, report] : batch) {
        auto found = stored.find(id);
        if (found == stored.end() || !report.saysTheSame(found->second)) stored.insert_or_assign(id, report);
    }
    std::unordered_set<ExecutionID> recorded;
    for (const auto& [key, record] : running.get()) recorded.insert(record.execution.id);
    std::erase_if(stored, [&](const auto& entry) { return !recorded.contains(entry.first); });
    reports.set(std::move(stored));
}

void SessionRunner::noteTurn(const Running& record, const std::optional<ReportedActivity>& activity) {
    if (!activity) return;
    const ExecutionID id = record.execution.id;
    const bool firstReport = reported.insert(id).second;
    const bool finishedTurn = activity->state == SessionState::waitingForInput && !activity->request;
    if (finishedTurn) {
        stoppedOnPerson_.erase(id);
        const bool seenUnderWay = turnsUnderWay.erase(id) > 0;
        // A turn shorter than the time between two looks is never seen under way; its end is.
        const bool endedSinceLastLook = endedUnseen(id, activity->turnEndedAt);
        if (!seenUnderWay && !endedSinceLastLook) return;  // idle at its prompt: no answer
        answered(record);
        if (isInFront && isInFront(record)) return;
        unreadTurns.modify([&](auto& ids) { ids.insert(id); });
        return;
    }
    if (!activity->request && activity->state != SessionState::working) return;
    const bool wasUnderWay = !turnsUnderWay.insert(id).second;
    if (unreadTurns.get().contains(id)) unreadTurns.modify([&](auto& ids) { ids.erase(id); });
    if (!activity->request) {
        stoppedOnPerson_.erase(id);
        return;
    }
    // Stopping to ask the person is an answer of its own, counted once per stop; a session whose
    // very first report already asks has not just answered.
    if (!stoppedOnPerson_.insert(id).second) return;
    if (wasUnderWay || !firstReport) answered(record);
}

bool SessionRunner::endedUnseen(const ExecutionID& execution, const std::optional<Date>& endedAt) {
    if (!endedAt) return false;
    auto [stored, first] = turnEnds_.try_emplace(execution, *endedAt);
    // First told of: an end from before this run (a session taken back after a restart) is no
    // answer of this run.
    if (first) return *endedAt > madeAt_;
    if (*endedAt <= stored->second) return false;
    stored->second = *endedAt;
    return true;
}

void SessionRunner::answered(const Running& record) {
    const Date now = services_.wallClock ? services_.wallClock->now() : Date(std::chrono::system_clock::now());
    answeredAt.modify([&](auto& all) { all.insert_or_assign(record.execution.id, now); });
    if (onAnswered) {
        auto hook = onAnswered;
        hook(record);
    }
}

void SessionRunner::forgetTurns(const ExecutionID& execution) {
    ++turnsForgotten_;
    turnsUnderWay.erase(execution);
    stoppedOnPerson_.erase(execution);
    reported.erase(execution);
    turnEnds_.erase(execution);
    if (unreadTurns.get().contains(execution)) unreadTurns.modify([&](auto& ids) { ids.erase(execution); });
}

void SessionRunner::markRead(const ExecutionID& execution) {
    if (unreadTurns.get().contains(execution)) unreadTurns.modify([&](auto& ids) { ids.erase(execution); });
}

}  // namespace kestrow
