#include "KestrowCore/Indexing/Indexer.h"

#include "KestrowCore/System/FreedMemory.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <set>

namespace kestrow {

namespace {

void dropFinished(std::vector<std::shared_ptr<Task>>& tasks) {
    std::erase_if(tasks, [](const std::shared_ptr<Task>& task) { return task->isFinished(); });
}

}  // namespace

std::string_view Indexer::RefreshReason::logText() const {
    switch (kind) {
        case Kind::launch: return "launch";
        case Kind::backlog: return "backlog";
        case Kind::fileChange: return "file change";
        case Kind::safetyTimer: return "safety timer";
        case Kind::sessionLaunched: return "session launched";
        case Kind::userRequested: return "user requested";
        case Kind::instancesChanged: return "instances changed";
        case Kind::projectsResolved: return "projects resolved";
    }
    return "launch";
}

bool Indexer::RefreshReason::bootstraps() const {
    return kind != Kind::backlog && kind != Kind::projectsResolved;
}

bool Indexer::RefreshReason::sweeps() const {
    return kind == Kind::launch || kind == Kind::safetyTimer || kind == Kind::userRequested ||
           kind == Kind::instancesChanged;
}

Indexer::Indexer(Key, std::shared_ptr<IngestionStore> store, std::shared_ptr<ProviderRegistry> registry,
                 std::shared_ptr<ProjectResolver> projects, std::shared_ptr<MachineProjectResolvers> machineProjects,
                 std::shared_ptr<const ContinuousClock> clock)
    : store_(std::move(store)),
      registry_(std::move(registry)),
      projects_(std::move(projects)),
      machineProjects_(std::move(machineProjects)),
      clock_(std::move(clock)) {}

Indexer::~Indexer() {
    tasks_->close();
}

std::shared_ptr<Indexer> Indexer::make(std::shared_ptr<IngestionStore> store,
                                       std::shared_ptr<ProviderRegistry> registry,
                                       std::shared_ptr<ProjectResolver> projects,
                                       std::shared_ptr<MachineProjectResolvers> machineProjects,
                                       std::shared_ptr<const ContinuousClock> clock) {
    return std::make_shared<Indexer>(Key{}, std::move(store), std::move(registry), std::move(projects),
                                     std::move(machineProjects), std::move(clock));
}

std::shared_ptr<Indexer> Indexer::makeForProviders(
    std::shared_ptr<IngestionStore> store, const std::vector<std::shared_ptr<const SessionProvider>>& providers,
    std::shared_ptr<FileSystemWatching> watcher, std::shared_ptr<const FileSystemReading> fileSystem,
    std::shared_ptr<ProjectResolver> projects, std::shared_ptr<const ProcessInspecting> processInspector,
    std::shared_ptr<const ContinuousClock> clock) {
    auto registry = std::make_shared<ProviderRegistry>(
        providers, ProviderRegistry::MachinePorts{std::move(fileSystem), std::move(watcher),
                                                  std::move(processInspector), std::nullopt});
    return make(std::move(store), std::move(registry), std::move(projects), nullptr, std::move(clock));
}

void Indexer::start() {
    {
        std::lock_guard lock(mutex_);
        if (isPassing_) return;
        isPassing_ = true;
    }
    startClaimed();
}

void Indexer::startClaimed() {
    // Subscribed before the entries are read, so that no instance registered from now on is missed.
    auto changes = std::make_shared<Stream<ProviderRegistry::Change>>(registry_->changes());
    {
        std::lock_guard lock(mutex_);
        keepLocked(spawn([this, changes] { follow(*changes); }));
    }

    const auto entries = registry_->all();
    std::set<std::optional<MachineID>> machines;
    for (const auto& entry : entries) machines.insert(entry.instance.machine);
    // This computer's roots are watched before they are listed: a file that changes after its
    // listing asks for a cycle that lists again, so the backlog can read with the bootstraps'
    // listings. Another computer's roots are asked for over its connection, which may be slow:
    // they are watched once the bootstraps are done, and its instances list again in the backlog.
    const bool servesThisComputer = machines.contains(std::nullopt);
    if (servesThisComputer) watchRoots(std::nullopt, entries);
    auto listed = std::make_shared<Listings>();
    for (const auto& entry : entries) {
        auto pass = std::make_unique<IndexPass>();
        runBootstrap(entry, *pass);
        if (!entry.instance.machine) listed->insert_or_assign(entry.instance, std::move(pass));
    }
    sweepDeletedTranscripts(entries);
    followFolders(entries);
    for (const auto& machine : machines) {
        if (machine) watchRoots(machine, entries);
    }

    std::lock_guard lock(mutex_);
    keepLocked(spawn([this] { runSafetyTimer(); }));
    backlogPending_ = true;
    // Started under the lock that also ends start(), so that its request finds no pass running
    // and runs the backlog pass itself instead of folding it.
    auto backlog = spawn([this, listed] {
        refresh(RefreshReason::backlog(), std::move(*listed));
        finishBacklog();
    });
    // Only just made, so nobody waits for it yet: asking does not wait behind a join.
    if (backlog && backlog->waitsForThread()) strandedBacklog_ = backlog;
    keepLocked(std::move(backlog));
    isPassing_ = false;
    wakeSettleWaitersLocked();
}

void Indexer::settle() {
    std::unique_lock lock(mutex_);
    while (settled_.wait(lock, Task::currentStopToken(),
                         [this] { return (!isPassing_ && !backlogPending_) || strandedBacklog_; })) {
        if (!strandedBacklog_) return;
        const auto backlog = std::exchange(strandedBacklog_, nullptr);
        lock.unlock();
        // Runs the pass here unless a thread was started for it meanwhile, which it then waits for.
        backlog->wait();
        lock.lock();
    }
}

void Indexer::stop() {
    std::lock_guard lock(mutex_);
    // Cancelled under the lock: code that would start or arm a task checks, under the same lock,
    // that its own task is not cancelled, so nothing is armed again behind stop()'s back.
    for (const auto& task : background_) retireLocked(task);
    background_.clear();
    for (const auto& [machine, watch] : watches_) retireLocked(watch.task);
    watches_.clear();
    retireLocked(debounceTask_);
    debounceTask_.reset();
    pendingChange_.reset();
    firstUnhandledChange_.reset();
    quietUntil_.reset();
    retireLocked(resolvedPass_);
    resolvedPass_.reset();
    armingTickets_.clear();
    ++debounceSerial_;
    ++resolvedSerial_;
}

void Indexer::stopAndSettle() {
    stop();
    std::unique_lock lock(mutex_);
    if (!isPassing_) return;
    const std::uint64_t seen = wakeCount_;
    settled_.wait(lock, Task::currentStopToken(), [&] { return wakeCount_ != seen; });
}

void Indexer::refresh(const RefreshReason& reason) { refresh(reason, {}); }

void Indexer::refresh(const RefreshReason& reason, Listings listed) {
    {
        std::lock_guard lock(mutex_);
        if (isPassing_) {
            wantsAnotherPass_ = true;
            if (reason.bootstraps()) queuedBootstrap_ = true;
            if (reason.sweeps()) queuedSweep_ = true;
            return;
        }
        isPassing_ = true;
    }
    try {
        runPass(reason, std::move(listed));
    } catch (const std::exception& error) {
        // Every step catches its own failures; this only keeps the indexer usable after the unforeseen.
        Log::indexer.error("index pass ended early: {}", Private{std::string(error.what())});
        endPass();
    }
    // A long transcript's parse leaves its memory with the allocator, not with the system.
    returnFreedMemory(freedMemoryWorthReturning);
}

void Indexer::runPass(const RefreshReason& reason, Listings listed) {
    // What a provider lists once per pass (its transcript files) holds while cycles go on only
    // through a backlog; a cycle asked for afresh (a change, a refresh) lists again.
    Listings passes;
    const auto passOf = [&passes](const ProviderInstance& instance) -> IndexPass& {
        auto& pass = passes[instance];
        if (!pass) pass = std::make_unique<IndexPass>();
        return *pass;
    };
    // Each instance's next batch, read while its last one was being written.
    std::unordered_map<ProviderInstance, ReadAhead> aheads;
    for (bool continuing = false;; continuing = true) {
        const Cycle cycle = beginCycle(reason, continuing);
        if (!cycle.continuesBacklog) passes.clear();
        if (!continuing && !cycle.bootstraps) passes = std::move(listed);
        listed.clear();
        // A bootstrap moves the cursors a batch read ahead was read from.
        if (!cycle.continuesBacklog || cycle.bootstraps) dropReadAheads(aheads);
        const auto entries = registry_->all();
        {
            // Cursors of instances that have gone are read afresh should they come back.
            std::lock_guard lock(mutex_);
            const auto gone = [&](const auto& known) {
                return std::none_of(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return entry.instance == known.first; });
            };
            std::erase_if(knownCursors_, gone);
            std::erase_if(unplaced_, gone);
            std::erase_if(bootstrapsWaiting_, [&](const ProviderInstance& waiting) {
                return std::none_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.instance == waiting; });
            });
        }
        Log::indexer.debug("index pass over {} instances: {}", entries.size(), reason.logText());
        applyResolvedFolders(entries);
        // Each instance's batch is written while its next batch and the next instance's are read;
        // the store sees the writes one at a time in the instances' order, and the cycle ends
        // with the last written.
        std::optional<Task> writing;
        auto stored = std::make_shared<bool>(false);
        std::optional<ProviderInstance> readAheadOfWriting;
        const auto awaitWriting = [&] {
            if (!writing) return;
            writing->wait();
            writing.reset();
            // A batch read ahead of a write the store did not take was read from cursors the
            // store does not hold.
            if (readAheadOfWriting && !*stored) {
                aheads.erase(*readAheadOfWriting);
                forgetCursors(*readAheadOfWriting);
            }
            readAheadOfWriting.reset();
        };
        // The first indexing hands its pages to a writer as they are read; later backlogs write a
        // batch per cycle.
        const bool inOrder = !cycle.bootstraps && !reason.bootstraps() && writesReadAheadTogether();
        if (inOrder) {
            readAndWriteInOrder(entries, passOf, aheads);
            if (Task::isCancelled()) {
                endPass();
                return;
            }
        }
        const std::vector<Entry> none;
        for (const auto& entry : inOrder ? none : entries) {
            if (Task::isCancelled()) {
                awaitWriting();
                endPass();
                return;
            }
            IndexPass& pass = passOf(entry.instance);
            if (cycle.bootstraps) {
                awaitWriting();
                runBootstrap(entry, pass);
            }
            std::vector<ResolvedBatch> batches;
            if (auto ahead = aheads.find(entry.instance); ahead != aheads.end()) {
                if (registry_->isCurrent(ahead->second.entry)) {
                    batches = std::move(ahead->second.batches);
                } else {
                    forgetCursors(entry.instance);
                }
                aheads.erase(ahead);
            }
            if (batches.empty()) {
                if (auto read = readDiscovery(entry, pass)) batches.push_back(std::move(*read));
            }
            awaitWriting();
            if (batches.empty()) continue;
            // Read ahead only from the cursors kept in memory, taken as the store will hold them
            // once this write is in: the store's own are not there yet.
            const bool readsAhead = batches.back().batch.hasMore && !reason.bootstraps() && !Task::isCancelled() &&
                                    rememberCursors(entry.instance, batches.back().batch);
            stored = std::make_shared<bool>(false);
            writing.emplace([this, entry, batches = std::move(batches), stored, readsAhead]() mutable {
                *stored = writeDiscovery(batches, entry, readsAhead);
            }, taskLabel);
            if (!readsAhead) continue;
            readAheadOfWriting = entry.instance;
            if (auto next = readAhead(entry, pass, *writing); !next.empty()) {
                aheads.insert_or_assign(entry.instance, ReadAhead{entry, std::move(next)});
            }
        }
        awaitWriting();
        // Sessions held back for their folders are written once git has placed them, at the
        // latest before the pass ends: its end, and a settle(), count them.
        const bool endsPass = [this] {
            std::lock_guard lock(mutex_);
            return !wantsAnotherPass_ && !hasBacklog_;
        }();
        writeUnplaced(entries, endsPass);
        if (cycle.sweeps) sweepDeletedTranscripts(entries);
        followFolders(entries);
        if (!Task::isCancelled()) concludeHold();
        // The first indexing fills an empty database as fast as the files can be read; later
        // backlogs leave the store a breath between cycles.
        const bool pauses = [this] {
            std::lock_guard lock(mutex_);
            return hasBacklog_ && !backlogPending_ && !firstIndexingHeld_;
        }();
        if (pauses && !Task::isCancelled()) {
            try {
                clock_->sleep(backlogPause);
            } catch (const CancellationError&) {
                // The cancellation itself ends the pass below.
            }
        }
        if (Task::isCancelled()) {
            endPass();
            break;
        }
        if (!continuesOrEndsPass()) break;
    }
    Log::indexer.debug("index pass finished");
}

Indexer::Cycle Indexer::beginCycle(const RefreshReason& reason, bool continuing) {
    std::lock_guard lock(mutex_);
    const bool continuesBacklog = continuing && hasBacklog_ && !wantsAnotherPass_;
    wantsAnotherPass_ = false;
    hasBacklog_ = false;
    const Cycle cycle{reason.bootstraps() || queuedBootstrap_, reason.sweeps() || queuedSweep_, continuesBacklog};
    queuedBootstrap_ = false;
    queuedSweep_ = false;
    return cycle;
}

bool Indexer::continuesOrEndsPass() {
    std::lock_guard lock(mutex_);
    if (wantsAnotherPass_ || hasBacklog_) return true;
    if (!heldBack_) firstIndexingHeld_ = false;
    isPassing_ = false;
    wakeSettleWaitersLocked();
    return false;
}

void Indexer::endPass() {
    std::lock_guard lock(mutex_);
    isPassing_ = false;
    wakeSettleWaitersLocked();
}

void Indexer::claimPassing() {
    std::unique_lock lock(mutex_);
    if (!settled_.wait(lock, Task::currentStopToken(), [this] { return !isPassing_; })) throw CancellationError();
    isPassing_ = true;
}

void Indexer::wakeSettleWaitersLocked() {
    ++wakeCount_;
    settled_.notify_all();
}

std::optional<std::string> Indexer::heldBack() const {
    std::lock_guard lock(mutex_);
    return heldBack_;
}

void Indexer::concludeHold() {
    std::optional<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        std::optional<std::string> hold = std::exchange(cycleHold_, std::nullopt);
        if (hold == heldBack_) return;
        // One retry loop for a hold however its reason changes; it ends once the hold has gone.
        if (hold && !heldBack_) {
            retireLocked(holdRetry_);
            holdRetry_ = spawn([this] { retryWhileHeld(); });
            keepLocked(holdRetry_);
        }
        heldBack_ = hold;
        changed = std::move(hold);
    }
    if (changed) {
        Log::indexer.error("indexing is held back: {}", *changed);
    } else {
        Log::indexer.notice("indexing goes on: a pass has written again");
    }
    holds_.post(changed);
}

void Indexer::finishBacklog() {
    std::lock_guard lock(mutex_);
    backlogPending_ = false;
    firstIndexingHeld_ = heldBack_.has_value();
    wakeSettleWaitersLocked();
}

void Indexer::rebuild() {
    stopAndSettle();
    // Claimed only once no pass runs: a request from outside may have begun one meanwhile, and
    // the derived rows must not be dropped under it.
    claimPassing();
    {
        std::lock_guard lock(mutex_);
        health_.clear();
        knownCursors_.clear();
        unplaced_.clear();
    }
    try {
        store_->rebuildDerivedData();
    } catch (...) {
        endPass();
        throw;
    }
    // Started still holding the claim: a request let in between would run its pass, and start()
    // would then find a pass running and start neither following, watches nor timer.
    startClaimed();
}

std::unordered_map<ProviderInstance, ParseHealth> Indexer::parseHealth() const {
    std::lock_guard lock(mutex_);
    return health_;
}

std::shared_ptr<Task> Indexer::spawn(std::function<void()> body) {
    return tasks_->start(taskLabel, std::move(body));
}

void Indexer::keepLocked(std::shared_ptr<Task> task) {
    dropFinished(background_);
    if (task) background_.push_back(std::move(task));
}

void Indexer::retireLocked(const std::shared_ptr<Task>& task) {
    // The group still holds it until it ends; the destructor waits for that.
    if (task) task->cancel();
}

}  // namespace kestrow
