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
}

void TerminalEmulator::trimScrollback() {
    while (scrollback_.size() > scrollbackLimit_) {
        scrollback_.pop_front();
        ++droppedLines_;
    }
}

}  // namespace kestrow
