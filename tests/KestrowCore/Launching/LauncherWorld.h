/*
 * Builds a SessionLauncher for tests on a real SQLite store in a temporary folder, with scripted
 * providers, recorded hosting and commands answered by a function of the test. NameStore sits
 * between the launcher and the store for remote control names, where it can delay, fail or note a
 * recording. Tests set the public members to steer a launch; the launcher reaches several of them
 * through a pointer to the world, so the world has to stay where it was made and outlive the
 * launcher's work.
 */
#pragma once

#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>

namespace kestrow::testing {

// A name store that records into the real store unless the test makes it fail, or hold a
// recording until the test lets it go.
class NameStore final : public RemoteControlNameStore {
public:
    explicit NameStore(std::shared_ptr<SQLiteSessionStore> real) : real_(std::move(real)) {}

    // Throws instead of recording the names of these bridges.
    std::set<std::string> failing;
    // Called before each recording, outside any lock of the launcher.
    std::function<void(const std::string& bridge)> beforeRecording;
    // The bridges and names recorded, in order.
    using Recordings = std::vector<std::pair<std::string, std::string>>;
    // Kept under a lock because recordings may come from another thread than the one that reads
    // them.
    Locked<Recordings> recorded;

    std::optional<std::string> remoteControlName(const std::string& conversationID,
                                                 const std::optional<MachineID>& machine) const override {
        // Reads go straight to the real store, also for the bridges in `failing`.
        return real_->remoteControlName(conversationID, machine);
    }
    void recordRemoteControlName(const std::string& name, const std::string& conversationID,
                                 const std::optional<MachineID>& machine, Date at, bool replacing) override {
        // The hook runs first, so a test can hold back even a recording that will then fail. A
        // failing one throws before it is noted, so recordings() leaves it out and the real store
        // is not touched.
        if (beforeRecording) beforeRecording(conversationID);
        if (failing.contains(conversationID)) throw std::runtime_error("the database is locked");
        recorded.withLock([&](Recordings& all) { all.emplace_back(conversationID, name); });
        real_->recordRemoteControlName(name, conversationID, machine, at, replacing);
    }
    std::vector<std::pair<std::string, std::string>> recordings() const {
        return recorded.withLock([](const Recordings& all) { return all; });
    }
    // Empties the list alone; names already written stay in the real store.
    void forget() {
        recorded.withLock([](Recordings& all) { all.clear(); });
    }

private:
    std::shared_ptr<SQLiteSessionStore> real_;
};

// A launcher over the real store on disk, scripted providers, recording hosting and table
// inspectors.
struct LauncherWorld {
    // Declared first, so that it exists before the database is opened in it and is destroyed after
    // the other members.
    TempDir folder{"launcher"};
    std::shared_ptr<StillClock> clock = std::make_shared<StillClock>();
    std::shared_ptr<SQLiteSessionStore> store =
        std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), clock);
    std::shared_ptr<NameStore> names = std::make_shared<NameStore>(store);
    std::shared_ptr<ScriptedProvider> claude = std::make_shared<ScriptedProvider>(ProviderID::claude);
    std::shared_ptr<ScriptedProvider> codex = std::make_shared<ScriptedProvider>(ProviderID::codex);
    std::shared_ptr<TableInspector> inspector = std::make_shared<TableInspector>();
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{claude, codex},
        ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), nullptr, inspector, std::nullopt});
    std::shared_ptr<RecordingHosting> hosting = std::make_shared<RecordingHosting>();
    std::function<CommandResult(const Command&)> onCommand = [](const Command&) { return CommandResult{}; };
    // Identifiers to hand out, front first. With two queued, the third request gets a random one.
    std::deque<Uuid> uuids;
    std::shared_ptr<SessionLauncher> launcher;

    struct Runner final : CommandRunning {
        LauncherWorld* world;
        // Looks up onCommand at each run, so a test can replace it after the launcher was built.
        CommandResult run(const Command& command) override { return world->onCommand(command); }
    };

    LauncherWorld() {
        hosting->launches = folder / "launches";
        SessionLauncherOptions options;
        options.names = names;
        options.newUUID = [this] {
            if (uuids.empty()) return Uuid::random();
            Uuid next = uuids.front();
            uuids.pop_front();
            return next;
        };
        auto runner = std::make_shared<Runner>();
        runner->world = this;
        // Made last, once the hosting folder and the options are set. The launcher gets the same
        // inspector as the registry, so one table answers for both.
        launcher = SessionLauncher::make(registry, hosting, nullptr, store, LaunchSettings{}, clock, inspector, runner,
                                         std::make_shared<SystemFileSystem>(), options);
    }

    // Stores a session of the instance as a discovery would.
    void add(ProviderID provider, const std::string& id, std::function<void(DiscoveredSession&)> change = nullptr,
             std::optional<MachineID> on = std::nullopt) {
        DiscoveredSession session{SessionKey::session(provider, id).qualified(on), provider, id};
        session.lastActivityAt = dateFromSecondsSince1970(1'700'000'000);
        if (change) change(session);
        DiscoveryBatch batch;
        batch.sessions = {session};
        store->apply(batch, ProviderInstance{on, provider}, {}, std::nullopt);
    }
    SessionSummary stored(ProviderID provider, const std::string& id, std::optional<MachineID> on = std::nullopt) {
        // Throws when the session is not stored, which ends the test at once.
        return store->session(SessionKey::session(provider, id).qualified(on)).value();
    }
    // Makes every read of sessions fail, as a broken database would.
    void breakSessions() {
        // Statements that name the sessions table fail from here on, writes included, while other
        // tables keep working. Nothing renames it back, so use it after the sessions have been
        // added.
        store->database().writer()->write([](DatabaseConnection& db) { db.execute("ALTER TABLE sessions RENAME TO gone"); });
    }
};

inline Uuid uuid(const std::string& text) {
    // Malformed text throws instead of giving some other identifier.
    return Uuid::parse(text).value();
}

}  // namespace kestrow::testing
