/*
 * Turns a contrast ratio into the one-decimal value shown and a band, then maps the band to text,
 * symbols, colour and tooltip. Everything but the number depends on the band alone, and the band
 * is chosen from the cut value, not from the raw ratio.
 */
#include "KestrowUI/Themes/ContrastReading.h"

#include <fmt/format.h>

#include <cmath>

namespace kestrow {

// A ratio of 6.96 becomes 69.6, is cut to 69 and shows as 6.9, so it falls in the aa band and not
// in aaa. The tests run from the highest threshold down, and each threshold belongs to the band
// above it.
ContrastReading ContrastReading::of(double ratio) {
    // The small allowance keeps a ratio computed as 4.4999999 for an exact 4.5 at 4.5.
    const double shown = std::floor(ratio * 10 + 1e-6) / 10;
    ContrastReading reading;
    reading.shown = shown;
    if (shown >= 7) {
        reading.band = Band::aaa;
    } else if (shown >= 4.5) {
        reading.band = Band::aa;
    } else if (shown >= 3) {
        reading.band = Band::large;
    } else {
        reading.band = Band::low;
    }
    return reading;
}

std::string ContrastReading::text() const {
    return fmt::format("{:.1f}:1", shown);
}

std::string ContrastReading::symbolName() const {
    switch (band) {
        case Band::aaa: return "checkmark.circle.fill";
        case Band::aa: return "checkmark.circle";
        case Band::large:
        case Band::low: return "exclamationmark.triangle.fill";
    }
    // Reached only if band holds a value outside the enumeration.
    return {};
}

std::string ContrastReading::symbolGlyph() const {
    switch (band) {
        case Band::aaa: return "\u2714";
        case Band::aa: return "\u2713";
        case Band::large:
        case Band::low: return "\u26A0";
    }
    return {};
}

std::string ContrastReading::colorName() const {
    switch (band) {
        case Band::aaa:
        case Band::aa: return "green";
        case Band::large: return "orange";
        case Band::low: return "red";
    }
    return {};
}

std::string ContrastReading::tooltip() const {
    switch (band) {
        case Band::aaa: return "Comfortable at any size (AAA).";
        case Band::aa: return "Readable (AA).";
        case Band::large: return "Hard to read for small text.";
        case Band::low: return "Too low to read comfortably.";
    }
    return {};
}

}  // namespace kestrow
