/*
 * Records calls made on it as text and answers them from members the test fills in. Status lists
 * travel through one stream made in the constructor, which the first subscriber takes away, while
 * a check opens a stream of its own. The record sits behind a lock, but the answer functions and
 * values are plain members, so a test sets them before another thread starts calling. An answer
 * function runs after its call was recorded and with the record's lock released, so it may read
 * the record itself.
 */
#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowCore/Remote/MachineService.h"
#include "KestrowCore/Remote/MachineServiceError.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::testing {

// A machine service whose answers the test writes: status lists are posted through `publish`,
// check streams through `checkEvents`, and each other call is recorded and answered by the
// function the test set (or by nothing). Calls may come from any thread.
class ScriptedMachineService : public MachineService {
public:
    ScriptedMachineService() {
        // Made here and not in statuses(), so a list published before anyone subscribes is kept
        // for the subscriber.
        auto [stream, continuation] = Stream<std::vector<MachineStatus>>::make(StreamBuffering::newest(1));
        statusStream_.withLock([&](std::optional<Stream<std::vector<MachineStatus>>>& held) { held.emplace(std::move(stream)); });
        statusFeed_ = continuation;
    }

    // Delivers a status list to the one subscriber (the newest undelivered one wins).
    void publish(std::vector<MachineStatus> list) { statusFeed_.yield(std::move(list)); }
    void endStatuses() { statusFeed_.finish(); }

    Stream<std::vector<MachineStatus>> statuses() override {
        std::optional<Stream<std::vector<MachineStatus>>> taken;
        statusStream_.withLock([&](std::optional<Stream<std::vector<MachineStatus>>>& held) {
            if (held) taken.emplace(std::move(*held));
            // A moved-from optional still holds a value; without the reset a second subscriber
            // would get the emptied stream instead of a finished one.
            held.reset();
        });
        return taken ? std::move(*taken) : Stream<std::vector<MachineStatus>>::finished();
    }
    std::vector<std::string> sshConfigHosts() override { return hosts; }

    // The next check stream's producer is handed to `onCheck`, which may yield and finish it.
    std::function<void(const std::string&, Stream<MachineCheckEvent>::Continuation)> onCheck;
    Stream<MachineCheckEvent> check(const std::string& destination) override {
        calls.withLock([&](std::vector<std::string>& all) { all.push_back("check " + destination); });
        auto [stream, continuation] = Stream<MachineCheckEvent>::make();
        // Runs before the caller has the stream, so what it yields here comes ahead of the
        // caller's first read. To send events later, a test keeps a copy of the continuation.
        if (onCheck) onCheck(destination, continuation);
        // A structured binding is not moved implicitly on return, hence the explicit move.
        return std::move(stream);
    }

    std::function<SignInCommand(const std::string&)> onSignIn;
    SignInCommand signIn(const std::string& destination) override {
        calls.withLock([&](std::vector<std::string>& all) { all.push_back("signIn " + destination); });
        // With no function set the call throws, yet it is already in the record.
        if (!onSignIn) throw MachineServiceError::unusableDestination(destination);
        return onSignIn(destination);
    }

    // While unset, add() throws notChecked after recording. Destination "host", name "box" and
    // icon "desk" are recorded as "add host box desk".
    std::function<MachineID(const std::string&, const std::string&, const std::string&)> onAdd;
    MachineID add(const std::string& destination, const std::string& name, const std::string& icon) override {
        calls.withLock([&](std::vector<std::string>& all) { all.push_back("add " + destination + " " + name + " " + icon); });
        if (!onAdd) throw MachineServiceError::notChecked(destination);
        return onAdd(destination, name, icon);
    }
    void connect(const MachineID& machine) override { record("connect " + machine.rawValue()); }
    void disconnect(const MachineID& machine) override { record("disconnect " + machine.rawValue()); }

    std::function<void(const MachineID&, const MachineChange&)> onUpdate;
    void update(const MachineID& machine, const MachineChange& change) override {
        record("update " + machine.rawValue());
        if (onUpdate) onUpdate(machine, change);
    }

    std::function<RemoteExecutableCheck(const std::string&, ProviderID, const MachineID&)> onCheckExecutable;
    // The record carries the path alone; provider and machine reach only the test's function.
    RemoteExecutableCheck checkExecutable(const std::string& path, ProviderID provider, const MachineID& machine) override {
        record("checkExecutable " + path);
        return onCheckExecutable ? onCheckExecutable(path, provider, machine) : RemoteExecutableCheck{};
    }

    // The same answer for every machine; remove() does not consult it.
    MachineRemoval removalAnswer{};
    MachineRemoval removal(const MachineID& machine) override {
        record("removal " + machine.rawValue());
        return removalAnswer;
    }
    std::function<void(const MachineID&, bool)> onRemove;
    void remove(const MachineID& machine, bool stoppingSessions) override {
        // A machine whose raw value is m1 is recorded as "remove m1", or as "remove m1 stopping"
        // when its sessions are to be stopped.
        record("remove " + machine.rawValue() + (stoppingSessions ? " stopping" : ""));
        if (onRemove) onRemove(machine, stoppingSessions);
    }
    RemoteFolderAnswer folder(const std::string& path, const MachineID&) override {
        record("folder " + path);
        return RemoteFolderAnswer::unknown("not scripted");
    }
    // The file system `files` answers for every machine; none unless the test sets one.
    std::shared_ptr<const ProjectFileSystem> fileSystem;
    std::shared_ptr<const ProjectFileSystem> files(const MachineID& machine) const override {
        record("files " + machine.rawValue());
        return fileSystem;
    }
    void systemDidWake() override { record("systemDidWake"); }
    void applicationBecameActive() override { record("applicationBecameActive"); }

    std::vector<std::string> recorded() const { return calls.withLock([](const std::vector<std::string>& all) { return all; }); }

    std::vector<std::string> hosts;
    // Mutable because files() is const and still records its call.
    mutable Locked<std::vector<std::string>> calls;

private:
    void record(std::string call) const {
        calls.withLock([&](std::vector<std::string>& all) { all.push_back(std::move(call)); });
    }

    Locked<std::optional<Stream<std::vector<MachineStatus>>>> statusStream_;
    Stream<std::vector<MachineStatus>>::Continuation statusFeed_;
};

}  // namespace kestrow::testing
