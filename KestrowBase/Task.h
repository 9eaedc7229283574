#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

// Thrown by every blocking primitive of Base when the current task has been cancelled. Not a
// std::exception on purpose: the many `catch (const std::exception&)` that turn a failure into
// "not found", a log line or a KestrowError let it pass, so a cancelled operation ends as
// cancelled everywhere. Only `catch (...)` sees it, and those rethrow it first.
struct CancellationError {
    const char* what() const noexcept { return "cancelled"; }
};

// Ends the work with CancellationError once `stop` has been asked for.
inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError{};
}

// A piece of asynchronous work on its own thread, cancelled through its own std::stop_source.
//
// The running task is reachable from anywhere on its thread through the static functions, so
// deep code can check for cancellation without a token being passed down. A Task made while
// another task runs on the calling thread is that task's child: cancelling the parent cancels
// the child (a child made inside an already cancelled parent starts cancelled). Work that must
// not end with the task that starts it uses Task::unparented; work that the caller waits for at
// once but that its cancellation must not cut short runs on the caller's thread through
// Task::runShielded.
//
// What the body throws is kept: value() rethrows it. A body ending in CancellationError is a
// quiet end. Any other exception that nobody collects through value() is handed to
// reportUncaughtException when the task goes, so it is never lost silently.
//
// A task for which no thread can be started (the account out of processes) is not lost: its
// body runs on the first thread that waits for it (wait(), value()), or on a thread of its own
// as soon as a later task's start, or startWaitingTasks(), finds room; a task dropped before
// either ends as cancelled, its body never run. The failed start is said once, in the log.
//
// Destroying a Task cancels it and waits for its thread (this blocks until the body notices the
// cancellation and returns); a Task destroyed by code on its own thread lets the thread finish
// on its own instead. cancelAndDetach() is the form that never blocks.
class Task {
public:
    explicit Task(std::function<void()> body, std::string name = {});
    // A task that is nobody's child, even when made inside another task: for work that must
    // outlive the task that starts it (a stream's producer, clean-up after a cancelled consumer).
    static Task unparented(std::function<void()> body, std::string name = {});
    Task(Task&& other) noexcept;
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    void cancel();
    // Cancels the task and lets its thread finish on its own, without waiting for it; the Task is
    // empty afterwards. Never blocks. What the body throws then is reported as if nobody had
    // asked for it (a cancellation stays quiet).
    void cancelAndDetach() noexcept;
    // Blocks until the body has returned. Safe to call again and from several threads; a task
    // waiting for itself throws std::logic_error instead of hanging.
    void wait();
    // wait(), then rethrows what the body threw (CancellationError included).
    void value();
    bool isFinished() const;
    // Whether no thread could be started for it yet: its body waits for a waiter or a later start.
    bool waitsForThread() const;
    // Whether the calling thread is the one this task's body runs on.
    bool runsOnCallingThread() const;
    const std::string& name() const;

    // The current task's state; false, an empty token and -1 on a thread that is no Task.
    static bool isCancelled();
    static void checkCancellation();
    static std::stop_token currentStopToken();
    // An eventfd that becomes readable once the current task is cancelled, to poll() beside a
    // descriptor. It stays readable: never read from it, never close it.
    static int currentCancellationFd();

    // Runs `work` on the calling thread as if it were a task cancelled through `stopToken`: the
    // static functions above, and so every blocking primitive of Base, see that token inside it
    // (see CancellationScope). Returns what `work` returns.
    template <class F>
    static decltype(auto) runWithStopToken(std::stop_token stopToken, F&& work);

    // Runs `work` on the calling thread out of reach of the current task's cancellation, as the
    // body of an unparented task that the caller waits for would run, without a thread of its
    // own (see CancellationShield). Returns what `work` returns and lets through what it throws.
    template <class F>
    static decltype(auto) runShielded(F&& work);

    // Starts the threads of the tasks that nobody waits for and that could not be started, while
    // there is room. Without it such a task waits for a later task's start, which may never come.
    static void startWaitingTasks();
    // Called, on the thread whose start failed, each time a task is left waiting for a thread:
    // whoever has a clock of its own calls startWaitingTasks() a little later. None by default.
    static void setWaitingTasksWatcher(std::function<void()> watcher);

private:
    friend class CancellationScope;
    friend class CancellationShield;
    struct State;
    Task(std::function<void()> body, std::string name, bool childOfCurrent);
    static void run(const std::shared_ptr<State>& state, const std::function<void()>& body);
    static void runBody(State& state, const std::function<void()>& body);
    // Starts the thread for the body held in `state` (its joinMutex held); false when none can be.
    static bool startUnstarted(const std::shared_ptr<State>& state);
    static std::vector<std::weak_ptr<State>>& unstartedTasks();
    static std::mutex& unstartedMutex();
    void runInWaiter(std::unique_lock<std::mutex>& lock);
    void dropUnstarted(std::unique_lock<std::mutex>& lock);
    void cancelAndJoin() noexcept;

    // The task whose body runs on this thread; the thread holds its state while it runs.
    static thread_local State* current_;

    std::shared_ptr<State> state_;
};

// Makes the calling thread behave, while the scope lives, like a task cancelled through the
// given stop token: Task::isCancelled(), checkCancellation(), currentStopToken() and
// currentCancellationFd() answer for the scope, so sleeps, stream reads, descriptor waits and
// command runs started inside it wake when the token is stopped. This is how work handed to a
// thread that is no Task (a pool worker) stays cancellable. Inside a task, the scope is
// cancelled by either the token or the enclosing task; tasks made inside the scope are its
// children. A scope ends on the thread that made it, and scopes nest.
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token stopToken);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::shared_ptr<Task::State> state_;
    Task::State* enclosing_;
};

// Hides the current task's cancellation from the calling thread while the scope lives: inside
// it the thread behaves as a thread that is no Task. Task::isCancelled() is false, blocking
// primitives wait as long as their own time-outs say, and tasks made inside are nobody's
// children, so a cancellation that comes meanwhile reaches none of them. The enclosing task (or
// cancellation scope) is back when the shield ends, however it ends, and the caller then sees
// whatever cancellation came. A cancellation scope made inside answers to its own token alone.
// A shield ends on the thread that made it, and shields nest.
class CancellationShield {
public:
    CancellationShield() noexcept;
    ~CancellationShield();
    CancellationShield(const CancellationShield&) = delete;
    CancellationShield& operator=(const CancellationShield&) = delete;

private:
    Task::State* hidden_;
};

template <class F>
decltype(auto) Task::runWithStopToken(std::stop_token stopToken, F&& work) {
    CancellationScope scope(std::move(stopToken));
    return std::forward<F>(work)();
}

template <class F>
decltype(auto) Task::runShielded(F&& work) {
    CancellationShield shield;
    return std::forward<F>(work)();
}

// A task that produces a value: the "start a child, await its result" form.
template <class T>
class TaskValue {
public:
    explicit TaskValue(std::function<T()> body, std::string name = {})
        : result_(std::make_shared<std::optional<T>>()),
          task_([result = result_, body = std::move(body)] { result->emplace(body()); }, std::move(name)) {}

    // Blocks for the result and hands it over (once); rethrows what the body threw, and
    // CancellationError when the task was cancelled before it produced a value.
    T get() {
        task_.value();
        if (!result_->has_value()) {
            throw std::logic_error("the value of task \"" + task_.name() + "\" was already taken");
        }
        T value = std::move(**result_);
        result_->reset();
        return value;
    }

    void cancel() { task_.cancel(); }
    void wait() { task_.wait(); }
    bool isFinished() const { return task_.isFinished(); }

private:
    std::shared_ptr<std::optional<T>> result_;
    Task task_;
};

}  // namespace kestrow
