#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowCore/Indexing/IndexingFakes.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrow::testing {

// The manual clock, counting the times the code under test asks it what time it is: the indexer
// reads the clock once for every file change it notes, so a test can wait for a change to land.
class CountingClock final : public ContinuousClock {
public:
    explicit CountingClock(std::shared_ptr<ManualContinuousClock> manual) : manual_(std::move(manual)) {}
    Instant now() const override {
        ++reads;
        return manual_->now();
    }
    void sleep(Duration duration) const override { manual_->sleep(duration); }
    void sleepUntil(Instant deadline) const override { manual_->sleepUntil(deadline); }

    mutable std::atomic<int> reads{0};

private:
    std::shared_ptr<ManualContinuousClock> manual_;
};

// An indexer over the real store on disk, fake providers and a fake watcher, on a manual clock.
// Local folders resolve without git (every folder is its own project).
struct IndexerWorld {
    TempDir folder{"indexer"};
    std::shared_ptr<FixedWallClock> wall = std::make_shared<FixedWallClock>(at(3600));
    std::shared_ptr<SQLiteSessionStore> database =
        std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), wall);
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>(database);
    std::shared_ptr<ManualContinuousClock> manual = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>(manual);
    std::shared_ptr<ScriptedWatcher> watcher = std::make_shared<ScriptedWatcher>();
    std::shared_ptr<const FileSystemReading> files = std::make_shared<SystemFileSystem>();
    std::shared_ptr<FakeProvider> claude =
        std::make_shared<FakeProvider>(ProviderID::claude, std::vector<std::filesystem::path>{folder / ".claude" / ""});
    std::shared_ptr<FakeProvider> codex =
        std::make_shared<FakeProvider>(ProviderID::codex, std::vector<std::filesystem::path>{folder / ".codex" / ""});
    std::shared_ptr<MachineProjectResolvers> machineProjects = std::make_shared<MachineProjectResolvers>();
    std::shared_ptr<ProjectResolver> resolver = std::make_shared<ProjectResolver>(
        std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500)), files,
        GitCommands(std::nullopt, {}, {}));
    std::shared_ptr<ProviderRegistry> registry;
    std::shared_ptr<Indexer> indexer;

    explicit IndexerWorld(bool withProviders = true) {
        std::vector<std::shared_ptr<const SessionProvider>> providers;
        if (withProviders) providers = {claude, codex};
        registry = std::make_shared<ProviderRegistry>(providers, localPorts());
        indexer = Indexer::make(store, registry, resolver, machineProjects, clock);
    }
    ~IndexerWorld() {
        if (indexer) indexer->stopAndSettle();
    }

    ProviderRegistry::MachinePorts localPorts() const { return {files, watcher, nullptr, std::nullopt}; }

    // Waits until every change reported so far has been noted by the indexer.
    void report(const std::filesystem::path& path, FileChangeFlags flags = {}) const {
        const int before = clock->reads;
        watcher->report(path, flags);
        if (!eventually([&] { return clock->reads > before; })) throw std::runtime_error("the change was not noted");
    }
};

inline int countStarting(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
}

// A batch of one session in `folder`, with one prompt, as a provider's discovery reports it.
inline DiscoveryBatch oneSession(ProviderID provider, const std::string& id,
                                 std::optional<std::filesystem::path> folder = std::nullopt,
                                 std::optional<std::filesystem::path> transcript = std::nullopt) {
    DiscoveredSession session{SessionKey::session(provider, id), provider, id};
    session.workingDirectory = std::move(folder);
    session.transcript = std::move(transcript);
    session.lastActivityAt = at(0);
    session.origin = SessionOrigin::interactive;
    QueryChunk chunk;
    chunk.source = QuerySource{std::string(toString(provider)) + ":transcript:" + id, provider,
                               QuerySource::Kind::transcript, session.transcript.value_or("/t/" + id + ".jsonl")};
    chunk.queries[session.key] = {prompt(0, "hello from " + id)};
    chunk.mode = QueryChunk::Mode::replaceAll;
    chunk.cursor.inode = 7;
    chunk.cursor.offset = 40;
    DiscoveryBatch batch;
    batch.sessions = {std::move(session)};
    batch.chunks = {std::move(chunk)};
    return batch;
}

}  // namespace kestrow::testing
