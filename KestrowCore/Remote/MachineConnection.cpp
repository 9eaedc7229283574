#include "KestrowCore/Remote/MachineConnection.h"

#include "KestrowBase/Required.h"
#include "KestrowCore/Remote/ControlDirectory.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

// What a person is needed for, in the log's words; the reason itself may name paths.
std::string_view attentionWords(MachineAttention::Kind kind) {
    switch (kind) {
        case MachineAttention::Kind::signIn: return "ssh asks to sign in";
        case MachineAttention::Kind::differentMachine: return "another computer answers at its address";
        case MachineAttention::Kind::unsafeControlFolder: return "ssh's control folder is refused";
        case MachineAttention::Kind::unsupported: return "the computer is not supported";
    }
    return "ssh asks to sign in";
}

}  // namespace

namespace {

using namespace std::chrono_literals;

constexpr std::string_view service = "a machine connection";

bool isUp(const MachineState& state) {
    return state.kind == MachineState::Kind::connecting || state.kind == MachineState::Kind::connected;
}

}  // namespace

// Cancels a task without waiting for it: a task may be replaced from its own thread, and the
// caller may hold the connection's lock that the task is about to take. It is kept until it has
// finished, so that the shut-down and the removal can still wait for it.
void MachineConnection::letGo(std::shared_ptr<Task>& task) {
    std::erase_if(letGone_, [](const std::shared_ptr<Task>& gone) { return gone->isFinished(); });
    if (!task) return;
    task->cancel();
    letGone_.push_back(std::move(task));
    task.reset();
}

const std::array<Duration, 5> MachineConnection::backoff{1s, 2s, 5s, 15s, 60s};

std::shared_ptr<MachineConnection> MachineConnection::make(Parameters parameters) {
    return std::shared_ptr<MachineConnection>(new MachineConnection(std::move(parameters)));
}

MachineConnection::MachineConnection(Parameters parameters)
    : id_(parameters.machine.id),
      channels_(RemoteChannelBudget::make(RemoteChannelBudgetTunables::limit, RemoteChannelBudgetTunables::linger,
                                          required(std::move(parameters.continuousClock), service,
                                                   "its continuous clock"))),
      controlDirectory_(std::move(parameters.controlDirectory)),
      ssh_(std::move(parameters.ssh)),
      environment_(std::move(parameters.environment)),
      local_(required(std::move(parameters.local), service, "its local command runner")),
      hooks_(std::move(parameters.hooks)),
      sleep_(required(std::move(parameters.sleep), service, "its sleep")),
      clock_(required(std::move(parameters.clock), service, "its wall clock")),
      probeDeadline_(parameters.probeDeadline),
      masterDeadline_(parameters.masterDeadline),
      machine_(std::move(parameters.machine)) {}

// The tasks hold the connection weakly, so none is inside it now (or this runs on that task's own
// thread, which a Task allows for): cancelled, they end at once, and waiting for them keeps a
// sleeping retry from waking after what it sleeps on has gone.
MachineConnection::~MachineConnection() {
    for (std::shared_ptr<Task>* task : {&attempt_, &retry_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    // Those let go were never waited for here: this may run on one of their threads.
    for (const std::shared_ptr<Task>& gone : letGone_) gone->cancelAndDetach();
}

MachineState MachineConnection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Machine MachineConnection::machine() const {
    std::lock_guard lock(mutex_);
    return machine_;
}

SSHTransport MachineConnection::transport(const std::string& destination) const {
    return SSHTransport{ssh_, destination, controlDirectory_, environment_ ? environment_() : Command::Environment{}};
}

void MachineConnection::setState(std::unique_lock<std::mutex>& lock, const MachineState& state) {
    if (state_ == state) return;
    state_ = state;
    lock.unlock();
    if (hooks_.changed) hooks_.changed(state);
    lock.lock();
}

bool MachineConnection::stillCurrent(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation_ == generation && !isRemoved_;
}

bool MachineConnection::admits() const {
    std::lock_guard lock(mutex_);
    return isUp(state_) && !isRemoved_;
}

void MachineConnection::cancelTasks(std::unique_lock<std::mutex>&) {
    starting_ = false;
    letGo(attempt_);
    letGo(retry_);
}

void MachineConnection::begin(std::unique_lock<std::mutex>&) {
    if (isRemoved_) return;
    const std::uint64_t generation = ++generation_;
    starting_ = true;
    letGo(attempt_);
    std::weak_ptr<MachineConnection> weak = weak_from_this();
    attempt_ = std::make_shared<Task>(Task::unparented(
        [weak, generation] {
            if (auto self = weak.lock()) self->run(generation);
        },
        "machine attempt"));
}

void MachineConnection::run(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (generation_ == generation) starting_ = false;
    if (state_.kind != MachineState::Kind::connecting) setState(lock, MachineState::connecting());
    const std::string destination = machine_.destination;
    lock.unlock();

    try {
        ControlDirectory::prepare(controlDirectory_);
    } catch (const ControlDirectory::Refusal& refusal) {
        const std::string folder = FilePathText::trimmed(controlDirectory_.string());
        lock.lock();
        if (generation_ != generation) return;
        refuse(lock, MachineAttention{MachineAttention::Kind::unsafeControlFolder, folder + " " + refusal.description()});
        return;
    }

    const SSHTransport master = transport(destination);
    if (!masterAnswersRecording(master)) {
        const MasterStart start = startMaster(master, *local_, masterDeadline_);
        lock.lock();
        if (generation_ != generation || Task::isCancelled()) return;
        if (start.kind == MasterStart::Kind::needsSignIn) {
            refuse(lock, MachineAttention{MachineAttention::Kind::signIn, start.reason});
            return;
        }
        if (start.kind == MasterStart::Kind::failed) {
            becomeUnreachable(lock, start.reason);
            return;
        }
        lock.unlock();
        // The start's own check found the master up and told its process: no second check.
        recordMaster(start.pid);
        channels_->newMaster();
    }

    const SSHCommandRunner attemptRunner = runner();
    Outcome outcome = Outcome::unreachable("nothing to do");
    if (hooks_.establish) {
        // A hook that throws would otherwise end the attempt with the machine connecting for good.
        try {
            outcome = hooks_.establish(attemptRunner);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            outcome = Outcome::unreachable(error.what());
        }
    }
    lock.lock();
    if (generation_ != generation || Task::isCancelled()) return;
    switch (outcome.kind) {
        case Outcome::Kind::connected: {
            failures_ = 0;
            unreachableSince_.reset();
            lock.unlock();
            std::weak_ptr<MachineConnection> weak = weak_from_this();
            if (outcome.commit) {
                outcome.commit([weak, generation] {
                    auto self = weak.lock();
                    return self && self->stillCurrent(generation);
                });
            }
            lock.lock();
            if (generation_ == generation) setState(lock, MachineState::connected());
            return;
        }
        case Outcome::Kind::needsYou: refuse(lock, outcome.attention); return;
        case Outcome::Kind::unreachable: becomeUnreachable(lock, outcome.reason); return;
    }
}

void MachineConnection::refuse(std::unique_lock<std::mutex>& lock, const MachineAttention& attention) {
    unreachableSince_.reset();
    Log::remote.notice("{} needs a person: {} ({})", id_.rawValue(), attentionWords(attention.kind), Private{attention.reason});
    if (attention.kind == MachineAttention::Kind::differentMachine) endMaster(lock, std::nullopt);
    setState(lock, MachineState::needsYou(attention));
    lock.unlock();
    if (hooks_.lost) hooks_.lost();
    lock.lock();
}

void MachineConnection::becomeUnreachable(std::unique_lock<std::mutex>& lock, const std::string& reason) {
    const Date since = unreachableSince_ ? *unreachableSince_ : clock_->now();
    if (!unreachableSince_) Log::remote.notice("{} is unreachable: {}", id_.rawValue(), Private{reason});
    unreachableSince_ = since;
    ++generation_;
    // Said with the state, so that a person waiting out a long pause sees when it ends.
    const std::optional<Date> nextTry =
        isRemoved_ ? std::nullopt : std::optional<Date>(clock_->now() + retryWait());
    setState(lock, MachineState::unreachable(since, reason, nextTry));
    lock.unlock();
    if (hooks_.lost) hooks_.lost();
    lock.lock();
    endMaster(lock, std::nullopt);
    scheduleRetry(lock);
}

Duration MachineConnection::retryWait() const { return backoff[static_cast<std::size_t>(std::min(failures_, 4))]; }

void MachineConnection::scheduleRetry(std::unique_lock<std::mutex>&) {
    if (isRemoved_) return;
    const Duration wait = retryWait();
    ++failures_;
    Log::remote.info("{} tries again in {} s", id_.rawValue(), std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    letGo(retry_);
    std::weak_ptr<MachineConnection> weak = weak_from_this();
    retry_ = std::make_shared<Task>(Task::unparented(
        [weak, wait, sleep = sleep_] {
            try {
                sleep(wait);
            } catch (const CancellationError&) {
                return;
            }
            if (Task::isCancelled()) return;
            if (auto self = weak.lock()) self->retryNow();
        },
        "machine retry"));
}

void MachineConnection::retryNow() {
    std::unique_lock lock(mutex_);
    if (state_.kind != MachineState::Kind::unreachable || isRemoved_) return;
    // This runs on the retry's own task: it is let go of without being cancelled, and kept with
    // those let go until it has finished.
    if (retry_) letGone_.push_back(std::move(retry_));
    begin(lock);
}

void MachineConnection::reconnect(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t generation = generation_;
    endMaster(lock, std::nullopt);
    if (generation_ != generation || isRemoved_) return;
    lock.unlock();
    if (hooks_.lost) hooks_.lost();
    lock.lock();
    if (generation_ != generation || isRemoved_) return;
    failures_ = 0;
    begin(lock);
}

void MachineConnection::connect() {
    std::unique_lock lock(mutex_);
    if (isRemoved_ || isUp(state_) || starting_) return;
    letGo(retry_);
    failures_ = 0;
    begin(lock);
}

void MachineConnection::disconnect() {
    std::unique_lock lock(mutex_);
    unreachableSince_.reset();
    ++generation_;
    cancelTasks(lock);
    setState(lock, MachineState::off());
    lock.unlock();
    if (hooks_.lost) hooks_.lost();
    lock.lock();
    endMaster(lock, std::nullopt);
}

void MachineConnection::update(const Machine& machine) {
    std::unique_lock lock(mutex_);
    const std::string old = machine_.destination;
    machine_ = machine;
    if (old == machine.destination || isRemoved_) return;
    switch (state_.kind) {
        case MachineState::Kind::off: return;
        case MachineState::Kind::needsYou:
        case MachineState::Kind::unreachable:
            lock.unlock();
            connect();
            return;
        case MachineState::Kind::connecting:
        case MachineState::Kind::connected: break;
    }
    Log::remote.notice("{}'s destination changed; connecting anew", id_.rawValue());
    ++generation_;
    cancelTasks(lock);
    lock.unlock();
    if (hooks_.lost) hooks_.lost();
    lock.lock();
    endMaster(lock, old);
    failures_ = 0;
    unreachableSince_.reset();
    begin(lock);
}

void MachineConnection::beginRemoval() {
    std::unique_lock lock(mutex_);
    isRemoved_ = true;
    ++generation_;
    endTasks(lock);
}

void MachineConnection::shutDown() {
    std::unique_lock lock(mutex_);
    isRemoved_ = true;
    isShutDown_ = true;
    ++generation_;
    endTasks(lock);
}

// The attempts and retries let go before are waited for too: one that a new attempt replaced
// may still be in its establish step, calling into the service.
void MachineConnection::endTasks(std::unique_lock<std::mutex>& lock) {
    starting_ = false;
    std::vector<std::shared_ptr<Task>> tasks = std::exchange(letGone_, {});
    tasks.push_back(std::move(retry_));
    tasks.push_back(std::move(attempt_));
    lock.unlock();
    for (const std::shared_ptr<Task>& task : tasks) {
        if (!task) continue;
        task->cancel();
        try {
            task->wait();
        } catch (const std::logic_error&) {
            // Asked from the task's own thread: it ends as soon as this returns.
        }
    }
}

void MachineConnection::cancelRemoval() {
    std::unique_lock lock(mutex_);
    if (!isRemoved_ || isShutDown_) return;
    isRemoved_ = false;
    if (state_.kind == MachineState::Kind::connecting || state_.kind == MachineState::Kind::unreachable) {
        failures_ = 0;
        begin(lock);
    }
}

void MachineConnection::finishRemoval() {
    std::unique_lock lock(mutex_);
    endMaster(lock, std::nullopt);
    setState(lock, MachineState::off());
}

// A removal still uses the master: while it runs, nothing that would end the master acts.
void MachineConnection::networkChanged() {
    std::unique_lock lock(mutex_);
    if (isRemoved_) return;
    if (state_.kind == MachineState::Kind::unreachable) {
        // Said, as the state named a later time for the next try.
        Log::remote.info("{} tries again now, before the time it gave: the network changed", id_.rawValue());
        letGo(retry_);
        begin(lock);
        return;
    }
    if (state_.kind != MachineState::Kind::connected) return;
    const std::uint64_t generation = generation_;
    lock.unlock();
    const bool answered = probe();
    lock.lock();
    if (answered || generation_ != generation || state_.kind != MachineState::Kind::connected || isRemoved_) return;
    Log::remote.info("{} did not answer after a change; reconnecting", id_.rawValue());
    reconnect(lock);
}

void MachineConnection::hurryRetry() {
    std::unique_lock lock(mutex_);
    if (isRemoved_ || state_.kind != MachineState::Kind::unreachable || starting_) return;
    Log::remote.info("{} tries again now, before the time it gave: the program came to the front", id_.rawValue());
    letGo(retry_);
    begin(lock);
}

void MachineConnection::channelEnded() {
    std::unique_lock lock(mutex_);
    if (isRemoved_ || state_.kind != MachineState::Kind::connected) return;
    const std::uint64_t generation = generation_;
    lock.unlock();
    const bool answered = probe();
    lock.lock();
    if (answered || generation_ != generation || state_.kind != MachineState::Kind::connected || isRemoved_) return;
    becomeUnreachable(lock, "the connection dropped");
}

void MachineConnection::callFoundUnreachable(const SSHCommandRunner::Unanswered& unanswered) {
    std::unique_lock lock(mutex_);
    if (isRemoved_ || state_.kind != MachineState::Kind::connected) return;
    const std::uint64_t generation = generation_;
    if (unanswered.wasProbe) {
        Log::remote.info("{} did not answer a probe; reconnecting", id_.rawValue());
        reconnect(lock);
        return;
    }
    lock.unlock();
    const bool answered = probe();
    lock.lock();
    if (answered || generation_ != generation || state_.kind != MachineState::Kind::connected || isRemoved_) return;
    becomeUnreachable(lock, unanswered.reason);
}

bool MachineConnection::probe() {
    const SSHTransport probing = transport(machine().destination);
    std::shared_ptr<RemoteChannelLease> lease;
    try {
        lease = channels_->lease(RemoteChannelKind::probe, probeDeadline_);
    } catch (const std::exception&) {
        // Probes are granted at once; without a lease the probe still runs.
    }
    Command command;
    command.executable = probing.executable;
    command.arguments = probing.probeArguments();
    command.environment = probing.environment;
    command.inheritsEnvironment = true;
    command.timeout = probeDeadline_;
    command.outputLimit = 16 << 20;
    bool answered = false;
    try {
        const CommandResult result = local_->run(command);
        if (result.exitStatus == 255 && SSHTransport::isRefusedSession(result.errorText())) {
            channels_->noteRefused();
            answered = true;
        } else {
            answered = result.exitStatus == 0;
        }
    } catch (const std::exception&) {
        answered = false;
    }
    if (lease) lease->release(false);
    return answered;
}

SSHCommandRunner MachineConnection::runner() {
    const SSHTransport channels = transport(machine().destination);
    std::weak_ptr<MachineConnection> weak = weak_from_this();
    return SSHCommandRunner(
        channels, local_,
        [weak] {
            auto self = weak.lock();
            return self && self->admits();
        },
        [weak](const SSHCommandRunner::Unanswered& unanswered) {
            if (auto self = weak.lock()) self->callFoundUnreachable(unanswered);
        },
        false, channels_);
}

SSHCommandRunner MachineConnection::removalRunner(bool ownConnection) {
    return SSHCommandRunner(transport(machine().destination), local_, nullptr, nullptr, ownConnection);
}

}  // namespace kestrow
