/*
 * Builds the table of 256 colours and converts between 8 and 16 bits a channel. The constructor
 * computes entries 16 to 255 once; setAnsiColors rewrites only the first 16, keeping the 16-bit
 * originals beside their 8-bit forms.
 */
#include "KestrowUI/Terminal/TerminalPalette.h"

namespace kestrow {

namespace {

constexpr std::array<TerminalRgb, 16> xtermColors = {{
    {0x00, 0x00, 0x00}, {0xcd, 0x00, 0x00}, {0x00, 0xcd, 0x00}, {0xcd, 0xcd, 0x00},
    {0x00, 0x00, 0xee}, {0xcd, 0x00, 0xcd}, {0x00, 0xcd, 0xcd}, {0xe5, 0xe5, 0xe5},
    {0x7f, 0x7f, 0x7f}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
    {0x5c, 0x5c, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
}};

std::uint8_t cubeLevel(int step) {
    // Steps 0 to 5 give 0, 95, 135, 175, 215 and 255: the first gap is wider than the rest.
    return static_cast<std::uint8_t>(step == 0 ? 0 : 55 + step * 40);
}

}  // namespace

TerminalPalette::TerminalPalette() {
    std::array<TerminalRgb16, 16> colors;
    for (std::size_t index = 0; index < colors.size(); ++index) {
        colors[index] = sixteenBit(xtermColors[index]);
    }
    for (int index = 16; index < 232; ++index) {
        const int cube = index - 16;
        // The index is read as three base-6 digits, red first: 208 gives cube 192, digits 5, 2, 0,
        // and so the colour 255, 135, 0.
        table_[index] = {cubeLevel(cube / 36), cubeLevel((cube / 6) % 6), cubeLevel(cube % 6)};
    }
    for (int index = 232; index < 256; ++index) {
        // Runs from 8 at index 232 to 238 at 255, so neither pure black nor pure white is among
        // the greys.
        const auto level = static_cast<std::uint8_t>(8 + (index - 232) * 10);
        table_[index] = {level, level, level};
    }
    setAnsiColors(colors);
}

void TerminalPalette::setAnsiColors(const std::array<TerminalRgb16, 16>& colors) {
    ansi_ = colors;
    for (std::size_t index = 0; index < colors.size(); ++index) {
        table_[index] = eightBit(colors[index]);
    }
}

TerminalRgb TerminalPalette::eightBit(const TerminalRgb16& color) {
    return {static_cast<std::uint8_t>(color.red >> 8), static_cast<std::uint8_t>(color.green >> 8),
            static_cast<std::uint8_t>(color.blue >> 8)};
}

TerminalRgb16 TerminalPalette::sixteenBit(const TerminalRgb& color) {
    // Multiplying by 257 repeats the byte, 0xcd becoming 0xcdcd, so 255 reaches 65535 and eightBit
    // gets the exact byte back. The other way round loses the low byte.
    return {static_cast<std::uint16_t>(color.red * 257), static_cast<std::uint16_t>(color.green * 257),
            static_cast<std::uint16_t>(color.blue * 257)};
}

}  // namespace kestrow
