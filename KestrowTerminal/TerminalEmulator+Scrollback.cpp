#include "KestrowTerminal/TerminalEmulator.h"

namespace kestrow {

namespace {

bool isDefaultBlank(const TerminalCell& cell) {
    return cell.isBlank() && cell.background.isStandard() && cell.link == 0 && (cell.flags & ~TerminalCell::protectedCell) == 0 &&
           cell.width == 1;
}

}  // namespace

void TerminalEmulator::setScrollbackLimit(std::size_t lines) {
    scrollbackLimit_ = lines;
    trimScrollback();
}

void TerminalEmulator::clearScrollback() {
    droppedLines_ += scrollback_.size();
    scrollback_.clear();
    ++changes_;
}

void TerminalEmulator::pushToScrollback(const TerminalLine& source) {
    if (scrollbackLimit_ == 0) {
        ++droppedLines_;
        return;
    }
    std::size_t length = std::min(source.cells.size(), source.blankFrom);
    while (length > 0 && isDefaultBlank(source.cells[length - 1])) {
        --length;
    }
    TerminalLine kept;
    // A full scrollback gives its oldest line's storage to the new one, unless that storage is
    // much larger than the new line needs.
    if (scrollback_.size() >= scrollbackLimit_) {
        kept = std::move(scrollback_.front());
        scrollback_.pop_front();
        ++droppedLines_;
        if (kept.cells.capacity() > 2 * length + 16) {
            kept.cells = {};
        }
    }
    kept.cells.assign(source.cells.begin(), source.cells.begin() + static_cast<std::ptrdiff_t>(length));
    kept.continuesPrevious = source.continuesPrevious;
    kept.blankFrom = length;
    scrollback_.push_back(std::move(kept));
    trimScrollback();
    prefetchNextReused();
}

// The next line to scroll off takes the storage of the oldest line, last touched a whole
// history ago and so far out of the caches: asking for it now, while the next line is written
// on the screen, spares that line's copy the wait for memory.
void TerminalEmulator::prefetchNextReused() const {
    if (scrollback_.size() < scrollbackLimit_ || scrollback_.empty()) {
        return;
    }
    const auto& cells = scrollback_.front().cells;
    const char* begin = reinterpret_cast<const char*>(cells.data());
    const char* end = begin + cells.size() * sizeof(TerminalCell);
    for (const char* line = begin; line < end; line += 64) {
        __builtin_prefetch(line, 1);
    }
}

void TerminalEmulator::trimScrollback() {
    while (scrollback_.size() > scrollbackLimit_) {
        scrollback_.pop_front();
        ++droppedLines_;
    }
}

}  // namespace kestrow
