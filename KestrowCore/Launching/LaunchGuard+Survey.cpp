/*
 * Builds one picture of the live sessions from the registers of all registered instances, in two
 * passes. The first collects each readable instance's records, asks the owner function which
 * execution a process belongs to, and notes the machines that do not answer. The second files rows
 * without an execution as elsewhere and merges the others under their execution. Between them,
 * ranBySessions needs every row at hand to find processes running beneath another process of the
 * same execution; these are kept out of the merge so that they cannot speak for the execution.
 */
#include "KestrowCore/Launching/LaunchGuard.h"

#include <unordered_map>

namespace kestrow {

namespace {

// Of two reports of one execution, one that calls for the person (a request) outranks every plain
// state report, the first such staying; among plain reports the working state outranks the others.
void keepMostTelling(std::unordered_map<ExecutionID, ReportedActivity>& activity, const ExecutionID& execution,
                     const ReportedActivity& incoming) {
    auto [stored, inserted] = activity.emplace(execution, incoming);
    if (inserted || stored->second.request) return;
    // Working followed by idle stays working, idle followed by working becomes working, and a
    // request replaces either.
    if (incoming.request || (incoming.state == SessionState::working && stored->second.state != SessionState::working)) {
        stored->second = incoming;
    }
}

// Only the order of the ranks matters: waiting wins over busy, so one waiting process makes its
// whole execution waiting.
int busyness(LiveSessionRecord::Status status) {
    switch (status) {
        case LiveSessionRecord::Status::waiting: return 3;
        case LiveSessionRecord::Status::busy: return 2;
        case LiveSessionRecord::Status::idle: return 1;
        case LiveSessionRecord::Status::shell: return 0;
    }
    return 0;
}

void keepBusiest(std::unordered_map<ExecutionID, LiveSessionRecord::Status>& statuses, const ExecutionID& execution,
                 LiveSessionRecord::Status incoming) {
    auto [stored, inserted] = statuses.emplace(execution, incoming);
    // Strictly greater, so equal ranks keep the first: busy then waiting gives waiting, and a
    // later idle changes nothing.
    if (!inserted && busyness(incoming) > busyness(stored->second)) stored->second = incoming;
}

// A name from any source but the user or a hook does not count as chosen, nor does an empty one.
bool chosenByPerson(const LiveSessionRecord& record) {
    return (record.nameFromUser || record.nameFromHook) && record.name && !record.name->empty();
}

}  // namespace

LiveSurvey LaunchGuard::survey(const Owner& owner) const {
    LiveSurvey result;
    std::vector<RegisterRows> groups;
    for (const auto& entry : registry_->all()) {
        const auto& instance = entry.instance;
        const auto& inspector = entry.ports.processInspector;
        // Asked before and after the sessions are read, because a machine can fall silent in
        // between; what was read is then dropped.
        const auto answering = [&] { return inspector && inspector->isAnswering(); };
        if (instance.machine && !answering()) {
            result.unanswered.insert(instance);
            continue;
        }
        const LiveSessionSurvey live = entry.provider->liveSessions();
        if (instance.machine) {
            // There is no skip here: the instance counts as unanswered, yet its coverage and any
            // records are still taken in.
            if (std::holds_alternative<LiveSessionSurvey::Coverage::Unavailable>(live.coverage.value)) {
                result.unanswered.insert(instance);
            }
            if (!answering()) {
                result.unanswered.insert(instance);
                continue;
            }
        }
        std::set<std::int32_t> services;
        if (inspector) services = codexServices(live, instance, *inspector);

        RegisterRows group{instance, live.coverage, inspector, {}};
        for (const auto& record : live.records) {
            LiveConversation conversation{instance, record.sessionID, conversationOf(record, instance)};
            std::optional<ExecutionID> execution;
            // A service's process is never put to the owner, so its rows end up elsewhere. The
            // same happens to every row when no owner function is given.
            if (!services.contains(record.pid) && owner) execution = owner(referenceOf(instance, record.pid));
            group.rows.push_back({record, std::move(conversation), execution});
        }
        groups.push_back(std::move(group));
    }

    // Runs over all groups at once, since the processes of one execution can stand in several
    // registers.
    const auto ranBySession = ranBySessions(groups);
    for (const auto& group : groups) {
        RegisterReading reading{group.coverage, {}, {}, {}, {}};
        for (const auto& row : group.rows) {
            const auto& record = row.record;
            if (row.conversation.conversationID) {
                // Recorded before ownership is looked at, so conversations running elsewhere or
                // beneath another session are included too. When rows share an entry, the last
                // chosen name stays.
                RemoteControlEntry entry{group.instance.machine, *row.conversation.conversationID};
                result.entries.insert(entry);
                if (chosenByPerson(record)) result.chosenNames[entry] = *record.name;
            }
            if (!row.execution) {
                result.elsewhere.identities.insert(row.conversation);
                continue;
            }
            // Such a process has an execution, so it is not elsewhere either; it leaves only the
            // entry and name recorded above.
            if (ranBySession.contains(referenceOf(group.instance, record.pid))) continue;
            const ExecutionID& execution = *row.execution;
            result.own[execution].insert(row.conversation);
            if (record.reportedActivity) keepMostTelling(result.activity, execution, *record.reportedActivity);
            if (record.status) keepBusiest(result.statuses, execution, *record.status);
            // From here on some facts go into this register's own reading, while conversations,
            // activity and status are merged across registers.
            if (record.unrecognizedStatus) reading.unrecognizedStatuses[execution] = *record.unrecognizedStatus;
            if (record.version) reading.versions[execution] = *record.version;
            if (!record.sessionID) reading.unidentified.insert(execution);
            if (!record.status && !record.unrecognizedStatus) reading.unstated.insert(execution);
            if (row.conversation.conversationID) {
                result.registerBridges[execution].insert(*row.conversation.conversationID);
            }
        }
        // Stored even without rows, so an empty register can be told from one that was skipped and
        // has no reading.
        result.registers[group.instance] = std::move(reading);
    }
    return result;
}

std::unordered_set<ProcessRef> LaunchGuard::ranBySessions(const std::vector<RegisterRows>& groups) {
    std::unordered_map<ExecutionID, std::set<std::int32_t>> owned;
    for (const auto& group : groups) {
        for (const auto& row : group.rows) {
            if (row.execution) owned[*row.execution].insert(row.record.pid);
        }
    }
    std::unordered_set<ProcessRef> found;
    for (const auto& group : groups) {
        if (!group.inspector) continue;
        for (const auto& row : group.rows) {
            if (!row.execution) continue;
            const auto& pids = owned[*row.execution];
            // A process alone in its execution has no other one to run beneath, so its parents
            // need not be looked up.
            if (pids.size() < 2) continue;
            std::optional<std::int32_t> ancestor = row.record.pid;
            // With processes 100 and 300 in one execution, 300 started by 200 and 200 by 100, the
            // second step up from 300 meets 100 and 300 is recorded. The limit ends the walk even
            // if the parents form a loop.
            for (int generation = 1; generation <= ancestorLimit; ++generation) {
                ancestor = group.inspector->parent(*ancestor);
                // An unknown parent or the root of the process tree ends the walk with nothing
                // found.
                if (!ancestor || *ancestor <= 1) break;
                if (*ancestor != row.record.pid && pids.contains(*ancestor)) {
                    found.insert(referenceOf(group.instance, row.record.pid));
                    break;
                }
            }
        }
    }
    return found;
}

}  // namespace kestrow
