#pragma once

#include "KestrowBase/Task.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow {

// The background work of one owner (a service): tasks that nobody awaits and that must never
// outlive the owner.
//
// A body runs only while the group is open and is "entered" for as long as it runs; close()
// waits until no body is entered. So a body reaches its owner through a plain pointer and holds
// no reference that could keep the owner alive: the owner calls close() first thing in its
// destructor, and from then until close() returns nothing it started touches it again. (A body
// that took a strong reference instead could become the owner's last holder, destroy it on its
// own thread and run on, detached, after everyone else believed it gone.)
//
// close() marks the group closed, cancels every task (sleeps and other blocking primitives of
// Base wake through the task's token), waits for the bodies that are running, and joins the
// threads. A body that began after close(), or whose task was cancelled before it began, does
// nothing; start() after close() starts nothing and answers null.
//
// close() called by a body of the same group (its owner destroyed from inside one of its own
// tasks) waits for every other body but not for the calling one, which could never end while
// its thread waits; its thread is left to finish on its own. Such a body must not touch the owner
// after the call that destroyed it returns.
//
// Callbacks that may fire after the owner is gone (a terminal's end, a stream's termination)
// hold the group through a shared_ptr and start their work through it: once closed, it starts
// nothing. Destroying an open group closes it.
class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `body` on an unparented task of its own. The task is handed back so that it can be
    // cancelled on its own; null once the group is closed.
    std::shared_ptr<Task> start(std::string name, std::function<void()> body);
    // Runs `body` on the calling thread as a body of the group, if the group is open: close()
    // waits for it as for the group's tasks. For a callback that must reach the owner at once
    // (before its caller goes on) yet may come after the owner has gone. False when closed.
    bool runInline(const std::function<void()>& body);
    void close();
    bool isClosed() const;

private:
    struct Gate {
        bool enter();
        void leave();

        mutable std::mutex mutex;
        std::condition_variable left;
        bool closed = false;
        int running = 0;
        // Tasks not yet known to be finished; guarded by `mutex`.
        std::vector<std::shared_ptr<Task>> tasks;
    };

    std::shared_ptr<Gate> gate_;
};

}  // namespace kestrow
