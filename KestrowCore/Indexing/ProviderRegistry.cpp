/*
 * Keeps the session providers of this computer and of other machines in a table keyed by instance,
 * beside a list that holds the same keys in order. Lookups copy what they find under `mutex_`, so
 * a caller's copy can outlive its entry; the generation in it lets `isCurrent` tell. Changes to
 * the table are gathered under `mutex_` and posted to the subscribers once it is released, with
 * `postingMutex_` held throughout.
 */
#include "KestrowCore/Indexing/ProviderRegistry.h"

#include "KestrowCore/Tunables/ProviderRegistryTunables.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <cstdlib>

namespace kestrow {

ProviderRegistry::ProviderRegistry(const std::vector<std::shared_ptr<const SessionProvider>>& local,
                                   const MachinePorts& ports)
    : nextGeneration_(static_cast<std::uint64_t>(ProviderRegistryTunables::nextGeneration)) {
    for (const auto& provider : local) {
        const ProviderInstance instance{std::nullopt, provider->id()};
        if (!entries_.contains(instance)) order_.push_back(instance);
        // An id given twice keeps its first place but takes the later provider: ids A, B, A leave
        // the order A, B, with A holding the third provider and the start generation plus 2.
        entries_[instance] = Entry{instance, provider, ports, nextGeneration_++};
    }
}

std::vector<ProviderRegistry::Entry> ProviderRegistry::all() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> result;
    result.reserve(order_.size());
    // `at` cannot throw here: each key in `order_` has its entry, since both change under one
    // lock.
    for (const auto& instance : order_) result.push_back(entries_.at(instance));
    return result;
}

std::vector<ProviderRegistry::Entry> ProviderRegistry::local() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> result;
    for (const auto& instance : order_) {
        if (!instance.machine) result.push_back(entries_.at(instance));
    }
    return result;
}

std::optional<ProviderRegistry::Entry> ProviderRegistry::entry(const ProviderInstance& instance) const {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(instance); found != entries_.end()) return found->second;
    return std::nullopt;
}

std::shared_ptr<const SessionProvider> ProviderRegistry::provider(const ProviderInstance& instance) const {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(instance); found != entries_.end()) return found->second.provider;
    return nullptr;
}

// An instance removed and added again has a new generation, so an entry copied before that no
// longer counts as current, though its key is found.
bool ProviderRegistry::isCurrent(const Entry& entry) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(entry.instance);
    return found != entries_.end() && found->second.generation == entry.generation;
}

std::map<std::optional<MachineID>, std::shared_ptr<const ProcessInspecting>> ProviderRegistry::processInspectors()
    const {
    std::lock_guard lock(mutex_);
    std::map<std::optional<MachineID>, std::shared_ptr<const ProcessInspecting>> result;
    for (const auto& instance : order_) {
        // The first instance in order decides for its machine; later ones leave its inspector in
        // place. This computer's key is the empty optional.
        result.try_emplace(instance.machine, entries_.at(instance).ports.processInspector);
    }
    return result;
}

std::optional<ProviderRegistry::MachinePorts> ProviderRegistry::ports(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    for (const auto& instance : order_) {
        if (instance.machine == machine) return entries_.at(instance).ports;
    }
    return std::nullopt;
}

void ProviderRegistry::add(const ProviderInstance& instance, std::shared_ptr<const SessionProvider> provider,
                           const MachinePorts& ports) {
    // Must come before anything is moved or locked, as it reads `provider`.
    if (!provider || provider->id() != instance.provider) {
        Log::providers.error("the provider registry was given {} with a provider of another id; stopping",
                             instance.description());
        std::abort();
    }
    // Taken before `mutex_` and kept until the posting ends, so that subscribers get changes in
    // the order the table took them, while lookups need not wait for the posting.
    std::lock_guard posting(postingMutex_);
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        // Replacing an instance posts Removed, then Added, and moves it to the end of the order.
        removeLocked(instance, changes);
        Entry entry{instance, std::move(provider), ports, nextGeneration_++};
        entries_[instance] = entry;
        order_.push_back(instance);
        changes.emplace_back(Added{std::move(entry)});
    }
    broadcast(changes);
}

void ProviderRegistry::remove(const ProviderInstance& instance) {
    std::lock_guard posting(postingMutex_);
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        removeLocked(instance, changes);
    }
    broadcast(changes);
}

void ProviderRegistry::removeMachine(const MachineID& machine) {
    std::lock_guard posting(postingMutex_);
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        // A copy, because `removeLocked` erases from `order_` during the loop.
        const auto instances = order_;
        for (const auto& instance : instances) {
            if (instance.machine && instance.machine->rawValue() == machine.rawValue()) {
                removeLocked(instance, changes);
            }
        }
    }
    broadcast(changes);
}

Stream<ProviderRegistry::Change> ProviderRegistry::changes() { return subscribers_.subscribe(); }

void ProviderRegistry::removeLocked(const ProviderInstance& instance, std::vector<Change>& changes) {
    // An unknown instance posts nothing, and the `find` below is sure to hit.
    if (entries_.erase(instance) == 0) return;
    order_.erase(std::find(order_.begin(), order_.end(), instance));
    changes.emplace_back(Removed{instance});
}

void ProviderRegistry::broadcast(const std::vector<Change>& changes) {
    for (const Change& change : changes) subscribers_.post(change);
}

}  // namespace kestrow
