/*
 * Routes input to the terminal now in the slot, or keeps it until one is there and takes input.
 * fill() puts a terminal in, inputReady() opens it for input if fill() did not, and vacate()
 * empties the slot; a seal overrides all of this for input. One mutex guards the whole state, and
 * the fill count lets answer() refuse replies meant for an earlier terminal.
 */
#include "KestrowCore/Hosting/TerminalSlot.h"

#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowModel/Log.h"

namespace kestrow {

// A terminal given here takes input at once and belongs to fill 0, since only fill() raises the
// count.
TerminalSlot::TerminalSlot(std::shared_ptr<PseudoTerminal> terminal, int columns, int rows)
    : terminal_(std::move(terminal)), columns_(columns), rows_(rows) {}

TerminalSlot::Delivery TerminalSlot::write(const Bytes& bytes) {
    // Copied under the lock and written to after it, so the terminal stays alive even if the slot
    // is emptied in between. Still null after the block, it means that the input did not fit.
    std::shared_ptr<PseudoTerminal> terminal;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        if (sealed_) {
            return Delivery::dropped;
        }
        if (terminal_ && takesInput_) {
            terminal = terminal_;
        } else if (pending_.size() + bytes.size() <= pendingLimit) {
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
            return Delivery::kept;
        } else {
            waiting = pending_.size();
        }
    }
    if (!terminal) {
        Log::process.error("{} bytes of input were not kept: no viewer is attached and {} bytes already wait for one",
                           bytes.size(), waiting);
        return Delivery::overflowed;
    }
    terminal->write(bytes);
    return Delivery::written;
}

bool TerminalSlot::answer(const Bytes& bytes, std::uint64_t fill) {
    std::shared_ptr<PseudoTerminal> terminal;
    {
        std::lock_guard lock(mutex_);
        // The count is compared rather than the terminal, so a late reply from before a refill is
        // dropped.
        if (sealed_ || !terminal_ || !takesInput_ || fills_ != fill) return false;
        terminal = terminal_;
    }
    terminal->write(bytes);
    return true;
}

// The terminal must not be null, as it is used at once.
void TerminalSlot::fill(std::shared_ptr<PseudoTerminal> terminal, bool takesInputNow) {
    std::lock_guard lock(mutex_);
    terminal_ = std::move(terminal);
    ++fills_;
    takesInput_ = takesInputNow;
    // Both calls only queue work on the terminal, so holding the lock over them cannot wait, and
    // input typed meanwhile cannot slip in between the size and the kept input.
    terminal_->resize(columns_, rows_);
    if (takesInput_) {
        handOverPending();
    }
}

std::uint64_t TerminalSlot::fills() const {
    std::lock_guard lock(mutex_);
    return fills_;
}

std::optional<std::uint64_t> TerminalSlot::currentFill() const {
    std::lock_guard lock(mutex_);
    if (!terminal_) return std::nullopt;
    return fills_;
}

void TerminalSlot::inputReady(const PseudoTerminal* terminal) {
    std::lock_guard lock(mutex_);
    // The pointer is only compared, so a late notice from a replaced terminal changes nothing, and
    // a repeated notice hands over nothing twice.
    if (terminal_.get() != terminal || takesInput_) {
        return;
    }
    takesInput_ = true;
    handOverPending();
}

void TerminalSlot::handOverPending() {
    // Needs a terminal in the slot. The kept bytes are emptied before the write, so they are
    // handed over once.
    Bytes pending = std::move(pending_);
    pending_.clear();
    if (!pending.empty()) {
        terminal_->write(std::move(pending));
    }
}

std::shared_ptr<PseudoTerminal> TerminalSlot::currentTerminal() const {
    std::lock_guard lock(mutex_);
    return terminal_;
}

TerminalSlot::Size TerminalSlot::size() const {
    std::lock_guard lock(mutex_);
    return {columns_, rows_};
}

// Only stores the size; applying it to the returned terminal is left to the caller.
std::shared_ptr<PseudoTerminal> TerminalSlot::setSize(int columns, int rows) {
    std::lock_guard lock(mutex_);
    columns_ = columns;
    rows_ = rows;
    return terminal_;
}

void TerminalSlot::vacate(const PseudoTerminal* terminal) {
    std::lock_guard lock(mutex_);
    // A terminal that was already replaced cannot empty the slot of its successor. Kept input and
    // the fill count stay as they are.
    if (terminal_.get() == terminal) {
        terminal_.reset();
        takesInput_ = true;
    }
}

void TerminalSlot::seal() {
    std::lock_guard lock(mutex_);
    sealed_ = true;
    // The terminal stays in the slot, but the kept input is gone for good: unseal() does not bring
    // it back.
    pending_.clear();
}

void TerminalSlot::unseal() {
    std::lock_guard lock(mutex_);
    sealed_ = false;
}

std::size_t TerminalSlot::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace kestrow
