#pragma once

#include "KestrowTerminal/TerminalEmulator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrow {

// A place in everything the terminal has shown: the line's number counted from the first line
// ever (TerminalEmulator::droppedLineCount() + its index), so it stays on its text while lines
// move into the scrollback and out of it.
struct TerminalBufferPoint {
    std::uint64_t line = 0;
    int column = 0;
    auto operator<=>(const TerminalBufferPoint&) const = default;
};

enum class TerminalSelectionMode { character, word, line };

// The user's selection. In character mode its points lie between cells (column n is the left
// edge of cell n), so a click that does not move selects nothing; in word and line mode they
// name cells, and the selection grows to whole words or whole lines (soft-wrapped rows
// included) at both ends.
class TerminalSelection {
public:
    void begin(TerminalBufferPoint point, TerminalSelectionMode mode);
    void extend(TerminalBufferPoint point);
    void clear() { active_ = false; }
    bool isActive() const { return active_; }
    TerminalSelectionMode mode() const { return mode_; }
    TerminalBufferPoint anchor() const { return anchor_; }

    // The selected cells, [first, last), as points of the emulator's lines; nothing when the
    // selection is empty or its lines have left the scrollback.
    std::optional<std::pair<TerminalPoint, TerminalPoint>> range(const TerminalEmulator& terminal) const;
    std::string text(const TerminalEmulator& terminal) const;

    static TerminalBufferPoint bufferPoint(const TerminalEmulator& terminal, TerminalPoint point);
    // The word around a cell: the cells of characters that are not blanks or delimiters (quotes,
    // brackets, "|", "," and ";"), followed across soft wraps.
    static std::pair<TerminalPoint, TerminalPoint> wordAt(const TerminalEmulator& terminal, TerminalPoint cell);

private:
    TerminalBufferPoint anchor_;
    TerminalBufferPoint head_;
    TerminalSelectionMode mode_ = TerminalSelectionMode::character;
    bool active_ = false;
};

}  // namespace kestrow
