/*
 * Moves output from an execution's stream to its view, one chunk for each posted turn of the main
 * thread. A turn either gets a chunk and posts the next turn, or leaves a callback with the stream
 * that posts one later. Posted turns hold only weak pointers, so the pump lives as long as the
 * caller keeps what start returned.
 */
#include "KestrowUI/Terminal/TerminalOutputPump.h"

#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"

namespace kestrow {

std::shared_ptr<TerminalOutputPump> TerminalOutputPump::start(std::shared_ptr<ExecutionIO> io,
                                                              QPointer<KestrowTerminalView> view, ExecutionID id,
                                                              std::size_t joinLimit, std::function<void()> fed) {
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<TerminalOutputPump> pump(
        new TerminalOutputPump(std::move(io), std::move(view), std::move(id), joinLimit, std::move(fed)));
    // Must wait until the shared_ptr owns the pump: inside the constructor weak_from_this() would
    // still be empty and the first turn would do nothing.
    pump->pumpAtNextTurn();
    return pump;
}

TerminalOutputPump::TerminalOutputPump(std::shared_ptr<ExecutionIO> io, QPointer<KestrowTerminalView> view, ExecutionID id,
                                       std::size_t joinLimit, std::function<void()> fed)
    : io_(std::move(io)), view_(std::move(view)), id_(std::move(id)), joinLimit_(joinLimit), fed_(std::move(fed)) {}

TerminalOutputPump::~TerminalOutputPump() {
    stop();
}

void TerminalOutputPump::stop() {
    if (stopped_) return;
    stopped_ = true;
    io_->output().stopWaking();
}

void TerminalOutputPump::pumpAtNextTurn() {
    background::onMainThread([weak = weak_from_this()] {
        // The locked pointer keeps the pump alive through its turn, even if fed_ drops the owner's
        // last reference.
        if (auto pump = weak.lock()) pump->pump();
    });
}

void TerminalOutputPump::pump() {
    if (stopped_) return;
    if (!view_) {
        stop();
        return;
    }
    // The wake comes on the reader's thread; the pump runs again on this one.
    std::optional<Bytes> chunk = io_->output().poll(joinLimit_, [weak = weak_from_this()] {
        background::onMainThread([weak] {
            if (auto pump = weak.lock()) pump->pump();
        });
    });
    if (chunk) {
        view_->feed(*chunk);
        if (fed_) fed_();
        // Posted even when fed_ has called stop(); that turn then returns at the stopped_ check.
        pumpAtNextTurn();
        return;
    }
    if (io_->output().ended()) {
        // Set directly, so a later stop() or the destructor returns early without calling
        // stopWaking().
        stopped_ = true;
        Log::ui.debug("terminal output ended for {}", id_.text());
    }
}

}  // namespace kestrow
