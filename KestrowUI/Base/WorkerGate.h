#pragma once

#include "KestrowBase/Task.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kestrow {

// Work handed to a pool thread that uses Qt's interface classes (a text document built there, an
// image decoded) must not run on once its owner has gone: the pool outlives the application, and
// the fonts and plugins that work uses go with it. The owner keeps a gate; each such job runs
// through it, and the owner closes it as it goes, which waits for the job under way (cancelled
// with the owner's task, it checks for that and ends soon) and keeps any later one from starting.
class WorkerGate {
public:
    // Runs `work`, or throws CancellationError once the gate is closed. Any thread; the jobs of
    // one gate run one at a time.
    template <class Work>
    static auto through(const std::shared_ptr<WorkerGate>& gate, Work&& work) -> decltype(work()) {
        std::lock_guard lock(gate->mutex_);
        if (gate->closed_) throw CancellationError();
        return std::forward<Work>(work)();
    }

    // Waits for the job under way, if any; none runs after. The owner's thread, as it ends.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace kestrow
