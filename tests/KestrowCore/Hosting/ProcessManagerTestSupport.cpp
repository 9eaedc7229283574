/*
 * Gives process manager tests their tools: static probes that read or drive a manager's private
 * state, recorders that collect events and output on tasks of their own, a hold on the terminal
 * event loop, and a fixture that builds managers. Probes that touch the manager's maps take its
 * mutex first, while those that only forward to a manager method call it without that lock. The
 * recorders share their data with the reading task through a locked, shared object, and tests poll
 * copies of it until a time limit. The fixture remembers its managers by weak pointer and waits at
 * its end for each to be destroyed.
 */
#include "tests/support/TestRunners.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"

#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SharedEventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrow {

// An unknown id and an entry that is not hosted both give nullopt, so a test cannot tell them
// apart here. The value is copied while withEntry holds the mutex.
std::optional<ProcessManager::Hosted> ProcessManagerProbe::hosted(ProcessManager& manager, const ExecutionID& id) {
    return withEntry(manager, id, [](ProcessManager::Entry* entry) {
        return entry ? entry->hosted : std::nullopt;
    });
}

// The returned pointer shares ownership, so a test that keeps it keeps the terminal alive even
// after the entry has dropped it.
std::shared_ptr<PseudoTerminal> ProcessManagerProbe::terminal(ProcessManager& manager, const ExecutionID& id) {
    return withEntry(manager, id, [](ProcessManager::Entry* entry) {
        return entry ? entry->terminal : nullptr;
    });
}

std::optional<std::filesystem::path> ProcessManagerProbe::supportDirectory(ProcessManager& manager,
                                                                          const ExecutionID& id) {
    return withEntry(manager, id, [](ProcessManager::Entry* entry) {
        return entry ? entry->supportDirectory : std::nullopt;
    });
}

bool ProcessManagerProbe::isLaunching(ProcessManager& manager, const ExecutionID& id) {
    std::lock_guard lock(manager.mutex_);
    return manager.launching_.contains(id);
}

// Only the id goes into launching_: no entry is made and no process is started. Nothing here takes
// the id out again.
void ProcessManagerProbe::reserveLaunch(ProcessManager& manager, const ExecutionID& id) {
    std::lock_guard lock(manager.mutex_);
    manager.launching_.insert(id);
}

// False in three cases: no entry, no escalation task, or a task that has finished. escalation()
// still returns a finished task as long as the entry holds it.
bool ProcessManagerProbe::hasEscalation(ProcessManager& manager, const ExecutionID& id) {
    return withEntry(manager, id, [](ProcessManager::Entry* entry) {
        return entry && entry->escalation && !entry->escalation->isFinished();
    });
}

std::shared_ptr<Task> ProcessManagerProbe::escalation(ProcessManager& manager, const ExecutionID& id) {
    return withEntry(manager, id, [](ProcessManager::Entry* entry) {
        return entry ? entry->escalation : nullptr;
    });
}

bool ProcessManagerProbe::sweep(ProcessManager& manager) {
    return manager.sweepHostedPanes();
}

void ProcessManagerProbe::show(ProcessManager& manager, const ExecutionID& id) {
    manager.showing(id);
}

bool ProcessManagerProbe::setAsideChannelForShown(ProcessManager& manager, const ExecutionID& id) {
    std::lock_guard lock(manager.mutex_);
    auto found = manager.entries_.find(id);
    // The manager's method is called with the mutex already held and is given the entry itself. An
    // unknown or unhosted entry stops the chain before the call, so no channel is set aside for
    // it.
    return found != manager.entries_.end() && found->second.hosted && manager.setAsideChannelForShown(found->second);
}

bool ProcessManagerProbe::attach(ProcessManager& manager, const ExecutionID& id) {
    return manager.attach(id);
}

bool ProcessManagerProbe::attachFailingToStart(ProcessManager& manager, const ExecutionID& id) {
    // The return type has to be spelled out: the body only throws, so it would otherwise be
    // deduced as void and not fit a launcher that yields a terminal.
    return manager.attach(id, [](const ProcessManager::ViewerCommand&, const std::vector<std::string>&,
                                 TerminalSlot::Size) -> std::shared_ptr<PseudoTerminal> {
        throw PseudoTerminal::Failure::spawnFailed("pipe failed: Too many open files");
    });
}

bool ProcessManagerProbe::attachRunning(ProcessManager& manager, const ExecutionID& id,
                                        const std::vector<std::string>& words) {
    // The words are copied into the launcher, so it does not depend on the caller's vector. They
    // must not be empty, because front() names the program. The tmux command is ignored, but the
    // environment and the size still come from the manager.
    return manager.attach(id, [words](const ProcessManager::ViewerCommand&, const std::vector<std::string>& environment,
                                      TerminalSlot::Size size) {
        return PseudoTerminal::spawn(words.front(), words, environment, "/", size.columns, size.rows, false, false);
    });
}

void ProcessManagerProbe::attachWaitingViewers(ProcessManager& manager, const MachineID& machine) {
    manager.attachWaitingViewers(machine);
}

void ProcessManagerProbe::receive(ProcessManager& manager, const HostingTick& tick, const MachineID& machine) {
    // Stays 0 when the machine has no record. Otherwise the tick carries the number of the current
    // connection.
    std::int64_t connection = 0;
    {
        // The inner scope gives the mutex back before receive() is entered; only the number is
        // carried out of it.
        std::lock_guard lock(manager.mutex_);
        if (auto record = manager.machines_.find(machine); record != manager.machines_.end()) {
            connection = record->second.connection;
        }
    }
    manager.receive(tick, machine, connection);
}

void ProcessManagerProbe::paneExited(ProcessManager& manager, const ExecutionID& id) {
    manager.paneExited(id);
}

}  // namespace kestrow

namespace kestrow::testing {


// The manager's stream is taken on the constructing thread, before the reading task exists, so the
// subscription does not wait for that task to be scheduled. The task captures the shared list and
// not the recorder, so the list stays valid for it however the two end. events_ must stay declared
// before reader_, whose closure copies it.
EventRecorder::EventRecorder(ProcessManager& manager)
    : events_(std::make_shared<Locked<std::vector<ProcessEvent>>>()),
      reader_([events = events_, stream = std::make_shared<Stream<ProcessEvent>>(manager.events())] {
          while (auto event = stream->next()) {
              events->withLock([&](std::vector<ProcessEvent>& list) { list.push_back(*event); });
          }
      },
              "event recorder") {}

EventRecorder::~EventRecorder() {
    reader_.cancel();
}

std::vector<ProcessEvent> EventRecorder::events() const {
    return events_->withLock([](const auto& list) { return list; });
}

std::vector<ProcessEvent> EventRecorder::milestones() const {
    auto all = events();
    std::erase_if(all, [](const ProcessEvent& event) { return event.as<ProcessEvent::Activity>() != nullptr; });
    return all;
}

// Each poll tests a fresh copy of the whole history, so an event recorded before the call also
// matches, and the matcher runs without the list's lock.
bool EventRecorder::waitFor(const std::function<bool(const ProcessEvent&)>& matches,
                            std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            auto all = events();
            return std::any_of(all.begin(), all.end(), matches);
        },
        timeout);
}

bool isStarted(const ProcessEvent& event, const ExecutionID& id) {
    auto started = event.as<ProcessEvent::Started>();
    return started && started->execution.id == id;
}

namespace {

// The pointer leads into the event passed in and is valid only as long as that event. Null means
// the event is none of the three ends.
const Execution* endedExecution(const ProcessEvent& event) {
    if (auto ended = event.as<ProcessEvent::Exited>()) {
        return &ended->execution;
    }
    if (auto ended = event.as<ProcessEvent::ShellEnded>()) {
        return &ended->execution;
    }
    if (auto ended = event.as<ProcessEvent::ConsoleEnded>()) {
        return &ended->execution;
    }
    return nullptr;
}

}  // namespace

bool isEnd(const ProcessEvent& event, const ExecutionID& id) {
    auto ended = endedExecution(event);
    return ended && ended->id == id;
}

std::size_t endsOf(const EventRecorder& events, const ExecutionID& id) {
    auto all = events.milestones();
    return static_cast<std::size_t>(std::ranges::count_if(all, [&](const ProcessEvent& event) { return isEnd(event, id); }));
}

// nullopt means either that the event is no end or that the end carries no exit status; isEnd()
// tells the two apart.
std::optional<ExitStatus> endStatus(const ProcessEvent& event) {
    auto ended = endedExecution(event);
    return ended ? ended->exitStatus : std::nullopt;
}

// The mutex guards both flags. holding is set by the loop's thread once it is blocked, released by
// the test to let it go on.
struct TerminalQueueHold::Gate : SharedEventLoop::Owner {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;

    bool isDoneWatching() override { return true; }
    void leaveLoop() override {}
};

TerminalQueueHold::TerminalQueueHold() : gate_(std::make_shared<Gate>()) {
    // The posted block occupies the loop's thread until released is set. Waiting on the condition
    // gives the mutex up, which is what lets release() take it.
    const bool posted = SharedEventLoop::forClock(nullptr).post(gate_, [gate = gate_.get()] {
        std::unique_lock lock(gate->mutex);
        gate->holding = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->released; });
    });
    // Without a posted block nobody would ever set holding, and the wait below would not end.
    if (!posted) return;
    std::unique_lock lock(gate_->mutex);
    // Returning only once the block is running guarantees that the loop is held when the
    // constructor is done. The flag also covers a block that ran before this wait began.
    gate_->changed.wait(lock, [this] { return gate_->holding; });
}

TerminalQueueHold::~TerminalQueueHold() {
    release();
}

// May be called more than once, as happens when a test releases early and the destructor follows:
// the flag is never set back.
void TerminalQueueHold::release() {
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
}

OutputReader::OutputReader(std::shared_ptr<ExecutionIO> io)
    : io_(std::move(io)), state_(std::make_shared<Locked<State>>()) {
    reader_.emplace(
        [io = io_, state = state_] {
            while (auto chunk = io->output().next()) {
                state->withLock([&](State& current) { current.text += stringOf(*chunk); });
            }
            // Says only that next() gave no further chunk, not why.
            state->withLock([](State& current) { current.ended = true; });
        },
        "output reader");
}

OutputReader::~OutputReader() {
    stop();
}

// Waits for the task after cancelling it, so no text is added once this returns. reader_ is not
// cleared, so the destructor cancels and waits again after an explicit stop().
void OutputReader::stop() {
    if (reader_) {
        reader_->cancel();
        reader_->wait();
    }
}

std::string OutputReader::text() const {
    return state_->withLock([](const State& current) { return current.text; });
}

bool OutputReader::hasEnded() const {
    return state_->withLock([](const State& current) { return current.ended; });
}

bool OutputReader::waitFor(const std::string& piece, std::chrono::milliseconds timeout) const {
    // Searches all text so far, so a piece split over chunks is found: "rea" followed by "dy"
    // matches "ready".
    return eventually([&] { return text().find(piece) != std::string::npos; }, timeout);
}

ManagerFixture::ManagerFixture(Settings settings)
    : settings_(std::move(settings)),
      folder_("kpm"),
      configuration_(CoreConfiguration::standard(folder_.path(), std::nullopt)),
      manualClock_(std::make_shared<ManualContinuousClock>()),
      wallClock_(std::make_shared<ManualWallClock>()) {
    std::filesystem::create_directories(configuration_.supportDirectory());
    if (settings_.withTmux) {
        tmux_ = std::make_unique<PrivateTmuxServer>();
    }
    Command::Environment captured = processEnvironment();
    // The test's values replace variables of the same name; the rest of this process's environment
    // stays.
    for (auto& [name, value] : settings_.captured) {
        captured[name] = value;
    }
    environment_ = std::make_shared<ShellEnvironment>(std::make_shared<CapturedEnvironmentRunner>(captured), "/bin/sh");
}

// A task that holds a manager may be in one of its short pauses, which a manual clock only ends
// when it moves.
bool ManagerFixture::waitUntilGone(const std::weak_ptr<ProcessManager>& manager) const {
    return pumpUntil([&] { return manager.expired(); }, std::chrono::milliseconds(20), std::chrono::milliseconds(10000));
}

ManagerFixture::~ManagerFixture() {
    // Runs before the members are destroyed, so the tmux server and the folder still exist while
    // managers finish. A test that still holds a manager here uses up the time limit and fails.
    for (auto& made : made_) {
        EXPECT_TRUE(waitUntilGone(made)) << "a process manager outlived its test";
    }
}

void ManagerFixture::release(std::shared_ptr<ProcessManager>& manager) const {
    // The weak pointer must be taken before the reset, which empties the caller's pointer.
    std::weak_ptr<ProcessManager> gone = manager;
    manager.reset();
    EXPECT_TRUE(waitUntilGone(gone));
}

std::shared_ptr<ProcessManager> ManagerFixture::makeManager() const {
    ProcessManager::Options options;
    if (settings_.manualClock) {
        options.continuousClock = manualClock_;
    }
    options.shellCommand = settings_.shellCommand;
    options.outputHighWaterMark = settings_.highWaterMark;
    options.outputLowWaterMark = settings_.lowWaterMark;
    std::optional<TmuxServer> server;
    if (tmux_) {
        server = tmux_->server();
    }
    auto manager = std::make_shared<ProcessManager>(wallClock_, environment_, configuration_, server,
                                                    settings_.stallLimit, options);
    // Kept weakly, so that the fixture itself does not keep the manager alive.
    made_.push_back(manager);
    return manager;
}

std::filesystem::path ManagerFixture::script(const std::string& name, const std::string& body) const {
    return writeScript(folder_, name, body);
}

LaunchSpec ManagerFixture::launchOf(const std::filesystem::path& executable, std::vector<std::string> arguments) const {
    return LaunchSpec{
        .executable = executable,
        .arguments = std::move(arguments),
        .workingDirectory = asFolderPath(folder_.path()),
    };
}

bool ManagerFixture::pumpUntil(const std::function<bool()>& condition, Duration step,
                               std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            // Checked before the clock moves, so a condition that already holds costs no manual
            // time. With 20 ms steps, one that first holds at the fourth check has moved the clock
            // by 60 ms.
            if (condition()) {
                return true;
            }
            manualClock_->advance(step);
            return false;
        },
        timeout);
}

}  // namespace kestrow::testing
