#pragma once

#include "KestrowBase/EventHub.h"
#include "KestrowBase/Stream.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/SessionProvider.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrow {

// Running commands on a machine over its ssh connection; defined with the ssh layer.
class RemoteRunning;

// Which agent providers exist and where they run: every provider instance (an agent on this
// computer, or the same agent on one of the user's machines) with the ports of its machine.
// Callers take entries, do long work against them, and ask isCurrent before they keep what the
// work produced: an instance removed or registered again meanwhile has a new generation.
// Safe from any thread; no operation blocks on anything but the registry's own lock.
class ProviderRegistry {
public:
    // The way to the machine behind a set of ports.
    struct MachineLink {
        // Asks the machine's mirror to fetch what changed now; blocks, throws its failure.
        std::function<void()> refresh;
        std::shared_ptr<RemoteRunning> remote;
    };

    // What a machine offers the providers registered on it.
    struct MachinePorts {
        std::shared_ptr<const FileSystemReading> fileSystem;
        std::shared_ptr<FileSystemWatching> watcher;
        std::shared_ptr<const ProcessInspecting> processInspector;
        // None for this computer.
        std::optional<MachineLink> link{};
    };

    // One registered instance, as a snapshot.
    struct Entry {
        ProviderInstance instance{};
        std::shared_ptr<const SessionProvider> provider;
        MachinePorts ports;
        // Unique to this registration; never 0, and larger for every later registration.
        std::uint64_t generation = 0;
    };

    struct Added {
        Entry entry;
    };
    struct Removed {
        ProviderInstance instance;
    };
    using Change = std::variant<Added, Removed>;

    // Registers every provider, in order, as this computer's instance of its id, each with the
    // ports. A provider id met twice replaces the earlier entry under a new generation and keeps
    // its place. Nothing is broadcast.
    ProviderRegistry(const std::vector<std::shared_ptr<const SessionProvider>>& local, const MachinePorts& ports);
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    // In registration order.
    std::vector<Entry> all() const;
    std::vector<Entry> local() const;
    std::optional<Entry> entry(const ProviderInstance& instance) const;
    std::shared_ptr<const SessionProvider> provider(const ProviderInstance& instance) const;
    bool isCurrent(const Entry& entry) const;
    // One inspector per machine with instances (none: this computer), from its first entry.
    std::map<std::optional<MachineID>, std::shared_ptr<const ProcessInspecting>> processInspectors() const;
    // The ports of the machine's first entry; none when it has none.
    std::optional<MachinePorts> ports(const MachineID& machine) const;

    // Registers the instance, after removing an earlier registration of it (broadcast as removed);
    // it goes to the end of the order. The provider's id must be the instance's provider: anything
    // else is a programming error, logged, that stops the process.
    void add(const ProviderInstance& instance, std::shared_ptr<const SessionProvider> provider,
             const MachinePorts& ports);
    void remove(const ProviderInstance& instance);
    // Every instance of the machine, each broadcast as its own removal, in registration order.
    void removeMachine(const MachineID& machine);

    // The changes made from now on, for one consumer; nothing is replayed. Ending the stream
    // unsubscribes it.
    Stream<Change> changes();

private:
    // The caller holds the lock; the removal's change is added to `changes`.
    void removeLocked(const ProviderInstance& instance, std::vector<Change>& changes);
    // After the registry's lock is released, under the posting lock.
    void broadcast(const std::vector<Change>& changes);

    // Held by a change from its making through its broadcast, so that every subscriber sees the
    // changes in the order they were made; readers never take it, and the registry's own lock
    // is released before anything is posted.
    std::mutex postingMutex_;
    mutable std::mutex mutex_;
    std::unordered_map<ProviderInstance, Entry> entries_;
    std::vector<ProviderInstance> order_;
    std::uint64_t nextGeneration_;
    EventHub<Change> subscribers_;
};

}  // namespace kestrow
