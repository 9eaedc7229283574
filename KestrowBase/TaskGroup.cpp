#include "KestrowBase/TaskGroup.h"

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

// The group whose body runs on this thread, so that close() from inside it does not wait for
// itself. A thread runs at most one body.
thread_local const void* enteredGate = nullptr;

}  // namespace

bool TaskGroup::Gate::enter() {
    std::lock_guard lock(mutex);
    if (closed || Task::isCancelled()) {
        return false;
    }
    running += 1;
    enteredGate = this;
    return true;
}

void TaskGroup::Gate::leave() {
    std::lock_guard lock(mutex);
    running -= 1;
    enteredGate = nullptr;
    left.notify_all();
}

TaskGroup::TaskGroup() : gate_(std::make_shared<Gate>()) {}

TaskGroup::~TaskGroup() {
    close();
}

std::shared_ptr<Task> TaskGroup::start(std::string name, std::function<void()> body) {
    std::lock_guard lock(gate_->mutex);
    if (gate_->closed) {
        return nullptr;
    }
    std::erase_if(gate_->tasks, [](const std::shared_ptr<Task>& task) { return task->isFinished(); });
    auto wrapped = [gate = gate_, body = std::move(body)]() mutable {
        if (!gate->enter()) {
            return;
        }
        struct Leave {
            Gate& gate;
            ~Leave() { gate.leave(); }
        } leave{*gate};
        // What the body holds goes while it is still entered, before the owner may go.
        auto work = std::exchange(body, nullptr);
        work();
    };
    auto task = std::make_shared<Task>(Task::unparented(std::move(wrapped), std::move(name)));
    gate_->tasks.push_back(task);
    return task;
}

bool TaskGroup::runInline(const std::function<void()>& body) {
    // The calling thread may itself run a body of another group: its mark comes back after.
    const void* outer = enteredGate;
    if (!gate_->enter()) {
        enteredGate = outer;
        return false;
    }
    struct Leave {
        Gate& gate;
        const void* outer;
        ~Leave() {
            gate.leave();
            enteredGate = outer;
        }
    } leave{*gate_, outer};
    body();
    return true;
}

void TaskGroup::close() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard lock(gate_->mutex);
        gate_->closed = true;
        tasks = std::exchange(gate_->tasks, {});
    }
    for (auto& task : tasks) {
        task->cancel();
    }
    {
        std::unique_lock lock(gate_->mutex);
        const int own = enteredGate == gate_.get() ? 1 : 0;
        gate_->left.wait(lock, [&] { return gate_->running <= own; });
    }
    // Every body has left or will never enter: the threads end at once.
    for (auto& task : tasks) {
        if (!task->runsOnCallingThread()) {
            task->wait();
        }
    }
}

bool TaskGroup::isClosed() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->closed;
}

}  // namespace kestrow
