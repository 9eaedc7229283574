#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowTerminal/TerminalEmulator.h"
#include "KestrowUI/Terminal/TerminalFrameLimiter.h"
#include "KestrowUI/Terminal/TerminalPalette.h"
#include "KestrowTerminal/TerminalSearch.h"
#include "KestrowTerminal/TerminalSelection.h"

#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrow {

struct CellFill;

class TerminalView;

// What the view tells its owner. All calls come on the main thread.
class TerminalViewDelegate {
public:
    virtual ~TerminalViewDelegate() = default;
    // The view's size in cells changed (also the first time it is laid out).
    virtual void sizeChanged(TerminalView& view, int columns, int rows) = 0;
    // The view came on screen, the first time or again after it was hidden.
    virtual void shown(TerminalView& /*view*/) {}
    // Bytes for the program: typed keys, pasted text, mouse and focus reports.
    virtual void send(TerminalView& view, std::span<const std::uint8_t> bytes) = 0;
    // The emulator's replies to the program's queries; the same road as typing unless told apart.
    virtual void reply(TerminalView& view, std::span<const std::uint8_t> bytes) { send(view, bytes); }
    // A paste the delegate delivers itself; false leaves it to the emulator, which sends it on.
    virtual bool paste(TerminalView& /*view*/, const std::string& /*text*/) { return false; }
    // The user opened a link (Ctrl-click without dragging), an OSC 8 hyperlink or a URL in the
    // text; TerminalView::openLinkByDefault opens it the usual way.
    virtual void requestOpenLink(TerminalView& view, const std::string& link, const std::map<std::string, std::string>& parameters) = 0;
    virtual void bell(TerminalView& view) = 0;
};

// The terminal on screen: draws the emulator's cells with QPainter, takes keys, mouse, wheel,
// focus and input-method text, and keeps a selection, a search and its own scrollback position.
// Output is painted at most once a frame however fast it comes.
class TerminalView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t defaultScrollbackLines = 10000;

    explicit TerminalView(QWidget* parent = nullptr);
    ~TerminalView() override;

    TerminalEmulator& emulator() { return emulator_; }
    const TerminalEmulator& emulator() const { return emulator_; }

    // The delegate is held weakly: once its owner lets it go, the view tells nobody.
    void setDelegate(std::weak_ptr<TerminalViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TerminalViewDelegate> delegate() const { return delegate_.lock(); }

    // Program output, on the main thread.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes);
    // The same from any thread: the bytes are handed to the main thread and parsed there, in
    // order, with everything that arrived meanwhile. The caller keeps the view alive meanwhile.
    void feedFromAnyThread(Bytes bytes);

    // Text as if the user typed it, bracketed when the program asked for that.
    void pasteText(const std::string& text);
    // The user's paste: the clipboard's text.
    virtual void paste();
    void copy();
    void send(std::span<const std::uint8_t> bytes);
    void send(std::string_view bytes);
    void clearScrollback();
    void openLinkByDefault(const std::string& link);

    void setTerminalFont(const QFont& font);
    QFont terminalFont() const { return font_; }
    void setScrollbackLines(std::size_t lines);
    std::size_t scrollbackLines() const { return emulator_.scrollbackLimit(); }

    void setAnsiPalette(const std::array<TerminalRgb16, 16>& colors);
    std::array<TerminalRgb16, 16> ansiPalette() const { return palette_.ansiColors(); }
    void setNativeForegroundColor(const QColor& color);
    QColor nativeForegroundColor() const { return foreground_; }
    void setNativeBackgroundColor(const QColor& color);
    QColor nativeBackgroundColor() const { return background_; }
    void setCaretColor(const QColor& color);
    QColor caretColor() const { return caret_; }
    void setCaretTextColor(const QColor& color);
    QColor caretTextColor() const { return caretText_; }
    void setSelectedTextBackgroundColor(const QColor& color);
    QColor selectedTextBackgroundColor() const { return selectionBackground_; }
    void setSelectedTextColor(const QColor& color);
    QColor selectedTextColor() const { return selectionForeground_; }

    // Whether Alt acts as Meta (ESC before the key, the start value) or leaves the keyboard's
    // own text. Read at each key press, so it may be set just before one.
    bool optionAsMeta() const { return optionAsMeta_; }
    void setOptionAsMeta(bool on) { optionAsMeta_ = on; }
    std::uint8_t keyboardEnhancementFlags() const { return emulator_.keyboardEnhancementFlags(); }

    int columns() const { return emulator_.columns(); }
    int rows() const { return emulator_.rows(); }
    QSizeF cellSize() const { return cellSize_; }
    // The visible cell under a point of the view, clamped to the screen: (column, row).
    std::pair<int, int> cellAt(QPointF point) const;

    // The visible lines, with the scrollback position taken into account.
    TerminalSnapshot snapshot() const;

    TerminalOscObservation observeOsc(TerminalOscObserver observer) { return emulator_.observeOsc(std::move(observer)); }

    // Lines scrolled back from the bottom of the output (0 follows the output).
    std::size_t scrolledBack() const { return scrolledBack_; }
    void scrollBack(std::ptrdiff_t lines);
    void scrollToBottom();

    bool hasSelection() const;
    std::string selectedText() const;
    void clearSelection();
    void selectAll();

    // Highlights every occurrence; answers how many there are. The empty text ends the search.
    std::size_t setSearchText(const std::string& text);
    std::size_t searchMatchCount() const { return matches_.size(); }
    // The match that findNext and findPrevious move to, scrolled into view; nothing before the first.
    std::optional<std::size_t> currentSearchMatch() const { return currentMatch_; }
    bool findNext();
    bool findPrevious();

    // Frames painted so far, for tests and measurements.
    int paintCount() const { return paintCount_; }

    // Paints a character the terminal draws itself (block elements, box drawing) in `colour`.
    static void paintCellFill(QPainter& painter, const CellFill& fill, QColor colour);


    // Whether the view shows history rather than the live screen; the cursor is not painted then,
    // as it stands on a row of the live screen. Hosted views look into tmux's history.
    virtual bool showsHistory() const { return false; }
    // Where the thin bar that tells the place in the history lies while the view is scrolled back
    // (`scrolledBack` lines above the live screen of `rows` rows, `history` lines kept): along the
    // right edge of `area`, its length the screen's share of all the lines; empty at the live screen.
    static QRectF historyMarker(QSizeF area, std::size_t history, std::size_t scrolledBack, int rows);
    // The bar of this view now: of its own history, or of the history it shows from elsewhere.
    virtual QRectF shownHistoryMarker() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;

private:
    struct CellStyle;

    void outputChanged();
    void scheduleFrame();
    QRegion frameRegion() const;
    QRect rowsOf(const QRect& area) const;
    void updateMetrics();
    void updateGridSize();
    void updateCursorBlink();
    void drainPendingFeed();
    std::size_t topLine() const;
    TerminalPoint pointAt(QPointF position, bool betweenCells) const;
    void handleKey(QKeyEvent* event, TerminalKeyEventType type);
    bool sendMouseToProgram(QMouseEvent* event, bool pressed);
    void startSelection(QMouseEvent* event, TerminalSelectionMode mode);
    void requestLink(const TerminalLinkHit& link);
    std::optional<TerminalLinkHit> linkUnder(QPointF position) const;
    void refreshSearch();
    void revealMatch(std::size_t index);

    QColor resolve(const TerminalColor& color, bool foreground) const;
    CellStyle styleOf(const TerminalCell& cell, bool selected, int highlight) const;
    void paintLine(QPainter& painter, const TerminalLine& line, std::size_t lineIndex, int row,
                   const std::optional<std::pair<TerminalPoint, TerminalPoint>>& selected) const;
    // Whether it drew a cursor (it is hidden, out of sight or blinked off otherwise).
    bool paintCursor(QPainter& painter) const;
    TerminalCell cursorCell() const;
    QRectF cursorRect() const;
    bool drawsInRuns(const TerminalCell& cell) const;
    QRect cellPixels(int column, int row) const;

    TerminalEmulator emulator_;
    std::weak_ptr<TerminalViewDelegate> delegate_;
    TerminalPalette palette_;
    QColor foreground_;
    QColor background_;
    QColor caret_;
    QColor caretText_;
    QColor selectionBackground_;
    QColor selectionForeground_;

    QFont font_;
    QFont boldFont_;
    QFont italicFont_;
    QFont boldItalicFont_;
    QSizeF cellSize_{8, 16};
    qreal ascent_ = 12;
    qreal underlineOffset_ = 2;
    qreal lineThickness_ = 1;
    QRawFont rawFont_;
    mutable std::vector<std::uint8_t> glyphInFont_;  // per code point below 0x10000: 0 unknown, 1 in font, 2 not

    std::optional<std::pair<int, int>> reportedSize_;
    bool optionAsMeta_ = true;
    std::size_t scrolledBack_ = 0;
    bool showedAlternateScreen_ = false;
    std::uint64_t anchoredTop_ = 0;  // the top line's number while scrolled back
    qreal wheelRemainder_ = 0;

    TerminalSelection selection_;
    bool selecting_ = false;
    bool draggedSincePress_ = false;
    qint64 lastDoubleClick_ = 0;
    QPointF lastDoubleClickPosition_;
    std::optional<TerminalLinkHit> hoveredLink_;

    std::string searchText_;
    std::vector<TerminalSearchMatch> matches_;
    std::optional<std::size_t> currentMatch_;
    std::uint64_t searchedChange_ = 0;

    TerminalFrameLimiter frameLimiter_;
    QTimer frameTimer_;
    bool framePending_ = false;  // the frame timer asked for a paint that has not happened yet
    QTimer blinkTimer_;
    bool blinkVisible_ = true;
    std::uint64_t paintedChange_ = 0;
    // What the last paint of the whole view on screen showed, and where a cursor painted since
    // may still be seen: a frame for a cursor that only moved repaints just those rows.
    std::uint64_t wholeContent_ = ~std::uint64_t{0};
    std::size_t wholeTop_ = 0;
    QRegion cursorTrail_;
    int paintCount_ = 0;

    std::mutex pendingMutex_;
    Bytes pendingFeed_;
    bool drainPosted_ = false;
};

}  // namespace kestrow
