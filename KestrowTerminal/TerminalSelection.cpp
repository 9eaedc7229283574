/*
 * Tracks a selection by its anchor and head and works out the cells it covers when asked. Both
 * points are kept as buffer points, whose line numbers count the lines already dropped from the
 * scrollback, so they keep naming the same text as output scrolls. range cuts them to the lines
 * that remain, turns them into terminal points and widens them by the mode; text builds on range.
 * Ends are exclusive throughout, and begin must come before extend for a selection to be active.
 */
#include "KestrowTerminal/TerminalSelection.h"

#include <algorithm>

namespace kestrow {

namespace {

bool isWordCharacter(const TerminalEmulator& terminal, const TerminalCell& cell) {
    if (cell.isBlank()) {
        return false;
    }
    const auto characters = terminal.cellCharacters(cell);
    if (characters.empty()) {
        return false;
    }
    // The cell's first code point decides; combining marks after it have no say.
    const char32_t first = characters.front();
    if (first == U'\t' || first == 0x00A0 || first == 0x3000) {
        return false;
    }
    // Characters such as '/', '.', ':' and '-' are not listed, so a path like src/main.cpp:12
    // counts as one word.
    return std::u32string_view(U"\"'`()[]{}<>|,;").find(first) == std::u32string_view::npos;
}

// The cell before or after one, following soft wraps; nothing at the ends of a logical line.
std::optional<TerminalPoint> neighbour(const TerminalEmulator& terminal, TerminalPoint point, int step) {
    const int columns = terminal.columns();
    point.column += step;
    if (point.column < 0) {
        // The flag sits on the lower row of a wrapped pair: going back asks the current line,
        // going forward asks the next one.
        if (point.line == 0 || !terminal.line(point.line).continuesPrevious) {
            return std::nullopt;
        }
        return TerminalPoint{point.line - 1, columns - 1};
    }
    if (point.column >= columns) {
        if (point.line + 1 >= terminal.lineCount() || !terminal.line(point.line + 1).continuesPrevious) {
            return std::nullopt;
        }
        return TerminalPoint{point.line + 1, 0};
    }
    return point;
}

// Gives null for a column past the line's stored cells, which can be fewer than the terminal's
// columns. The column must not be negative.
const TerminalCell* cellAt(const TerminalEmulator& terminal, TerminalPoint point) {
    const auto& cells = terminal.line(point.line).cells;
    return point.column < static_cast<int>(cells.size()) ? &cells[static_cast<std::size_t>(point.column)] : nullptr;
}

bool isWordCell(const TerminalEmulator& terminal, TerminalPoint point) {
    const TerminalCell* cell = cellAt(terminal, point);
    // The second half of a wide character is judged by its first half, one column to the left.
    if (cell != nullptr && cell->width == 0 && point.column > 0) {
        cell = cellAt(terminal, {point.line, point.column - 1});
    }
    return cell != nullptr && isWordCharacter(terminal, *cell);
}

TerminalPoint after(const TerminalEmulator& terminal, TerminalPoint point) {
    // Turns a cell into an exclusive end, which may equal the column count but not pass it.
    return {point.line, std::min(point.column + 1, terminal.columns())};
}

// A boundary that falls inside a wide character moves to take all of it.
TerminalPoint widenStart(const TerminalEmulator& terminal, TerminalPoint point) {
    // With a wide character in columns 4 and 5, a start at 5 moves back to 4, and in widenEnd an
    // end at 5 moves on to 6.
    const TerminalCell* cell = cellAt(terminal, point);
    if (cell != nullptr && cell->width == 0 && point.column > 0) {
        --point.column;
    }
    return point;
}

// A line kept from a wider screen has cells beyond the columns: an end at the last column stays.
TerminalPoint widenEnd(const TerminalEmulator& terminal, TerminalPoint point) {
    const TerminalCell* cell = cellAt(terminal, point);
    if (cell != nullptr && cell->width == 0 && point.column < terminal.columns()) {
        ++point.column;
    }
    return point;
}

// Goes up while the line itself continues the one above and down while the next line continues
// this one, then takes full rows from column 0.
std::pair<TerminalPoint, TerminalPoint> logicalLineAt(const TerminalEmulator& terminal, std::size_t line) {
    std::size_t first = line;
    while (first > 0 && terminal.line(first).continuesPrevious) {
        --first;
    }
    std::size_t last = line;
    while (last + 1 < terminal.lineCount() && terminal.line(last + 1).continuesPrevious) {
        ++last;
    }
    return {{first, 0}, {last, terminal.columns()}};
}

}  // namespace

void TerminalSelection::begin(TerminalBufferPoint point, TerminalSelectionMode mode) {
    // With both points equal, character mode normally selects nothing yet, while word and line
    // mode already cover the word or line under the point.
    anchor_ = point;
    head_ = point;
    mode_ = mode;
    active_ = true;
}

void TerminalSelection::extend(TerminalBufferPoint point) {
    // The head may lie before the anchor; range puts the two in order.
    head_ = point;
}

TerminalBufferPoint TerminalSelection::bufferPoint(const TerminalEmulator& terminal, TerminalPoint point) {
    return {terminal.droppedLineCount() + point.line, point.column};
}

std::pair<TerminalPoint, TerminalPoint> TerminalSelection::wordAt(const TerminalEmulator& terminal, TerminalPoint cell) {
    // Outside a word the result is just this cell, or both halves of a wide character.
    if (!isWordCell(terminal, cell)) {
        return {widenStart(terminal, cell), widenEnd(terminal, after(terminal, cell))};
    }
    TerminalPoint first = cell;
    // The walk crosses soft wraps through neighbour and stops at the first cell that is not part
    // of a word, or at the end of the logical line.
    while (const auto previous = neighbour(terminal, first, -1)) {
        if (!isWordCell(terminal, *previous)) {
            break;
        }
        first = *previous;
    }
    TerminalPoint last = cell;
    while (const auto next = neighbour(terminal, last, 1)) {
        if (!isWordCell(terminal, *next)) {
            break;
        }
        last = *next;
    }
    return {widenStart(terminal, first), widenEnd(terminal, after(terminal, last))};
}

std::optional<std::pair<TerminalPoint, TerminalPoint>> TerminalSelection::range(const TerminalEmulator& terminal) const {
    if (!active_) {
        return std::nullopt;
    }
    const std::uint64_t dropped = terminal.droppedLineCount();
    const std::uint64_t lastLine = dropped + terminal.lineCount() - 1;
    TerminalBufferPoint low = std::min(anchor_, head_);
    TerminalBufferPoint high = std::max(anchor_, head_);
    // Nothing left of it: its lines left the scrollback, or the screen shrank under it.
    if (high.line < dropped || low.line > lastLine) {
        return std::nullopt;
    }
    // Lines that left the scrollback are gone from the selection as well.
    if (low.line < dropped) {
        low = {dropped, 0};
    }
    // Must follow the test above, as must the cut of low: together they keep the subtraction in
    // toPoint from going below zero and its line within the terminal.
    high.line = std::min(high.line, lastLine);
    const auto toPoint = [&](TerminalBufferPoint point) {
        // The column may have been stored when the screen was wider. The column count itself is
        // allowed, as an exclusive end.
        return TerminalPoint{static_cast<std::size_t>(point.line - dropped), std::clamp(point.column, 0, terminal.columns())};
    };
    TerminalPoint first = toPoint(low);
    TerminalPoint last = toPoint(high);
    switch (mode_) {
    case TerminalSelectionMode::character:
        first = widenStart(terminal, first);
        last = widenEnd(terminal, last);
        break;
    case TerminalSelectionMode::word:
        // wordAt needs a cell, but a point can sit just past the last column: with 80 columns, 80
        // becomes 79.
        first = wordAt(terminal, {first.line, std::min(first.column, terminal.columns() - 1)}).first;
        last = wordAt(terminal, {last.line, std::min(last.column, terminal.columns() - 1)}).second;
        break;
    case TerminalSelectionMode::line:
        first = logicalLineAt(terminal, first.line).first;
        last = logicalLineAt(terminal, last.line).second;
        break;
    }
    // A click without a drag in character mode ends here, as first and last are equal.
    if (!(first < last)) {
        return std::nullopt;
    }
    return std::pair{first, last};
}

std::string TerminalSelection::text(const TerminalEmulator& terminal) const {
    const auto selected = range(terminal);
    if (!selected) {
        return {};
    }
    std::string result = terminal.text(selected->first, selected->second);
    // A whole line selected ends with its line break, as the user saw it.
    if (mode_ == TerminalSelectionMode::line) {
        result += '\n';
    }
    return result;
}

}  // namespace kestrow
