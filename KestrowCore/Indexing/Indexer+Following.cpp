#include "KestrowCore/Indexing/Indexer.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace kestrow {

namespace {

constexpr const char* taskLabel = "co.hollowbay.Kestrow.indexer";

}  // namespace

void Indexer::follow(const std::weak_ptr<Indexer>& weak, Stream<ProviderRegistry::Change>& changes) {
    while (auto change = changes.next()) {
        if (Task::isCancelled()) return;
        auto self = weak.lock();
        if (!self) return;
        self->followChange(*change);
    }
}

void Indexer::followChange(const ProviderRegistry::Change& change) {
    const auto entries = registry_->all();
    if (const auto* added = std::get_if<ProviderRegistry::Added>(&change)) {
        watchRoots(added->entry.instance.machine, entries);
        std::lock_guard lock(mutex_);
        if (Task::isCancelled()) return;
        // In a task of its own, so that the registry's changes are still read while the pass runs.
        keepLocked(Task::unparented(
            [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->refresh(RefreshReason::instancesChanged());
            },
            taskLabel));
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
    std::lock_guard arming(armingMutex_);
    std::vector<const Entry*> matched;
    std::unordered_map<ProviderInstance, std::uint64_t> generations;
    for (const auto& entry : entries) {
        if (entry.instance.machine == machine) {
            matched.push_back(&entry);
            generations[entry.instance] = entry.generation;
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (Task::isCancelled()) return;
        auto existing = watches_.find(machine);
        if (existing != watches_.end()) {
            if (existing->second.generations == generations) return;
            if (existing->second.task) retireLocked(std::move(*existing->second.task));
            watches_.erase(existing);
        }
    }
    if (matched.empty()) return;
    std::vector<std::filesystem::path> roots;
    for (const auto* entry : matched) {
        const auto providerRoots = entry->provider->storageRoots();
        roots.insert(roots.end(), providerRoots.begin(), providerRoots.end());
    }
    const auto watcher = matched.front()->ports.watcher;
    if (roots.empty() || !watcher) return;
    auto stream = std::make_shared<Stream<FileChange>>(watcher->changes(roots));
    std::lock_guard lock(mutex_);
    if (Task::isCancelled()) return;
    watches_[machine] = Watch{std::move(generations),
                              Task::unparented([weak = weak_from_this(), stream] { consume(weak, *stream); },
                                               taskLabel)};
}

void Indexer::consume(const std::weak_ptr<Indexer>& weak, Stream<FileChange>& changes) {
    while (auto change = changes.next()) {
        if (Task::isCancelled()) return;
        auto self = weak.lock();
        if (!self) return;
        self->note(*change);
    }
}

void Indexer::note(const FileChange& change) {
    std::lock_guard lock(mutex_);
    if (Task::isCancelled()) return;
    const auto now = clock_->now();
    pendingChange_ = change.url;
    lastChange_ = now;
    if (!firstUnhandledChange_) firstUnhandledChange_ = now;
    // A running debounce task only has its deadline moved: cancelling and replacing it on every
    // change would put the pass off for as long as an agent keeps writing.
    if (debounceTask_) return;
    const std::uint64_t serial = ++debounceSerial_;
    debounceTask_.emplace(Task::unparented(
        [weak = weak_from_this(), clock = clock_, serial] { debounce(weak, clock, serial); }, taskLabel));
}

std::optional<ContinuousClock::Instant> Indexer::debounceDeadline(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (serial != debounceSerial_ || !lastChange_ || !firstUnhandledChange_) return std::nullopt;
    return std::min(*lastChange_ + fileChangeQuiet, *firstUnhandledChange_ + fileChangeLatest);
}

void Indexer::debounce(const std::weak_ptr<Indexer>& weak, const std::shared_ptr<const ContinuousClock>& clock,
                       std::uint64_t serial) {
    for (;;) {
        std::optional<ContinuousClock::Instant> deadline;
        if (auto self = weak.lock()) deadline = self->debounceDeadline(serial);
        if (!deadline) return;
        if (clock->now() >= *deadline) break;
        try {
            clock->sleepUntil(*deadline);
        } catch (const CancellationError&) {
            return;
        }
        if (Task::isCancelled()) return;
    }
    if (auto self = weak.lock()) self->flushPendingChange(serial);
}

void Indexer::flushPendingChange(std::uint64_t serial) {
    std::optional<std::filesystem::path> url;
    {
        std::lock_guard lock(mutex_);
        if (serial != debounceSerial_ || !debounceTask_ || Task::isCancelled()) return;
        url = std::exchange(pendingChange_, std::nullopt);
        firstUnhandledChange_.reset();
        lastChange_.reset();
        // This task now runs (or folds) the pass; the next change starts a debounce of its own
        // and, should this pass still be running then, asks it for another cycle.
        keepLocked(std::move(*debounceTask_));
        debounceTask_.reset();
    }
    if (url) refresh(RefreshReason::fileChange(std::move(*url)));
}

void Indexer::runSafetyTimer(const std::weak_ptr<Indexer>& weak, const std::shared_ptr<const ContinuousClock>& clock) {
    for (;;) {
        if (Task::isCancelled()) return;
        try {
            clock->sleep(safetyInterval);
        } catch (const CancellationError&) {
            return;
        }
        if (Task::isCancelled()) return;
        auto self = weak.lock();
        if (!self) return;
        self->refresh(RefreshReason::safetyTimer());
    }
}

}  // namespace kestrow
