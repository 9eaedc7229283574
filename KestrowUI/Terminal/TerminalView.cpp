/*
 * Passes program output to the terminal emulator and turns what changed into paints, at a pace set
 * by a frame limiter. Bytes come in through the two feed overloads or, from other threads, through
 * a locked buffer that ends in the same feed; outputChanged then corrects the scroll position,
 * schedules a frame and checks the blinking. Bytes for the program leave through a delegate that
 * is held weakly and locked for each call. The scroll position counts lines back from the bottom,
 * while the anchor, the selection and the search matches use line numbers that also count dropped
 * lines, so they stay put as old lines go.
 */
#include "KestrowUI/Terminal/TerminalView.h"

#include "KestrowModel/Log.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr int blinkInterval = 600;  // milliseconds

// A text without a scheme, such as a bare host name, has an empty scheme here, which is not in the
// list, so it is refused.
bool opensByDefault(const QUrl& url) {
    static const QStringList schemes = {"http", "https", "mailto", "ftp", "file"};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

}  // namespace

// The emulator starts at 80 by 24 and keeps that size through the constructor: setTerminalFont
// ends in updateGridSize, which does nothing while the widget is not visible.
TerminalView::TerminalView(QWidget* parent)
    : QWidget(parent),
      emulator_(80, 24, defaultScrollbackLines),
      foreground_(0xd8, 0xd8, 0xd8),
      background_(0x1c, 0x1c, 0x1c),
      caret_(0xd8, 0xd8, 0xd8),
      caretText_(0x1c, 0x1c, 0x1c),
      selectionBackground_(0x3a, 0x5f, 0x9f),
      selectionForeground_(0xff, 0xff, 0xff) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the background before a paint, so painting has to cover each pixel of
    // the region it is given, or old content shows through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves are reported with no button held as well.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    // The callbacks capture this, which is sound because the emulator is a member and cannot
    // outlive the view.
    emulator_.onOutput = [this](std::string_view bytes) { send(bytes); };
    emulator_.onReply = [this](std::string_view bytes) {
        if (const auto delegate = delegate_.lock()) {
            delegate->reply(*this, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
    };
    emulator_.colourOf = [this](int which) {
        const auto rgb = [](const QColor& colour) {
            const QColor c = colour.toRgb();
            return TerminalRgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                               static_cast<std::uint8_t>(c.blue())};
        };
        // The two special numbers are tested before the cast below: it keeps eight bits, so a
        // larger number would turn into some palette entry.
        if (which == TerminalEmulator::foregroundColour) return rgb(foreground_);
        if (which == TerminalEmulator::backgroundColour) return rgb(background_);
        return palette_.color(static_cast<std::uint8_t>(which));
    };
    emulator_.onBell = [this] {
        if (const auto delegate = delegate_.lock()) {
            delegate->bell(*this);
        }
    };

    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        // A timer that has fired is no longer active, so from here until the paint this flag is
        // what keeps scheduleFrame from starting another frame.
        framePending_ = true;
        // The region is worked out when the timer fires, not when it was started, so it takes in
        // changes that came during the wait.
        update(frameRegion());
    });
    blinkTimer_.setInterval(blinkInterval);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        blinkVisible_ = !blinkVisible_;
        // The cursor's rectangle can have fractional edges; the aligned one grows to whole pixels
        // and leaves no sliver unpainted.
        update(cursorRect().toAlignedRect());
    });

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setTerminalFont(font);
}

TerminalView::~TerminalView() = default;

void TerminalView::feed(std::span<const std::uint8_t> bytes) {
    emulator_.write(bytes);
    outputChanged();
}

void TerminalView::feed(std::string_view bytes) {
    emulator_.write(bytes);
    outputChanged();
}

// One drain serves all the bytes that gather before it runs: of three chunks that arrive in quick
// succession, the first posts the call and the other two just append.
void TerminalView::feedFromAnyThread(Bytes bytes) {
    std::lock_guard lock(pendingMutex_);
    pendingFeed_.insert(pendingFeed_.end(), bytes.begin(), bytes.end());
    if (!drainPosted_) {
        drainPosted_ = true;
        // The queued connection matters even when the caller is on the view's own thread: a direct
        // call would run drainPendingFeed at once, and that locks the mutex still held here.
        QMetaObject::invokeMethod(this, [this] { drainPendingFeed(); }, Qt::QueuedConnection);
    }
}

void TerminalView::drainPendingFeed() {
    Bytes bytes;
    {
        // The lock covers the swap but not the parsing, so a thread that delivers output does not
        // wait while the emulator works through a large batch.
        std::lock_guard lock(pendingMutex_);
        bytes.swap(pendingFeed_);
        // Cleared under the same lock as the swap: bytes appended afterwards find it false and
        // post a new drain. Cleared outside it, bytes could be left in the buffer with no drain to
        // come.
        drainPosted_ = false;
    }
    feed(bytes);
}

// Runs after each change to the emulator's content made here. The scroll position is settled
// first, because frameRegion compares topLine with the last full paint.
void TerminalView::outputChanged() {
    if (emulator_.isAlternateScreen() != showedAlternateScreen_) {
        // A full-screen program starting or ending is shown from the bottom.
        showedAlternateScreen_ = emulator_.isAlternateScreen();
        scrolledBack_ = 0;
    }
    if (scrolledBack_ > 0) {
        // Stay on the same text while new lines push the scrollback up.
        const std::uint64_t bottomTop = emulator_.droppedLineCount() + emulator_.scrollbackCount();
        const std::uint64_t back = anchoredTop_ < emulator_.droppedLineCount() ? emulator_.scrollbackCount() : bottomTop - std::min(bottomTop, anchoredTop_);
        scrolledBack_ = static_cast<std::size_t>(std::min<std::uint64_t>(back, emulator_.scrollbackCount()));
    }
    // Bytes that leave the change count as it was painted cost no frame.
    if (emulator_.changeCount() != paintedChange_) {
        scheduleFrame();
    }
    // Output can hide the cursor or switch its blinking, so the timer is checked each time.
    updateCursorBlink();
}

void TerminalView::scheduleFrame() {
    // A frame already on its way paints this change too.
    if (frameTimer_.isActive() || framePending_) {
        return;
    }
    const auto delay = frameLimiter_.delayBeforeFrame(TerminalFrameLimiter::Clock::now());
    // Rounded up to the timer's whole milliseconds: cut down, a delay of 0.4 ms would become 0 and
    // the frame would come before the limiter allows it.
    frameTimer_.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()));
}

// The whole view, unless only the cursor moved since the whole view was last painted: then the
// rows it was seen on and the row it stands on now. A flood hosted by tmux shows as little more
// than cursor moves, and a full frame of an unchanged screen each time costs more than the flood.
QRegion TerminalView::frameRegion() const {
    // Either difference means that rows other than the cursor's may look different: new content,
    // or the same content seen from another line.
    if (emulator_.contentChangeCount() != wholeContent_ || topLine() != wholeTop_) {
        return rect();
    }
    QRegion rows;
    // The old rows have to be repainted to erase the cursor from them; painting the new row alone
    // would leave a second cursor behind.
    for (const QRect& area : cursorTrail_) {
        rows += rowsOf(area);
    }
    rows += rowsOf(cursorRect().toAlignedRect());
    return rows;
}

QRect TerminalView::rowsOf(const QRect& area) const {
    return QRect(0, area.top(), width(), area.height());
}

// Scrolls down first, so the user sees where the text lands. The delegate may take the paste over
// by answering true; if there is none, the emulator gets the text, but send then drops what comes
// out of it.
void TerminalView::pasteText(const std::string& text) {
    scrollToBottom();
    if (auto owner = delegate(); owner && owner->paste(*this, text)) return;
    emulator_.paste(text);
}

void TerminalView::paste() {
    pasteText(QGuiApplication::clipboard()->text().toStdString());
}

// Without a selection the clipboard keeps what it had.
void TerminalView::copy() {
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(selectedText()));
    }
}

// Without a living delegate the bytes are dropped silently. The lock keeps the delegate alive
// until its send returns.
void TerminalView::send(std::span<const std::uint8_t> bytes) {
    if (const auto delegate = delegate_.lock()) {
        delegate->send(*this, bytes);
    }
}

void TerminalView::send(std::string_view bytes) {
    send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void TerminalView::clearScrollback() {
    emulator_.clearScrollback();
    // Brings a scrolled-back position down to the lines that are left.
    outputChanged();
}

void TerminalView::openLinkByDefault(const std::string& link) {
    const QUrl url(QString::fromStdString(link));
    // Only links whose handlers show something: a program's link must not start arbitrary handlers.
    if (opensByDefault(url) && !QDesktopServices::openUrl(url)) {
        Log::ui.notice("nothing opened a terminal's link {}", Private{link});
    }
}

// The steps depend on each other: the cell is measured from the regular font, the variants are
// copied from it, and then each gets its own spacing. The raw font, the glyph cache and the grid
// follow from the result.
void TerminalView::setTerminalFont(const QFont& font) {
    font_ = font;
    font_.setKerning(false);
    font_.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    // terminalFont returns the font with the spacing added below, so a font that comes back from
    // there must lose it before the cell is measured.
    font_.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    updateMetrics();
    boldFont_ = font_;
    boldFont_.setBold(true);
    italicFont_ = font_;
    italicFont_.setItalic(true);
    boldItalicFont_ = boldFont_;
    boldItalicFont_.setItalic(true);
    // The cell is a whole number of pixels wide, the font's advance is not: spacing each font's
    // characters by the difference keeps runs of text on the grid of cells.
    for (QFont* variant : {&font_, &boldFont_, &italicFont_, &boldItalicFont_}) {
        const qreal advance = QFontMetricsF(*variant).horizontalAdvance(QLatin1Char('W'));
        // If a W is 8.4 pixels wide the cell is 8 and the spacing -0.4; a bold W of 8.6 in the
        // same cell gets -0.6.
        variant->setLetterSpacing(QFont::AbsoluteSpacing, cellSize_.width() - advance);
    }
    rawFont_ = QRawFont::fromFont(font_);
    // Answers stored for the previous font no longer hold; zero marks each code point as not
    // looked up yet.
    glyphInFont_.assign(0x10000, 0);
    updateGridSize();
    update();
}

void TerminalView::updateMetrics() {
    const QFontMetricsF metrics(font_);
    // Neither side goes below one pixel, as other methods divide by both. The height is rounded up
    // so glyphs fit: 11.2 ascent and 3.1 descent give 15. A negative leading counts as zero.
    cellSize_ = QSizeF(std::max(1.0, std::round(metrics.horizontalAdvance(QLatin1Char('W')))),
                       std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() + std::max(0.0, metrics.leading()))));
    ascent_ = metrics.ascent();
    underlineOffset_ = std::max(1.0, metrics.underlinePos());
    lineThickness_ = std::max(1.0, metrics.lineWidth());
}

void TerminalView::setScrollbackLines(std::size_t lines) {
    emulator_.setScrollbackLimit(lines);
    // A smaller limit can remove the lines the view was scrolled to.
    scrolledBack_ = std::min(scrolledBack_, emulator_.scrollbackCount());
    update();
}

void TerminalView::setAnsiPalette(const std::array<TerminalRgb16, 16>& colors) {
    palette_.setAnsiColors(colors);
    update();
}

void TerminalView::setNativeForegroundColor(const QColor& color) {
    foreground_ = color;
    update();
}

void TerminalView::setNativeBackgroundColor(const QColor& color) {
    background_ = color;
    update();
}

void TerminalView::setCaretColor(const QColor& color) {
    caret_ = color;
    update();
}

void TerminalView::setCaretTextColor(const QColor& color) {
    caretText_ = color;
    update();
}

void TerminalView::setSelectedTextBackgroundColor(const QColor& color) {
    selectionBackground_ = color;
    update();
}

void TerminalView::setSelectedTextColor(const QColor& color) {
    selectionForeground_ = color;
    update();
}

// With cells of 8 by 16, the point (-3, 40) gives column -1, clamped to 0, and row 2. Floor is
// needed for points left of or above the view, as a drag can produce; the upper bounds stay valid
// because updateGridSize keeps at least one column and one row.
std::pair<int, int> TerminalView::cellAt(QPointF point) const {
    const int column = std::clamp(static_cast<int>(std::floor(point.x() / cellSize_.width())), 0, columns() - 1);
    const int row = std::clamp(static_cast<int>(std::floor(point.y() / cellSize_.height())), 0, rows() - 1);
    return {column, row};
}

TerminalPoint TerminalView::pointAt(QPointF position, bool betweenCells) const {
    const auto [column, row] = cellAt(position);
    if (!betweenCells) {
        return {topLine() + static_cast<std::size_t>(row), column};
    }
    // Rounds to the nearest edge between cells, while cellAt takes the cell itself: with cells 8
    // wide, x = 13 is in cell 1 but nearest to edge 2. The value columns() is allowed here, being
    // the right edge of the last cell.
    const int boundary = std::clamp(static_cast<int>(std::lround(position.x() / cellSize_.width())), 0, columns());
    return {topLine() + static_cast<std::size_t>(row), boundary};
}

// The index of the first visible line among the lines kept, oldest first: 100 lines of scrollback
// and 30 scrolled back give 70. The min keeps the unsigned subtraction from wrapping when the
// scrollback has become shorter than the position.
std::size_t TerminalView::topLine() const {
    return emulator_.scrollbackCount() - std::min(scrolledBack_, emulator_.scrollbackCount());
}

TerminalSnapshot TerminalView::snapshot() const {
    return emulator_.snapshot(topLine());
}

// Positive lines go into the history, negative ones towards the live screen. The sum is done in
// signed numbers, so going past the bottom clamps to 0 instead of wrapping.
void TerminalView::scrollBack(std::ptrdiff_t lines) {
    const auto limit = static_cast<std::ptrdiff_t>(emulator_.scrollbackCount());
    scrolledBack_ = static_cast<std::size_t>(std::clamp(static_cast<std::ptrdiff_t>(scrolledBack_) + lines, std::ptrdiff_t(0), limit));
    // Has to follow the new scrolledBack_, which topLine reads.
    anchoredTop_ = emulator_.droppedLineCount() + topLine();
    update();
}

void TerminalView::scrollToBottom() {
    if (scrolledBack_ != 0) {
        // The anchor may stay as it is: outputChanged reads it just while the view is scrolled
        // back.
        scrolledBack_ = 0;
        update();
    }
}

bool TerminalView::hasSelection() const {
    return selection_.range(emulator_).has_value();
}

std::string TerminalView::selectedText() const {
    return selection_.text(emulator_);
}

void TerminalView::clearSelection() {
    selection_.clear();
    update();
}

void TerminalView::selectAll() {
    selection_.begin({emulator_.droppedLineCount(), 0}, TerminalSelectionMode::character);
    // The end is the edge after the last column of the last line, so the last cell is included.
    selection_.extend({emulator_.droppedLineCount() + emulator_.lineCount() - 1, columns()});
    update();
}

std::size_t TerminalView::setSearchText(const std::string& text) {
    searchText_ = text;
    // With no current match, the next findNext or findPrevious starts from what is on screen.
    currentMatch_.reset();
    refreshSearch();
    update();
    return matches_.size();
}

void TerminalView::refreshSearch() {
    matches_ = searchText_.empty() ? std::vector<TerminalSearchMatch>{} : terminalSearch::findAll(emulator_, searchText_);
    searchedChange_ = emulator_.changeCount();
    // The current match is remembered as an index. One past the end of the new list is dropped,
    // since findNext, findPrevious and revealMatch use it without checking.
    if (currentMatch_ && *currentMatch_ >= matches_.size()) {
        currentMatch_.reset();
    }
}

bool TerminalView::findNext() {
    // The list may be older than the text: output does not search again, the next step through the
    // matches does.
    if (searchedChange_ != emulator_.changeCount()) {
        refreshSearch();
    }
    if (matches_.empty()) {
        return false;
    }
    if (currentMatch_) {
        // Wraps around: of three matches, index 2 is followed by 0.
        currentMatch_ = (*currentMatch_ + 1) % matches_.size();
    } else {
        // The first step goes to the first match that starts at or below the top visible line; if
        // there is none, it starts over at match 0.
        const std::uint64_t top = emulator_.droppedLineCount() + topLine();
        const auto found = std::find_if(matches_.begin(), matches_.end(), [&](const auto& match) { return match.begin.line >= top; });
        currentMatch_ = found == matches_.end() ? 0 : static_cast<std::size_t>(found - matches_.begin());
    }
    revealMatch(*currentMatch_);
    return true;
}

bool TerminalView::findPrevious() {
    if (searchedChange_ != emulator_.changeCount()) {
        refreshSearch();
    }
    if (matches_.empty()) {
        return false;
    }
    if (currentMatch_) {
        // The size is added before the subtraction so that index 0 does not wrap below zero: of
        // three matches, (0 + 3 - 1) % 3 is 2.
        currentMatch_ = (*currentMatch_ + matches_.size() - 1) % matches_.size();
    } else {
        // One past the last visible line, so the backward search takes the last match on or above
        // the screen and otherwise the last of all.
        const std::uint64_t bottom = emulator_.droppedLineCount() + topLine() + static_cast<std::uint64_t>(rows());
        const auto found = std::find_if(matches_.rbegin(), matches_.rend(), [&](const auto& match) { return match.begin.line < bottom; });
        // Turns the reverse position into a forward index: among five matches, the second from the
        // end is 4 steps from rend, which makes index 3.
        currentMatch_ = found == matches_.rend() ? matches_.size() - 1 : static_cast<std::size_t>(matches_.rend() - found - 1);
    }
    revealMatch(*currentMatch_);
    return true;
}

void TerminalView::revealMatch(std::size_t index) {
    const std::uint64_t dropped = emulator_.droppedLineCount();
    // From the lasting line number to an index among the kept lines, as topLine counts; a match on
    // a line dropped meanwhile becomes index 0.
    const auto line = static_cast<std::size_t>(matches_[index].begin.line - std::min(dropped, matches_[index].begin.line));
    const std::size_t top = topLine();
    if (line < top || line >= top + static_cast<std::size_t>(rows())) {
        const std::size_t wantedTop = std::min(line - std::min(line, static_cast<std::size_t>(rows() / 2)), emulator_.scrollbackCount());
        scrolledBack_ = emulator_.scrollbackCount() - wantedTop;
        anchoredTop_ = dropped + wantedTop;
    }
    update();
}

void TerminalView::updateGridSize() {
    // Until it is shown a widget has no size of its own (Qt reports a default one): the program
    // keeps its size until then.
    if (!isVisible() || width() <= 0 || height() <= 0) {
        return;
    }
    // A partial cell at the edge is not counted: 645 pixels at 8 a cell make 80 columns. A view
    // smaller than one cell still gets one.
    const int columns = std::max(1, static_cast<int>(width() / cellSize_.width()));
    const int rows = std::max(1, static_cast<int>(height() / cellSize_.height()));
    emulator_.resize(columns, rows);
    scrolledBack_ = std::min(scrolledBack_, emulator_.scrollbackCount());
    const std::pair size{columns, rows};
    // The delegate hears of a size in cells once, not of each change in pixels; the empty start
    // value differs from any size, so the first is reported. The emulator already has the new size
    // by then.
    if (reportedSize_ != size) {
        reportedSize_ = size;
        if (const auto delegate = delegate_.lock()) {
            delegate->sizeChanged(*this, columns, rows);
        }
    }
}

void TerminalView::updateCursorBlink() {
    const auto cursor = emulator_.cursor();
    const bool blinks = hasFocus() && cursor.visible && cursor.blinking;
    // A running timer is left alone, so steady output does not restart the rhythm. A new one
    // starts with the cursor shown.
    if (blinks && !blinkTimer_.isActive()) {
        blinkVisible_ = true;
        blinkTimer_.start();
    } else if (!blinks && blinkTimer_.isActive()) {
        blinkTimer_.stop();
        // The timer may have stopped in the dark half, which would leave a steady cursor
        // invisible.
        blinkVisible_ = true;
    }
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up with resizes that were skipped while hidden, and lets the delegate learn the size
    // before it hears shown.
    updateGridSize();
    if (const auto delegate = delegate_.lock()) {
        delegate->shown(*this);
    }
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGridSize();
}

}  // namespace kestrow
