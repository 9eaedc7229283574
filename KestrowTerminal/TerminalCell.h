#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrow {

// A colour as the program chose it: the terminal's default, one of the 256 indexed colours, or a
// direct RGB value. Indexed and default colours are resolved only when drawn, so changing the
// palette or the native colours recolours text that is already on the screen.
struct TerminalColor {
    enum class Kind : std::uint8_t { standard, indexed, rgb };

    Kind kind = Kind::standard;
    std::uint8_t index = 0;  // the palette index, or the red channel of an RGB colour
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr TerminalColor standard() { return {}; }
    static constexpr TerminalColor indexed(std::uint8_t index) { return {Kind::indexed, index, 0, 0}; }
    static constexpr TerminalColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return {Kind::rgb, red, green, blue};
    }
    bool isStandard() const { return kind == Kind::standard; }
    std::uint8_t red() const { return index; }

    bool operator==(const TerminalColor&) const = default;
};

// An 8-bit colour, resolved for drawing.
struct TerminalRgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const TerminalRgb&) const = default;
};

// A palette colour with 16-bit channels (0xABAB is the 8-bit 0xAB).
struct TerminalRgb16 {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    bool operator==(const TerminalRgb16&) const = default;
};

enum class TerminalUnderline : std::uint8_t { none, single, doubled, curly };

// One character cell. `character` is the cell's code point, 0 for a cell never written (drawn
// as a space), or a handle of a grapheme cluster kept by the emulator when the cell holds a base
// character with combining marks (see TerminalEmulator::cellText). A wide character takes two
// cells: the first has width 2, the second width 0 and no character.
struct TerminalCell {
    enum Flag : std::uint16_t {
        bold = 1 << 0,
        faint = 1 << 1,
        italic = 1 << 2,
        blink = 1 << 3,
        inverse = 1 << 4,
        strike = 1 << 5,
        protectedCell = 1 << 6,
        underlineShift = 8,  // two bits: TerminalUnderline
        underlineMask = 3 << 8,
    };

    char32_t character = 0;
    TerminalColor foreground;
    TerminalColor background;
    std::uint32_t link = 0;  // 0, or the emulator's number of an OSC 8 hyperlink
    std::uint16_t flags = 0;
    std::uint8_t width = 1;

    static constexpr char32_t clusterBase = 0x80000000u;
    bool isCluster() const { return character >= clusterBase; }
    bool isBlank() const { return character == 0 || character == U' '; }
    bool has(Flag flag) const { return (flags & flag) != 0; }
    TerminalUnderline underline() const {
        return static_cast<TerminalUnderline>((flags & underlineMask) >> underlineShift);
    }
    void setUnderline(TerminalUnderline style) {
        flags = static_cast<std::uint16_t>((flags & ~underlineMask) | (static_cast<unsigned>(style) << underlineShift));
    }

    bool operator==(const TerminalCell&) const = default;
};

// One line of the screen or of the scrollback. Lines in the scrollback keep only their cells
// up to the last one that differs from a blank default cell.
struct TerminalLine {
    std::vector<TerminalCell> cells;
    // The line above ran out of columns and the text went on here (a soft wrap).
    bool continuesPrevious = false;
    // Every cell from this column on is a default blank cell (TerminalCell{}): a bound kept
    // while the line is on the screen, so that clearing the line or keeping it in the
    // scrollback looks no further than it was written. Unknown (the largest value) elsewhere.
    std::size_t blankFrom = static_cast<std::size_t>(-1);
};

}  // namespace kestrow
