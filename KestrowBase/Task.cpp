#include "KestrowBase/Task.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/ThreadName.h"
#include "KestrowBase/ThreadStartFailure.h"
#include "KestrowBase/UncaughtException.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>
#include <system_error>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrow {

namespace {

int makeCancellationFd() {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd for a task");
    }
    return fd;
}

struct SignalDescriptor {
    int fd;
    void operator()() const noexcept {
        std::uint64_t one = 1;
        // Cannot fail short of the counter overflowing, which a single write never does.
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    }
};

struct RequestStop {
    std::stop_source source;
    void operator()() noexcept { source.request_stop(); }
};

}  // namespace

struct Task::State {
    explicit State(std::string taskName) : name(std::move(taskName)), cancellationFd(makeCancellationFd()) {
        signalOnStop.emplace(stopSource.get_token(), SignalDescriptor{cancellationFd.get()});
    }

    ~State() {
        // The parent's callback may be running right now on the parent's thread; the reset
        // waits for it, and only then may the descriptor it signals go.
        parentLink.reset();
        tokenLink.reset();
        signalOnStop.reset();
        cancellationFd.reset();
        if (failure && !failureIsCancellation && !failureObserved.load()) {
            reportUncaughtException("task \"" + name + "\"", failure);
        }
    }

    std::string name;
    std::stop_source stopSource;
    UniqueFd cancellationFd;
    std::optional<std::stop_callback<SignalDescriptor>> signalOnStop;
    std::optional<std::stop_callback<RequestStop>> parentLink;
    // A cancellation scope's link to the token it runs under.
    std::optional<std::stop_callback<RequestStop>> tokenLink;

    std::atomic<bool> finished{false};
    std::exception_ptr failure;  // written by the task's thread before `finished`, read after a join
    bool failureIsCancellation = false;
    std::atomic<bool> failureObserved{false};

    std::mutex joinMutex;
    std::thread thread;
    // The body while no thread could be started for it (guarded by joinMutex): the first to wait
    // for the task runs it on its own thread, and a later start takes it before that.
    std::function<void()> unstarted;
    // Set while a waiter runs the body on its thread (guarded by joinMutex); other waiters wait
    // for `ended`.
    bool runsInWaiter = false;
    std::condition_variable ended;
    // Set by the thread itself as it starts, so that it can be read without joinMutex, which a
    // join holds.
    std::atomic<std::thread::id> threadId{};
};

thread_local Task::State* Task::current_ = nullptr;

Task::Task(std::function<void()> body, std::string name) : Task(std::move(body), std::move(name), true) {}

Task Task::unparented(std::function<void()> body, std::string name) {
    return Task(std::move(body), std::move(name), false);
}

Task::Task(std::function<void()> body, std::string name, bool childOfCurrent)
    : state_(std::make_shared<State>(std::move(name))) {
    if (childOfCurrent && current_ != nullptr) {
        state_->parentLink.emplace(current_->stopSource.get_token(), RequestStop{state_->stopSource});
    }
    bool started = false;
    {
        std::lock_guard lock(state_->joinMutex);
        state_->unstarted = std::move(body);
        started = startUnstarted(state_);
    }
    if (!started) {
        std::lock_guard listLock(unstartedMutex());
        unstartedTasks().push_back(state_);
        return;
    }
    // Room for a thread again: what could not start before gets its thread now.
    startWaitingTasks();
}

std::vector<std::weak_ptr<Task::State>>& Task::unstartedTasks() {
    static auto* const tasks = new std::vector<std::weak_ptr<State>>();
    return *tasks;
}

std::mutex& Task::unstartedMutex() {
    static auto* const mutex = new std::mutex();
    return *mutex;
}

namespace {

std::mutex waitingTasksWatcherMutex;
std::function<void()> waitingTasksWatcher;

void tellWaitingTasksWatcher() noexcept {
    try {
        std::function<void()> watcher;
        {
            std::lock_guard lock(waitingTasksWatcherMutex);
            watcher = waitingTasksWatcher;
        }
        if (watcher) watcher();
    } catch (...) {
        // Out of threads is often out of memory too: the next failed start tells it again.
    }
}

}  // namespace

void Task::setWaitingTasksWatcher(std::function<void()> watcher) {
    std::lock_guard lock(waitingTasksWatcherMutex);
    waitingTasksWatcher = std::move(watcher);
}

bool Task::startUnstarted(const std::shared_ptr<State>& state) {
    // Shared with the thread's callable, which a failed start destroys: the body stays ours then.
    const auto body = std::make_shared<std::function<void()>>(std::move(state->unstarted));
    state->unstarted = nullptr;
    try {
        state->thread = std::thread([state, body] { run(state, *body); });
        return true;
    } catch (const std::system_error& error) {
        state->unstarted = std::move(*body);
        noteThreadStartFailure("task \"" + state->name + "\"",
                               "such a task runs on the thread that waits for it, or once a thread can be started",
                               error);
        tellWaitingTasksWatcher();
        return false;
    }
}

void Task::startWaitingTasks() {
    std::unique_lock listLock(unstartedMutex(), std::try_to_lock);
    // Another start is already going through the list.
    if (!listLock.owns_lock()) return;
    auto& waiting = unstartedTasks();
    while (!waiting.empty()) {
        const std::shared_ptr<State> state = waiting.front().lock();
        if (state) {
            std::lock_guard lock(state->joinMutex);
            if (state->unstarted && !startUnstarted(state)) return;
        }
        waiting.erase(waiting.begin());
    }
}

void Task::run(const std::shared_ptr<State>& state, const std::function<void()>& body) {
    state->threadId.store(std::this_thread::get_id());
    nameCurrentThread(state->name);
    runBody(*state, body);
}

void Task::runBody(State& state, const std::function<void()>& body) {
    State* const enclosing = current_;
    current_ = &state;
    try {
        body();
    } catch (const CancellationError&) {
        state.failure = std::current_exception();
        state.failureIsCancellation = true;
    } catch (...) {
        state.failure = std::current_exception();
    }
    current_ = enclosing;
    state.finished.store(true);
}

void Task::runInWaiter(std::unique_lock<std::mutex>& lock) {
    std::function<void()> body = std::move(state_->unstarted);
    state_->unstarted = nullptr;
    state_->runsInWaiter = true;
    state_->threadId.store(std::this_thread::get_id());
    lock.unlock();
    runBody(*state_, body);
    body = nullptr;
    lock.lock();
    state_->runsInWaiter = false;
    state_->threadId.store(std::thread::id());
    state_->ended.notify_all();
}

void Task::dropUnstarted(std::unique_lock<std::mutex>& lock) {
    // Never run: its captures go (a stream it would have fed finishes), and it ends as cancelled.
    std::function<void()> body = std::move(state_->unstarted);
    state_->unstarted = nullptr;
    state_->failure = std::make_exception_ptr(CancellationError{});
    state_->failureIsCancellation = true;
    state_->finished.store(true);
    lock.unlock();
    body = nullptr;
    lock.lock();
    state_->ended.notify_all();
}

Task::Task(Task&& other) noexcept = default;

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        cancelAndJoin();
        state_ = std::move(other.state_);
    }
    return *this;
}

Task::~Task() {
    cancelAndJoin();
}

void Task::cancelAndJoin() noexcept {
    if (!state_) {
        return;
    }
    cancel();
    {
        std::unique_lock lock(state_->joinMutex);
        if (state_->unstarted) dropUnstarted(lock);
        if (state_->thread.joinable()) {
            if (state_->thread.get_id() == std::this_thread::get_id()) {
                state_->thread.detach();
            } else {
                state_->thread.join();
            }
        } else if (state_->threadId.load() != std::this_thread::get_id()) {
            state_->ended.wait(lock, [this] { return !state_->runsInWaiter; });
        }
    }
    state_.reset();
}

void Task::cancelAndDetach() noexcept {
    if (!state_) {
        return;
    }
    cancel();
    {
        std::unique_lock lock(state_->joinMutex);
        if (state_->unstarted) dropUnstarted(lock);
        if (state_->thread.joinable()) {
            state_->thread.detach();
        }
    }
    state_.reset();
}

void Task::cancel() {
    if (state_) {
        state_->stopSource.request_stop();
    }
}

void Task::wait() {
    if (!state_) {
        return;
    }
    std::unique_lock lock(state_->joinMutex);
    if (state_->threadId.load() == std::this_thread::get_id() && !state_->finished.load()) {
        throw std::logic_error("task \"" + state_->name + "\" cannot wait for itself");
    }
    if (state_->unstarted) {
        // No thread could be started for it: the waiter's thread is the one it has.
        runInWaiter(lock);
        return;
    }
    if (state_->thread.joinable()) {
        state_->thread.join();
        return;
    }
    state_->ended.wait(lock, [this] { return !state_->runsInWaiter; });
}

void Task::value() {
    wait();
    if (state_ && state_->failure) {
        state_->failureObserved.store(true);
        std::rethrow_exception(state_->failure);
    }
}

bool Task::isFinished() const {
    return !state_ || state_->finished.load();
}

bool Task::waitsForThread() const {
    if (!state_) return false;
    std::lock_guard lock(state_->joinMutex);
    return static_cast<bool>(state_->unstarted);
}

bool Task::runsOnCallingThread() const {
    if (!state_) {
        return false;
    }
    return state_->threadId.load() == std::this_thread::get_id();
}

const std::string& Task::name() const {
    static const std::string none;
    return state_ ? state_->name : none;
}

bool Task::isCancelled() {
    return current_ != nullptr && current_->stopSource.stop_requested();
}

void Task::checkCancellation() {
    if (isCancelled()) {
        throw CancellationError();
    }
}

std::stop_token Task::currentStopToken() {
    return current_ != nullptr ? current_->stopSource.get_token() : std::stop_token();
}

int Task::currentCancellationFd() {
    return current_ != nullptr ? current_->cancellationFd.get() : -1;
}

CancellationScope::CancellationScope(std::stop_token stopToken)
    : state_(std::make_shared<Task::State>("cancellation scope")), enclosing_(Task::current_) {
    state_->tokenLink.emplace(std::move(stopToken), RequestStop{state_->stopSource});
    if (enclosing_ != nullptr) {
        state_->parentLink.emplace(enclosing_->stopSource.get_token(), RequestStop{state_->stopSource});
    }
    Task::current_ = state_.get();
}

CancellationScope::~CancellationScope() {
    Task::current_ = enclosing_;
}

CancellationShield::CancellationShield() noexcept : hidden_(Task::current_) {
    Task::current_ = nullptr;
}

CancellationShield::~CancellationShield() {
    Task::current_ = hidden_;
}

}  // namespace kestrow
