/*
 * Posts each public operation to the terminal's queue, so a call returns without waiting for its
 * effect and work runs in the order posted. Only settle waits, by posting a marker behind the
 * earlier work.
 */
#include "KestrowCore/Hosting/PseudoTerminal+Core.h"

#include "KestrowBase/Task.h"

#include <condition_variable>
#include <mutex>

namespace kestrow {

// The low seven bits hold the signal, zero meaning a normal exit: 0x0100 gives exit 1, 0x008b
// gives signal 11.
PseudoTerminal::Ending PseudoTerminal::Ending::fromWaitStatus(int status) {
    if ((status & 0x7f) != 0) {
        return signalled(status & 0x7f);
    }
    return exited((status >> 8) & 0xff);
}

std::string PseudoTerminal::Ending::description() const {
    return (isExited() ? "exit " : "signal ") + std::to_string(value);
}

std::mutex& PseudoTerminal::spawnLock() {
    static std::mutex lock;
    return lock;
}

PseudoTerminal::PseudoTerminal(std::int32_t pid, int fd, std::shared_ptr<Core> core)
    : pid_(pid), fd_(fd), core_(std::move(core)) {}

// Closes nothing itself: the core stays until its exit watch, readers and reap polling are gone.
PseudoTerminal::~PseudoTerminal() {
    core_->ownerLeft();
}

void PseudoTerminal::start(OutputHandler onOutput, EndHandler onEnd, EndingHandler onEnding) {
    // A raw pointer is enough here, since async hands the queue a shared reference to the core.
    core_->async([core = core_.get(), onOutput = std::move(onOutput), onEnd = std::move(onEnd),
                  onEnding = std::move(onEnding)]() mutable {
        core->start(std::move(onOutput), std::move(onEnd), std::move(onEnding));
    });
}

void PseudoTerminal::write(Bytes bytes) {
    core_->async([core = core_.get(), bytes = std::move(bytes)]() mutable { core->write(std::move(bytes)); });
}

void PseudoTerminal::resize(int columns, int rows) {
    core_->async([core = core_.get(), columns, rows] { core->resize(columns, rows); });
}

void PseudoTerminal::signal(int signal) {
    core_->async([core = core_.get(), signal] { core->signal(signal); });
}

void PseudoTerminal::resumeReading() {
    core_->async([core = core_.get()] { core->resumeReading(); });
}

void PseudoTerminal::close() {
    core_->async([core = core_.get()] { core->close(); });
}

void PseudoTerminal::drop() {
    core_->async([core = core_.get()] { core->drop(); });
}

void PseudoTerminal::settle() {
    // Waiting on the queue's own thread would block the marker it waits for.
    if (core_->isCurrent()) {
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool ran = false;
    };
    // Shared, because a cancelled wait can return before the marker runs and still needs this
    // state.
    auto done = std::make_shared<Done>();
    core_->async([done] {
        {
            std::lock_guard lock(done->mutex);
            done->ran = true;
        }
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    done->changed.wait(lock, Task::currentStopToken(), [&] { return done->ran; });
}

}  // namespace kestrow
