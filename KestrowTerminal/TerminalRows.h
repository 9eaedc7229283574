#pragma once

#include "KestrowTerminal/TerminalCell.h"

#include <vector>

namespace kestrow {

// The rows of one screen, top first. They are kept in a ring: scrolling the whole screen moves
// where the top row is instead of moving every row (a line feed at the bottom moved all of
// them). A row may also hold a fill not yet written (the alignment test's, which output
// can repeat per three bytes): every access to a row's cells writes its fill first, so readers
// never see the difference.
class TerminalRows {
public:
    TerminalRows() = default;
    TerminalRows(int rows, const TerminalLine& line);
    explicit TerminalRows(std::vector<TerminalLine> lines);

    int size() const { return static_cast<int>(slots_.size()); }
    TerminalLine& operator[](int row) { return written(slot(row)); }
    const TerminalLine& operator[](int row) const { return written(slot(row)); }
    // The row's wrap flag, its fill left waiting.
    bool continuesPrevious(int row) const { return slot(row).line.continuesPrevious; }
    // Throws std::out_of_range for a row outside.
    const TerminalLine& at(int row) const;

    // Fills the row's first `width` cells with `glyph` once its cells are next looked at, as
    // putting the glyph in each would; the line's bound and wrap flag are set now.
    void fillLater(int row, const TerminalCell& glyph, int width, bool continuesPrevious);

    // The row's cells, to be written over from `from` up to `to` (blanked, say): a fill waiting
    // there that lies wholly inside is dropped instead of written first.
    TerminalLine& overwritten(int row, int from, int to);

    // Moves the rows of [first, end) up by `count` (down for a negative count), the rows pushed
    // out at one edge coming back in at the other.
    void rotate(int first, int end, int count);

    // The rows in order, each written, as plain lines.
    std::vector<TerminalLine> lines() &&;

    // Writing over one half of a wide character leaves the other half as a blank cell.
    static void repairWideCharacter(TerminalLine& line, int column);

private:
    struct Slot {
        TerminalLine line;
        TerminalCell fill;
        int fillWidth = 0;  // 0: no fill waiting
        std::size_t blankFromUnderFill = 0;  // the line's bound without the fill waiting
    };

    Slot& slot(int row) const { return slots_[index(row)]; }
    std::size_t index(int row) const {
        const std::size_t at = top_ + static_cast<std::size_t>(row);
        return at >= slots_.size() ? at - slots_.size() : at;
    }
    void reverse(int first, int end);
    static TerminalLine& written(Slot& slot) {
        if (slot.fillWidth != 0) writeFill(slot);
        return slot.line;
    }
    static void writeFill(Slot& slot);

    // Mutable: reading a row writes its pending fill. The emulator that owns the rows is used
    // by one thread.
    mutable std::vector<Slot> slots_;
    std::size_t top_ = 0;
};

}  // namespace kestrow
