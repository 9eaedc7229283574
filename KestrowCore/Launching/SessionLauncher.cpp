/*
 * Builds the launcher, caches what providers say about their availability, tells which execution
 * owns a process, and remembers the Remote Control names that surveys bring. A survey takes a
 * ticket, asks the guard with a fresh ownership function, then hands the result to noteEntryNames,
 * which lets the newest ticket win. The tables are read and written under mutex_, which is
 * released before the registry, the guard or the stores are called. State can therefore change
 * between two locked blocks, and several methods check again after such a call.
 */
#include "KestrowCore/Launching/SessionLauncher.h"

#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/Tunables/SessionLauncherTunables.h"

#include <variant>

namespace kestrow {

namespace {

// A store that throws, an unknown session and a session without a conversation id all give the
// same empty answer. Both the launch guard's callback and thread() rely on this.
std::optional<std::string> storedConversationID(const SessionStore& store, const SessionKey& key) {
    try {
        const auto summary = store.session(key);
        return summary ? summary->conversationID : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Walks from the process up through its ancestors (at most 64 looks) to the first one the table
// names.
std::optional<ExecutionID> ownerAmongAncestors(std::int32_t pid,
                                               const std::unordered_map<std::int32_t, ExecutionID>& owners,
                                               const ProcessInspecting* inspector) {
    if (owners.empty()) return std::nullopt;
    std::int32_t current = pid;
    // With owners {500: E}, process 720, its parent 610 and that one's parent 500, the third look
    // returns E. The limit also ends the walk if the parent links ever form a loop. Without an
    // inspector only the process itself is compared.
    for (int look = 0; look < LaunchGuard::ancestorLimit; ++look) {
        // Process ids 0 and 1 are never matched, so a walk that reaches the top of the process
        // tree ends without an owner.
        if (current < 2) return std::nullopt;
        if (auto found = owners.find(current); found != owners.end()) return found->second;
        const auto parent = inspector ? inspector->parent(current) : std::nullopt;
        if (!parent) return std::nullopt;
        current = *parent;
    }
    return std::nullopt;
}

}  // namespace

// Members are initialised in the order the header declares them, and this list depends on it:
// names_ casts store_, and guard_ takes registry_. If the store does not keep names and no name
// store is given, names_ is null and surveys record nothing. The guard's callback holds its own
// share of the store instead of the launcher's address.
SessionLauncher::SessionLauncher(Key, std::shared_ptr<ProviderRegistry> registry,
                                 std::shared_ptr<LaunchHosting> processes, std::shared_ptr<Indexer> indexer,
                                 std::shared_ptr<SessionStore> store, LaunchSettings settings,
                                 std::shared_ptr<const WallClock> clock,
                                 std::shared_ptr<const ProcessInspecting> inspector,
                                 std::shared_ptr<CommandRunning> commandRunner,
                                 std::shared_ptr<const FileSystemReading> fileSystem, SessionLauncherOptions options)
    : registry_(std::move(registry)),
      processes_(std::move(processes)),
      indexer_(std::move(indexer)),
      store_(std::move(store)),
      names_(options.names ? options.names : std::dynamic_pointer_cast<RemoteControlNameStore>(store_)),
      fileSystem_(std::move(fileSystem)),
      clock_(clock),
      guard_(registry_, clock, LaunchGuard::standardStopGrace,
             [store = store_](const SessionKey& key) { return storedConversationID(*store, key); },
             options.continuousClock ? options.continuousClock : std::make_shared<SystemContinuousClock>()),
      inspector_(std::move(inspector)),
      commandRunner_(std::move(commandRunner)),
      newUUID_(options.newUUID ? options.newUUID : [] { return Uuid::random(); }),
      statusLines_(std::make_unique<StatusLineChanges>(std::move(options.launchesWatcher), std::move(options.launches))),
      settings_(std::move(settings)),
      settingsRevision_(SessionLauncherTunables::settingsRevision) {}

SessionLauncher::~SessionLauncher() {
    // First: from here on no task of the launcher touches it again.
    tasks_->close();
}

std::shared_ptr<SessionLauncher> SessionLauncher::make(
    std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<LaunchHosting> processes,
    std::shared_ptr<Indexer> indexer, std::shared_ptr<SessionStore> store, LaunchSettings settings,
    std::shared_ptr<const WallClock> clock, std::shared_ptr<const ProcessInspecting> inspector,
    std::shared_ptr<CommandRunning> commandRunner, std::shared_ptr<const FileSystemReading> fileSystem,
    SessionLauncherOptions options) {
    return std::make_shared<SessionLauncher>(Key{}, std::move(registry), std::move(processes), std::move(indexer),
                                             std::move(store), std::move(settings), std::move(clock),
                                             std::move(inspector), std::move(commandRunner), std::move(fileSystem),
                                             std::move(options));
}

std::shared_ptr<SessionLauncher> SessionLauncher::makeForProviders(
    const std::map<ProviderID, std::shared_ptr<const SessionProvider>>& providers,
    std::shared_ptr<LaunchHosting> processes, std::shared_ptr<Indexer> indexer, std::shared_ptr<SessionStore> store,
    LaunchSettings settings, std::shared_ptr<const WallClock> clock, std::shared_ptr<const ProcessInspecting> inspector,
    std::shared_ptr<CommandRunning> commandRunner, std::shared_ptr<const FileSystemReading> fileSystem,
    SessionLauncherOptions options) {
    std::vector<std::shared_ptr<const SessionProvider>> local;
    // Walking allProviderIDs fixes the order of the registry's providers; an id without an entry
    // in the table is skipped.
    for (ProviderID id : allProviderIDs) {
        if (auto found = providers.find(id); found != providers.end()) local.push_back(found->second);
    }
    // The ports take their own shares of the file system and the inspector here, before both are
    // moved into make below. Built after that move, they would hold null pointers.
    ProviderRegistry::MachinePorts ports{fileSystem, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(300)),
                                         inspector, std::nullopt};
    return make(std::make_shared<ProviderRegistry>(local, ports), std::move(processes), std::move(indexer),
                std::move(store), std::move(settings), std::move(clock), std::move(inspector),
                std::move(commandRunner), std::move(fileSystem), std::move(options));
}

Uuid SessionLauncher::newUUID() const {
    return newUUID_();
}

// -- Settings and availability.

void SessionLauncher::update(const LaunchSettings& settings, std::int64_t revision) {
    std::lock_guard lock(mutex_);
    // An equal revision is ignored too: with 5 in force, 4 and 5 change nothing and 6 replaces the
    // settings. Updates that arrive out of order therefore cannot bring back older settings.
    if (settingsRevision_ >= revision) return;
    settingsRevision_ = revision;
    settings_ = settings;
}

LaunchSettings SessionLauncher::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void SessionLauncher::followRegistry() {
    {
        std::lock_guard lock(mutex_);
        if (isFollowingRegistry_) return;
        // Set under the same lock as the check, so that of several first callers just one starts
        // the watch.
        isFollowingRegistry_ = true;
    }
    auto changes = std::make_shared<Stream<ProviderRegistry::Change>>(registry_->changes());
    // The task uses the launcher through a plain pointer, which is why the destructor has to close
    // tasks_ before any member goes away.
    tasks_->start("launcher watch", [this, changes] {
        while (auto change = changes->next()) {
            if (const auto* removed = std::get_if<ProviderRegistry::Removed>(&*change)) {
                forgetAvailability(removed->instance);
            }
        }
    });
}

ProviderAvailability SessionLauncher::availability(const ProviderInstance& instance) {
    // The watch is started before anything is cached, because a removal it reports is what later
    // drops the instance's answer.
    followRegistry();
    {
        std::lock_guard lock(mutex_);
        if (auto cached = availabilities_.find(instance); cached != availabilities_.end()) return cached->second;
    }
    const auto entry = registry_->entry(instance);
    // Not cached, so an instance registered later is asked at the next call.
    if (!entry) return ProviderAvailability::missing();
    ProviderAvailability answer = entry->provider->availability();
    // The provider answers with no lock held, and its registration may be replaced or removed
    // meanwhile. The answer then still goes to this caller but is not kept for the next one.
    if (registry_->isCurrent(*entry)) {
        std::lock_guard lock(mutex_);
        availabilities_.insert_or_assign(instance, answer);
    }
    return answer;
}

void SessionLauncher::forgetAvailability() {
    std::lock_guard lock(mutex_);
    availabilities_.clear();
}

void SessionLauncher::forgetAvailability(const ProviderInstance& instance) {
    std::lock_guard lock(mutex_);
    availabilities_.erase(instance);
}

// -- Conversations running elsewhere.

SessionLauncher::Ownership SessionLauncher::ownership() const {
    // The process manager's tables are read at the first question, not before: a survey of
    // registers that name no process asks none, and then costs nothing for the sessions held.
    struct Owners {
        std::unordered_map<ProcessRef, ExecutionID> all;
        std::unordered_map<std::int32_t, ExecutionID> local;
    };
    // Copies of the returned function share this one table. Once filled it is not read again, so a
    // caller that needs newer executions has to call ownership() anew.
    auto read = std::make_shared<std::optional<Owners>>();
    const auto owners = [read, processes = processes_]() -> const Owners& {
        if (!*read) {
            Owners made{processes->liveProcesses(), {}};
            // emplace leaves an existing key alone: a process found in both tables keeps the
            // execution that liveProcesses gave it.
            for (const auto& [process, execution] : processes->liveConsoleProcesses()) made.all.emplace(process, execution);
            for (const auto& [process, execution] : made.all) {
                if (process.isLocal()) made.local.emplace(process.pid(), execution);
            }
            read->emplace(std::move(made));
        }
        return **read;
    };
    return [owners, inspectors = registry_->processInspectors(),
            inspector = inspector_](const ProcessRef& process) -> std::optional<ExecutionID> {
        if (process.isLocal()) return ownerAmongAncestors(process.pid(), owners().local, inspector.get());
        // Process ids repeat between machines: 900 on one machine is not 900 on another. The walk
        // therefore gets the owners of the process's own machine and no others.
        std::unordered_map<std::int32_t, ExecutionID> machineOwners;
        for (const auto& [owned, execution] : owners().all) {
            if (owned.machine() == process.machine()) machineOwners.emplace(owned.pid(), execution);
        }
        const auto machineInspector = inspectors.find(process.machine());
        if (machineInspector != inspectors.end() && machineInspector->second) {
            return ownerAmongAncestors(process.pid(), machineOwners, machineInspector->second.get());
        }
        // Without an inspector for the machine the ancestors cannot be looked up, so just the
        // owned process itself matches and its children count as unowned.
        const auto exact = machineOwners.find(process.pid());
        return exact == machineOwners.end() ? std::nullopt : std::optional<ExecutionID>(exact->second);
    };
}

ExternalSessionSurvey SessionLauncher::externalSessions(const SessionSummary& summary) {
    const auto owner = ownership();
    return guard_.check(summary, [&](const ProcessRef& process) { return owner(process).has_value(); });
}

bool SessionLauncher::stopExternal(const ProcessRef& process, Date startedAt, std::optional<std::uint64_t> startTicks) {
    return guard_.stop(process, startedAt, startTicks);
}

LiveSurvey SessionLauncher::survey() {
    std::int64_t ticket;
    {
        std::lock_guard lock(mutex_);
        // Tickets follow the order in which surveys begin, not end. If survey 1 is still running
        // when survey 2 has been noted, noteEntryNames drops the names of survey 1, while its
        // caller still gets the result.
        ticket = ++surveysBegun_;
    }
    const LiveSurvey result = guard_.survey(ownership());
    noteEntryNames(result, ticket);
    return result;
}

void SessionLauncher::noteEntryNames(const LiveSurvey& survey, std::int64_t ticket) {
    {
        std::lock_guard lock(mutex_);
        if (surveyNoted_ >= ticket) return;
        surveyNoted_ = ticket;
    }
    if (!names_) return;

    const Date now = clock_->now();
    std::unordered_set<RemoteControlEntry> failed;
    for (const auto& [entry, name] : survey.chosenNames) {
        {
            std::lock_guard lock(mutex_);
            const auto remembered = seenChosen_.find(entry);
            // The name was already recorded by an earlier survey, so the store is spared a write
            // for each unchanged entry.
            if (seenEntries_.contains(entry) && remembered != seenChosen_.end() && remembered->second == name) continue;
        }
        try {
            names_->recordRemoteControlName(name, entry.bridge, entry.machine, now, true);
        } catch (const std::exception&) {
            failed.insert(entry);
        }
        std::lock_guard lock(mutex_);
        // The lock was released during the write, so a newer survey may have taken over; it then
        // does the rest.
        if (surveyNoted_ != ticket) return;
    }

    std::unordered_set<std::optional<MachineID>> silentMachines;
    // A machine that gave no answer says nothing about its entries, so their absence from this
    // survey must not count as their end.
    for (const auto& instance : survey.unanswered) silentMachines.insert(instance.machine);

    std::lock_guard lock(mutex_);
    if (surveyNoted_ != ticket) return;
    std::unordered_set<RemoteControlEntry> carried;
    for (const auto& entry : seenEntries_) {
        // Entries without a machine are not kept for silence, only after a failed write.
        if ((entry.machine && silentMachines.contains(entry.machine)) || failed.contains(entry)) carried.insert(entry);
    }
    for (const auto& entry : failed) carried.insert(entry);

    std::unordered_set<RemoteControlEntry> entries = survey.entries;
    entries.insert(carried.begin(), carried.end());
    std::unordered_map<RemoteControlEntry, std::string> chosen = survey.chosenNames;
    // A carried entry goes back to the name remembered before this survey. If "alpha" was
    // remembered and writing "beta" failed, "alpha" stays, so the next survey sees a difference
    // and tries "beta" again. With nothing remembered the name is erased, which leads to the same
    // retry.
    for (const auto& entry : carried) {
        if (auto remembered = seenChosen_.find(entry); remembered != seenChosen_.end()) {
            chosen[entry] = remembered->second;
        } else {
            chosen.erase(entry);
        }
    }
    // Entries neither surveyed nor carried are forgotten here; should one come back with a chosen
    // name, that name is recorded again.
    seenEntries_ = std::move(entries);
    seenChosen_ = std::move(chosen);
}

// -- Lookups.

std::optional<std::string> SessionLauncher::thread(const SessionKey& key) const {
    return storedConversationID(*store_, key);
}

std::optional<SessionSummary> SessionLauncher::session(const SessionKey& key) const {
    try {
        return store_->session(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SessionSummary> SessionLauncher::newestSegment(const SessionKey& key) const {
    try {
        return store_->newestSegment(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::optional<SessionSummary>> SessionLauncher::sessions(const std::vector<SessionKey>& keys) const {
    try {
        return store_->sessionsByKey(keys);
    } catch (const std::exception&) {
        // One empty place for each key, so callers can still match results to keys by position
        // after a failure.
        return std::vector<std::optional<SessionSummary>>(keys.size());
    }
}

std::optional<std::uint64_t> SessionLauncher::storeChangeCount() const {
    return store_ ? store_->changeCount() : std::nullopt;
}

}  // namespace kestrow
