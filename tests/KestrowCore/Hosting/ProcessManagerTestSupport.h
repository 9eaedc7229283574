#pragma once

#include "tests/support/ManualWallClock.h"
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/WallClock.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrow {

inline void PrintTo(const ExitStatus& status, std::ostream* out) {
    *out << status.description();
}

// Reaches into the manager where a test must see what no operation answers.
struct ProcessManagerProbe {
    static std::optional<ProcessManager::Hosted> hosted(ProcessManager& manager, const ExecutionID& id);
    static std::shared_ptr<PseudoTerminal> terminal(ProcessManager& manager, const ExecutionID& id);
    static std::optional<std::filesystem::path> supportDirectory(ProcessManager& manager, const ExecutionID& id);
    static bool isLaunching(ProcessManager& manager, const ExecutionID& id);
    static void reserveLaunch(ProcessManager& manager, const ExecutionID& id);
    static bool hasEscalation(ProcessManager& manager, const ExecutionID& id);
    static std::shared_ptr<Task> escalation(ProcessManager& manager, const ExecutionID& id);
    static bool sweep(ProcessManager& manager);
    static void paneExited(ProcessManager& manager, const ExecutionID& id);
    // A tick of the machine's current connection, taken on the calling thread.
    static void receive(ProcessManager& manager, const HostingTick& tick, const MachineID& machine);
    // The view is shown, taken on the calling thread.
    static void show(ProcessManager& manager, const ExecutionID& id);
    // The first half of a showing: the channel set aside for the view's viewer, which is not
    // started; true when it was. attach() starts it.
    static bool setAsideChannelForShown(ProcessManager& manager, const ExecutionID& id);
    static bool attach(ProcessManager& manager, const ExecutionID& id);
    // attach() with a viewer whose program cannot be started, as when this computer has run out
    // of file descriptors.
    static bool attachFailingToStart(ProcessManager& manager, const ExecutionID& id);
    // Attaches `words` (the program first) in place of the entry's tmux client.
    static bool attachRunning(ProcessManager& manager, const ExecutionID& id, const std::vector<std::string>& words);
    // Viewers there that wait for a channel are attached while channels are free, on the calling
    // thread.
    static void attachWaitingViewers(ProcessManager& manager, const MachineID& machine);

    template <class F>
    static auto withEntry(ProcessManager& manager, const ExecutionID& id, F&& body) {
        std::lock_guard lock(manager.mutex_);
        auto found = manager.entries_.find(id);
        return body(found == manager.entries_.end() ? nullptr : &found->second);
    }
};

}  // namespace kestrow

namespace kestrow::testing {


// Collects every event of a manager from the moment it is made.
class EventRecorder {
public:
    explicit EventRecorder(ProcessManager& manager);
    ~EventRecorder();

    std::vector<ProcessEvent> events() const;
    // Events other than activity.
    std::vector<ProcessEvent> milestones() const;
    // Waits until an event matches; false after the time-out.
    bool waitFor(const std::function<bool(const ProcessEvent&)>& matches,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) const;

private:
    std::shared_ptr<Locked<std::vector<ProcessEvent>>> events_;
    Task reader_;
};

bool isStarted(const ProcessEvent& event, const ExecutionID& id);
// Any of the three ends, for that execution.
bool isEnd(const ProcessEvent& event, const ExecutionID& id);
// How many ends of that execution were recorded (one, when its end is told once).
std::size_t endsOf(const EventRecorder& events, const ExecutionID& id);
std::optional<ExitStatus> endStatus(const ProcessEvent& event);

// Holds the queue every pseudo-terminal timed by the computer's clock works on, from its making
// until release() or its end: what a terminal is asked meanwhile (a drop, a start, a read, the
// report of its end) waits, so that a test decides when a viewer that was let go ends.
class TerminalQueueHold {
public:
    TerminalQueueHold();
    ~TerminalQueueHold();
    TerminalQueueHold(const TerminalQueueHold&) = delete;
    TerminalQueueHold& operator=(const TerminalQueueHold&) = delete;

    void release();

private:
    struct Gate;
    std::shared_ptr<Gate> gate_;
};

// Reads an execution's output on a task of its own while it lives (or until stopped).
class OutputReader {
public:
    explicit OutputReader(std::shared_ptr<ExecutionIO> io);
    ~OutputReader();

    std::string text() const;
    bool waitFor(const std::string& piece, std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) const;
    bool hasEnded() const;
    // Cancels the reading task: the consumer is gone.
    void stop();

private:
    std::shared_ptr<ExecutionIO> io_;
    struct State {
        std::string text;
        bool ended = false;
    };
    std::shared_ptr<Locked<State>> state_;
    std::optional<Task> reader_;
};

// Everything a manager needs around it: a support folder (which exists, as at start-up), a
// captured login environment, clocks, and a private tmux server when the test wants one.
class ManagerFixture {
public:
    struct Settings {
        bool withTmux = true;
        bool manualClock = false;
        Duration stallLimit = ProcessManager::defaultStallLimit;
        std::size_t highWaterMark = OutputBuffer::standardHighWaterMark;
        std::size_t lowWaterMark = OutputBuffer::standardLowWaterMark;
        Command::Environment captured = {};
        std::optional<std::vector<std::string>> shellCommand = std::nullopt;
    };

    explicit ManagerFixture(Settings settings);
    ManagerFixture() : ManagerFixture(Settings{}) {}
    // Waits until every manager it made is gone (their tasks hold them while they run), so
    // that none acts on the tmux server as it goes.
    ~ManagerFixture();

    // A new manager over the same server, folder and clocks (as after a restart).
    std::shared_ptr<ProcessManager> makeManager() const;
    // Lets go of the manager and waits until it is gone, as when the application has quit.
    void release(std::shared_ptr<ProcessManager>& manager) const;

    const TempDir& folder() const { return folder_; }
    const CoreConfiguration& configuration() const { return configuration_; }
    PrivateTmuxServer& tmux() const { return *tmux_; }
    bool hasTmux() const { return tmux_ != nullptr; }
    ManualContinuousClock& manualClock() const { return *manualClock_; }
    ManualWallClock& wallClock() const { return *wallClock_; }
    std::filesystem::path launches() const { return configuration_.launchSupportDirectory(); }

    // A fake agent: /bin/sh running `body`.
    std::filesystem::path script(const std::string& name, const std::string& body) const;
    LaunchSpec launchOf(const std::filesystem::path& executable, std::vector<std::string> arguments = {}) const;

    // Advances the manual clock in small steps until the condition holds; false after the
    // real-time limit.
    bool pumpUntil(const std::function<bool()>& condition, Duration step = std::chrono::milliseconds(20),
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) const;

private:
    bool waitUntilGone(const std::weak_ptr<ProcessManager>& manager) const;

    Settings settings_;
    TempDir folder_;
    CoreConfiguration configuration_;
    std::unique_ptr<PrivateTmuxServer> tmux_;
    std::shared_ptr<ManualContinuousClock> manualClock_;
    std::shared_ptr<ManualWallClock> wallClock_;
    std::shared_ptr<ShellEnvironment> environment_;
    mutable std::vector<std::weak_ptr<ProcessManager>> made_;
};

}  // namespace kestrow::testing
