/*
 * Reconciles one listing of a machine's tmux sessions with entries_ and reports the outcome.
 * adoptOnConnect drives it: adoptRemote does the matching and returns what ended while away plus
 * the shortfall, and announcement then adds the adopted sessions from the machine record's
 * unannounced ids. Because those ids sit in the shared record, whichever connect reads them first
 * reports them. mutex_ guards entries_ and machines_ but is held in short stretches, never across
 * attach, hold or heldEnded, so entries are looked up again after each gap. Work tied to the live
 * connection comes last.
 */
#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteExit.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <charconv>

// A machine's connect: what its tmux still holds is compared with what the manager knows there.
// Known sessions get their viewer back or end; sessions nobody knows are held again; those that
// ended while the machine was away are cleared; launch folders nobody keeps are swept.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

namespace {

// An absent name gives nullopt, which stays distinct from a name recorded with empty text; the
// working folder below depends on that difference.
std::optional<std::string> value(const std::map<std::string, std::string>& metadata, const std::string& name) {
    auto found = metadata.find(name);
    return found == metadata.end() ? std::nullopt : std::optional(found->second);
}

// The whole text has to be a number: "1700000000.5" is converted, while "", "12x" and " 12" give
// nullopt. The caller then falls back to the pane's creation time, and after that to the clock.
std::optional<Date> launchedAt(const std::map<std::string, std::string>& metadata) {
    const std::string text = value(metadata, "KESTROW_LAUNCHED_AT").value_or("");
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return checkedDateFromSecondsSince1970(seconds);
}

// The pane that stands for an execution: the one running its pid, or the session's first.
const RemoteHostedSession* paneOf(const std::vector<const RemoteHostedSession*>& group,
                                  const std::optional<ProcessRef>& process) {
    // With panes of pids 410 and 412, a process of 412 picks the second, 500 picks none, and no
    // process at all picks the first.
    for (const RemoteHostedSession* pane : group) {
        if (!process || pane->pid == process->pid()) return pane;
    }
    return nullptr;
}

}  // namespace

void ProcessManager::adoptOnConnect(const RemoteHostLink& link, const RemoteHostedListing& listing,
                                    std::int64_t connection,
                                    const std::map<std::string, RemoteMachine::PendingClear>& clearing) {
    const MachineID& machine = link.machine;
    const HostedSurvey survey = adoptRemote(link, listing, clearing);
    // The number is compared only after adoptRemote, which works largely without the lock and so
    // leaves room for another connect to replace it.
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        current = record != machines_.end() && record->second.connection == connection;
    }
    const HostedSurvey announced = announcement(machine, survey);
    // An overtaken connect still reports what it found; an empty report is the newer one's.
    if (current || !announced.adopted.empty() || !announced.shells.empty() || !announced.endedWhileAway.empty()) {
        remoteHub_->post(RemoteHostingEvent{RemoteHostingEvent::Adopted{machine, announced}});
    }
    // An overtaken connect stops here, so ticks and pending moves are started by the connect whose
    // number the record holds.
    if (!current) return;
    // Marks the views of the person's own tmux before the ticks start, so the first answer can
    // already bring their viewers back.
    foreignViewsConnected(machine);
    writePendingMoves(machine, connection);
    startTicks(link, connection);
    tellMirror(machine);
}

HostedSurvey ProcessManager::adoptRemote(const RemoteHostLink& link, const RemoteHostedListing& listing,
                                         const std::map<std::string, RemoteMachine::PendingClear>& clearing) {
    const MachineID& machine = link.machine;
    std::vector<ClearItem> clears;
    // Clears still pending from before are issued again, together with the ones found in this
    // pass.
    for (const auto& [session, clear] : clearing) clears.push_back(ClearItem{session, true, clear.id, clear.pid});

    std::map<std::string, std::vector<const RemoteHostedSession*>> groups;
    // The map sorts by session name, so names keeps the order of the listing. The groups hold
    // pointers into listing.sessions, which must stay unchanged during this call.
    std::vector<std::string> names;
    for (const RemoteHostedSession& pane : listing.sessions) {
        auto& group = groups[pane.session];
        if (group.empty()) names.push_back(pane.session);
        group.push_back(&pane);
    }
    // Ids whose launch folders the sweep at the end must leave alone; sessions refused below are
    // added too, since they go on running.
    std::set<ExecutionID> owned;
    std::vector<Execution> endedWhileAway;
    std::size_t agents = 0;
    std::size_t shells = 0;

    // Known executions there: each gets its viewer back, or ends when its pane did.
    std::vector<ExecutionID> reattaching;
    std::vector<std::pair<ExecutionID, Entry>> known;
    {
        // Works from copies, so that the lock is free while viewers attach and executions end in
        // the loop below.
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (entry.execution.host.machine() == machine) known.emplace_back(id, entry);
        }
    }
    for (const auto& [id, entry] : known) {
        // Noted before anything is ended, so an execution that ends in this pass still keeps its
        // folder through this sweep.
        if (entry.execution.isLive()) owned.insert(id);
        if (!entry.hosted || !std::holds_alternative<Hosted::Remote>(entry.hosted->kind) || !entry.execution.isLive()) {
            continue;
        }
        bool wantsViewer = true;
        {
            std::lock_guard lock(mutex_);
            if (auto found = entries_.find(id); found != entries_.end() && found->second.hosted) {
                // A new connect starts the count of failed attaches over. A viewer that was
                // dropped for a stall is not brought back here.
                found->second.hosted->failedAttaches = 0;
                wantsViewer = !found->second.terminal && !found->second.hosted->droppedForStall;
            }
        }
        const auto group = groups.find(entry.hosted->session);
        const RemoteHostedSession* pane =
            group == groups.end() ? nullptr : paneOf(group->second, entry.execution.process);
        if (!pane) {
            // A missing pane proves the end only if the listing is complete. From a partial one
            // the execution stays live and an attach is tried instead.
            if (listing.isComplete) {
                heldEnded(id, ExitStatus::unknown(), machine, true);
            } else if (wantsViewer) {
                attach(id);
            }
            continue;
        }
        if (!pane->isDead) {
            // Attached below, the most recently shown first, while the machine has channels.
            if (wantsViewer) reattaching.push_back(id);
            continue;
        }
        const ExitStatus status = RemoteExit::status(pane->deadStatus, pane->deadSignal, link.system);
        bool shown = false;
        {
            // The copy in known may be stale by now, so whether a viewer is showing is read from
            // the entry itself.
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            shown = found != entries_.end() && found->second.terminal;
        }
        // The last argument of heldEnded is false where a viewer is showing or has just attached,
        // and true where nobody is there to see the pane.
        if (shown) {
            heldEnded(id, status, machine, false);
        } else if (wantsViewer) {
            // A viewer that attaches shows the program's last words; the pane stays for it.
            heldEnded(id, status, machine, !attach(id));
        } else {
            heldEnded(id, status, machine, true);
        }
    }
    {
        std::lock_guard lock(mutex_);
        // All are marked before attachWaitingViewers runs, so it can choose among the whole set
        // instead of following the id order of the map.
        for (const ExecutionID& id : reattaching) {
            if (auto found = entries_.find(id); found != entries_.end() && found->second.hosted) {
                found->second.hosted->waitingForChannel = true;
            }
        }
    }
    attachWaitingViewers(machine);

    // Sessions nobody here knows; the one the window will show in front first.
    if (link.tmux) {
        {
            std::lock_guard lock(mutex_);
            if (expectedInFront_) {
                const auto front = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                    return TmuxServer::execution(name) == expectedInFront_;
                });
                // Moves one name to the front and keeps the others in order: a, b, c, d with c
                // expected becomes c, a, b, d.
                if (front != names.end()) std::rotate(names.begin(), front, std::next(front));
            }
        }
        for (const std::string& name : names) {
            const std::optional<ExecutionID> id = TmuxServer::execution(name);
            if (!id) {
                notePassedOver(name, machine);
                continue;
            }
            // Asked anew for each name, because an entry may have been added since the copies were
            // taken.
            const bool isKnown = [&] {
                std::lock_guard lock(mutex_);
                return entries_.contains(*id);
            }();
            // A session already on its way out may still be listed; adopting it would bring back
            // something that is being cleared.
            const bool isClearing = std::any_of(clearing.begin(), clearing.end(),
                                                [&](const auto& clear) { return clear.second.id == *id; });
            if (isKnown || isClearing) continue;
            const RemoteHostedSession& pane = *groups[name].front();
            const std::optional<ProviderID> provider =
                fromString<ProviderID>(value(pane.metadata, "KESTROW_PROVIDER").value_or(""));
            if (!provider) {
                // The session is left running, so its id counts as owned and the sweep keeps its
                // folder. The two refusals below do the same.
                owned.insert(*id);
                Log::process.error("{} on {} carries no provider; not adopting it", name, machine.rawValue());
                continue;
            }
            // A missing or unreadable role counts as an agent.
            const ExecutionRole role =
                fromString<ExecutionRole>(value(pane.metadata, "KESTROW_ROLE").value_or("")).value_or(ExecutionRole::agent);
            if (role == ExecutionRole::console) {
                owned.insert(*id);
                Log::process.error("{} on {} says it is a console; not adopting it", name, machine.rawValue());
                continue;
            }
            // Without its folder (none recorded and the home there unknown) the session is not
            // given one: "/" or an empty path would reach its views and the next launch.
            const std::filesystem::path folder = value(pane.metadata, "KESTROW_WORKING_DIRECTORY").value_or(link.home);
            // The home stands in only when no folder was recorded. A recorded "" or "src" is not
            // absolute and is refused, not replaced by the home.
            if (!folder.is_absolute()) {
                owned.insert(*id);
                Log::process.error("{} on {} carries no working folder; not adopting it", name, machine.rawValue());
                continue;
            }
            const std::optional<SessionKey> key =
                SessionKey::fromRawValue(value(pane.metadata, "KESTROW_SESSION_KEY").value_or(""));
            const HostedLaunch::RejoinedEntry rejoined = HostedLaunch::rejoinedEntry(pane.metadata);
            const std::optional<Date> launched = launchedAt(pane.metadata);
            const Execution execution{
                .id = *id,
                .provider = *provider,
                .workingDirectory = asFolderPath(folder),
                .startedAt = launched ? *launched : pane.createdAt.value_or(clock_->now()),
                .isView = false,
                .process = ProcessRef::remote(machine, pane.pid),
                .exitStatus = std::nullopt,
                .host = {ExecutionHost::RemoteTmux{machine, link.tmux->socket, name}},
                .role = role,
                .remoteControlName = value(pane.metadata, "KESTROW_REMOTE_CONTROL_NAME"),
                .rejoinedEntry = rejoined.entry,
                .rejoinedEntryKnown = rejoined.isKnown,
            };
            // A dead session that nobody knew is never held: it goes straight to the clears, and
            // only an agent is reported as ended while away.
            if (pane.isDead) {
                clears.push_back(ClearItem{name, true, *id, pane.pid});
                if (role == ExecutionRole::agent) {
                    endedWhileAway.push_back(
                        execution.ended(RemoteExit::status(pane.deadStatus, pane.deadSignal, link.system)));
                }
                continue;
            }
            owned.insert(*id);
            {
                std::lock_guard lock(mutex_);
                if (auto record = machines_.find(machine); record != machines_.end()) {
                    record->second.unannounced.push_back(*id);
                }
            }
            // The key in the tmux metadata carries no machine, as moveRemoteShell writes it
            // unqualified, so the machine is added here.
            const std::optional<SessionKey> qualified =
                key ? std::optional<SessionKey>(key->qualified(machine)) : std::nullopt;
            // The entry has to exist before the calls below, which are given only its id.
            hold(execution, Hosted::Remote{machine}, name, std::nullopt, remoteHistory(machine, name), qualified);
            takeInFrontIfExpected(*id);
            attach(*id);
            postStarted(execution);
            if (role == ExecutionRole::agent) {
                ++agents;
            } else {
                ++shells;
            }
        }
    }

    clearRemote(clears, machine);
    const bool holdsInTmux = link.tmux.has_value();
    // Sweeping needs a full listing: a session left out of it would be missing from owned, and its
    // folder would look like one nobody keeps.
    if (!listing.hasNoTmux && listing.listsCompletely(holdsInTmux)) sweepMachine(link, owned);
    Log::process.info("{}: adopted {} and {} shells, cleared {} that ended while away{}", machine.rawValue(), agents,
                      shells, endedWhileAway.size(), listing.isComplete ? "" : ", from a listing that was not complete");
    // The adopted and shells lists stay empty here; announcement fills them from the machine
    // record.
    HostedSurvey survey;
    survey.endedWhileAway = std::move(endedWhileAway);
    survey.shortfall = listing.shortfallOver(holdsInTmux);
    return survey;
}

HostedSurvey ProcessManager::announcement(const MachineID& machine, const HostedSurvey& survey) {
    HostedSurvey announced;
    announced.endedWhileAway = survey.endedWhileAway;
    announced.shortfall = survey.shortfall;
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end()) return announced;
    // The exchange empties the list under the lock, so two connects cannot announce the same
    // recorded id twice. An id whose entry has gone meanwhile is skipped.
    for (const ExecutionID& id : std::exchange(record->second.unannounced, {})) {
        auto found = entries_.find(id);
        if (found == entries_.end()) continue;
        const HostedSurvey::Adoption adoption{found->second.execution, found->second.session};
        if (found->second.execution.role == ExecutionRole::agent) announced.adopted.push_back(adoption);
        if (found->second.execution.role == ExecutionRole::shell) announced.shells.push_back(adoption);
    }
    return announced;
}

}  // namespace kestrow
