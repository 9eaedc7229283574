/*
 * Connects a terminal view to an execution: output is read from a shared buffer through
 * OutputStream, while input, answers and sizes go to the terminal slot. History operations are
 * passed to optional callbacks, and a missing one gives the "not available" answer. The buffer and
 * the slot are shared, so they outlast a single view.
 */
#include "KestrowCore/Hosting/ExecutionIO.h"

#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TerminalSlot.h"

#include "KestrowBase/Task.h"

#include <csignal>

namespace kestrow {

OutputStream::OutputStream(std::shared_ptr<OutputBuffer> buffer) : buffer_(std::move(buffer)) {}

std::optional<Bytes> OutputStream::next() {
    return next(0);
}

std::optional<Bytes> OutputStream::next(std::size_t joinLimit) {
    if (ended_.load()) {
        return std::nullopt;
    }
    std::optional<Bytes> chunk = buffer_->next(joinLimit);
    // A cancelled read also returns none, but must not mark the stream as ended, or the next
    // consumer would get nothing more.
    if (!chunk && !Task::isCancelled()) {
        ended_.store(true);
    }
    return chunk;
}

std::optional<Bytes> OutputStream::poll(std::size_t joinLimit, std::function<void()> wake) {
    if (ended_.load()) {
        return std::nullopt;
    }
    std::optional<Bytes> chunk;
    if (buffer_->poll(chunk, joinLimit, std::move(wake)) == OutputBuffer::Polled::ended) {
        ended_.store(true);
    }
    return chunk;
}

void OutputStream::stopWaking() {
    buffer_->stopWaking();
}

// The stream is built from the member, as the parameter has already been moved from; buffer_ must
// therefore stay declared before output_.
PseudoTerminalIO::PseudoTerminalIO(std::shared_ptr<TerminalSlot> slot, std::shared_ptr<OutputBuffer> buffer,
                                   std::optional<HistoryControl> history)
    : slot_(std::move(slot)), buffer_(std::move(buffer)), history_(std::move(history)), output_(buffer_) {}

bool PseudoTerminalIO::send(const Bytes& data) {
    return slot_->write(data) != TerminalSlot::Delivery::overflowed;
}

void PseudoTerminalIO::answer(const Bytes& data, std::uint64_t viewer) {
    if (viewer == 0) {
        send(data);
    } else {
        slot_->answer(data, viewer);
    }
}

std::uint64_t PseudoTerminalIO::outputViewer() const {
    return buffer_->takenFrom();
}

std::uint64_t PseudoTerminalIO::viewerGeneration() const {
    return slot_->fills();
}

std::uint64_t PseudoTerminalIO::inputViewer() const {
    // With three fills so far, input goes to viewer 3 while a terminal is attached, and to viewer
    // 4 when none is.
    return slot_->currentTerminal() ? slot_->fills() : slot_->fills() + 1;
}

std::optional<std::uint64_t> PseudoTerminalIO::attachedViewer() const {
    return slot_->currentFill();
}

void PseudoTerminalIO::resize(int columns, int rows) {
    // The slot takes the size first and may return no terminal to resize; the handler runs in
    // either case.
    if (auto terminal = slot_->setSize(columns, rows)) {
        terminal->resize(columns, rows);
    }
    if (resizedHandler_) resizedHandler_();
}

std::optional<HistoryPlace> PseudoTerminalIO::scrollHistory(int lines) {
    if (history_ && history_->scroll) {
        return history_->scroll(lines);
    }
    return std::nullopt;
}

bool PseudoTerminalIO::pasteThroughHost(const std::string& text) {
    return history_ && history_->paste && history_->paste(text);
}

void PseudoTerminalIO::leaveHistory() {
    if (history_ && history_->leave) {
        history_->leave();
    }
}

// A tmux client draws its whole screen again on every window-size signal, even when the size
// stayed: the window keeps its size and the program hears nothing. A client on a machine never
// hears it, so its tmux is asked instead.
void PseudoTerminalIO::redraw() {
    // Without a history control there is no tmux client to ask. A control without its own redraw
    // has its client in the slot's terminal, which gets the signal.
    if (!history_) return;
    if (history_->redraw) {
        history_->redraw();
        return;
    }
    if (auto terminal = slot_->currentTerminal()) terminal->signal(SIGWINCH);
}

void PseudoTerminalIO::shown() {
    if (shownHandler_) shownHandler_();
}

bool PseudoTerminalIO::clearHistory() {
    return history_ && history_->clear && history_->clear();
}

std::optional<HistoryControl::Session> PseudoTerminalIO::colouredSession() {
    if (!history_ || !history_->colouredSession) return std::nullopt;
    return history_->colouredSession();
}

std::optional<bool> PseudoTerminalIO::programTracksMouse() {
    if (history_ && history_->tracksMouse) {
        return history_->tracksMouse();
    }
    return std::nullopt;
}

}  // namespace kestrow
