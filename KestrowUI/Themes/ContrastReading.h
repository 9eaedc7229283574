#pragma once

#include <string>

namespace kestrow {

// One reading of the contrast report: a ratio as shown, and the band of that shown value, so the
// two always agree. The ratio is shown with one decimal, cut rather than rounded, so a ratio
// just under a threshold never reads as the threshold (4.46 shows 4.4:1, not 4.5:1 beside a
// verdict of "hard to read").
struct ContrastReading {
    enum class Band { aaa, aa, large, low };

    double shown = 0;  // the ratio as shown, one decimal
    Band band = Band::low;

    static ContrastReading of(double ratio);

    std::string text() const;          // "4.5:1"
    std::string symbolName() const;    // the system symbol of the band
    std::string symbolGlyph() const;   // the character drawn for it here
    std::string colorName() const;     // "green", "orange" or "red"
    std::string tooltip() const;

    friend bool operator==(const ContrastReading&, const ContrastReading&) = default;
};

}  // namespace kestrow
