#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Remote/RemoteChannelBudget.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/Machine.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/SignInCommand.h"
#include "KestrowModel/WallClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One ssh master to one machine and everything that rides on it: the attempts to connect
// (control folder, master, answer check, the service's establish step), the generation that
// makes stale attempts harmless, the retry back-off (1, 2, 5, 15, then 60 s), reconnecting after
// a network change or an unanswered channel, the removal protocol and the probe.
//
// An actor: one mutex guards the state and is never held across a hook, an ssh run or a pause;
// every result that comes back from such a wait is applied only while the generation it started
// with is still current. Attempts and retries run on tasks of their own that hold the
// connection weakly. Nothing here throws; every failure ends in a state.
class MachineConnection : public std::enable_shared_from_this<MachineConnection> {
public:
    // What the service's establish step answers.
    struct Outcome {
        enum class Kind { connected, needsYou, unreachable };
        Kind kind = Kind::unreachable;
        // connected: records what establish found; asks the check first and records nothing
        // when it answers false.
        std::function<void(const std::function<bool()>& isCurrent)> commit{};
        MachineAttention attention{};
        std::string reason{};

        static Outcome connected(std::function<void(const std::function<bool()>&)> commit) {
            return {Kind::connected, std::move(commit), {}, {}};
        }
        static Outcome needsYou(MachineAttention attention) { return {Kind::needsYou, {}, std::move(attention), {}}; }
        static Outcome unreachable(std::string reason) { return {Kind::unreachable, {}, {}, std::move(reason)}; }
    };

    struct Hooks {
        // Given the runner of a fresh attempt whose master answers.
        std::function<Outcome(const SSHCommandRunner&)> establish{};
        // What rode on the previous master must be dropped.
        std::function<void()> lost{};
        // The state changed to this (never called with the state it already had).
        std::function<void(const MachineState&)> changed{};
    };

    // The result of starting a master.
    struct MasterStart {
        enum class Kind { up, needsSignIn, failed };
        Kind kind = Kind::failed;
        std::string reason{};
        // up: the master's process as the check that found it up told it, when it did.
        std::optional<std::int32_t> pid{};
        static MasterStart up(std::optional<std::int32_t> pid = std::nullopt) { return {Kind::up, {}, pid}; }
        static MasterStart needsSignIn(std::string reason) { return {Kind::needsSignIn, std::move(reason)}; }
        static MasterStart failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        bool operator==(const MasterStart&) const = default;
    };

    struct Parameters {
        Machine machine;
        std::filesystem::path controlDirectory;
        std::filesystem::path ssh = SSHTransport::systemSSH();
        // Entries given to every ssh run, asked anew for each (the login environment).
        std::function<Command::Environment()> environment;
        std::shared_ptr<CommandRunning> local;
        Hooks hooks;
        // The retry timer's pause; throws CancellationError when its task is cancelled.
        std::function<void(Duration)> sleep;
        std::shared_ptr<const WallClock> clock;
        Duration probeDeadline = std::chrono::seconds(5);
        Duration masterDeadline = std::chrono::seconds(30);
        // Times the channel budget's waits and lingering channels.
        std::shared_ptr<const ContinuousClock> continuousClock = nullptr;
    };

    static std::shared_ptr<MachineConnection> make(Parameters parameters);
    // Dropping a connection neither ends its master nor waits for its tasks.
    ~MachineConnection();
    MachineConnection(const MachineConnection&) = delete;
    MachineConnection& operator=(const MachineConnection&) = delete;

    const MachineID& id() const { return id_; }
    const std::shared_ptr<RemoteChannelBudget>& channels() const { return channels_; }
    MachineState state() const;
    Machine machine() const;

    void connect();
    void disconnect();
    void update(const Machine& machine);
    // No attempt or retry starts any more until cancelRemoval(), and those under way, the ones
    // let go before included, are cancelled and waited for: none runs once this returns.
    void beginRemoval();
    // For good, as the program ends: no attempt or retry starts any more, and the attempt and
    // retry under way are cancelled and waited for, so that nothing of the connection still runs
    // once what it calls into has gone. Its master is left up: the sessions there go on.
    void shutDown();
    void cancelRemoval();
    void finishRemoval();
    void networkChanged();
    // The person came back to the program: an unreachable machine tries again at once, its
    // back-off going on from where it was; a connected or connecting one is left alone.
    void hurryRetry();
    void channelEnded();
    bool probe();
    SSHCommandRunner runner();
    SSHCommandRunner removalRunner(bool ownConnection);
    void callFoundUnreachable(const SSHCommandRunner::Unanswered& unanswered);

    // Without a connection: for vetting a destination and for the sign-in command.
    static MasterStart startMaster(const SSHTransport& transport, CommandRunning& local, Duration deadline);
    static bool masterAnswers(const SSHTransport& transport, CommandRunning& local, Duration deadline);
    static void removeStaleSocket(const SSHTransport& transport, CommandRunning& local);
    static std::optional<std::int32_t> masterPID(std::string_view checkAnswer);
    static bool wantsAPerson(std::string_view text);
    static SignInCommand signIn(const SSHTransport& transport, std::shared_ptr<CommandRunning> local,
                                std::function<void()> onUp);

    // The waits before the next attempt, by the failures before it (the last repeats).
    static const std::array<Duration, 5> backoff;

private:
    struct MasterProcess {
        std::int32_t pid;
        Date started;
    };

    explicit MachineConnection(Parameters parameters);

    SSHTransport transport(const std::string& destination) const;
    void setState(std::unique_lock<std::mutex>& lock, const MachineState& state);
    void begin(std::unique_lock<std::mutex>& lock);
    void run(std::uint64_t generation);
    void refuse(std::unique_lock<std::mutex>& lock, const MachineAttention& attention);
    void becomeUnreachable(std::unique_lock<std::mutex>& lock, const std::string& reason);
    void scheduleRetry(std::unique_lock<std::mutex>& lock);
    // The pause before the next retry, by the failures so far.
    Duration retryWait() const;
    void retryNow();
    void reconnect(std::unique_lock<std::mutex>& lock);
    void cancelTasks(std::unique_lock<std::mutex>& lock);
    // Cancels the attempt, the retry and those let go before, and waits for each to end; returns
    // with the lock unlocked.
    void endTasks(std::unique_lock<std::mutex>& lock);
    // With the lock held; never blocks.
    void letGo(std::shared_ptr<Task>& task);
    bool masterAnswersRecording(const SSHTransport& transport);
    void recordMaster(std::optional<std::int32_t> pid);
    // The check's answer (ssh's standard error) when the master answered it.
    static std::optional<std::string> checkMaster(const SSHTransport& transport, CommandRunning& local, Duration deadline);
    void endMaster(std::unique_lock<std::mutex>& lock, std::optional<std::string> destination);
    bool admits() const;
    bool stillCurrent(std::uint64_t generation) const;
    static void signalMaster(const MasterProcess& master, int signal);
    static bool isStill(const MasterProcess& master);

    const MachineID id_;
    const std::shared_ptr<RemoteChannelBudget> channels_;
    const std::filesystem::path controlDirectory_;
    const std::filesystem::path ssh_;
    const std::function<Command::Environment()> environment_;
    const std::shared_ptr<CommandRunning> local_;
    const Hooks hooks_;
    const std::function<void(Duration)> sleep_;
    const std::shared_ptr<const WallClock> clock_;
    const Duration probeDeadline_;
    const Duration masterDeadline_;

    mutable std::mutex mutex_;
    Machine machine_;
    MachineState state_ = MachineState::off();
    std::uint64_t generation_ = 0;
    std::shared_ptr<Task> attempt_;
    std::shared_ptr<Task> retry_;
    // Attempts and retries cancelled (or, a retry that began an attempt, left to end) and perhaps
    // still running; the finished ones are dropped as others join them.
    std::vector<std::shared_ptr<Task>> letGone_;
    int failures_ = 0;
    std::optional<Date> unreachableSince_;
    bool isRemoved_ = false;
    // Shut down: nothing takes the removal back.
    bool isShutDown_ = false;
    // An attempt was begun and has not yet set the state connecting: connect() then starts no second one.
    bool starting_ = false;
    std::optional<MasterProcess> masterProcess_;
};

}  // namespace kestrow
