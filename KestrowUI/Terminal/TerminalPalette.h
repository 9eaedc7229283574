#pragma once

#include "KestrowTerminal/TerminalCell.h"

#include <array>
#include <cstdint>

namespace kestrow {

// The 256 indexed colours: the 16 that a theme sets, then the 6×6×6 cube and the 24 greys that
// every xterm-compatible terminal derives the same way.
class TerminalPalette {
public:
    TerminalPalette();  // xterm's default 16 colours

    void setAnsiColors(const std::array<TerminalRgb16, 16>& colors);
    const std::array<TerminalRgb16, 16>& ansiColors() const { return ansi_; }

    TerminalRgb color(std::uint8_t index) const { return table_[index]; }

    static TerminalRgb eightBit(const TerminalRgb16& color);
    static TerminalRgb16 sixteenBit(const TerminalRgb& color);

private:
    std::array<TerminalRgb16, 16> ansi_;
    std::array<TerminalRgb, 256> table_;
};

}  // namespace kestrow
