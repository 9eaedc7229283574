#include "KestrowCore/Tmux/HostedLaunch.h"

#include "KestrowCore/Hosting/PersonsTmuxNavigator.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Remote/RemoteAttachCommand.h"
#include "KestrowCore/Remote/RemoteChannelBudget.h"
#include "KestrowCore/Remote/RemoteCommands.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/LaunchEnvironment.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteScript.h"

#include <fmt/format.h>

#include <algorithm>

// What hosting on this computer asks of the machine side. A machine's connect fills its record
// in `machines_` with the link every operation here runs its scripts over; until a machine has a
// link, each answers as for a machine that is not connected.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

namespace {

RemoteConnectReport::WrapperTools wrapperTools(const ProcessManager::RemoteHostLink& link) {
    return {link.tools.env, link.tools.sed, link.tools.rm};
}

std::map<std::string, std::string> heldMetadata(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                                Date launchedAt, const std::optional<SessionKey>& session,
                                                ExecutionRole role) {
    std::map<std::string, std::string> metadata{
        {"KESTROW_EXECUTION_ID", execution.text()},
        {"KESTROW_PROVIDER", std::string(toString(provider))},
        // fmt writes the shortest text that reads back as the same number.
        {"KESTROW_LAUNCHED_AT", fmt::format("{}", secondsSince1970(launchedAt))},
        {"KESTROW_WORKING_DIRECTORY", FilePathText::trimmed(spec.workingDirectory.native())},
        {"KESTROW_ROLE", std::string(toString(role))},
    };
    // The machine is the machine's own business: the key is recorded without it.
    if (session) metadata["KESTROW_SESSION_KEY"] = session->unqualified().rawValue();
    if (spec.remoteControlName) metadata["KESTROW_REMOTE_CONTROL_NAME"] = *spec.remoteControlName;
    if (spec.remoteControlName || spec.conversationID) {
        metadata["KESTROW_REJOINED_ENTRY"] = spec.conversationID.value_or("none");
    }
    return metadata;
}

}  // namespace

Execution ProcessManager::launchRemote(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                       const std::optional<SessionKey>& session, const MachineID& machine,
                                       ExecutionRole role) {
    std::optional<RemoteHostLink> current;
    std::shared_ptr<std::int64_t> launching;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record != machines_.end() && record->second.isRemoving) {
            throw KestrowError::launchFailed(provider, "its computer is being removed");
        }
        if (record == machines_.end() || !record->second.link) {
            throw KestrowError::launchFailed(provider, "its computer is not connected");
        }
        current = record->second.link;
        // The count belongs to this record: a removal and a reconnect meanwhile make a new record
        // that this launch never counted on.
        launching = record->second.launching;
        ++*launching;
    }
    const auto release = [&] {
        std::lock_guard lock(mutex_);
        *launching = std::max<std::int64_t>(0, *launching - 1);
    };
    const RemoteHostLink& link = *current;
    try {
        Environment variables = LaunchEnvironment::environment(link.environment, spec.environment);
        if (role != ExecutionRole::shell) variables["KESTROW_EXECUTION_ID"] = execution.text();
        const std::string folder = link.launchFolder(execution);
        const std::vector<std::string> arguments =
            LaunchEnvironment::substitutePlaceholders(spec.arguments, spec.supportFiles, std::filesystem::path(folder));
        Execution started = link.tmux
                                ? launchHeld(spec, arguments, variables, provider, execution, session, link, role)
                                : launchOverOwnConnection(spec, arguments, variables, provider, execution, session, link,
                                                          role);
        release();
        return started;
    } catch (...) {
        release();
        throw;
    }
}

Execution ProcessManager::launchHeld(const LaunchSpec& spec, const std::vector<std::string>& arguments,
                                     const Environment& variables, ProviderID provider, const ExecutionID& id,
                                     const std::optional<SessionKey>& session, const RemoteHostLink& link,
                                     ExecutionRole role) {
    const RemoteHeldTmux& server = *link.tmux;
    const Date launchedAt = clock_->now();
    const std::string launchFolder = link.launchFolder(id);
    const std::vector<std::string> unsetting =
        role == ExecutionRole::shell ? std::vector<std::string>{"TMUX", "TMUX_PANE"} : std::vector<std::string>{};
    const scripts::Launch launch{id,
                                 FilePathText::trimmed(spec.workingDirectory.native()),
                                 launchFolder,
                                 HostedLaunch::environmentFile(variables, unsetting, HostedLaunch::tmuxOwned()),
                                 spec.supportFiles,
                                 FilePathText::trimmed(spec.executable.native()),
                                 arguments};
    const RemoteScript script =
        scripts::launchHeld(launch, server, heldMetadata(spec, provider, id, launchedAt, session, role), wrapperTools(link));
    const std::string name = TmuxServer::sessionName(id);
    std::optional<scripts::LaunchAnswer> answer;
    try {
        answer = scripts::launchAnswer(link.runner->run(script, tunables::launchDeadline, tunables::launchOutputLimit).output);
    } catch (const RemoteError& error) {
        if (auto found = startedAfterAll(link, id)) answer = scripts::LaunchAnswer{scripts::LaunchAnswer::Started{*found}};
        if (!answer) {
            throw KestrowError::launchFailed(
                provider, "its computer stopped answering, and the session may have started there: " + error.description());
        }
    }
    if (!answer || std::holds_alternative<scripts::LaunchAnswer::Written>(answer->value)) {
        if (auto found = startedAfterAll(link, id)) {
            answer = scripts::LaunchAnswer{scripts::LaunchAnswer::Started{*found}};
        } else {
            throw KestrowError::launchFailed(
                provider, "its computer's answer stopped part way, and the session may have started there");
        }
    }
    if (const auto* refused = std::get_if<scripts::LaunchAnswer::Refused>(&answer->value)) {
        throw KestrowError::launchFailed(provider, "tmux there would not start the session: " + refused->reason);
    }
    if (const auto* failed = std::get_if<scripts::LaunchAnswer::Failed>(&answer->value)) {
        // What the writer made holds the login environment: it goes now, not at a sweep that may
        // never run.
        removeLaunchFolder(launchFolder, link.machine);
        throw KestrowError::launchFailed(provider, failed->reason);
    }
    if (std::holds_alternative<scripts::LaunchAnswer::FolderMissing>(answer->value)) {
        throw KestrowError::missingFolder(spec.workingDirectory);
    }
    if (std::holds_alternative<scripts::LaunchAnswer::NoPane>(answer->value)) {
        clearRemote({ClearItem{name, true, id, std::nullopt}}, link.machine);
        throw KestrowError::launchFailed(provider, "tmux there did not report the new session");
    }
    const std::int32_t pid = std::get<scripts::LaunchAnswer::Started>(answer->value).pid;
    Execution execution{
        .id = id,
        .provider = provider,
        .workingDirectory = spec.workingDirectory,
        .startedAt = launchedAt,
        .isView = false,
        .process = ProcessRef::remote(link.machine, pid),
        .exitStatus = std::nullopt,
        .host = {ExecutionHost::RemoteTmux{link.machine, server.socket, name}},
        .role = role,
        .remoteControlName = spec.remoteControlName,
        .rejoinedEntry = spec.conversationID,
        .rejoinedEntryKnown = true,
    };
    hold(execution, Hosted::Remote{link.machine}, name, std::nullopt, remoteHistory(link.machine, name), session);
    attach(id);
    Log::process.info("launched {} as {} on {} in tmux, pid {}", what(role, provider), id.text(),
                      link.machine.rawValue(), pid);
    postStarted(execution);
    tellMirror(link.machine);
    return execution;
}

std::optional<std::int32_t> ProcessManager::startedAfterAll(const RemoteHostLink& link, const ExecutionID& id) {
    // A retry must not start a second agent on the same conversation: while the machine still
    // answers, look once for the session, and take it as launched when it is there.
    try {
        const auto listing = scripts::paneListing(
            link.runner->run(scripts::panes(*link.tmux), tunables::paneListingDeadline, tunables::paneListingOutputLimit)
                .output);
        if (!listing) return std::nullopt;
        const auto found = listing->find(TmuxServer::sessionName(id));
        if (found == listing->end() || found->second.empty()) return std::nullopt;
        Log::process.notice("{} on {}: the launch's answer was lost, but its session is there", id.text(),
                            link.machine.rawValue());
        return found->second.front().pid;
    } catch (const RemoteError&) {
        return std::nullopt;
    }
}

std::optional<std::string> ProcessManager::attachCommand(const ExecutionID& id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.execution.isLive()) {
        return std::nullopt;
    }
    const ExecutionHost& host = found->second.execution.host;
    const auto* held = host.as<ExecutionHost::RemoteTmux>();
    if (!held) {
        return host.attachCommand();
    }
    // The latest link is enough: the session outlives the connection.
    auto record = machines_.find(held->machine);
    if (record == machines_.end() || !record->second.lastLink || !record->second.lastLink->tmux) {
        return std::nullopt;
    }
    const RemoteHostLink& link = *record->second.lastLink;
    return RemoteAttachCommand::make(link.transport.destination, link.tmux->executable, held->socket, link.home,
                                     held->session);
}

std::optional<bool> ProcessManager::holdsSessionsInTmux(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end() || !record->second.link) return std::nullopt;
    return record->second.link->tmux.has_value();
}

bool ProcessManager::stopRemote(const ExecutionID& id, const MachineID& machine, StopMode mode) {
    std::string session;
    std::int32_t pid = 0;
    ExecutionRole role = ExecutionRole::agent;
    std::optional<RemoteHostLink> link;
    std::int64_t connection = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted ||
            !found->second.execution.process) {
            return true;
        }
        session = found->second.hosted->session;
        pid = found->second.execution.process->pid();
        role = found->second.execution.role;
        auto record = machines_.find(machine);
        if (record != machines_.end() && record->second.link && record->second.link->tmux) {
            link = record->second.link;
            connection = record->second.connection;
        }
    }
    if (!link) {
        Log::process.notice("{} can't be stopped: {} is not connected", id.text(), machine.rawValue());
        return false;
    }
    const RemoteScript script =
        scripts::stop(*link->tmux, session, pid, scripts::ladder(role, mode, tunables::stopGraceSeconds));
    std::optional<bool> stopping;
    try {
        stopping = scripts::stopAnswer(link->runner->run(script, tunables::tidyDeadline, tunables::tidyOutputLimit).output);
    } catch (const RemoteError&) {
    }
    if (!stopping) {
        Log::process.notice("{}: {} did not answer the stop", id.text(), machine.rawValue());
        return false;
    }
    if (*stopping) {
        Log::process.info("{} {} on {}", mode == StopMode::kill ? "killed" : "hung up", id.text(), machine.rawValue());
    } else {
        // The pane had ended already: its end is read now rather than at the next tick.
        readExits({id}, machine, connection);
    }
    return true;
}

void ProcessManager::clearRemote(const std::vector<ClearItem>& items, const MachineID& machine) {
    if (items.empty()) {
        return;
    }
    std::optional<RemoteHostLink> link;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end()) {
            return;
        }
        link = record->second.link;
    }
    const auto later = [&](const std::vector<ClearItem>& pending) {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end()) return;
        for (const ClearItem& item : pending) {
            if (item.endsSession && item.session) {
                record->second.pendingClears.insert_or_assign(*item.session,
                                                              RemoteMachine::PendingClear{item.id, item.pid});
            }
        }
    };
    if (!link) {
        later(items);
        return;
    }
    std::vector<scripts::Clearing> clearings;
    for (const ClearItem& item : items) {
        clearings.push_back({item.session, item.pid, item.endsSession, link->launchFolder(item.id)});
    }
    std::optional<std::vector<std::string>> kept;
    try {
        kept = scripts::clearAnswer(
            link->runner->run(scripts::clear(clearings, link->tmux), tunables::tidyDeadline, tunables::tidyOutputLimit)
                .output);
    } catch (const RemoteError&) {
    }
    if (!kept) {
        later(items);
        return;
    }
    // A clear left alone because its pane still ran is tried again at the next connect.
    std::vector<ClearItem> again;
    for (const std::string& session : *kept) {
        Log::process.error("{} on {} was left alone: its own pane is alive", session, machine.rawValue());
        for (const ClearItem& item : items) {
            if (item.session == session) again.push_back(item);
        }
    }
    later(again);
}

void ProcessManager::removeLaunchFolder(const std::string& folder, const MachineID& machine) {
    std::optional<RemoteHostLink> link;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || !record->second.link) return;
        link = record->second.link;
    }
    try {
        link->runner->run(scripts::clear({{std::nullopt, std::nullopt, false, folder}}, std::nullopt),
                          tunables::tidyDeadline, tunables::tidyOutputLimit);
    } catch (const RemoteError&) {
    }
}

void ProcessManager::machineConnected(const RemoteHostLink& link, const RemoteHostedListing& listing) {
    std::map<std::string, RemoteMachine::PendingClear> pending;
    std::int64_t connection = 0;
    // Let go outside the lock: the last reference to a task waits for its thread.
    std::shared_ptr<Task> overtaken;
    {
        std::lock_guard lock(mutex_);
        RemoteMachine& record = machines_.try_emplace(link.machine, RemoteMachine{.link = std::nullopt}).first->second;
        if (record.isRemoving) return;
        connection = ++record.connection;
        record.link = link;
        record.lastLink = link;
        overtaken = std::exchange(record.ticks, nullptr);
        if (overtaken) overtaken->cancel();
        record.readingExits = false;
        record.listedCompletely = listing.listsCompletely(link.tmux.has_value());
        record.answeredThisConnection = false;
        record.toldHostsSessions.reset();
        record.toldViewerAttached.reset();
        pending.swap(record.pendingClears);
    }
    adoptOnConnect(link, listing, connection, pending);
}

// Only while that connect is still current; the task reaches the manager through its group.
void ProcessManager::startTicks(const RemoteHostLink& link, std::int64_t connection) {
    std::shared_ptr<Task> task = tasks_->start("ticks of " + link.machine.rawValue(),
                                               [this, link, connection] { readTicks(link, connection); });
    if (!task) return;
    std::lock_guard lock(mutex_);
    auto record = machines_.find(link.machine);
    if (record == machines_.end() || record->second.connection != connection) {
        task->cancel();
        return;
    }
    record->second.ticks = std::move(task);
}

// Launch folders nobody keeps: direct sessions' folders are kept by their pid files, so a machine
// without tmux sweeps too once its listing is otherwise complete.
void ProcessManager::sweepMachine(const RemoteHostLink& link, const std::set<ExecutionID>& owned) {
    try {
        link.runner->run(scripts::sweep(link.runtimeFolder, owned), tunables::tidyDeadline, tunables::tidyOutputLimit);
    } catch (const RemoteError&) {
        Log::process.notice("{}'s launch folders were not swept: it did not answer", link.machine.rawValue());
    }
}

void ProcessManager::machineDisconnected(const MachineID& machine) {
    std::shared_ptr<Task> ticks;
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end()) return;
    ++record->second.connection;
    record->second.link.reset();
    ticks = std::exchange(record->second.ticks, nullptr);
    if (ticks) ticks->cancel();
    record->second.readingExits = false;
}

std::vector<SessionKey> ProcessManager::runningSessions(const MachineID& machine) const {
    std::vector<const Entry*> running;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            if (entry.execution.isLive() && entry.execution.host.machine() == machine && entry.session &&
                entry.execution.role == ExecutionRole::agent) {
                running.push_back(&entry);
            }
        }
        std::stable_sort(running.begin(), running.end(),
                         [](const Entry* a, const Entry* b) { return a->execution.startedAt < b->execution.startedAt; });
        std::vector<SessionKey> keys;
        for (const Entry* entry : running) keys.push_back(*entry->session);
        return keys;
    }
}

std::vector<std::int32_t> ProcessManager::connectionBoundShells(const MachineID& machine) const {
    std::vector<std::int32_t> pids;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
        if (entry.execution.isLive() && entry.direct && entry.direct->machine == machine && entry.execution.process &&
            entry.execution.role == ExecutionRole::shell) {
            pids.push_back(entry.execution.process->pid());
        }
    }
    return pids;
}

bool ProcessManager::hasAnswered(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    return record != machines_.end() && record->second.hasAnswered;
}

std::vector<Execution> ProcessManager::unreachableExecutions() const {
    std::vector<Execution> unreachable;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            const auto* held = entry.execution.host.as<ExecutionHost::RemoteTmux>();
            if (!held || !entry.execution.isLive()) continue;
            auto record = machines_.find(held->machine);
            if (record == machines_.end() || !record->second.link) unreachable.push_back(entry.execution);
        }
    }
    std::stable_sort(unreachable.begin(), unreachable.end(),
                     [](const Execution& a, const Execution& b) { return a.startedAt < b.startedAt; });
    return unreachable;
}

std::optional<TmuxServer> ProcessManager::remoteServer(const MachineID& machine) {
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end() || !record->second.link || !record->second.link->tmux) return std::nullopt;
    const RemoteHeldTmux& held = *record->second.link->tmux;
    std::shared_ptr<RemoteCommands>& commands = record->second.tmuxCommands;
    if (!commands || commands->remote() != record->second.link->runner) {
        commands = std::make_shared<RemoteCommands>(record->second.link->runner);
    }
    return TmuxServer(held.executable, held.socket, held.configuration, commands);
}

void ProcessManager::directSessionEnded(const ExecutionID& id, PseudoTerminal::Ending ending) {
    std::optional<DirectSession> direct;
    std::optional<ProcessRef> process;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.direct) {
            return;
        }
        direct = found->second.direct;
        process = found->second.execution.process;
    }
    // ssh ends with 255, or by a signal, when its connection goes (or was hung up here): only
    // the machine can say whether the program went with it.
    const bool connectionEnded = ending.isSignalled() || ending.code() == 255;
    const ExitStatus status = connectionEnded ? whatBecameOf(*direct, process) : ExitStatus::exited(ending.code());
    std::optional<Execution> ended;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.direct) {
            return;
        }
        Entry& entry = found->second;
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        entry.execution = entry.execution.ended(status);
        ended = entry.execution;
    }
    Log::process.info("{} on {} ended: {}", id.text(), direct->machine.rawValue(), status.description());
    postEnded(*ended);
    // A program that may still run there keeps its folder: its pid file names it to the sweep.
    if (status != ExitStatus::connectionLost()) {
        removeLaunchFolder(direct->launchFolder, direct->machine);
    }
    tellMirror(direct->machine);
}

// The two facts the mirror paces itself by, told only when they differ from what it was told
// last; the channel budget learns every time how many viewers' terminals are open there.
void ProcessManager::tellMirror(const MachineID& machine) {
    std::shared_ptr<MachineMirroring> mirror;
    bool hostsSessions = false;
    bool viewerAttached = false;
    bool tellsHosting = false;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || !record->second.link) return;
        std::int64_t viewers = 0;
        for (const auto& [id, entry] : entries_) {
            if (entry.execution.host.machine() != machine) continue;
            hostsSessions = hostsSessions || entry.execution.isLive();
            if (entry.hosted && entry.terminal) ++viewers;
        }
        viewerAttached = viewers > 0;
        const RemoteHostLink& link = *record->second.link;
        if (link.runner) {
            if (auto budget = link.runner->channelBudget()) budget->setTerminals(viewers);
        }
        mirror = link.mirror;
        // Stored before the mirror is told, so a call meanwhile does not tell the same again.
        tellsHosting = record->second.toldHostsSessions != hostsSessions;
        if (tellsHosting) record->second.toldHostsSessions = hostsSessions;
    }
    if (mirror) {
        if (tellsHosting) mirror->setHostsSessions(hostsSessions);
        bool tellsViewer = false;
        {
            std::lock_guard lock(mutex_);
            auto record = machines_.find(machine);
            tellsViewer = record != machines_.end() && record->second.toldViewerAttached != viewerAttached;
            if (tellsViewer) record->second.toldViewerAttached = viewerAttached;
        }
        if (tellsViewer) mirror->setViewerAttached(viewerAttached);
    }
    // A viewer that went may have left a channel for one that waits.
    attachWaitingViewers(machine);
}

std::optional<ProcessManager::ViewerCommand> ProcessManager::remoteViewerCommand(const Entry& entry,
                                                                                 const ExecutionID& id) {
    if (const auto* view = std::get_if<Hosted::RemoteForeign>(&entry.hosted->kind)) {
        // A view session of the person's tmux there, over the machine's shared connection.
        auto record = machines_.find(view->machine);
        if (record == machines_.end() || !record->second.link) return std::nullopt;
        const RemoteHostLink& link = *record->second.link;
        const auto navigator = personsTmuxNavigator(link);
        if (!navigator) return std::nullopt;
        try {
            const std::string line = RemoteQuoting::terminalCommandLine(navigator->terminalWords(
                view->target, viewSessionName(id, entry.hosted->generation + 1), link.tools.env.value_or("/usr/bin/env")));
            std::vector<std::string> arguments{"ssh"};
            for (std::string& argument : link.transport.channelArguments(line, true)) arguments.push_back(std::move(argument));
            return ViewerCommand{link.transport.executable.string(), std::move(arguments), true};
        } catch (const RemoteQuoting::Refusal& refusal) {
            Log::process.error("{} can't be shown: the person's tmux there has {} in its path", id.text(),
                               refusal.description());
            return std::nullopt;
        }
    }
    const auto* remote = std::get_if<Hosted::Remote>(&entry.hosted->kind);
    if (!remote) return std::nullopt;
    auto record = machines_.find(remote->machine);
    if (record == machines_.end() || !record->second.link || !record->second.link->tmux) return std::nullopt;
    const RemoteHostLink& link = *record->second.link;
    try {
        // The program's own name comes first, as for every viewer.
        std::vector<std::string> arguments{"ssh"};
        for (std::string& argument : link.transport.viewerArguments(*link.tmux, entry.hosted->session)) {
            arguments.push_back(std::move(argument));
        }
        return ViewerCommand{link.transport.executable.string(), std::move(arguments), true};
    } catch (const RemoteQuoting::Refusal& refusal) {
        Log::process.error("{} can't be shown: its tmux there has {} in its path", id.text(), refusal.description());
        return std::nullopt;
    } catch (const TmuxServer::UnsafeSessionName& refusal) {
        Log::process.error("{} can't be shown: {}", id.text(), refusal.what());
        return std::nullopt;
    }
}

Stream<RemoteHostingEvent> ProcessManager::remoteEvents() {
    return remoteHub_->subscribe();
}

}  // namespace kestrow
