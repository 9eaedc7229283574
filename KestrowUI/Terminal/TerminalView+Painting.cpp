// The view's painting: cells in runs of one style, underlines, the cursor.

#include "KestrowUI/Terminal/TerminalView.h"
#include "KestrowUI/Terminal/CellFill.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrow {

namespace {

// Paints the visible rows of the emulator's buffer, then the cursor and, while scrolled back, a
// marker of the place in the history. paintEvent clears the damaged area and hands each damaged
// row to paintLine, which settles the style of every cell before it draws backgrounds, text and
// lines in that order, so that no background covers a neighbour's glyph. Selection, search matches
// and the hovered link come from state that the view's other code keeps. At the end paintEvent
// records what has reached the screen, which is why its last steps depend on the cursor having
// been drawn.
const QColor matchHighlight(0xf2, 0xc9, 0x4c);
const QColor currentMatchHighlight(0xff, 0x8c, 0x00);

QColor qColorOf(TerminalRgb color) {
    return QColor(color.red, color.green, color.blue);
}

// Fraction 0 gives the first colour and 1 the second, each channel on its own. Alpha is not
// carried over: the result is opaque.
QColor blended(const QColor& from, const QColor& to, qreal fraction) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * fraction),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * fraction),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * fraction));
}

}  // namespace

// How a cell looks once inverse, faint, selection and search matches have been settled. The
// drawing passes take colours and font from here, not from the cell.
struct TerminalView::CellStyle {
    QColor foreground;
    QColor background;
    bool bold = false;
    bool italic = false;
    TerminalUnderline underline = TerminalUnderline::none;
    bool strike = false;
};

QColor TerminalView::resolve(const TerminalColor& color, bool foreground) const {
    switch (color.kind) {
    case TerminalColor::Kind::indexed:
        return qColorOf(palette_.color(color.index));
    case TerminalColor::Kind::rgb:
        return QColor(color.red(), color.green, color.blue);
    case TerminalColor::Kind::standard:
        break;
    }
    // The standard colour depends on the role: the same value means the view's foreground for text
    // and its background behind it.
    return foreground ? foreground_ : background_;
}

TerminalView::CellStyle TerminalView::styleOf(const TerminalCell& cell, bool selected, int highlight) const {
    CellStyle style;
    style.foreground = resolve(cell.foreground, true);
    style.background = resolve(cell.background, false);
    // The two reversals cancel out: an inverse cell on a reversed screen is drawn in its normal
    // colours.
    if (cell.has(TerminalCell::inverse) != emulator_.isReverseVideo()) {
        std::swap(style.foreground, style.background);
    }
    // Comes after the swap, so that faint text fades toward the background it really stands on.
    if (cell.has(TerminalCell::faint)) {
        style.foreground = blended(style.foreground, style.background, 0.5);
    }
    // The selection wins over a search match, and both replace the cell's own colours, faint and
    // inverse included. A highlight of 1 is a match, 2 the current one.
    if (selected) {
        style.foreground = selectionForeground_;
        style.background = selectionBackground_;
    } else if (highlight != 0) {
        style.foreground = Qt::black;
        style.background = highlight == 2 ? currentMatchHighlight : matchHighlight;
    }
    style.bold = cell.has(TerminalCell::bold);
    style.italic = cell.has(TerminalCell::italic);
    style.underline = cell.underline();
    style.strike = cell.has(TerminalCell::strike);
    return style;
}

// Tells whether a cell may share one drawText call with its neighbours: a single character, one
// column wide, that the font has itself. The upper bound also keeps the index into glyphInFont_
// below 0x10000.
bool TerminalView::drawsInRuns(const TerminalCell& cell) const {
    if (cell.isCluster() || cell.width != 1 || cell.character < 0x20 || cell.character >= 0x10000) {
        return false;
    }
    // Remembers the font's answer for each character: 0 is not asked yet, 1 present, 2 absent. The
    // answers belong to rawFont_ and have to be forgotten when it changes.
    auto& known = glyphInFont_[cell.character];
    if (known == 0) {
        known = rawFont_.supportsCharacter(static_cast<uint>(cell.character)) ? 1 : 2;
    }
    return known == 1;
}

void TerminalView::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    framePending_ = false;
    frameLimiter_.framePainted(TerminalFrameLimiter::Clock::now());
    paintedChange_ = emulator_.changeCount();
    // Done before anything is drawn, so that the highlights fit the text as it is now and not as
    // it was when last searched.
    if (!searchText_.empty() && searchedChange_ != emulator_.changeCount()) {
        refreshSearch();
    }
    QPainter painter(this);
    const QRegion& damaged = event->region();
    const QColor defaultBackground = emulator_.isReverseVideo() ? foreground_ : background_;
    for (const QRect& area : damaged) {
        // paintLine relies on this fill: it leaves out cells with the default background.
        painter.fillRect(area, defaultBackground);
    }
    const auto selected = selection_.range(emulator_);
    const std::size_t top = topLine();
    // Only the rows in the damaged area: the cursor's blink repaints one cell, its move two rows.
    const int firstRow = std::max(0, static_cast<int>(event->rect().top() / cellSize_.height()));
    const int lastRow = std::min(rows() - 1, static_cast<int>(event->rect().bottom() / cellSize_.height()));
    for (int row = firstRow; row <= lastRow && top + static_cast<std::size_t>(row) < emulator_.lineCount(); ++row) {
        const QRectF rowArea(0, row * cellSize_.height(), width(), cellSize_.height());
        // The bounds can span rows that need nothing. When the cursor jumps from row 2 to row 20,
        // the 17 rows between them are skipped here.
        if (!damaged.intersects(rowArea.toAlignedRect())) {
            continue;
        }
        paintLine(painter, emulator_.line(top + static_cast<std::size_t>(row)), top + static_cast<std::size_t>(row), row, selected);
    }
    // The result is kept because cursorTrail_ below must know whether a cursor was really drawn.
    const bool cursorDrawn = !showsHistory() && paintCursor(painter);
    const QRectF marker = shownHistoryMarker();
    if (!marker.isEmpty()) {
        QColor colour = foreground_;
        colour.setAlphaF(0.45);
        painter.fillRect(marker, colour);
    }
    // A picture of the view (grab, render) leaves what the screen shows as it was.
    QBackingStore* store = backingStore();
    if (store != nullptr && painter.paintEngine()->paintDevice() == store->paintDevice()) {
        // Only a paint that covered the whole view proves that the screen holds this content at
        // this top line; a partial one leaves the record alone.
        if ((QRegion(rect()) - damaged).isEmpty()) {
            wholeContent_ = emulator_.contentChangeCount();
            wholeTop_ = top;
        }
        // The order matters. Repainting wiped any cursor from the damaged area, so that area
        // leaves the trail first; then the cursor just drawn is added, cut to the part that was
        // really painted.
        cursorTrail_ -= damaged;
        if (cursorDrawn) {
            cursorTrail_ += damaged.intersected(cursorRect().toAlignedRect());
        }
    }
}

void TerminalView::paintLine(QPainter& painter, const TerminalLine& line, std::size_t lineIndex, int row,
                             const std::optional<std::pair<TerminalPoint, TerminalPoint>>& selected) const {
    const int columnCount = columns();
    const qreal cellWidth = cellSize_.width();
    const qreal top = row * cellSize_.height();
    const qreal baseline = top + ascent_;
    // Stands in for columns beyond the cells the line holds, so a short line still gets
    // backgrounds and selection across its full width.
    const TerminalCell blank;
    const std::uint64_t absoluteLine = emulator_.droppedLineCount() + lineIndex;

    std::vector<std::uint8_t> highlights(static_cast<std::size_t>(columnCount), 0);
    for (std::size_t index = 0; index < matches_.size(); ++index) {
        const auto& match = matches_[index];
        if (match.begin.line > absoluteLine || match.end.line < absoluteLine) {
            continue;
        }
        const int from = match.begin.line == absoluteLine ? match.begin.column : 0;
        const int to = match.end.line == absoluteLine ? match.end.column : columnCount;
        for (int column = std::max(0, from); column < std::min(to, columnCount); ++column) {
            highlights[static_cast<std::size_t>(column)] = currentMatch_ == index ? 2 : 1;
        }
    }
    const bool hovered = hoveredLink_ && hoveredLink_->firstLine <= lineIndex && hoveredLink_->lastLine >= lineIndex;

    std::vector<CellStyle> styles;
    styles.reserve(static_cast<std::size_t>(columnCount));
    for (int column = 0; column < columnCount; ++column) {
        const auto& cell = column < static_cast<int>(line.cells.size()) ? line.cells[static_cast<std::size_t>(column)] : blank;
        const TerminalPoint point{lineIndex, column};
        // The end of the selection is excluded, so equal ends select nothing.
        const bool isSelected = selected && selected->first <= point && point < selected->second;
        // All styles are in place before the text pass begins. It keeps pointers into this vector,
        // which must not grow after this loop.
        styles.push_back(styleOf(cell, isSelected, highlights[static_cast<std::size_t>(column)]));
    }

    // Backgrounds, in runs of one colour.
    const QColor defaultBackground = emulator_.isReverseVideo() ? foreground_ : background_;
    for (int column = 0; column < columnCount;) {
        const QColor color = styles[static_cast<std::size_t>(column)].background;
        int end = column + 1;
        while (end < columnCount && styles[static_cast<std::size_t>(end)].background == color) {
            ++end;
        }
        // paintEvent has already filled the default background.
        if (color != defaultBackground) {
            painter.fillRect(QRectF(column * cellWidth, top, (end - column) * cellWidth, cellSize_.height()), color);
        }
        column = end;
    }

    // Text: runs of plain characters of one style drawn together; wide characters, combining
    // marks and characters from other fonts each at their own cell.
    const auto fontFor = [&](const CellStyle& style) -> const QFont& {
        return style.bold ? (style.italic ? boldItalicFont_ : boldFont_) : (style.italic ? italicFont_ : font_);
    };
    QString run;
    int runStart = 0;
    const CellStyle* runStyle = nullptr;
    // Draws the collected run and forgets its style, so the next plain character starts a new run
    // at its own column. Whenever run holds text, runStyle is set.
    const auto flushRun = [&] {
        if (!run.isEmpty()) {
            painter.setFont(fontFor(*runStyle));
            painter.setPen(runStyle->foreground);
            painter.drawText(QPointF(runStart * cellWidth, baseline), run);
            run.clear();
        }
        runStyle = nullptr;
    };
    for (int column = 0; column < columnCount; ++column) {
        if (column >= static_cast<int>(line.cells.size())) {
            break;
        }
        const auto& cell = line.cells[static_cast<std::size_t>(column)];
        const auto& style = styles[static_cast<std::size_t>(column)];
        // A run is placed by its first column alone, so a gap has to end it; otherwise the text
        // after the gap would slide left.
        if (cell.width == 0 || cell.isBlank()) {
            flushRun();
            continue;
        }
        // Characters that cellFill knows are drawn as shapes fitted to the cell's pixels instead
        // of with the font. A cell that holds more than the one character goes on to the font
        // below, so nothing in it is lost.
        if (const auto drawn = cell.width == 1 ? cellFill(cell.character, cellPixels(column, row)) : std::nullopt;
            drawn && emulator_.cellCharacters(cell).size() == 1) {
            flushRun();
            paintCellFill(painter, *drawn, style.foreground);
            continue;
        }
        if (drawsInRuns(cell)) {
            // Only what drawText uses is compared. A change of background or underline does not
            // split a run, as those are drawn in their own passes.
            const bool sameStyle = runStyle != nullptr && runStyle->foreground == style.foreground && runStyle->bold == style.bold &&
                                   runStyle->italic == style.italic;
            if (!sameStyle) {
                flushRun();
                runStart = column;
                runStyle = &style;
            }
            run.append(QString::fromUcs4(&cell.character, 1));
            continue;
        }
        flushRun();
        // What is left is wide, combined or missing from the font. Each is placed at its own
        // column, so an odd advance cannot shift the cells after it.
        const std::u32string characters = emulator_.cellCharacters(cell);
        painter.setFont(fontFor(style));
        painter.setPen(style.foreground);
        painter.drawText(QPointF(column * cellWidth, baseline), QString::fromUcs4(characters.data(), static_cast<qsizetype>(characters.size())));
    }
    // The last run of the row has nothing after it to end it.
    flushRun();

    // Underlines and strike-through.
    for (int column = 0; column < columnCount && column < static_cast<int>(line.cells.size()); ++column) {
        const auto& style = styles[static_cast<std::size_t>(column)];
        // Unlike the selection's, the link's last column is included. Points compare by line and
        // then column, so a link wrapped over lines is underlined across the lines between.
        const bool linkUnderline = hovered && TerminalPoint{lineIndex, column} >= TerminalPoint{hoveredLink_->firstLine, hoveredLink_->firstColumn} &&
                                   TerminalPoint{lineIndex, column} <= TerminalPoint{hoveredLink_->lastLine, hoveredLink_->lastColumn};
        // Hovering adds a line only where the cell has none; a cell's own underline keeps its
        // shape.
        const auto underline = linkUnderline && style.underline == TerminalUnderline::none ? TerminalUnderline::single : style.underline;
        if (underline == TerminalUnderline::none && !style.strike) {
            continue;
        }
        const qreal left = column * cellWidth;
        const qreal right = left + cellWidth;
        QPen pen(style.foreground);
        pen.setWidthF(lineThickness_);
        painter.setPen(pen);
        // Kept inside the cell, where the next row's background cannot cover it. With an ascent of
        // 15, an offset of 6, a thickness of 1 and a cell 20 high, the line moves from 21 up to
        // 19.
        const qreal underlineY = std::min(baseline + underlineOffset_, top + cellSize_.height() - lineThickness_);
        switch (underline) {
        case TerminalUnderline::single:
            painter.drawLine(QPointF(left, underlineY), QPointF(right, underlineY));
            break;
        case TerminalUnderline::doubled:
            painter.drawLine(QPointF(left, underlineY), QPointF(right, underlineY));
            painter.drawLine(QPointF(left, underlineY - 2 * lineThickness_), QPointF(right, underlineY - 2 * lineThickness_));
            break;
        case TerminalUnderline::curly: {
            // One crest and one trough for each cell, beginning and ending at the same height, so
            // that the waves of neighbouring cells join.
            QPainterPath wave(QPointF(left, underlineY));
            wave.quadTo(QPointF(left + cellWidth / 4, underlineY - 2 * lineThickness_), QPointF(left + cellWidth / 2, underlineY));
            wave.quadTo(QPointF(left + 3 * cellWidth / 4, underlineY + 2 * lineThickness_), QPointF(right, underlineY));
            painter.drawPath(wave);
            break;
        }
        case TerminalUnderline::none:
            break;
        }
        if (style.strike) {
            const qreal middle = top + cellSize_.height() / 2;
            painter.drawLine(QPointF(left, middle), QPointF(right, middle));
        }
    }
}

TerminalCell TerminalView::cursorCell() const {
    const auto cursor = emulator_.cursor();
    if (cursor.row < 0 || cursor.row >= emulator_.rows() || cursor.column < 0) {
        return {};  // the emulator keeps its cursor inside; a blink timer is no place to throw
    }
    const auto& cells = emulator_.screenLine(cursor.row).cells;
    // A line may hold fewer cells than the cursor's column; the cursor then stands on a blank.
    return cursor.column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(cursor.column)] : TerminalCell{};
}

QRectF TerminalView::cursorRect() const {
    const auto cursor = emulator_.cursor();
    // Scrolling back moves the cursor's row down: row 5, scrolled back by 3, is drawn at row 8.
    // The result can lie below the view, which paintCursor checks.
    const int row = cursor.row + static_cast<int>(std::min(scrolledBack_, emulator_.scrollbackCount()));
    return QRectF(cursor.column * cellSize_.width(), row * cellSize_.height(), cellSize_.width() * (cursorCell().width == 2 ? 2 : 1),
                  cellSize_.height());
}

// A cell in whole pixels: its edges are those of its neighbours, rounded the same way.
QRect TerminalView::cellPixels(int column, int row) const {
    // With cells 8.4 wide, column 0 takes pixels 0 to 7 and column 1 takes 8 to 16: widths of 8
    // and 9, without a gap or an overlap.
    const int left = static_cast<int>(std::lround(column * cellSize_.width()));
    const int right = static_cast<int>(std::lround((column + 1) * cellSize_.width()));
    const int top = static_cast<int>(std::lround(row * cellSize_.height()));
    const int bottom = static_cast<int>(std::lround((row + 1) * cellSize_.height()));
    // The corners of a QRect are both inside it, hence the minus one.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TerminalView::paintCellFill(QPainter& painter, const CellFill& fill, QColor colour) {
    // Multiplied, so that a colour already translucent stays so.
    colour.setAlphaF(colour.alphaF() * fill.opacity);
    for (const QRect& rect : fill.rects) painter.fillRect(rect, colour);
    if (!fill.path.isEmpty()) {
        // Antialiasing is for the path alone. Restoring the painter keeps it from softening the
        // rectangles and lines drawn later.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(fill.path, colour);
        painter.restore();
    }
}

// Works like the thumb of a scroll bar. With a height of 240, 24 rows and 216 lines of history,
// the marker is 24 long; scrolled back by 108 it begins at 108, and at the oldest line at 0. When
// not scrolled back there is none.
QRectF TerminalView::historyMarker(QSizeF area, std::size_t history, std::size_t scrolledBack, int rows) {
    if (scrolledBack == 0 || history == 0 || rows <= 0 || area.isEmpty()) return {};
    constexpr qreal width = 4;
    const qreal total = static_cast<qreal>(history + static_cast<std::size_t>(rows));
    // At least 8 high, so that a long history does not shrink it out of sight.
    const qreal length = std::max<qreal>(8, area.height() * rows / total);
    const qreal top = (area.height() - length) * (1 - static_cast<qreal>(std::min(scrolledBack, history)) / history);
    return QRectF(area.width() - width - 1, top, width, length);
}

QRectF TerminalView::shownHistoryMarker() const {
    return historyMarker(size(), emulator_.scrollbackCount(), scrolledBack_, rows());
}

// Returns whether a cursor was drawn. It goes over the finished row, so the block shape has to
// draw its character again.
bool TerminalView::paintCursor(QPainter& painter) const {
    const auto cursor = emulator_.cursor();
    const int row = cursor.row + static_cast<int>(std::min(scrolledBack_, emulator_.scrollbackCount()));
    if (!cursor.visible || row >= rows()) {
        return false;
    }
    const TerminalCell cell = cursorCell();
    const QRectF rect = cursorRect();
    // Without focus the cursor is an outline whatever its shape, and it does not blink.
    if (!hasFocus()) {
        painter.setPen(QPen(caret_, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inward keeps the one-pixel pen inside the cell, so repainting the cell
        // removes all of it.
        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        return true;
    }
    // The dark half of the blink: the row painted beneath is left showing.
    if (cursor.blinking && !blinkVisible_) {
        return false;
    }
    switch (cursor.shape) {
    case TerminalCursorShape::block: {
        painter.fillRect(rect, caret_);
        // The block has covered the glyph, so it is drawn once more in the caret's text colour.
        if (!cell.isBlank()) {
            const std::u32string characters = emulator_.cellCharacters(cell);
            painter.setFont(cell.has(TerminalCell::bold) ? boldFont_ : font_);
            painter.setPen(caretText_);
            painter.drawText(QPointF(rect.left(), rect.top() + ascent_), QString::fromUcs4(characters.data(), static_cast<qsizetype>(characters.size())));
        }
        break;
    }
    case TerminalCursorShape::underline:
        painter.fillRect(QRectF(rect.left(), rect.bottom() - 2, rect.width(), 2), caret_);
        break;
    case TerminalCursorShape::bar:
        painter.fillRect(QRectF(rect.left(), rect.top(), 2, rect.height()), caret_);
        break;
    }
    return true;
}

}  // namespace kestrow
