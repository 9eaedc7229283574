/*
 * Searches the terminal's text one logical line at a time and reports matches as cell ranges.
 * findAll folds the term once and groups soft-wrapped rows; searchLogicalLine joins their cells
 * into one string, folds it, and maps each find back through source bytes to cells. A match can
 * thus span wrapped rows but not a hard line break.
 */
#include "KestrowTerminal/TerminalSearch.h"

#include "KestrowBase/Text.h"

#include <algorithm>

namespace kestrow::terminalSearch {

namespace {

struct CellText {
    std::size_t byteOffset;  // where the cell's text starts in the logical line
    TerminalPoint cell;
};

void searchLogicalLine(const TerminalEmulator& terminal, std::size_t first, std::size_t last, const std::string& folded,
                       std::vector<TerminalSearchMatch>& matches) {
    std::string text;
    std::vector<CellText> cells;
    for (std::size_t index = first; index <= last; ++index) {
        const auto& line = terminal.line(index);
        for (int column = 0; column < static_cast<int>(line.cells.size()); ++column) {
            const auto& cell = line.cells[static_cast<std::size_t>(column)];
            // The second half of a wide character holds no text of its own.
            if (cell.width == 0) {
                continue;
            }
            cells.push_back({text.size(), {index, column}});
            text += terminal.cellText(cell);
        }
    }
    const auto source = text::searchFoldedWithSources(text);
    // The cell whose text holds a byte of the line.
    const auto cellOfByte = [&](std::size_t byte) {
        // Offsets never decrease, so the cell is the last one starting at or before the byte.
        // Where a cell without text shares an offset with the next, this picks the later one,
        // which holds the byte.
        const auto found = std::upper_bound(cells.begin(), cells.end(), byte, [](std::size_t value, const CellText& cell) { return value < cell.byteOffset; });
        return std::prev(found);
    };
    // Stepping by one byte finds overlapping occurrences: "aa" is found twice in "aaa".
    for (std::size_t found = source.text.find(folded); found != std::string::npos; found = source.text.find(folded, found + 1)) {
        const auto [begin, end] = source.sourceBytes(found, found + folded.size());
        if (begin >= end) {
            continue;
        }
        const auto firstCell = cellOfByte(begin);
        const auto lastCell = cellOfByte(end - 1);
        const auto& lastCellOfLine = terminal.line(lastCell->cell.line).cells[static_cast<std::size_t>(lastCell->cell.column)];
        // The end is exclusive, so a wide character in column 4 ends the match at 6.
        const TerminalPoint endPoint{lastCell->cell.line, lastCell->cell.column + std::max<int>(1, lastCellOfLine.width)};
        TerminalSearchMatch match{TerminalSelection::bufferPoint(terminal, firstCell->cell), TerminalSelection::bufferPoint(terminal, endPoint)};
        // Separate finds in the folded text can map back to the same cells; such a repeat is
        // stored once.
        if (matches.empty() || !(matches.back() == match)) {
            matches.push_back(match);
        }
    }
}

}  // namespace

std::vector<TerminalSearchMatch> findAll(const TerminalEmulator& terminal, std::string_view term) {
    std::vector<TerminalSearchMatch> matches;
    const std::string folded = text::searchFolded(term);
    // Tested after folding, because an empty search string would be found at every position.
    if (folded.empty()) {
        return matches;
    }
    for (std::size_t first = 0; first < terminal.lineCount();) {
        std::size_t last = first;
        while (last + 1 < terminal.lineCount() && terminal.line(last + 1).continuesPrevious) {
            ++last;
        }
        searchLogicalLine(terminal, first, last, folded, matches);
        first = last + 1;
    }
    return matches;
}

}  // namespace kestrow::terminalSearch
