#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestrow {

namespace {

// tmux may need a moment after a pane's program exits to mark the pane dead.
constexpr int paneEndingQueries = 25;
constexpr Duration paneEndingWait = std::chrono::milliseconds(20);

std::optional<std::int32_t> localPID(const Execution& execution) {
    if (execution.process && execution.process->isLocal()) {
        return execution.process->pid();
    }
    return std::nullopt;
}

ExitStatus exitStatusOf(PseudoTerminal::Ending ending) {
    return ending.isSignalled() ? ExitStatus::signalled(ending.signal()) : ExitStatus::exited(ending.code());
}

}  // namespace

void ProcessManager::armExitWatch(const ExecutionID& id) {
    if (watchExit(id)) spawn("pane check", [id](ProcessManager& owner) { owner.checkPaneAlive(id); });
}

bool ProcessManager::watchExit(const ExecutionID& id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.hosted || !localPID(found->second.execution)) {
        return false;
    }
    Entry& entry = found->second;
    if (!entry.process || entry.process->hasExited()) {
        // Gone before it could be watched: no exit will ever be reported for it.
        spawn("pane exited", [id](ProcessManager& owner) { owner.paneExited(id); });
        return false;
    }
    entry.hosted->exitWatch = exitQueue_->watch(entry.process, [manager = this, tasks = tasks_, id] {
        hop(manager, tasks, "pane exited", [id](ProcessManager& owner) { owner.paneExited(id); });
    });
    // The process lives, but its id may already belong to another program while tmux reports the
    // pane dead.
    return true;
}

void ProcessManager::startHostedSweep() {
    std::lock_guard lock(mutex_);
    // A session just held was in no full listing the sweep matched against its entry: the next
    // pass reads every pane again.
    sweptLayout_.reset();
    ++sweepHolds_;
    if (hostedSweep_ || !hosting()) {
        return;
    }
    hostedSweep_ = tasks_->start("hosted sweep", [this, clock = continuousClock_] {
        while (!Task::isCancelled()) {
            try {
                clock->sleep(sweepInterval);
            } catch (const CancellationError&) {
            }
            if (Task::isCancelled() || !sweepHostedPanes() || Task::isCancelled()) {
                return;
            }
        }
    });
}

bool ProcessManager::sweepHostedPanes() {
    std::vector<ExecutionID> watched;
    std::uint64_t holds = 0;
    {
        std::lock_guard lock(mutex_);
        holds = sweepHolds_;
        for (auto& [id, entry] : entries_) {
            if (entry.hosted && entry.hosted->isOwn() && entry.execution.isLive()) {
                watched.push_back(id);
            }
        }
        if (watched.empty() || !hosting()) {
            hostedSweep_ = nullptr;
            return false;
        }
    }
    const auto [listing, deadOnly] = sweepListing(holds);
    if (!listing.isComplete) {
        return true;
    }
    // Whether each pane is dead, by its session and process, read once for all the watched.
    std::map<std::pair<std::string_view, std::int32_t>, bool> deadByPane;
    for (const TmuxServer::Pane& pane : listing.panes) {
        deadByPane.emplace(std::pair{std::string_view(pane.session), pane.pid}, pane.isDead);
    }
    if (deadOnly) {
        // Only the dead panes, under the layout of the last full listing: every other pane that
        // listing matched is still there, alive, with its program.
        if (deadByPane.empty()) return true;
        for (const ExecutionID& id : watched) {
            bool ended;
            {
                std::lock_guard lock(mutex_);
                auto found = entries_.find(id);
                if (found == entries_.end() || !found->second.hosted) continue;
                auto pid = localPID(found->second.execution);
                ended = pid && deadByPane.contains({std::string_view(found->second.hosted->session), *pid});
            }
            if (ended) paneExited(id);
        }
        return true;
    }
    for (const ExecutionID& id : watched) {
        bool ended;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            if (found == entries_.end() || !found->second.hosted) {
                continue;
            }
            const Entry& entry = found->second;
            auto pid = localPID(entry.execution);
            auto pane = pid ? deadByPane.find({std::string_view(entry.hosted->session), *pid}) : deadByPane.end();
            ended = pane == deadByPane.end() || pane->second;
        }
        if (ended) {
            paneExited(id);
        }
    }
    return true;
}

ProcessManager::SweepListing ProcessManager::sweepListing(std::uint64_t holds) {
    std::optional<std::string> layout;
    {
        std::lock_guard lock(mutex_);
        if (sweptLayout_ && ++sweepsSinceFullListing_ < sweepsPerFullListing) layout = sweptLayout_;
    }
    if (layout) {
        TmuxServer::Listing dead = hosting()->panesWithLayout(true);
        const bool deadOnly = dead.isComplete;
        if (!dead.isComplete || dead.layout == *layout) return {std::move(dead), deadOnly};
    }
    // The first pass, a pane that came or went, or the pass that reads everything now and then.
    TmuxServer::Listing all = hosting()->panesWithLayout(false);
    std::lock_guard lock(mutex_);
    sweepsSinceFullListing_ = 0;
    // A hold while tmux was asked may be of a session this listing did not match: read all again.
    sweptLayout_ = all.isComplete && holds == sweepHolds_ ? std::optional(all.layout) : std::nullopt;
    return {std::move(all), false};
}

std::optional<ExitStatus> ProcessManager::readPaneEnding(const TmuxServer& tmux, const std::string& session,
                                                         std::optional<std::int32_t> pid,
                                                         const std::shared_ptr<ProcessHandle>& process) {
    for (int query = 1; query <= paneEndingQueries; ++query) {
        auto pane = tmux.pane(session, pid);
        if (!pane) {
            // Its session or its whole server went, but a program that ignores the hang-up
            // outlives its pane: it has not ended while it runs, and its exit watch tells when
            // it does.
            if (process && !process->hasExited()) return std::nullopt;
            return tmux.isServing() ? ExitStatus::unknown() : ExitStatus::serverEnded();
        }
        if (pane->isDead && (pane->deadStatus || pane->deadSignal)) {
            return pane->exit().value_or(ExitStatus::unknown());
        }
        if (pane->isDead) {
            // tmux marks a pane dead when its terminal closes, and learns how the program ended
            // only once it has reaped it, which tmux 3.3a sometimes never does (a client attaching
            // as the program ends loses the child's status). While the program is still tmux's
            // unreaped child, the kernel tells how it ended.
            if (auto status = process ? process->zombieWaitStatus() : std::nullopt) {
                auto ending = PseudoTerminal::Ending::fromWaitStatus(*status);
                return exitStatusOf(ending);
            }
            if (query == paneEndingQueries) {
                return ExitStatus::unknown();
            }
        }
        if (query < paneEndingQueries) {
            pause(paneEndingWait);
        }
    }
    return ExitStatus::unknown();
}

void ProcessManager::paneExited(const ExecutionID& id) {
    std::string session;
    std::optional<std::int32_t> pid;
    std::shared_ptr<ProcessHandle> process;
    bool outlivedItsPane = false;
    {
        std::unique_lock lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted) {
            return;
        }
        const Hosted& hosted = *found->second.hosted;
        session = hosted.session;
        if (auto foreign = std::get_if<Hosted::Foreign>(&hosted.kind)) {
            TmuxNavigator navigator = foreign->navigator;
            lock.unlock();
            foreignProcessExited(id, session, navigator);
            return;
        }
        if (!hosting()) {
            return;
        }
        pid = localPID(found->second.execution);
        process = found->second.process;
        outlivedItsPane = hosted.outlivesItsPane;
    }

    const std::optional<ExitStatus> ending = readPaneEnding(*hosting(), session, pid, process);
    if (!ending) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found != entries_.end() && found->second.hosted && !std::exchange(found->second.hosted->outlivesItsPane, true)) {
            Log::process.notice("{} runs on without its pane in tmux; it ends when its process does", id.text());
        }
        return;
    }
    ExitStatus status = *ending;
    if (status == ExitStatus::serverEnded() && (outlivedItsPane || !serverHeldOthers(id))) {
        // The last session going takes an idle server with it: nothing says it failed. A program
        // that outlived its server ended later, by itself.
        status = ExitStatus::unknown();
    }

    // Recorded in one step, so that a second detector finds the ending and stops.
    std::optional<Execution> ended;
    bool hasViewer = false;
    bool drawn = false;
    bool stopAsked = false;
    std::shared_ptr<OutputBuffer> buffer;
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.hosted) {
            return;
        }
        Entry& entry = found->second;
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        if (entry.hosted->exitWatch) {
            entry.hosted->exitWatch->cancel();
            entry.hosted->exitWatch = nullptr;
        }
        entry.execution = entry.execution.ended(status);
        ended = entry.execution;
        // A viewer may go on showing the dead pane: nothing the view sends may reach it.
        if (entry.slot) entry.slot->seal();
        session = entry.hosted->session;
        hasViewer = entry.terminal != nullptr;
        drawn = entry.hosted->drawn->load();
        stopAsked = entry.hosted->stopAsked;
        buffer = entry.buffer;
        folder = entry.supportDirectory;
    }
    LaunchFolder::removeSupportDirectory(folder);
    // The viewer reads the last output to its end and then ends with the session.
    if (!hasViewer || stopAsked) {
        // A program that ended before any viewer drew its pane (one that fails at once) would
        // leave the view blank: what it last showed is read from the dead pane instead.
        if (!hasViewer && !drawn && !stopAsked) showLastScreen(*hosting(), session, *buffer);
        hosting()->killSession(session);
    }
    if (!hasViewer) {
        buffer->finish();
    }
    Log::process.info("{} ended in tmux: {}", id.text(), status.description());
    postEnded(*ended);
}

bool ProcessManager::serverHeldOthers(const ExecutionID& id) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(entries_, [&](const auto& each) {
        const Entry& entry = each.second;
        return each.first != id && entry.hosted && entry.hosted->isOwn() &&
               (entry.execution.isLive() || entry.execution.exitStatus == ExitStatus::serverEnded());
    });
}

void ProcessManager::checkPaneAlive(const ExecutionID& id) {
    std::string session;
    std::optional<std::int32_t> pid;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted || !found->second.hosted->isOwn() || !hosting()) {
            return;
        }
        session = found->second.hosted->session;
        pid = localPID(found->second.execution);
    }
    auto pane = hosting()->pane(session, pid);
    if (pane && pane->isDead) {
        paneExited(id);
    }
}

void ProcessManager::checkPanesAlive(const std::vector<ExecutionID>& ids) {
    std::vector<std::pair<ExecutionID, std::pair<std::string, std::optional<std::int32_t>>>> checked;
    {
        std::lock_guard lock(mutex_);
        if (!hosting()) return;
        for (const ExecutionID& id : ids) {
            auto found = entries_.find(id);
            if (found == entries_.end() || !found->second.hosted || !found->second.hosted->isOwn()) continue;
            checked.emplace_back(id, std::pair(found->second.hosted->session, localPID(found->second.execution)));
        }
    }
    if (checked.empty()) return;
    const TmuxServer::Listing listing = hosting()->panes();
    if (!listing.isComplete) return;
    // The first pane listed for each session, as a check of that session alone would find it.
    std::unordered_map<std::string, std::vector<const TmuxServer::Pane*>> bySession;
    for (const TmuxServer::Pane& pane : listing.panes) bySession[pane.session].push_back(&pane);
    for (const auto& [id, place] : checked) {
        const std::string& session = place.first;
        // A plain reference: clang 14 cannot capture a structured binding.
        const auto& pid = place.second;
        const auto listed = bySession.find(session);
        if (listed == bySession.end()) continue;
        const auto pane = std::ranges::find_if(listed->second, [&](const TmuxServer::Pane* each) {
            return !pid || each->pid == *pid;
        });
        if (pane != listed->second.end() && (*pane)->isDead) paneExited(id);
    }
}

void ProcessManager::checkPanesLater(std::vector<ExecutionID> ids) {
    if (ids.empty()) return;
    spawn("pane checks", [ids = std::move(ids)](ProcessManager& owner) { owner.checkPanesAlive(ids); });
}

void ProcessManager::recordEnding(const ExecutionID& id, PseudoTerminal::Ending ending) {
    ExitStatus status = exitStatusOf(ending);
    std::optional<Execution> ended;
    std::optional<std::filesystem::path> folder;
    {
        std::unique_lock lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive()) {
            return;
        }
        Entry& entry = found->second;
        if (entry.direct) {
            lock.unlock();
            directSessionEnded(id, ending);
            return;
        }
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        entry.execution = entry.execution.ended(status);
        ended = entry.execution;
        folder = entry.supportDirectory;
    }
    LaunchFolder::removeSupportDirectory(folder);
    Log::process.info("{} ended: {}", id.text(), status.description());
    postEnded(*ended);
}

void ProcessManager::discard(const ExecutionID& id) {
    std::shared_ptr<OutputBuffer> buffer;
    std::shared_ptr<PseudoTerminal> terminal;
    std::optional<Hosted> hosted;
    std::optional<DirectSession> direct;
    std::optional<Execution> execution;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || found->second.execution.isLive()) {
            return;
        }
        Entry& entry = found->second;
        if (entry.hosted) {
            // Before anything below waits: no viewer may attach to what is being let go.
            entry.hosted->releasing = true;
        }
        buffer = entry.buffer;
        terminal = entry.terminal;
        hosted = entry.hosted;
        direct = entry.direct;
        execution = entry.execution;
    }
    buffer->abandon();

    if (hosted) {
        // The session goes before its viewer: a tmux 3.3a client that leaves a dead pane whose
        // program had turned on focus reporting takes the whole server down (with every session
        // in it), and a viewer hung up first would leave it. The viewer ends with its session.
        if (hosted->isOwn()) {
            if (hosting()) {
                hosting()->killSession(hosted->session);
            }
        } else if (auto foreign = std::get_if<Hosted::Foreign>(&hosted->kind)) {
            foreign->navigator.closeView(hosted->session);
        } else if (auto remote = std::get_if<Hosted::Remote>(&hosted->kind)) {
            std::optional<std::int32_t> pid;
            if (execution->process) {
                pid = execution->process->pid();
            }
            clearRemote({ClearItem{hosted->session, true, id, pid}}, remote->machine);
        } else if (auto remoteForeign = std::get_if<Hosted::RemoteForeign>(&hosted->kind)) {
            if (auto navigator = personsNavigator(remoteForeign->machine)) {
                navigator->closeView(hosted->session);
            }
        }
        if (terminal) {
            terminal->signal(SIGHUP);
        }
    } else {
        if (direct && execution->exitStatus != ExitStatus::connectionLost()) {
            removeLaunchFolder(direct->launchFolder, direct->machine);
        }
        if (terminal) {
            terminal->close();
        }
    }
    {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }
    // Its viewer counted among the machine's terminals: the budget and the mirror learn it went.
    if (const auto machine = execution->host.machine()) tellMirror(*machine);
}

void ProcessManager::showLastScreen(const TmuxServer& tmux, const std::string& session, OutputBuffer& buffer) {
    const std::optional<std::string> screen = tmux.drawnScreen(session);
    if (!screen || screen->empty()) {
        return;
    }
    buffer.insert(bytesOf(*screen));
}

}  // namespace kestrow
