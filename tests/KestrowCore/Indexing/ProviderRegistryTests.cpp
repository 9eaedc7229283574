/*
 * Exercises a registry that maps provider instances, each a provider id with an optional machine,
 * to entries, and that broadcasts additions and removals to its subscribers. The tests register
 * fake providers, change the registry and compare its lists and change streams as short strings. A
 * stream carries only what happens after it was taken, so the point at which a test subscribes
 * decides what it may expect. Entries carry a generation, which tells a held copy apart from a
 * later registration of the same instance.
 */
#include "KestrowCore/Indexing/ProviderRegistry.h"

#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/Log.h"
#include "tests/KestrowCore/Indexing/IndexingFakes.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <variant>

namespace kestrow::testing {
namespace {

using testing::laptop;
using testing::workstation;

// A null file system is passed on as it is, which suits the tests that look only at entries and
// changes. Each call makes a watcher of its own, so no two registrations share one.
ProviderRegistry::MachinePorts portsWith(std::shared_ptr<const FileSystemReading> fileSystem) {
    return {std::move(fileSystem), std::make_shared<ScriptedWatcher>(), nullptr, std::nullopt};
}

// "+claude@laptop" for an addition, "-claude@laptop" for a removal.
std::string describe(const ProviderRegistry::Change& change) {
    if (const auto* added = std::get_if<ProviderRegistry::Added>(&change)) return "+" + added->entry.instance.description();
    return "-" + std::get<ProviderRegistry::Removed>(change).instance.description();
}

std::vector<std::string> instances(const std::vector<ProviderRegistry::Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.instance.description());
    return names;
}

class ProviderRegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<const SessionProvider> claude = std::make_shared<FakeProvider>(ProviderID::claude);
    std::shared_ptr<const SessionProvider> codex = std::make_shared<FakeProvider>(ProviderID::codex);
    // Must stay declared after claude and codex, because members are initialized in declaration
    // order and the provider list copies both pointers. Both are registered for this computer
    // before a test body starts.
    ProviderRegistry registry{{claude, codex}, portsWith(std::make_shared<SystemFileSystem>())};

    static ProviderInstance on(const MachineID& machine, ProviderID provider) { return {machine, provider}; }
};

TEST_F(ProviderRegistryTest, ThisComputersProvidersAreRegisteredInOrderWithRisingGenerations) {
    const auto entries = registry.all();
    EXPECT_EQ(instances(entries), (std::vector<std::string>{"claude", "codex"}));
    // Generations start at 1 and follow the order of the constructor's list: claude gets 1 and
    // codex gets 2.
    EXPECT_EQ(entries[0].generation, 1u);
    EXPECT_EQ(entries[1].generation, 2u);
    EXPECT_EQ(instances(registry.local()), instances(entries));
    // An instance without a machine belongs to this computer, and its description is the bare
    // "codex" with no @ part.
    EXPECT_EQ(registry.provider(ProviderInstance{std::nullopt, ProviderID::codex}), codex);
    // Inspectors are kept per machine, not per entry: two providers on this computer give one
    // inspector, under the key nullopt.
    EXPECT_EQ(registry.processInspectors().size(), 1u);
    EXPECT_TRUE(registry.processInspectors().contains(std::nullopt));
    EXPECT_FALSE(registry.ports(workstation));
}

TEST_F(ProviderRegistryTest, RegisteringAgainReplacesTheEntryUnderANewGeneration) {
    auto changes = registry.changes();
    const auto machineFiles = std::make_shared<TableFileSystem>();
    registry.add(on(workstation, ProviderID::claude), claude, portsWith(std::make_shared<SystemFileSystem>()));
    // Held by value, so it keeps the old generation after the entry is replaced below.
    const auto first = *registry.entry(on(workstation, ProviderID::claude));
    registry.add(on(workstation, ProviderID::codex), codex, portsWith(machineFiles));
    // Replacing takes the old entry out and appends the new one. The workstation's order goes from
    // claude, codex to codex, claude, and subscribers get the removal before the addition.
    registry.add(on(workstation, ProviderID::claude), claude, portsWith(machineFiles));
    const auto second = *registry.entry(on(workstation, ProviderID::claude));

    for (const std::string expected :
         {"+claude@workstation", "+codex@workstation", "-claude@workstation", "+claude@workstation"}) {
        EXPECT_EQ(describe(*changes.next()), expected);
    }
    EXPECT_GT(second.generation, first.generation);
    // Both copies name the same instance, so only the generation can tell that the first is
    // outdated.
    EXPECT_FALSE(registry.isCurrent(first));
    EXPECT_TRUE(registry.isCurrent(second));
    EXPECT_EQ(instances(registry.all()).back(), "claude@workstation");
    // The machine's first entry in registration order now carries its ports.
    EXPECT_EQ(registry.ports(workstation)->fileSystem, machineFiles);
    // Four entries on two machines, hence two inspectors.
    EXPECT_EQ(registry.processInspectors().size(), 2u);
}

TEST_F(ProviderRegistryTest, RemovingAMachineRemovesEachOfItsInstancesAndNothingElse) {
    registry.add(on(workstation, ProviderID::claude), claude, portsWith(nullptr));
    registry.add(on(laptop, ProviderID::claude), claude, portsWith(nullptr));
    registry.add(on(workstation, ProviderID::codex), codex, portsWith(nullptr));
    const auto removedEntry = *registry.entry(on(workstation, ProviderID::codex));
    // Taken after the three additions, so the first change it yields is a removal.
    auto changes = registry.changes();

    // The workstation's instances go in registration order, claude before codex, although the
    // laptop's entry was registered between them.
    registry.removeMachine(workstation);
    registry.removeMachine(*MachineID::fromRawValue("unknown"));
    registry.remove(on(workstation, ProviderID::claude));
    registry.add(on(laptop, ProviderID::codex), codex, portsWith(nullptr));

    // Nothing was broadcast for what was not registered: the next change after the two removals
    // is the addition.
    for (const std::string expected : {"-claude@workstation", "-codex@workstation", "+codex@laptop"}) {
        EXPECT_EQ(describe(*changes.next()), expected);
    }
    EXPECT_EQ(instances(registry.all()), (std::vector<std::string>{"claude", "codex", "claude@laptop", "codex@laptop"}));
    // The instance is registered again, yet the entry copied before the removal must not become
    // current with it. Work begun for the old registration could otherwise pass for work of the
    // new one.
    registry.add(on(workstation, ProviderID::codex), codex, portsWith(nullptr));
    EXPECT_FALSE(registry.isCurrent(removedEntry));
}

TEST_F(ProviderRegistryTest, EverySubscriberSeesTheChangesMadeAfterItSubscribed) {
    registry.add(on(laptop, ProviderID::claude), claude, portsWith(nullptr));
    auto early = registry.changes();
    {
        // This stream is destroyed at the end of the block while the registry goes on
        // broadcasting. The early subscriber must still get the two codex changes that follow.
        auto leaving = registry.changes();
        registry.remove(on(laptop, ProviderID::claude));
        EXPECT_EQ(describe(*leaving.next()), "-claude@laptop");
    }
    registry.add(on(laptop, ProviderID::codex), codex, portsWith(nullptr));
    // Joins while codex@laptop is already registered and is told only of its removal: a new stream
    // does not replay the entries that exist.
    auto late = registry.changes();
    registry.remove(on(laptop, ProviderID::codex));

    EXPECT_EQ(describe(*early.next()), "-claude@laptop");
    EXPECT_EQ(describe(*early.next()), "+codex@laptop");
    EXPECT_EQ(describe(*early.next()), "-codex@laptop");
    EXPECT_EQ(describe(*late.next()), "-codex@laptop");
}

TEST_F(ProviderRegistryTest, ChangesFromManyThreadsReachEverySubscriberInTheOrderTheyWereMade) {
    auto first = registry.changes();
    auto second = registry.changes();
    const std::vector<MachineID> machines{workstation, laptop};
    {
        std::vector<std::thread> changers;
        for (int changer = 0; changer < 4; ++changer) {
            changers.emplace_back([&, changer] {
                // Changers 0 to 3 get claude on the workstation, claude on the laptop, codex on
                // the workstation and codex on the laptop. With one thread per instance, the order
                // within an instance is fixed and only the interleaving varies.
                const ProviderInstance instance = on(machines[changer % 2], changer < 2 ? ProviderID::claude : ProviderID::codex);
                for (int round = 0; round < 50; ++round) {
                    registry.add(instance, instance.provider == ProviderID::claude ? claude : codex, portsWith(nullptr));
                    // Mixes plain additions with replacements: round 0 adds and removes, round 1
                    // adds, round 2 replaces. The last round, 49, is not a multiple of 3, so each
                    // instance is still registered when the threads end.
                    if (round % 3 == 0) registry.remove(instance);
                }
            });
        }
        for (auto& changer : changers) changer.join();
    }
    registry.removeMachine(workstation);
    registry.removeMachine(laptop);
    const MachineID sentinel = *MachineID::fromRawValue("sentinel");
    // Made after the threads have joined, so it is the last change in both streams and marks where
    // reading stops. Without it a reader could not know how many changes to expect.
    registry.add(on(sentinel, ProviderID::claude), claude, portsWith(nullptr));

    auto readToSentinel = [](Stream<ProviderRegistry::Change>& changes) {
        std::vector<std::string> seen;
        while (seen.empty() || seen.back() != "+claude@sentinel") seen.push_back(describe(*changes.next()));
        return seen;
    };
    const std::vector<std::string> seenFirst = readToSentinel(first);
    const std::vector<std::string> seenSecond = readToSentinel(second);
    // The interleaving differs from run to run, so the two streams are compared with each other
    // and not with a fixed list.
    EXPECT_EQ(seenFirst, seenSecond);
    // Each instance's changes alternate, as they were made: never two additions in a row.
    std::map<std::string, char> last;
    for (const auto& change : seenFirst) {
        const std::string name = change.substr(1);
        // The first change of an instance has no predecessor to compare with. After that, an
        // addition must follow a removal, because a replacement broadcasts both.
        if (change[0] == '+' && last.contains(name)) {
            EXPECT_EQ(last[name], '-') << name;
        }
        last[name] = change[0];
    }
}

TEST(ProviderRegistryDeathTest, AProviderUnderAnotherIdIsLoggedAndStops) {
    // EXPECT_DEATH runs this in a child process, so the environment variable and the replaced log
    // sink do not reach the other tests. The log has to go to stderr, since that is where the
    // macro looks for the message.
    auto registerMismatch = [] {
        ::setenv("KESTROW_LOG_STDERR", "1", 1);
        Log::replaceSink(nullptr);
        ProviderRegistry registry{{}, portsWith(nullptr)};
        registry.add(ProviderInstance{laptop, ProviderID::codex}, std::make_shared<FakeProvider>(ProviderID::claude),
                     portsWith(nullptr));
    };
    EXPECT_DEATH(registerMismatch(), "the provider registry was given codex@laptop with a provider of another id");
}

}  // namespace
}  // namespace kestrow::testing
