#include "KestrowTerminal/TerminalEmulator.h"

#include <algorithm>
#include <utility>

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

void TerminalEmulator::pushToScrollback(TerminalLine& row) {
    if (scrollbackLimit_ == 0) {
        ++droppedLines_;
        return;
    }
    std::size_t length = std::min(row.cells.size(), row.blankFrom);
    while (length > 0 && isDefaultBlank(row.cells[length - 1])) {
        --length;
    }
    // A full history hands its oldest line's storage on.
    TerminalLine spare;
    if (scrollback_.size() >= scrollbackLimit_) {
        spare = std::move(scrollback_.front());
        scrollback_.pop_front();
        ++droppedLines_;
    }
    if (row.cells.capacity() > 2 * length + 16) {
        // Much shorter than its row: a copy of its few cells, so that a history of short lines
        // stays small. The row keeps its storage.
        TerminalLine kept;
        kept.cells.assign(row.cells.begin(), row.cells.begin() + static_cast<std::ptrdiff_t>(length));
        kept.continuesPrevious = row.continuesPrevious;
        kept.blankFrom = length;
        scrollback_.push_back(std::move(kept));
        trimScrollback();
        return;
    }
    // The row's own cells go into the history, without a copy; the row takes the storage that
    // left it. Cutting the kept line to its length frees nothing, and is undone for nothing.
    const std::size_t width = row.cells.size();
    TerminalLine kept = std::exchange(row, std::move(spare));
    kept.cells.resize(length);
    kept.blankFrom = length;
    scrollback_.push_back(std::move(kept));
    // What the storage held stops where the line that left ended: cells from there on are blank.
    row.blankFrom = std::min(row.cells.size(), width);
    row.cells.resize(width);
    row.continuesPrevious = false;
    trimScrollback();
}

void TerminalEmulator::trimScrollback() {
    while (scrollback_.size() > scrollbackLimit_) {
        scrollback_.pop_front();
        ++droppedLines_;
    }
}

}  // namespace kestrow
