#include "KestrowCore/Indexing/Indexer.h"

#include "KestrowCore/Store/DamagedDatabase.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace kestrow {

void Indexer::follow(Stream<ProviderRegistry::Change>& changes) {
    while (auto change = changes.next()) {
        if (Task::isCancelled()) return;
        followChange(*change);
    }
}

void Indexer::followChange(const ProviderRegistry::Change& change) {
    const auto entries = registry_->all();
    if (const auto* added = std::get_if<ProviderRegistry::Added>(&change)) {
        watchRoots(added->entry.instance.machine, entries);
        std::lock_guard lock(mutex_);
        if (Task::isCancelled()) return;
        // In a task of its own, so that the registry's changes are still read while the pass runs.
        keepLocked(spawn([this] { refresh(RefreshReason::instancesChanged()); }));
        return;
    }
    const auto& removed = std::get<ProviderRegistry::Removed>(change);
    {
        std::lock_guard lock(mutex_);
        health_.erase(removed.instance);
    }
    watchRoots(removed.instance.machine, entries);
}

void Indexer::watchRoots(const std::optional<MachineID>& machine, const std::vector<Entry>& entries) {
    std::vector<const Entry*> matched;
    std::unordered_map<ProviderInstance, std::uint64_t> generations;
    for (const auto& entry : entries) {
        if (entry.instance.machine == machine) {
            matched.push_back(&entry);
            generations[entry.instance] = entry.generation;
        }
    }
    // Each arming takes a ticket; the roots are asked for and watched without any lock held
    // (both may block on a slow disk or a big tree), and only the latest arming of a machine
    // installs its watch. A later one, or stop(), makes an earlier one's result go unused.
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (Task::isCancelled()) return;
        const auto existing = watches_.find(machine);
        if (existing != watches_.end() && existing->second.generations == generations) return;
        ticket = ++armingSerial_;
        armingTickets_[machine] = ticket;
    }
    std::vector<std::filesystem::path> roots;
    for (const auto* entry : matched) {
        const auto providerRoots = entry->provider->storageRoots();
        roots.insert(roots.end(), providerRoots.begin(), providerRoots.end());
    }
    const auto watcher = matched.empty() ? nullptr : matched.front()->ports.watcher;
    std::shared_ptr<Stream<FileChange>> stream;
    if (!roots.empty() && watcher) stream = std::make_shared<Stream<FileChange>>(watcher->changes(roots));

    std::lock_guard lock(mutex_);
    const auto current = armingTickets_.find(machine);
    if (Task::isCancelled() || current == armingTickets_.end() || current->second != ticket) return;
    armingTickets_.erase(current);
    if (const auto existing = watches_.find(machine); existing != watches_.end()) {
        retireLocked(existing->second.task);
        watches_.erase(existing);
    }
    if (!stream) return;
    watches_[machine] = Watch{std::move(generations), spawn([this, stream] { consume(*stream); })};
}

void Indexer::consume(Stream<FileChange>& changes) {
    while (auto change = changes.next()) {
        if (Task::isCancelled()) return;
        note(*change);
    }
}

void Indexer::note(const FileChange& change) {
    std::lock_guard lock(mutex_);
    if (Task::isCancelled()) return;
    const auto now = clock_->now();
    pendingChange_ = change.url;
    // A whole change (the mirror's copies, which change only once a tick or a batch has been
    // taken in) waits for nothing more; it does not cut short the quiet of changes before it.
    const ContinuousClock::Instant quietEnds = change.flags.contains(FileChangeFlags::whole) ? now : now + fileChangeQuiet;
    quietUntil_ = quietUntil_ ? std::max(*quietUntil_, quietEnds) : quietEnds;
    if (!firstUnhandledChange_) firstUnhandledChange_ = now;
    // A running debounce task only has its deadline moved: cancelling and replacing it on every
    // change would put the pass off for as long as an agent keeps writing.
    if (debounceTask_) return;
    const std::uint64_t serial = ++debounceSerial_;
    debounceTask_ = spawn([this, serial] { debounce(serial); });
}

std::optional<ContinuousClock::Instant> Indexer::debounceDeadline(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (serial != debounceSerial_ || !quietUntil_ || !firstUnhandledChange_) return std::nullopt;
    return std::min(*quietUntil_, *firstUnhandledChange_ + fileChangeLatest);
}

void Indexer::debounce(std::uint64_t serial) {
    for (;;) {
        const auto deadline = debounceDeadline(serial);
        if (!deadline) return;
        if (clock_->now() >= *deadline) break;
        try {
            clock_->sleepUntil(*deadline);
        } catch (const CancellationError&) {
            return;
        }
        if (Task::isCancelled()) return;
    }
    flushPendingChange(serial);
}

void Indexer::flushPendingChange(std::uint64_t serial) {
    std::optional<std::filesystem::path> url;
    {
        std::lock_guard lock(mutex_);
        if (serial != debounceSerial_ || !debounceTask_ || Task::isCancelled()) return;
        url = std::exchange(pendingChange_, std::nullopt);
        firstUnhandledChange_.reset();
        quietUntil_.reset();
        // This task now runs (or folds) the pass; the next change starts a debounce of its own
        // and, should this pass still be running then, asks it for another cycle.
        keepLocked(std::move(debounceTask_));
        debounceTask_.reset();
    }
    if (url) refresh(RefreshReason::fileChange(std::move(*url)));
}

void Indexer::retryWhileHeld() {
    auto triedAt = clock_->now();
    std::optional<std::uint64_t> roomAtTry = roomOfHeldDisk();
    while (!Task::isCancelled() && heldBack()) {
        try {
            clock_->sleep(heldRoomCheckInterval);
        } catch (const CancellationError&) {
            return;
        }
        if (Task::isCancelled() || !heldBack()) return;
        const std::optional<std::uint64_t> room = roomOfHeldDisk();
        const bool roomMade = room && roomAtTry && *room >= *roomAtTry + heldRoomThatCounts;
        if (!roomMade && clock_->now() - triedAt < heldRetryInterval) continue;
        retryHeldPass();
        triedAt = clock_->now();
        roomAtTry = roomOfHeldDisk();
    }
}

std::optional<std::uint64_t> Indexer::roomOfHeldDisk() const {
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard lock(mutex_);
        file = holdFile_;
    }
    return file ? DamagedDatabase::roomLeft(*file) : std::nullopt;
}

void Indexer::retryHeldPass() {
    // One bootstrap, as only a bootstrap writes again what a failed bootstrap's write held; what
    // is left unread then follows in discovery cycles, as any backlog does. A pass of the safety
    // timer's kind would bootstrap and sweep again in every one of those cycles, which the rest of
    // a first indexing held back early is made of.
    {
        std::lock_guard lock(mutex_);
        queuedBootstrap_ = true;
    }
    refresh(RefreshReason::backlog());
}

void Indexer::runSafetyTimer() {
    for (;;) {
        if (Task::isCancelled()) return;
        try {
            clock_->sleep(safetyInterval);
        } catch (const CancellationError&) {
            return;
        }
        if (Task::isCancelled()) return;
        refresh(RefreshReason::safetyTimer());
    }
}

}  // namespace kestrow
