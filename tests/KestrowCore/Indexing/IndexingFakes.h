#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "tests/support/Eventually.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/SessionProvider.h"
#include "tests/support/ScriptedWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrow::testing {



// A door a provider's read waits at until the test opens it, so that a test can act while a
// pass is inside that read.
class Gate {
public:
    // Called by the code under test: counts the arrival and waits until the gate is open.
    void pass() {
        std::unique_lock lock(mutex_);
        // The arrival is counted before the wait and under the same lock, so waitForArrivals can
        // see a caller that is still held here. The wait gives the mutex back, which lets open()
        // and further arrivals in.
        ++arrivals_;
        changed_.notify_all();
        // The predicate is tested before sleeping, so a caller that comes after open() goes
        // straight through, and a spurious wake-up does not let anyone past.
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // Callers held in pass() and tests in waitForArrivals() sleep on the same condition
        // variable for different reasons. Waking just one could pick a sleeper whose condition is
        // still false and leave the other asleep.
        changed_.notify_all();
    }
    // Blocks until `count` arrivals have been made; throws after the tests' condition time-out.
    void waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        // Arrivals are a running total that is not lowered when a caller leaves. After one arrival
        // has been awaited with 1, the next has to be awaited with 2.
        if (!changed_.wait_for(lock, conditionTimeout, [&] { return arrivals_ >= count; })) {
            throw std::runtime_error("nothing arrived at the gate");
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    // Nothing sets this back to false: one open() lets through everyone waiting and everyone who
    // comes later.
    bool open_ = false;
};

// A provider whose passes the test scripts and records.
class FakeProvider : public SessionProvider {
public:
    // The arguments of one bootstrap or discovery, copied so that they can be read after the call.
    // The pass is the exception: it is a bare pointer to the caller's object, neither owned nor
    // kept alive by the record.
    struct Call {
        enum class Kind { bootstrap, discover } kind;
        std::optional<IndexCursor> cursor;
        std::unordered_map<std::string, IngestCursor> sourceCursors;
        const IndexPass* pass;
    };
    using Reader = std::function<DiscoveryBatch(const Call&, IndexPass&)>;

    // Without arguments this is a provider with no storage roots, which is how most tests that
    // care about only one agent can build it.
    explicit FakeProvider(ProviderID id = ProviderID::claude, std::vector<std::filesystem::path> roots = {})
        : id_(id), roots_(std::move(roots)) {}

    // What bootstrap and discover answer; both answer an empty batch until set.
    Reader onBootstrap;
    Reader onDiscover;
    // An empty hook here means a plain default answer: no turns, an empty page, no queued prompts,
    // no plan usage and no check command.
    std::function<ConversationTurns(const ProviderSessionID&, const std::filesystem::path&, std::optional<int>)> onTurns;
    std::function<TurnsPage(const std::filesystem::path&, std::optional<TurnsPage::Place>, std::optional<TurnsPage::Place>, int)>
        onTurnsPage;
    std::function<std::vector<QueuedPrompt>(const ProviderSessionID&, const std::filesystem::path&)> onQueued;
    std::function<std::optional<PlanUsage>()> onPlanUsage;
    std::function<void()> onStorageRoots;  // called before the roots are answered
    std::function<std::optional<Command>(const std::filesystem::path&)> onPlanUsageCheck;
    // Left empty, the outcome is worked out by SessionProvider's own planUsageCheckOutcome, so a
    // test replaces that reading of the result only when it wants to.
    std::function<PlanUsageCheckOutcome(const CommandResult&)> onCheckOutcome;
    ProviderAvailability available = ProviderAvailability::missing();

    std::vector<Call> calls() const {
        // Returns a copy made under the lock, so a test can walk the calls while another thread is
        // still adding to them.
        return calls_.withLock([](const std::vector<Call>& calls) { return calls; });
    }
    int count(Call::Kind kind) const {
        int found = 0;
        // Works on one snapshot, taken once for the whole loop, so calls recorded during the count
        // are left out.
        for (const auto& call : calls()) found += call.kind == kind ? 1 : 0;
        return found;
    }
    int bootstraps() const { return count(Call::Kind::bootstrap); }
    int discoveries() const { return count(Call::Kind::discover); }

    ProviderID id() const override { return id_; }
    ProviderAvailability availability() const override { return available; }
    std::optional<InstallationUpdate> installationUpdate() const override { return std::nullopt; }
    std::vector<std::filesystem::path> storageRoots() const override {
        // The hook runs on the caller's thread before the answer, so it can hold up the question
        // or throw in place of an answer.
        if (onStorageRoots) onStorageRoots();
        return roots_;
    }
    std::vector<StoragePattern> storageLayout() const override { return {}; }
    DiscoveryBatch bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const override {
        // A bootstrap is given no source cursors, so its record holds an empty map. The hook is
        // handed over by reference and is looked at only after the call has been recorded.
        return record({Call::Kind::bootstrap, cursor, {}, &pass}, onBootstrap, pass);
    }
    DiscoveryBatch discover(const std::optional<IndexCursor>& cursor,
                            const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                            IndexPass& pass) const override {
        return record({Call::Kind::discover, cursor, sourceCursors, &pass}, onDiscover, pass);
    }
    QueryChunk readQueries(const QuerySource& source, const std::optional<IngestCursor>&) const override {
        // Echoes the source with no queries, no pages and a default cursor, so a caller can match
        // the chunk to its source but finds nothing to store. A subclass overrides this when the
        // content matters.
        QueryChunk chunk;
        chunk.source = source;
        return chunk;
    }
    std::optional<QuerySource> querySource(const DiscoveredSession&) const override { return std::nullopt; }
    ConversationTurns turns(const ProviderSessionID& session, const std::filesystem::path& transcript,
                            std::optional<int> limit) const override {
        return onTurns ? onTurns(session, transcript, limit) : ConversationTurns::none();
    }
    TurnsPage turnsPage(const ProviderSessionID&, const std::filesystem::path& transcript, std::optional<TurnsPage::Place> from,
                        std::optional<TurnsPage::Place> until, int limit) const override {
        return onTurnsPage ? onTurnsPage(transcript, from, until, limit) : TurnsPage{};
    }
    std::vector<QueuedPrompt> queuedPrompts(const ProviderSessionID& session,
                                            const std::filesystem::path& transcript) const override {
        return onQueued ? onQueued(session, transcript) : std::vector<QueuedPrompt>{};
    }
    LaunchSpec launchSpecNewSessionIn(const std::filesystem::path& folder, const LaunchOptions&) const override {
        LaunchSpec spec;
        spec.workingDirectory = folder;
        return spec;
    }
    std::optional<LaunchSpec> launchSpecResuming(const ProviderSessionID&, const std::filesystem::path&,
                                                 const LaunchOptions&) const override {
        return std::nullopt;
    }
    LiveSessionSurvey liveSessions() const override { return {}; }
    std::optional<PlanUsage> planUsage() const override { return onPlanUsage ? onPlanUsage() : std::nullopt; }
    std::optional<Command> planUsageCheck(const std::filesystem::path& folder) const override {
        return onPlanUsageCheck ? onPlanUsageCheck(folder) : std::nullopt;
    }
    std::optional<LaunchSpec> consoleLaunchSpec(const std::filesystem::path&,
                                                const ConsoleLaunchOptions&) const override {
        // A default value and not an empty optional, so that a wrapper which is meant to answer
        // nothing can be told apart from one that passes this answer on.
        return LaunchSpec{};
    }
    PlanUsageCheckOutcome planUsageCheckOutcome(const CommandResult& result) const override {
        return onCheckOutcome ? onCheckOutcome(result) : SessionProvider::planUsageCheckOutcome(result);
    }
    std::optional<SessionReport> sessionReportFromStatusLine(const Bytes&, Date) const override {
        return SessionReport{};
    }
    std::optional<SessionReport> sessionReportOf(const ProviderSessionID&, const std::filesystem::path&) const override {
        return std::nullopt;
    }
    IdentityEvidence identify(const Execution&) const override { return {}; }
    Stream<StateSignal> stateSignals(const Execution&) const override { return Stream<StateSignal>::finished(); }
    std::optional<StateSignal> stateSignal(const Bytes&) const override { return std::nullopt; }

private:
    DiscoveryBatch record(Call call, const Reader& reader, IndexPass& pass) const {
        // Recorded before the hook runs, so a call counts even while its hook is blocked or when
        // it throws. The lock is gone by the next line, so the hook may itself ask for calls()
        // without a deadlock.
        calls_.withLock([&](std::vector<Call>& calls) { calls.push_back(call); });
        return reader ? reader(call, pass) : DiscoveryBatch{};
    }

    ProviderID id_;
    std::vector<std::filesystem::path> roots_;
    // Mutable because the passes it records come in through const methods of the interface.
    mutable Locked<std::vector<Call>> calls_;
};

// A file system that answers from a table the test fills: present, absent, or failing.
class TableFileSystem : public FileSystemReading {
public:
    enum class Answer { present, absent, fails };

    void set(const std::filesystem::path& path, Answer answer) {
        // A later answer for the same path replaces the earlier one. The key is the path's text,
        // so "/a" and "/a/" are two separate entries.
        answers_.withLock([&](std::map<std::string, Answer>& answers) { answers[path.string()] = answer; });
    }
    int lookups(const std::filesystem::path& path) const {
        // Only metadata() adds to these counts; directory listings and reads do not. A path that
        // was not asked about gives 0.
        return lookups_.withLock([&](const std::map<std::string, int>& counts) {
            auto found = counts.find(path.string());
            return found == counts.end() ? 0 : found->second;
        });
    }

    // Listings and reads are empty whatever the table says; the table governs metadata() alone.
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path&) const override { return {}; }
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override {
        // Counted before the answer is looked up, so a lookup that throws or finds nothing is
        // counted as well.
        lookups_.withLock([&](std::map<std::string, int>& counts) { ++counts[path.string()]; });
        const auto answer = answers_.withLock([&](const std::map<std::string, Answer>& answers) {
            auto found = answers.find(path.string());
            // A path the test did not set counts as absent and not as failing, so only the paths
            // of interest need an entry.
            return found == answers.end() ? Answer::absent : found->second;
        });
        if (answer == Answer::fails) throw std::runtime_error("the mirror has not fetched this yet");
        if (answer == Answer::absent) return std::nullopt;
        // Present paths all get the same metadata, so this fake can show a file coming or going
        // but not a file changing.
        return FileMetadata{1, 1, {}};
    }
    Bytes read(const std::filesystem::path&) const override { return {}; }
    Bytes read(const std::filesystem::path&, std::uint64_t, std::int64_t) const override { return {}; }

private:
    Locked<std::map<std::string, Answer>> answers_;
    mutable Locked<std::map<std::string, int>> lookups_;
};

// The real store on disk, with failures a test can switch on and a hook into every batch write.
class ScriptedStore : public IngestionStore {
public:
    explicit ScriptedStore(std::shared_ptr<SQLiteSessionStore> real) : real_(std::move(real)) {}

    // Counts down by one for each write that fails and then lets writes through again. A write of
    // several batches uses up one failure, not one per batch.
    std::atomic<int> failApply{0};          // the next N batch writes fail
    std::atomic<int> failApplyProjects{0};  // the next N project writes fail
    mutable std::atomic<int> failTranscripts{0};  // the next N transcript reads fail
    // A plain switch, unlike the counters above: each rebuild fails until the test sets it back to
    // false.
    std::atomic<bool> failRebuild{false};
    std::function<void(const DiscoveryBatch&, const ProviderInstance&)> beforeApply;
    // Called with each write of batches, before its batches' beforeApply.
    std::function<void(const std::vector<ResolvedBatch>&, const ProviderInstance&)> beforeTransaction;

    std::atomic<int> applies{0};  // batches written, alone or together
    mutable std::atomic<int> cursorReads{0};  // provider and source cursor reads, of any instance
    mutable std::atomic<int> transcriptReads{0};
    using ProjectWrites = std::vector<std::pair<std::optional<MachineID>, ResolvedProjects>>;
    ProjectWrites projectWrites() const {
        return projectWrites_.withLock([](const ProjectWrites& writes) { return writes; });
    }

    void apply(const std::vector<ResolvedBatch>& batches, const ProviderInstance& instance) override {
        // The hooks and the failure come before the real store is touched, so a hook that throws,
        // or a scripted failure, leaves nothing of this write on disk.
        if (beforeTransaction) beforeTransaction(batches, instance);
        for (const auto& each : batches) {
            if (beforeApply) beforeApply(each.batch, instance);
            // Counted on the way in. With failApply at 1, a write of three batches adds 3 here,
            // throws once, and its retry adds 3 more.
            ++applies;
        }
        if (take(failApply)) throw std::runtime_error("disk I/O error");
        // The batches go on in a single call, as they came, so the real store still sees them as
        // one write.
        real_->apply(batches, instance);
    }
    void prepare(DiscoveryBatch& batch) const override { real_->prepare(batch); }
    void applyProjects(const ResolvedProjects& projects, const std::optional<MachineID>& machine) override {
        // A scripted failure is thrown before the write is noted, so projectWrites() holds only
        // the writes that were passed on to the real store.
        if (take(failApplyProjects)) throw std::runtime_error("database is locked");
        projectWrites_.withLock([&](ProjectWrites& writes) { writes.emplace_back(machine, projects); });
        real_->applyProjects(projects, machine);
    }
    std::optional<IndexCursor> providerCursor(const ProviderInstance& instance) const override {
        ++cursorReads;
        return real_->providerCursor(instance);
    }
    // Query chunks go straight through: they use up no scripted failure, run no hook and add
    // nothing to the count of applies.
    void apply(const QueryChunk& chunk, const ProviderInstance& instance) override { real_->apply(chunk, instance); }
    // Reading the cursor of a single source is not counted; cursorReads grows only through
    // providerCursor() and sourceCursors().
    std::optional<IngestCursor> cursor(const QuerySource& source) const override { return real_->cursor(source); }
    std::unordered_map<std::string, IngestCursor> sourceCursors(const ProviderInstance& instance) const override {
        ++cursorReads;
        return real_->sourceCursors(instance);
    }
    std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts() const override {
        // This form, for all instances at once, is neither counted nor made to fail. The scripted
        // transcript failures concern only the form below that names an instance.
        return real_->resumableTranscripts();
    }
    std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts(
        const ProviderInstance& instance) const override {
        // Counted before the failure is taken, so a failed read shows up in the count too.
        ++transcriptReads;
        if (take(failTranscripts)) throw std::runtime_error("database disk image is malformed");
        return real_->resumableTranscripts(instance);
    }
    void markTranscriptsDeleted(const std::vector<SessionKey>& keys) override { real_->markTranscriptsDeleted(keys); }
    std::vector<std::filesystem::path> missingFolders() const override { return real_->missingFolders(); }
    std::vector<std::filesystem::path> listedFolders() const override { return real_->listedFolders(); }
    void rebuildDerivedData() override {
        if (failRebuild) throw std::runtime_error("database is locked");
        real_->rebuildDerivedData();
    }

private:
    // Uses up one scripted failure if any is left. Several threads may write at once, so the count
    // is lowered by compare-and-exchange: with 2 left and three callers, exactly two get true and
    // the count stops at 0 instead of going negative.
    static bool take(std::atomic<int>& failures) {
        int left = failures.load();
        while (left > 0) {
            // When another thread was faster, or the weak exchange fails for no reason, the
            // current value is loaded into left and the loop tests it again.
            if (failures.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }

    std::shared_ptr<SQLiteSessionStore> real_;
    Locked<ProjectWrites> projectWrites_;
};

}  // namespace kestrow::testing
