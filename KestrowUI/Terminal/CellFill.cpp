/*
 * Turns the characters U+2500 to U+259F into shapes fitted to one terminal cell: rectangles with
 * an opacity, or a path for arcs and diagonals. cellFill sorts them by range. Block elements are
 * cut from the cell by eighths and halves, while box characters are looked up in boxArms and go to
 * BoxPainter, dashedFill or curvedFill. Those three take their widths from strokesFor and round
 * the middle of the cell the same way, which is what makes lines meet across cells of one size.
 */
#include "KestrowUI/Terminal/CellFill.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <tuple>

namespace kestrow {

namespace {

// Expects U+2580 to U+259F. The tests run upwards and each relies on the ones before it, so their
// order matters.
std::optional<CellFill> blockElementFill(char32_t character, QRect cell) {
    const int x = cell.left(), y = cell.top(), w = cell.width(), h = cell.height();
    // Both edges are rounded as positions and the width is their difference, so parts that share
    // an edge neither overlap nor leave a gap: in a cell 9 wide the left half takes 4 columns and
    // the right half the other 5.
    const auto across = [&](int from, int to) { return QRect(x + w * from / 8, y, w * to / 8 - w * from / 8, h); };
    const auto down = [&](int from, int to) { return QRect(x, y + h * from / 8, w, h * to / 8 - h * from / 8); };
    CellFill fill;
    if (character == 0x2580) {
        fill.rects = {down(0, 4)};
    } else if (character <= 0x2588) {
        // U+2581 gives down(7, 8), the lowest eighth: in a cell 18 high it starts at row 15 and is
        // 3 rows high. U+2588 gives down(0, 8), the whole cell.
        fill.rects = {down(8 - static_cast<int>(character - 0x2580), 8)};  // lower eighths up to the full block
    } else if (character <= 0x258F) {
        // These shrink as the code rises: U+2589 is seven eighths wide, U+258F one eighth.
        fill.rects = {across(0, 8 - static_cast<int>(character - 0x2588))};  // left eighths
    } else if (character == 0x2590) {
        fill.rects = {across(4, 8)};
    } else if (character <= 0x2593) {
        fill.rects = {cell};
        // 1/4, 1/2 and 3/4 for U+2591, U+2592 and U+2593.
        fill.opacity = static_cast<qreal>(character - 0x2590) / 4;  // light, medium and dark shade
    } else if (character == 0x2594) {
        fill.rects = {down(0, 1)};
    } else if (character == 0x2595) {
        fill.rects = {across(7, 8)};
    } else {
        // Quadrants: upper left 1, upper right 2, lower left 4, lower right 8.
        static constexpr int quadrants[] = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14};
        // One entry for each of U+2596 to U+259F. U+259A has index 4 and bits 9 = 1 + 8: upper
        // left and lower right.
        const int bits = quadrants[character - 0x2596];
        // A QRect made from two points includes both, so the left and upper quadrants end one
        // pixel before the middle. An odd size gives the extra pixel to the right or lower side.
        const int midX = x + w / 2, midY = y + h / 2;
        if (bits & 1) fill.rects.push_back(QRect(QPoint(x, y), QPoint(midX - 1, midY - 1)));
        if (bits & 2) fill.rects.push_back(QRect(QPoint(midX, y), QPoint(cell.right(), midY - 1)));
        if (bits & 4) fill.rects.push_back(QRect(QPoint(x, midY), QPoint(midX - 1, cell.bottom())));
        if (bits & 8) fill.rects.push_back(QRect(QPoint(midX, midY), cell.bottomRight()));
    }
    return fill;
}

// The weight of each of a box character's four arms.
enum class Weight { none, light, heavy, twin };
// The order is that of the digits in boxArms, and opposite() needs facing sides to be two apart.
enum Side { up, right, down, left };
using Arms = std::array<Weight, 4>;

// Arms of U+2500 to U+257F as up, right, down and left: 0 none, 1 light, 2 heavy, 3 double;
// "d" marks the dashed lines and "a" the arcs and diagonals, drawn apart.
constexpr std::array<std::string_view, 0x80> boxArms = {
    "0101", "0202", "1010", "2020", "d",    "d",    "d",    "d",    "d",    "d",    "d",    "d",    "0110", "0210", "0120", "0220",
    "0011", "0012", "0021", "0022", "1100", "1200", "2100", "2200", "1001", "1002", "2001", "2002", "1110", "1210", "2110", "1120",
    "2120", "2210", "1220", "2220", "1011", "1012", "2011", "1021", "2021", "2012", "1022", "2022", "0111", "0112", "0211", "0212",
    "0121", "0122", "0221", "0222", "1101", "1102", "1201", "1202", "2101", "2102", "2201", "2202", "1111", "1112", "1211", "1212",
    "2111", "1121", "2121", "2112", "2211", "1122", "1221", "2212", "1222", "2122", "2221", "2222", "d",    "d",    "d",    "d",
    "0303", "3030", "0310", "0130", "0330", "0013", "0031", "0033", "1300", "3100", "3300", "1003", "3001", "3003", "1310", "3130",
    "3330", "1013", "3031", "3033", "0313", "0131", "0333", "1303", "3101", "3303", "1313", "3131", "3333", "a",    "a",    "a",
    "a",    "a",    "a",    "a",    "0001", "1000", "0100", "0010", "0002", "2000", "0200", "0020", "0201", "1020", "0102", "2010",
};

// Both ends are included, as in a QRect made from two points.
struct Span {
    int first = 0;
    int last = 0;
};

// Line widths for a cell: light lines about as heavy as the text's strokes.
struct Strokes {
    int light;
    int heavy;
    int twinOffset;  // how far each line of a double line stands from the middle
};

Strokes strokesFor(QRect cell) {
    // Heights of 18 and 27 give light lines of 1 and 2 pixels, and the floor of 1 keeps lines in
    // tiny cells. Only the height counts, so horizontal and vertical lines are equally thick.
    const int light = std::max(1, static_cast<int>(std::lround(cell.height() / 18.0)));
    // With light lines of 1 pixel, the two lines of a double stand 2 pixels either side of the
    // middle, with 3 clear pixels between them.
    return {light, 2 * light, 2 * light};
}

// Builds a character from one rectangle per single arm and two per double arm. Arms reach over the
// line they join, so rectangles may overlap near the middle.
class BoxPainter {
public:
    BoxPainter(QRect cell, Arms arms) : cell_(cell), arms_(arms), strokes_(strokesFor(cell)) {}

    CellFill fill() {
        for (const Side side : {up, right, down, left}) {
            if (arms_[side] == Weight::twin) {
                addTwinArm(side);
            } else if (arms_[side] != Weight::none) {
                addSingleArm(side);
            }
        }
        // Moves the result out, so a painter is good for one call.
        return std::move(fill_);
    }

private:
    static bool isHorizontal(Side side) { return side == right || side == left; }
    static int towards(Side side) { return side == right || side == down ? 1 : -1; }
    static Side opposite(Side side) { return static_cast<Side>((side + 2) % 4); }
    static bool isSingle(Weight weight) { return weight == Weight::light || weight == Weight::heavy; }

    // Meant for single lines; each line of a double is drawn with the light width directly.
    int width(Weight weight) const { return weight == Weight::heavy ? strokes_.heavy : strokes_.light; }

    // The columns (or rows) a line of `thickness` takes, `offset` pixels from the middle.
    Span lineSpan(bool columns, int thickness, int offset) const {
        // The halving rounds down: a line of 1 pixel takes column 4 in a cell 9 wide and column 3
        // in one 8 wide. dashedFill and curvedFill repeat this rounding, and a different one would
        // shift their lines against these.
        const int first = columns ? cell_.left() + (cell_.width() - thickness) / 2 + offset
                                  : cell_.top() + (cell_.height() - thickness) / 2 + offset;
        return {first, first + thickness - 1};
    }

    // An arm runs from the cell's edge on `side` to the far end of `meets`, the span (along the
    // arm) of the line it joins in the middle, across `line`.
    void addArm(Side side, Span meets, Span line) {
        const QRect& c = cell_;
        switch (side) {
        case right: fill_.rects.push_back(QRect(QPoint(meets.first, line.first), QPoint(c.right(), line.last))); break;
        case left: fill_.rects.push_back(QRect(QPoint(c.left(), line.first), QPoint(meets.last, line.last))); break;
        case down: fill_.rects.push_back(QRect(QPoint(line.first, meets.first), QPoint(line.last, c.bottom()))); break;
        case up: fill_.rects.push_back(QRect(QPoint(line.first, c.top()), QPoint(line.last, meets.last))); break;
        }
    }

    // The side with the lower coordinate comes first; addTwinArm relies on this to pair it with
    // the negative offset.
    std::pair<Side, Side> crossSides(Side side) const { return isHorizontal(side) ? std::pair{up, down} : std::pair{left, right}; }

    // Draws a light or heavy arm. What the other three arms are decides only where it ends in the
    // middle; its own weight sets its thickness.
    void addSingleArm(Side side) {
        const bool horizontal = isHorizontal(side);
        const auto [before, after] = crossSides(side);
        const Weight across1 = arms_[before], across2 = arms_[after];
        const auto along = [&](int thickness, int offset) { return lineSpan(horizontal, thickness, offset); };
        // The thicker of the single lines crossing this arm, or 0 if there is none; double lines
        // are handled by their offset instead.
        int crossWidth = 0;
        for (const Weight weight : {across1, across2}) {
            if (isSingle(weight)) crossWidth = std::max(crossWidth, width(weight));
        }
        const int twinOffset = strokes_.twinOffset;
        Span meets;
        if (isSingle(arms_[opposite(side)])) {
            // Both halves of the line cover the middle, so they join without a gap even where
            // their weights differ.
            meets = along(std::max(crossWidth, strokes_.light), 0);  // straight through the middle
        } else if (across1 == Weight::twin && across2 == Weight::twin) {
            // For U+255F (3130) in a cell 9 wide and 18 high, the right arm starts at column 4 + 2
            // = 6, on the nearer of the two vertical lines, and leaves the space between them
            // open.
            meets = along(strokes_.light, towards(side) * twinOffset);  // stops at a double line passing by
        } else if (across1 == Weight::twin || across2 == Weight::twin) {
            // For U+2553 (0130) in the same cell, the right arm starts at column 4 - 2 = 2, so it
            // caps both lines going down.
            meets = along(strokes_.light, -towards(side) * twinOffset);  // closes the corner of a double line
        } else {
            // At a corner each arm covers the full width of the other, which fills the corner's
            // square. A lone arm takes in the middle by its own width.
            meets = along(crossWidth > 0 ? crossWidth : width(arms_[side]), 0);
        }
        addArm(side, meets, lineSpan(!horizontal, width(arms_[side]), 0));
    }

    // Each of the two lines gets its own end, chosen first by the arm on its own side of the
    // middle, then by the arm opposite, then by the one across. For U+2554 (0330) in a cell 9 wide
    // and 18 high, the right arm's upper line starts at column 2, the outer corner, and its lower
    // line at column 6, the inner one.
    void addTwinArm(Side side) {
        const bool horizontal = isHorizontal(side);
        const auto [before, after] = crossSides(side);
        const auto along = [&](int thickness, int offset) { return lineSpan(horizontal, thickness, offset); };
        const int twinOffset = strokes_.twinOffset;
        for (const auto& [own, other, offset] : {std::tuple{before, after, -twinOffset}, std::tuple{after, before, twinOffset}}) {
            const Weight ownCross = arms_[own], otherCross = arms_[other];
            Span meets;
            if (ownCross == Weight::twin) {
                // A double arm leaves on this line's side, so the line turns into its nearer line.
                // In U+256C (3333) this happens at all four corners and keeps the middle open.
                meets = along(strokes_.light, towards(side) * twinOffset);
            } else if (ownCross != Weight::none) {
                meets = along(width(ownCross), 0);
            } else if (arms_[opposite(side)] == Weight::twin) {
                // The double line runs straight on, and its two halves meet in the middle.
                meets = along(strokes_.light, 0);
            } else if (otherCross == Weight::twin) {
                meets = along(strokes_.light, -towards(side) * twinOffset);
            } else if (otherCross != Weight::none) {
                // Only the far side has a single arm, as for the upper line of U+2552 (0310); it
                // reaches that arm's column so that the arm joins both lines.
                meets = along(width(otherCross), 0);
            } else {
                meets = along(strokes_.light, 0);
            }
            addArm(side, meets, lineSpan(!horizontal, strokes_.light, offset));
        }
    }

    QRect cell_;
    Arms arms_;
    Strokes strokes_;
    CellFill fill_;
};

// Needs four digits from 0 to 3, in Weight's order. The one-letter entries must be sorted out
// before, as boxDrawingFill does.
Arms armsOf(std::string_view digits) {
    Arms arms{};
    for (std::size_t i = 0; i < 4; ++i) arms[i] = static_cast<Weight>(digits[i] - '0');
    return arms;
}

// ┄ ┅ ┆ ┇ ┈ ┉ ┊ ┋ and ╌ ╍ ╎ ╏: dashes in whole pixels, each in its share of the cell.
CellFill dashedFill(char32_t character, QRect cell) {
    // Each run goes light, heavy, light vertical, heavy vertical. U+250B has index 7: odd, so
    // heavy; 7 / 2 = 3 is odd, so vertical; and it has four dashes.
    const int index = character >= 0x254C ? static_cast<int>(character - 0x254C) : static_cast<int>(character - 0x2504);
    const int dashes = character >= 0x254C ? 2 : (character < 0x2508 ? 3 : 4);
    const bool heavy = index % 2 == 1, vertical = (index / 2) % 2 == 1;
    const Strokes strokes = strokesFor(cell);
    const int thickness = heavy ? strokes.heavy : strokes.light;
    const int length = vertical ? cell.height() : cell.width();
    const int start = vertical ? cell.top() : cell.left();
    const int across = vertical ? cell.left() + (cell.width() - thickness) / 2 : cell.top() + (cell.height() - thickness) / 2;
    // About a third of each dash's share, but at least one pixel, so that dashes stay apart in
    // small cells.
    const int gap = std::max(1, length / (dashes * 3));
    CellFill fill;
    for (int dash = 0; dash < dashes; ++dash) {
        // The gap is split between both ends of a share, the odd pixel going after the dash. Three
        // dashes over 9 pixels take 0 to 1, 3 to 4 and 6 to 7; the blank last pixel separates them
        // from the next cell's first dash.
        const int from = start + length * dash / dashes + gap / 2;
        const int to = start + length * (dash + 1) / dashes - (gap - gap / 2) - 1;
        // A share too short for its gap yields no dash: 3 pixels split four ways leave the first
        // share empty.
        if (to < from) continue;
        fill.rects.push_back(vertical ? QRect(QPoint(across, from), QPoint(across + thickness - 1, to))
                                      : QRect(QPoint(from, across), QPoint(to, across + thickness - 1)));
    }
    return fill;
}

// ╭ ╮ ╯ ╰ and ╱ ╲ ╳: strokes of a light line, from edge to edge where they meet their neighbours.
CellFill curvedFill(char32_t character, QRect cell) {
    const Strokes strokes = strokesFor(cell);
    const qreal x = cell.left(), y = cell.top(), w = cell.width(), h = cell.height();
    // The centre of the pixels a straight light line covers, not of the cell: for 1 pixel in a
    // width of 9 it is 4.5, the middle of column 4. Arcs therefore run on into straight lines next
    // to them.
    const qreal middleX = cell.left() + (cell.width() - strokes.light) / 2 + strokes.light / 2.0;
    const qreal middleY = cell.top() + (cell.height() - strokes.light) / 2 + strokes.light / 2.0;
    QPainterPath line;
    if (character <= 0x2570) {
        const qreal vertical = character == 0x256D || character == 0x256E ? 1 : -1;    // the arm goes down or up
        const qreal horizontal = character == 0x256D || character == 0x2570 ? 1 : -1;  // and right or left
        // The middle may lie off centre, so the room on the arm's own side limits the radius too:
        // in a cell 8 wide with a light line of 1 the middle is at 3.5, and an arc to the left
        // gets at most 3.5, not 4.
        const qreal radius = std::min({w / 2, h / 2, horizontal > 0 ? x + w - middleX : middleX - x});
        constexpr qreal kappa = 0.5523;  // the control distance of a cubic that draws a quarter circle
        line.moveTo(middleX, vertical > 0 ? y + h : y);
        line.lineTo(middleX, middleY + vertical * radius);
        // The control points lie kappa times the radius from the curve's ends, towards the corner,
        // so the curve leaves both straight parts without a kink.
        line.cubicTo(middleX, middleY + vertical * radius * (1 - kappa), middleX + horizontal * radius * (1 - kappa), middleY,
                     middleX + horizontal * radius, middleY);
        line.lineTo(horizontal > 0 ? x + w : x, middleY);
    } else {
        // U+2573 passes this test and the next and gets both diagonals; the other two characters
        // get one each.
        if (character != 0x2572) {
            line.moveTo(x + w, y);
            line.lineTo(x, y + h);
        }
        if (character != 0x2571) {
            line.moveTo(x, y);
            line.lineTo(x + w, y + h);
        }
    }
    QPainterPathStroker stroker;
    stroker.setWidth(strokes.light);
    // Flat caps end an arc's stroke exactly at the cell's edge, so it does not reach into the
    // neighbour.
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    CellFill fill;
    // The result is the stroke's outline, to be filled rather than drawn with a pen.
    fill.path = stroker.createStroke(line);
    return fill;
}

std::optional<CellFill> boxDrawingFill(char32_t character, QRect cell) {
    // boxArms has 0x80 entries, so the character must already be known to lie in U+2500 to U+257F.
    const std::string_view arms = boxArms[character - 0x2500];
    if (arms == "d") return dashedFill(character, cell);
    if (arms == "a") return curvedFill(character, cell);
    return BoxPainter(cell, armsOf(arms)).fill();
}

}  // namespace

std::optional<CellFill> cellFill(char32_t character, QRect cell) {
    // A cell without width or height has no pixels to divide, and is turned away before any of the
    // arithmetic.
    if (cell.isEmpty()) return std::nullopt;
    if (character >= 0x2500 && character <= 0x257F) return boxDrawingFill(character, cell);
    if (character >= 0x2580 && character <= 0x259F) return blockElementFill(character, cell);
    return std::nullopt;
}

}  // namespace kestrow
