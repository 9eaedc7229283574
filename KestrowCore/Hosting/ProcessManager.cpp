/*
 * Sets the manager up and takes it down, and holds the parts its other operations share: the
 * answer whether tmux is used, tasks, events, launch paths and queries. The tmux answer has its
 * own mutex and flag, so waiting for it does not block the tables behind mutex_. Queries lock
 * mutex_, read entries_ and hand back copies or shared pointers, so a result is a snapshot that
 * later changes do not reach. Helpers whose names end in Locked expect the caller to hold mutex_
 * already.
 */
#include "KestrowCore/Hosting/ProcessManager.h"

#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowCore/Hosting/ShellLaunch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/LaunchEnvironment.h"

#include <algorithm>

namespace kestrow {

const Bytes ProcessManager::viewReset{0x18, 0x1B, 0x63};

void ProcessManager::hostIn(std::optional<TmuxServer> tmux) {
    {
        std::lock_guard lock(tmuxAnswerMutex_);
        // The first answer stands, including one given at construction. hosting() hands out a
        // reference to tmux_ that is read without a lock, so a second write here would change the
        // value under its readers.
        if (tmuxKnown_.load(std::memory_order_relaxed)) return;
        tmux_ = std::move(tmux);
        // The value is written before the flag, and the release store pairs with the acquire
        // loads: a thread that sees true also sees the finished tmux_. Storing under the mutex
        // keeps a waiter from missing the notification between testing the flag and going to
        // sleep.
        tmuxKnown_.store(true, std::memory_order_release);
    }
    tmuxAnswered_.notify_all();
}

const std::optional<TmuxServer>& ProcessManager::hosting() const {
    // Once the answer is known, callers take this path and never touch the mutex.
    if (tmuxKnown_.load(std::memory_order_acquire)) return tmux_;
    std::unique_lock lock(tmuxAnswerMutex_);
    // The wait answers false only when the task's stop was requested and the flag is still unset.
    // An answer that arrives together with a cancellation therefore wins, and the caller gets the
    // server instead of an exception.
    if (!tmuxAnswered_.wait(lock, Task::currentStopToken(), [this] { return tmuxKnown_.load(std::memory_order_acquire); })) {
        throw CancellationError();
    }
    return tmux_;
}

ProcessManager::ProcessManager(std::shared_ptr<const WallClock> clock, std::shared_ptr<ShellEnvironment> environment,
                               CoreConfiguration configuration, TmuxChoice tmux, Duration stallLimit,
                               Options options)
    : clock_(std::move(clock)),
      environment_(std::move(environment)),
      configuration_(std::move(configuration)),
      tmux_(std::move(tmux).takeServer()),
      tmuxKnown_(tmux.isKnown()),
      stallLimit_(stallLimit),
      outputHighWaterMark_(options.outputHighWaterMark),
      outputLowWaterMark_(options.outputLowWaterMark),
      continuousClock_(options.continuousClock ? std::move(options.continuousClock)
                                               : std::make_shared<SystemContinuousClock>()),
      processInspector_(options.processInspector ? std::move(options.processInspector)
                                                 : std::make_shared<SystemProcessInspector>()),
      applicationEnvironment_(std::move(options.applicationEnvironment)),
      hub_(std::make_shared<EventHub<Event>>()),
      exitQueue_(std::make_unique<ProcessExitWatch>("co.hollowbay.Kestrow.hosted-exits")) {
    // A command of {"/bin/zsh", "-i"} gives the program /bin/zsh and the arguments {"-i"}. The
    // check for empty comes first because front() and begin() + 1 need at least one element.
    if (options.shellCommand && !options.shellCommand->empty()) {
        shellProgram_ = options.shellCommand->front();
        shellArguments_.assign(options.shellCommand->begin() + 1, options.shellCommand->end());
    } else {
        shellProgram_ = ShellLaunch::loginShell(applicationEnvironment_.value_or(processEnvironment()));
        shellArguments_ = {"-l"};
    }
}

ProcessManager::~ProcessManager() {
    // First: no task of the manager runs from here on, so what follows has the tables to itself.
    tasks_->close();
    // Viewers are the manager's own clients of tmux: they go, and the programs they showed run on
    // in their sessions. Programs on the manager's own terminals are left running.
    for (auto& [id, entry] : entries_) {
        if (!entry.hosted || !entry.terminal) {
            continue;
        }
        // The private server's viewers are killed rather than hung up: a hung-up client takes its
        // leave in steps, and at each one tmux 3.3a goes over every window for every client it
        // still holds, so hundreds let go that way keep it busy for the next start's adoption.
        // Killed, each costs it one such pass, all of them at once.
        if (entry.hosted->isOwn()) {
            entry.terminal->drop();
        } else {
            entry.terminal->close();
        }
    }
    // Stop the exit watch before the tables its handlers' tasks would reach go.
    exitQueue_.reset();
}

// -- Tasks and pauses.

void ProcessManager::hop(ProcessManager* manager, const std::shared_ptr<TaskGroup>& tasks, std::string name,
                         std::function<void(ProcessManager&)> body) {
    // The task carries a plain pointer to the manager and does not keep it alive. That holds only
    // because the destructor closes the group before any member goes, so work that uses the
    // manager belongs in this group and not on a detached thread.
    tasks->start(std::move(name), [manager, body = std::move(body)] { body(*manager); });
}

void ProcessManager::spawn(std::string name, std::function<void(ProcessManager&)> body) {
    hop(this, tasks_, std::move(name), std::move(body));
}

void ProcessManager::pause(Duration duration) const {
    try {
        // Returning does not prove that the time has passed. A caller that must not go on after a
        // cancellation has to check for it itself.
        continuousClock_->sleep(duration);
    } catch (const CancellationError&) {
    }
}

// -- Events.

void ProcessManager::postStarted(const Execution& execution) {
    if (execution.role == ExecutionRole::agent) {
        hub_->post(Event{Event::Started{execution}});
    }
}

void ProcessManager::postEnded(const Execution& execution) {
    switch (execution.role) {
    case ExecutionRole::agent:
        hub_->post(Event{Event::Exited{execution}});
        break;
    case ExecutionRole::shell:
        hub_->post(Event{Event::ShellEnded{execution}});
        break;
    case ExecutionRole::console:
        hub_->post(Event{Event::ConsoleEnded{execution}});
        break;
    }
}

Stream<ProcessManager::Event> ProcessManager::events() {
    return hub_->subscribe();
}

std::string ProcessManager::what(ExecutionRole role, ProviderID provider) {
    std::string name(toString(provider));
    switch (role) {
    case ExecutionRole::agent:
        return name;
    case ExecutionRole::shell:
        return "a shell beside " + name;
    case ExecutionRole::console:
        return "the Claude app's console (" + name + ")";
    }
    // Reached only by a role outside the enumerators; the switch has no default.
    return name;
}

// -- Paths the agents are given.

std::optional<HookDelivery> ProcessManager::hookDelivery() const {
    // The helper's path decides whether there is a delivery at all; the socket's path is passed on
    // as configured.
    if (!configuration_.hookHelperURL()) {
        return std::nullopt;
    }
    return HookDelivery{*configuration_.hookHelperURL(), configuration_.hookSocketURL()};
}

std::optional<StatusLineRelay> ProcessManager::statusLineRelay(const ExecutionID& id) const {
    if (!configuration_.statusLineHelperURL()) {
        return std::nullopt;
    }
    return StatusLineRelay{*configuration_.statusLineHelperURL(), statusLineReport(id)};
}

std::filesystem::path ProcessManager::statusLineReport(const ExecutionID& id) const {
    return launchFolderPath(id) / "statusline.json";
}

std::filesystem::path ProcessManager::launchFolderPath(const ExecutionID& id) const {
    return LaunchFolder::path(configuration_.launchSupportDirectory(), id);
}

// -- Queries.

std::optional<Execution> ProcessManager::execution(const ExecutionID& id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second.execution;
}

std::shared_ptr<ExecutionIO> ProcessManager::io(const ExecutionID& id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return nullptr;
    }
    return found->second.io;
}

std::vector<Execution> ProcessManager::liveLocked() const {
    std::vector<Execution> live;
    for (auto& [id, entry] : entries_) {
        if (entry.execution.isLive()) {
            live.push_back(entry.execution);
        }
    }
    // entries_ is unordered, so the order comes from this sort alone. Executions with equal start
    // times stay as the map happened to yield them, which may differ from one run to another.
    std::stable_sort(live.begin(), live.end(),
                     [](const Execution& a, const Execution& b) { return a.startedAt < b.startedAt; });
    return live;
}

std::vector<Execution> ProcessManager::liveExecutions() const {
    std::lock_guard lock(mutex_);
    auto live = liveLocked();
    // Views opened by openView have the agent role too, so they are in this list, although
    // liveProcesses leaves them out.
    std::erase_if(live, [](const Execution& execution) { return execution.role != ExecutionRole::agent; });
    return live;
}

std::vector<Execution> ProcessManager::liveShells() const {
    std::lock_guard lock(mutex_);
    auto live = liveLocked();
    std::erase_if(live, [](const Execution& execution) { return execution.role != ExecutionRole::shell; });
    return live;
}

std::set<std::string> ProcessManager::remoteControlNamesInUse() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> names;
    for (auto& execution : liveLocked()) {
        if (execution.remoteControlName) {
            names.insert(*execution.remoteControlName);
        }
    }
    return names;
}

// The live executions that `chosen` picks, by their process, read off the entries without a copy
// of any: where two share a process, the later started holds it, as the start order would give.
template <class Choose>
std::unordered_map<ProcessRef, ExecutionID> ProcessManager::liveOwnersLocked(Choose chosen) const {
    std::unordered_map<ProcessRef, ExecutionID> owners;
    std::unordered_map<ProcessRef, Date> startedAt;
    for (const auto& [id, entry] : entries_) {
        const Execution& execution = entry.execution;
        if (!execution.isLive() || !execution.process || !chosen(execution)) continue;
        // Say two live entries share a process and started at 10 and 20. If 20 is visited first,
        // 10 is earlier than the stored time and is skipped; if 10 is first, 20 replaces both the
        // time and the owner. Either way 20 holds the process, whatever the map's order.
        auto [started, first] = startedAt.try_emplace(*execution.process, execution.startedAt);
        if (!first && execution.startedAt < started->second) continue;
        started->second = execution.startedAt;
        owners.insert_or_assign(*execution.process, execution.id);
    }
    return owners;
}

std::unordered_map<ProcessRef, ExecutionID> ProcessManager::liveProcesses() const {
    std::lock_guard lock(mutex_);
    return liveOwnersLocked([&](const Execution& execution) {
        if (execution.role != ExecutionRole::agent) return false;
        const ExecutionHost& host = execution.host;
        // A view only shows a program in the person's tmux, so it must not count as the owner of
        // that process.
        if (host.is<ExecutionHost::ForeignTmux>() || host.is<ExecutionHost::RemoteForeignTmux>()) return false;
        if (auto machine = host.machine()) {
            auto record = machines_.find(*machine);
            // An execution still listed as unannounced on its machine is left out until it is off
            // that list. The record is read under the same lock as the entries, so the two agree.
            if (record != machines_.end() &&
                std::ranges::find(record->second.unannounced, execution.id) != record->second.unannounced.end()) {
                return false;
            }
        }
        return true;
    });
}

std::unordered_map<ProcessRef, ExecutionID> ProcessManager::liveConsoleProcesses() const {
    std::lock_guard lock(mutex_);
    return liveOwnersLocked([](const Execution& execution) {
        const ExecutionHost& host = execution.host;
        return execution.role == ExecutionRole::console && !host.is<ExecutionHost::ForeignTmux>() &&
               !host.is<ExecutionHost::RemoteForeignTmux>() && execution.process->isLocal();
    });
}

std::unordered_set<ProcessRef> ProcessManager::livePIDs() const {
    std::unordered_set<ProcessRef> pids;
    // No lock is taken here: liveProcesses locks mutex_ itself, and a std::mutex must not be
    // locked twice by one thread.
    for (auto& [process, id] : liveProcesses()) {
        pids.insert(process);
    }
    return pids;
}

namespace {

// The pid is handed to lookups on this computer. A pid from another machine could name an
// unrelated process here, and that of an ended shell may have been reused, so both give none.
std::optional<std::int32_t> liveLocalShell(const Execution& execution) {
    if (!execution.isLive() || execution.role != ExecutionRole::shell || !execution.process ||
        !execution.process->isLocal()) {
        return std::nullopt;
    }
    return execution.process->pid();
}

}  // namespace

std::optional<std::string> ProcessManager::foregroundProgram(const Execution& execution) {
    auto pid = liveLocalShell(execution);
    return pid ? ShellLaunch::foregroundProgram(*pid) : std::nullopt;
}

std::optional<std::filesystem::path> ProcessManager::workingDirectory(const Execution& execution) {
    auto pid = liveLocalShell(execution);
    return pid ? ShellLaunch::workingDirectory(*pid) : std::nullopt;
}

std::vector<std::string> ProcessManager::viewerEnvironment(const Environment& captured, const ExecutionID& execution) {
    Environment environment = LaunchEnvironment::environment(captured, {});
    // Set after the launch environment is built, so it replaces a value inherited from the
    // captured one, for instance when the application was itself started inside one of its own
    // sessions.
    environment["KESTROW_EXECUTION_ID"] = execution.text();
    std::vector<std::string> texts;
    texts.reserve(environment.size());
    for (auto& [name, value] : environment) {
        texts.push_back(name + "=" + value);
    }
    return texts;
}

}  // namespace kestrow
