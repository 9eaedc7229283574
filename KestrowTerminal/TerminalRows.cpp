#include "KestrowTerminal/TerminalRows.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kestrow {

TerminalRows::TerminalRows(int rows, const TerminalLine& line) : slots_(static_cast<std::size_t>(std::max(rows, 0)), Slot{line, {}, 0, 0}) {}

TerminalRows::TerminalRows(std::vector<TerminalLine> lines) {
    slots_.reserve(lines.size());
    for (auto& line : lines) {
        slots_.push_back(Slot{std::move(line), {}, 0, 0});
    }
}

const TerminalLine& TerminalRows::at(int row) const {
    if (row < 0 || row >= size()) {
        throw std::out_of_range("no such row on the screen");
    }
    return (*this)[row];
}

void TerminalRows::fillLater(int row, const TerminalCell& glyph, int width, bool continuesPrevious) {
    auto& target = slot(row);
    // A narrower fill leaves cells of a wider one waiting beyond it: that one goes first. A fill
    // as wide or wider covers everything the one waiting would write.
    if (target.fillWidth > width) {
        writeFill(target);
    }
    if (target.fillWidth == 0) {
        target.blankFromUnderFill = target.line.blankFrom;
    }
    target.fill = glyph;
    target.fillWidth = width;
    target.line.blankFrom = std::max(target.line.blankFrom, static_cast<std::size_t>(width));
    target.line.continuesPrevious = continuesPrevious;
}

TerminalLine& TerminalRows::overwritten(int row, int from, int to) {
    auto& target = slot(row);
    // Whatever the fill would write (and the wide character it would mend at its end) is
    // written over: the cells under it are what the writing changes.
    if (target.fillWidth != 0 && from <= 0 && to >= target.fillWidth) {
        target.fillWidth = 0;
        target.line.blankFrom = target.blankFromUnderFill;
    }
    return written(target);
}

void TerminalRows::writeFill(Slot& slot) {
    auto& cells = slot.line.cells;
    const int width = std::min(slot.fillWidth, static_cast<int>(cells.size()));
    slot.fillWidth = 0;
    if (width <= 0) {
        return;
    }
    // Of the wide characters that writing each glyph would mend one by one, only one can outlast
    // the fill: one in its last column, whose second half lies beyond it.
    if (cells[static_cast<std::size_t>(width) - 1].width != 1) {
        repairWideCharacter(slot.line, width - 1);
    }
    std::fill_n(cells.begin(), width, slot.fill);
}

void TerminalRows::rotate(int first, int end, int count) {
    first = std::max(first, 0);
    end = std::min(end, size());
    const int height = end - first;
    if (height <= 0) {
        return;
    }
    const int shift = ((count % height) + height) % height;
    if (shift == 0) {
        return;
    }
    if (first == 0 && end == size()) {
        top_ = index(shift);
        return;
    }
    // A part of the screen (scroll margins): rotated in place by three reversals, a swap per row.
    reverse(first, first + shift);
    reverse(first + shift, end);
    reverse(first, end);
}

void TerminalRows::reverse(int first, int end) {
    for (int low = first, high = end - 1; low < high; ++low, --high) {
        std::swap(slot(low), slot(high));
    }
}

std::vector<TerminalLine> TerminalRows::lines() && {
    std::vector<TerminalLine> result;
    result.reserve(slots_.size());
    for (int row = 0; row < size(); ++row) {
        result.push_back(std::move(written(slot(row))));
    }
    slots_.clear();
    top_ = 0;
    return result;
}

void TerminalRows::repairWideCharacter(TerminalLine& target, int column) {
    auto& cells = target.cells;
    const auto index = static_cast<std::size_t>(column);
    if (cells[index].width == 0 && index > 0 && cells[index - 1].width == 2) {
        cells[index - 1].character = 0;
        cells[index - 1].width = 1;
    } else if (cells[index].width == 2 && index + 1 < cells.size() && cells[index + 1].width == 0) {
        cells[index + 1].width = 1;
    }
}

}  // namespace kestrow
