#include "KestrowUI/Terminal/TerminalView.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr int blinkInterval = 600;  // milliseconds
constexpr int wheelLinesPerNotch = 3;
const QColor matchHighlight(0xf2, 0xc9, 0x4c);
const QColor currentMatchHighlight(0xff, 0x8c, 0x00);

QColor qColorOf(TerminalRgb color) {
    return QColor(color.red, color.green, color.blue);
}

QColor blended(const QColor& from, const QColor& to, qreal fraction) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * fraction),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * fraction),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * fraction));
}

std::optional<TerminalNamedKey> keyOf(int key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            return static_cast<TerminalNamedKey>(static_cast<int>(TerminalNamedKey::keypad0) + (key - Qt::Key_0));
        }
        switch (key) {
        case Qt::Key_Asterisk:
            return TerminalNamedKey::keypadMultiply;
        case Qt::Key_Plus:
            return TerminalNamedKey::keypadPlus;
        case Qt::Key_Comma:
            return TerminalNamedKey::keypadComma;
        case Qt::Key_Minus:
            return TerminalNamedKey::keypadMinus;
        case Qt::Key_Period:
            return TerminalNamedKey::keypadPeriod;
        case Qt::Key_Slash:
            return TerminalNamedKey::keypadDivide;
        case Qt::Key_Equal:
            return TerminalNamedKey::keypadEqual;
        default:
            break;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return functionKey(key - Qt::Key_F1 + 1);
    }
    switch (key) {
    case Qt::Key_Return:
        return TerminalNamedKey::enter;
    case Qt::Key_Enter:
        return TerminalNamedKey::keypadEnter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return TerminalNamedKey::tab;
    case Qt::Key_Backspace:
        return TerminalNamedKey::backspace;
    case Qt::Key_Escape:
        return TerminalNamedKey::escape;
    case Qt::Key_Up:
        return TerminalNamedKey::up;
    case Qt::Key_Down:
        return TerminalNamedKey::down;
    case Qt::Key_Left:
        return TerminalNamedKey::left;
    case Qt::Key_Right:
        return TerminalNamedKey::right;
    case Qt::Key_Insert:
        return TerminalNamedKey::insert;
    case Qt::Key_Delete:
        return TerminalNamedKey::deleteKey;
    case Qt::Key_Home:
        return TerminalNamedKey::home;
    case Qt::Key_End:
        return TerminalNamedKey::end;
    case Qt::Key_PageUp:
        return TerminalNamedKey::pageUp;
    case Qt::Key_PageDown:
        return TerminalNamedKey::pageDown;
    default:
        return std::nullopt;
    }
}

TerminalModifiers modifiersOf(Qt::KeyboardModifiers modifiers) {
    return {.shift = modifiers.testFlag(Qt::ShiftModifier),
            .alt = modifiers.testFlag(Qt::AltModifier),
            .control = modifiers.testFlag(Qt::ControlModifier),
            .super = modifiers.testFlag(Qt::MetaModifier)};
}

// Ctrl+Shift with a letter and Alt with a digit are the application's shortcuts; every other key
// belongs to the terminal.
bool isApplicationShortcut(const QKeyEvent& event) {
    const auto modifiers = event.modifiers();
    const int key = event.key();
    if (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        return true;
    }
    return modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::ControlModifier) && key >= Qt::Key_0 && key <= Qt::Key_9;
}

bool opensByDefault(const QUrl& url) {
    static const QStringList schemes = {"http", "https", "mailto", "ftp", "file"};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

}  // namespace

struct TerminalView::CellStyle {
    QColor foreground;
    QColor background;
    bool bold = false;
    bool italic = false;
    TerminalUnderline underline = TerminalUnderline::none;
    bool strike = false;
};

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
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    emulator_.onOutput = [this](std::string_view bytes) { send(bytes); };
    emulator_.onBell = [this] {
        if (const auto delegate = delegate_.lock()) {
            delegate->bell(*this);
        }
    };

    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        framePending_ = true;
        update();
    });
    blinkTimer_.setInterval(blinkInterval);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        blinkVisible_ = !blinkVisible_;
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

void TerminalView::feedFromAnyThread(Bytes bytes) {
    std::lock_guard lock(pendingMutex_);
    pendingFeed_.insert(pendingFeed_.end(), bytes.begin(), bytes.end());
    if (!drainPosted_) {
        drainPosted_ = true;
        QMetaObject::invokeMethod(this, [this] { drainPendingFeed(); }, Qt::QueuedConnection);
    }
}

void TerminalView::drainPendingFeed() {
    Bytes bytes;
    {
        std::lock_guard lock(pendingMutex_);
        bytes.swap(pendingFeed_);
        drainPosted_ = false;
    }
    feed(bytes);
}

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
    if (emulator_.changeCount() != paintedChange_) {
        scheduleFrame();
    }
    updateCursorBlink();
}

void TerminalView::scheduleFrame() {
    // A frame already on its way paints this change too.
    if (frameTimer_.isActive() || framePending_) {
        return;
    }
    const auto delay = frameLimiter_.delayBeforeFrame(TerminalFrameLimiter::Clock::now());
    frameTimer_.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()));
}

void TerminalView::pasteText(const std::string& text) {
    scrollToBottom();
    emulator_.paste(text);
}

void TerminalView::paste() {
    pasteText(QGuiApplication::clipboard()->text().toStdString());
}

void TerminalView::copy() {
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(selectedText()));
    }
}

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
    outputChanged();
}

void TerminalView::openLinkByDefault(const std::string& link) {
    const QUrl url(QString::fromStdString(link));
    // Only links whose handlers show something: a program's link must not start arbitrary handlers.
    if (opensByDefault(url)) {
        QDesktopServices::openUrl(url);
    }
}

void TerminalView::setTerminalFont(const QFont& font) {
    font_ = font;
    font_.setKerning(false);
    font_.setStyleHint(QFont::Monospace, QFont::PreferDefault);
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
        variant->setLetterSpacing(QFont::AbsoluteSpacing, cellSize_.width() - advance);
    }
    rawFont_ = QRawFont::fromFont(font_);
    glyphInFont_.assign(0x10000, 0);
    updateGridSize();
    update();
}

void TerminalView::updateMetrics() {
    const QFontMetricsF metrics(font_);
    cellSize_ = QSizeF(std::max(1.0, std::round(metrics.horizontalAdvance(QLatin1Char('W')))),
                       std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() + std::max(0.0, metrics.leading()))));
    ascent_ = metrics.ascent();
    underlineOffset_ = std::max(1.0, metrics.underlinePos());
    lineThickness_ = std::max(1.0, metrics.lineWidth());
}

void TerminalView::setScrollbackLines(std::size_t lines) {
    emulator_.setScrollbackLimit(lines);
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
    const int boundary = std::clamp(static_cast<int>(std::lround(position.x() / cellSize_.width())), 0, columns());
    return {topLine() + static_cast<std::size_t>(row), boundary};
}

std::size_t TerminalView::topLine() const {
    return emulator_.scrollbackCount() - std::min(scrolledBack_, emulator_.scrollbackCount());
}

TerminalSnapshot TerminalView::snapshot() const {
    return emulator_.snapshot(topLine());
}

void TerminalView::scrollBack(std::ptrdiff_t lines) {
    const auto limit = static_cast<std::ptrdiff_t>(emulator_.scrollbackCount());
    scrolledBack_ = static_cast<std::size_t>(std::clamp(static_cast<std::ptrdiff_t>(scrolledBack_) + lines, std::ptrdiff_t(0), limit));
    anchoredTop_ = emulator_.droppedLineCount() + topLine();
    update();
}

void TerminalView::scrollToBottom() {
    if (scrolledBack_ != 0) {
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
    selection_.extend({emulator_.droppedLineCount() + emulator_.lineCount() - 1, columns()});
    update();
}

std::size_t TerminalView::setSearchText(const std::string& text) {
    searchText_ = text;
    currentMatch_.reset();
    refreshSearch();
    update();
    return matches_.size();
}

void TerminalView::refreshSearch() {
    matches_ = searchText_.empty() ? std::vector<TerminalSearchMatch>{} : terminalSearch::findAll(emulator_, searchText_);
    searchedChange_ = emulator_.changeCount();
    if (currentMatch_ && *currentMatch_ >= matches_.size()) {
        currentMatch_.reset();
    }
}

bool TerminalView::findNext() {
    if (searchedChange_ != emulator_.changeCount()) {
        refreshSearch();
    }
    if (matches_.empty()) {
        return false;
    }
    if (currentMatch_) {
        currentMatch_ = (*currentMatch_ + 1) % matches_.size();
    } else {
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
        currentMatch_ = (*currentMatch_ + matches_.size() - 1) % matches_.size();
    } else {
        const std::uint64_t bottom = emulator_.droppedLineCount() + topLine() + static_cast<std::uint64_t>(rows());
        const auto found = std::find_if(matches_.rbegin(), matches_.rend(), [&](const auto& match) { return match.begin.line < bottom; });
        currentMatch_ = found == matches_.rend() ? matches_.size() - 1 : static_cast<std::size_t>(matches_.rend() - found - 1);
    }
    revealMatch(*currentMatch_);
    return true;
}

void TerminalView::revealMatch(std::size_t index) {
    const std::uint64_t dropped = emulator_.droppedLineCount();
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
    const int columns = std::max(1, static_cast<int>(width() / cellSize_.width()));
    const int rows = std::max(1, static_cast<int>(height() / cellSize_.height()));
    emulator_.resize(columns, rows);
    scrolledBack_ = std::min(scrolledBack_, emulator_.scrollbackCount());
    const std::pair size{columns, rows};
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
    if (blinks && !blinkTimer_.isActive()) {
        blinkVisible_ = true;
        blinkTimer_.start();
    } else if (!blinks && blinkTimer_.isActive()) {
        blinkTimer_.stop();
        blinkVisible_ = true;
    }
}

bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && !isApplicationShortcut(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool TerminalView::focusNextPrevChild(bool) {
    return false;  // Tab is a key for the program
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGridSize();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGridSize();
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers();
    if (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier)) {
        if (event->key() == Qt::Key_C) {
            copy();
            return;
        }
        if (event->key() == Qt::Key_V) {
            paste();
            return;
        }
    }
    // Shift with Page Up and Page Down pages through the scrollback, as in other terminals.
    const bool paging = modifiers == Qt::ShiftModifier && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown);
    if (paging && !emulator_.isAlternateScreen()) {
        const auto page = static_cast<std::ptrdiff_t>(std::max(1, rows() - 1));
        scrollBack(event->key() == Qt::Key_PageUp ? page : -page);
        return;
    }
    handleKey(event, event->isAutoRepeat() ? TerminalKeyEventType::repeat : TerminalKeyEventType::press);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) {
        handleKey(event, TerminalKeyEventType::release);
    }
}

void TerminalView::handleKey(QKeyEvent* event, TerminalKeyEventType type) {
    TerminalModifiers modifiers = modifiersOf(event->modifiers());
    const bool keypad = event->modifiers().testFlag(Qt::KeypadModifier);
    const QString text = event->text();
    TerminalKeyPress press;
    press.type = type;
    if (const auto special = keyOf(event->key(), keypad)) {
        press.key = *special;
        // Shift+Tab arrives as its own key; the modifier is what the encodings look at.
        if (event->key() == Qt::Key_Backtab) {
            modifiers.shift = true;
        }
    } else {
        const int key = event->key();
        char32_t character = 0;
        if (key >= 0x20 && key <= 0x7e) {
            character = static_cast<char32_t>(key >= 'A' && key <= 'Z' ? key + ('a' - 'A') : key);
        } else if (!text.isEmpty() && text.at(0) >= QLatin1Char(' ')) {
            character = static_cast<char32_t>(text.toUcs4().front());
        } else {
            event->ignore();
            return;
        }
        press.key = character;
        const bool typesControl = std::any_of(text.begin(), text.end(), [](QChar unit) { return unit < QLatin1Char(' ') || unit == QChar(0x7f); });
        press.text = typesControl ? std::string() : text.toStdString();
    }
    // Without Meta, Alt leaves what the keyboard types.
    if (modifiers.alt && !optionAsMeta_ && std::holds_alternative<char32_t>(press.key)) {
        modifiers.alt = false;
    }
    press.modifiers = modifiers;
    if (type != TerminalKeyEventType::release) {
        scrollToBottom();
        blinkVisible_ = true;
        if (blinkTimer_.isActive()) {
            blinkTimer_.start();
        }
    }
    emulator_.sendKey(press);
    event->accept();
}

bool TerminalView::sendMouseToProgram(QMouseEvent* event, bool pressed) {
    if (emulator_.mouseTracking() == TerminalMouseTracking::none || event->modifiers().testFlag(Qt::ShiftModifier)) {
        return false;
    }
    int button = 0;
    switch (event->button()) {
    case Qt::LeftButton:
        button = 1;
        break;
    case Qt::MiddleButton:
        button = 2;
        break;
    case Qt::RightButton:
        button = 3;
        break;
    default:
        return false;
    }
    const auto [column, row] = cellAt(event->position());
    const auto modifiers = modifiersOf(event->modifiers());
    emulator_.mouseMove(row, column, modifiers);
    emulator_.mouseButton(button, pressed, modifiers);
    return true;
}

void TerminalView::startSelection(QMouseEvent* event, TerminalSelectionMode mode) {
    const auto point = pointAt(event->position(), mode == TerminalSelectionMode::character);
    selection_.begin(TerminalSelection::bufferPoint(emulator_, point), mode);
    selecting_ = true;
    update();
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    draggedSincePress_ = false;
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    if (sendMouseToProgram(event, true)) {
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            pasteText(clipboard->text(QClipboard::Selection).toStdString());
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const bool thirdClick = QDateTime::currentMSecsSinceEpoch() - lastDoubleClick_ < QApplication::doubleClickInterval() &&
                            (event->position() - lastDoubleClickPosition_).manhattanLength() < QApplication::startDragDistance();
    if (thirdClick) {
        startSelection(event, TerminalSelectionMode::line);
        return;
    }
    if (event->modifiers().testFlag(Qt::ShiftModifier) && selection_.isActive()) {
        const auto point = pointAt(event->position(), selection_.mode() == TerminalSelectionMode::character);
        selection_.extend(TerminalSelection::bufferPoint(emulator_, point));
        selecting_ = true;
        update();
        return;
    }
    startSelection(event, TerminalSelectionMode::character);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (sendMouseToProgram(event, true)) {
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    lastDoubleClick_ = QDateTime::currentMSecsSinceEpoch();
    lastDoubleClickPosition_ = event->position();
    startSelection(event, TerminalSelectionMode::word);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    const bool tracking = emulator_.mouseTracking() != TerminalMouseTracking::none && !event->modifiers().testFlag(Qt::ShiftModifier);
    if (event->buttons() == Qt::NoButton) {
        if (tracking && emulator_.mouseTracking() == TerminalMouseTracking::moves) {
            const auto [column, row] = cellAt(event->position());
            emulator_.mouseMove(row, column, modifiersOf(event->modifiers()));
        }
        const auto hovered = event->modifiers().testFlag(Qt::ControlModifier) ? linkUnder(event->position()) : std::nullopt;
        const bool changed = hovered.has_value() != hoveredLink_.has_value() || (hovered && hoveredLink_ && hovered->firstLine != hoveredLink_->firstLine);
        hoveredLink_ = hovered;
        setCursor(hoveredLink_ ? Qt::PointingHandCursor : Qt::IBeamCursor);
        if (changed) {
            update();
        }
        return;
    }
    draggedSincePress_ = true;
    if (tracking) {
        if (emulator_.mouseTracking() != TerminalMouseTracking::clicks) {
            const auto [column, row] = cellAt(event->position());
            emulator_.mouseMove(row, column, modifiersOf(event->modifiers()));
        }
        return;
    }
    if (!selecting_) {
        return;
    }
    if (event->position().y() < 0) {
        scrollBack(1);
    } else if (event->position().y() > height()) {
        scrollBack(-1);
    }
    const auto point = pointAt(event->position(), selection_.mode() == TerminalSelectionMode::character);
    selection_.extend(TerminalSelection::bufferPoint(emulator_, point));
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (sendMouseToProgram(event, false) || event->button() != Qt::LeftButton) {
        return;
    }
    selecting_ = false;
    if (!draggedSincePress_ && event->modifiers().testFlag(Qt::ControlModifier)) {
        if (const auto link = linkUnder(event->position())) {
            requestLink(*link);
        }
    }
    // An empty selection stays as the place that Shift with a click extends from.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); hasSelection() && clipboard->supportsSelection()) {
        clipboard->setText(QString::fromStdString(selectedText()), QClipboard::Selection);
    }
    update();
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const bool toProgram = emulator_.mouseTracking() != TerminalMouseTracking::none && !event->modifiers().testFlag(Qt::ShiftModifier);
    const QPoint pixels = event->pixelDelta();
    const qreal notches = event->angleDelta().y() / 120.0;
    if (toProgram) {
        wheelRemainder_ += notches;
        const auto [column, row] = cellAt(event->position());
        const auto modifiers = modifiersOf(event->modifiers());
        emulator_.mouseMove(row, column, modifiers);
        while (std::abs(wheelRemainder_) >= 1) {
            emulator_.mouseButton(wheelRemainder_ > 0 ? 4 : 5, true, modifiers);
            wheelRemainder_ -= wheelRemainder_ > 0 ? 1 : -1;
        }
        event->accept();
        return;
    }
    if (emulator_.isAlternateScreen()) {
        event->ignore();  // a full-screen program has no scrollback of ours
        return;
    }
    wheelRemainder_ += pixels.isNull() ? notches * wheelLinesPerNotch : pixels.y() / cellSize_.height();
    const auto lines = static_cast<std::ptrdiff_t>(std::trunc(wheelRemainder_));
    wheelRemainder_ -= static_cast<qreal>(lines);
    if (lines != 0) {
        scrollBack(lines);
    }
    event->accept();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    emulator_.focusChanged(true);
    updateCursorBlink();
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    emulator_.focusChanged(false);
    hoveredLink_.reset();
    updateCursorBlink();
    update();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        scrollToBottom();
        emulator_.sendText(event->commitString().toStdString());
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorRect().toRect();
    case Qt::ImFont:
        return font_;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

std::optional<TerminalLinkHit> TerminalView::linkUnder(QPointF position) const {
    const auto point = pointAt(position, false);
    return emulator_.linkAt(point.line, point.column);
}

void TerminalView::requestLink(const TerminalLinkHit& link) {
    if (const auto delegate = delegate_.lock()) {
        delegate->requestOpenLink(*this, link.link, link.parameters);
    } else {
        openLinkByDefault(link.link);
    }
}

QColor TerminalView::resolve(const TerminalColor& color, bool foreground) const {
    switch (color.kind) {
    case TerminalColor::Kind::indexed:
        return qColorOf(palette_.color(color.index));
    case TerminalColor::Kind::rgb:
        return QColor(color.red(), color.green, color.blue);
    case TerminalColor::Kind::standard:
        break;
    }
    return foreground ? foreground_ : background_;
}

TerminalView::CellStyle TerminalView::styleOf(const TerminalCell& cell, bool selected, int highlight) const {
    CellStyle style;
    style.foreground = resolve(cell.foreground, true);
    style.background = resolve(cell.background, false);
    if (cell.has(TerminalCell::inverse) != emulator_.isReverseVideo()) {
        std::swap(style.foreground, style.background);
    }
    if (cell.has(TerminalCell::faint)) {
        style.foreground = blended(style.foreground, style.background, 0.5);
    }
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

bool TerminalView::drawsInRuns(const TerminalCell& cell) const {
    if (cell.isCluster() || cell.width != 1 || cell.character < 0x20 || cell.character >= 0x10000) {
        return false;
    }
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
    if (!searchText_.empty() && searchedChange_ != emulator_.changeCount()) {
        refreshSearch();
    }
    QPainter painter(this);
    const QColor defaultBackground = emulator_.isReverseVideo() ? foreground_ : background_;
    painter.fillRect(event->rect(), defaultBackground);
    const auto selected = selection_.range(emulator_);
    const std::size_t top = topLine();
    // Only the rows in the damaged area: the cursor's blink repaints one cell.
    const int firstRow = std::max(0, static_cast<int>(event->rect().top() / cellSize_.height()));
    const int lastRow = std::min(rows() - 1, static_cast<int>(event->rect().bottom() / cellSize_.height()));
    for (int row = firstRow; row <= lastRow && top + static_cast<std::size_t>(row) < emulator_.lineCount(); ++row) {
        paintLine(painter, emulator_.line(top + static_cast<std::size_t>(row)), top + static_cast<std::size_t>(row), row, selected);
    }
    paintCursor(painter);
}

void TerminalView::paintLine(QPainter& painter, const TerminalLine& line, std::size_t lineIndex, int row,
                             const std::optional<std::pair<TerminalPoint, TerminalPoint>>& selected) const {
    const int columnCount = columns();
    const qreal cellWidth = cellSize_.width();
    const qreal top = row * cellSize_.height();
    const qreal baseline = top + ascent_;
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
        const bool isSelected = selected && selected->first <= point && point < selected->second;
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
        if (cell.width == 0 || cell.isBlank()) {
            flushRun();
            continue;
        }
        if (drawsInRuns(cell)) {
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
        const std::u32string characters = emulator_.cellCharacters(cell);
        painter.setFont(fontFor(style));
        painter.setPen(style.foreground);
        painter.drawText(QPointF(column * cellWidth, baseline), QString::fromUcs4(characters.data(), static_cast<qsizetype>(characters.size())));
    }
    flushRun();

    // Underlines and strike-through.
    for (int column = 0; column < columnCount && column < static_cast<int>(line.cells.size()); ++column) {
        const auto& style = styles[static_cast<std::size_t>(column)];
        const bool linkUnderline = hovered && TerminalPoint{lineIndex, column} >= TerminalPoint{hoveredLink_->firstLine, hoveredLink_->firstColumn} &&
                                   TerminalPoint{lineIndex, column} <= TerminalPoint{hoveredLink_->lastLine, hoveredLink_->lastColumn};
        const auto underline = linkUnderline && style.underline == TerminalUnderline::none ? TerminalUnderline::single : style.underline;
        if (underline == TerminalUnderline::none && !style.strike) {
            continue;
        }
        const qreal left = column * cellWidth;
        const qreal right = left + cellWidth;
        QPen pen(style.foreground);
        pen.setWidthF(lineThickness_);
        painter.setPen(pen);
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
    const auto& cells = emulator_.screenLine(cursor.row).cells;
    return cursor.column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(cursor.column)] : TerminalCell{};
}

QRectF TerminalView::cursorRect() const {
    const auto cursor = emulator_.cursor();
    const int row = cursor.row + static_cast<int>(std::min(scrolledBack_, emulator_.scrollbackCount()));
    return QRectF(cursor.column * cellSize_.width(), row * cellSize_.height(), cellSize_.width() * (cursorCell().width == 2 ? 2 : 1),
                  cellSize_.height());
}

void TerminalView::paintCursor(QPainter& painter) const {
    const auto cursor = emulator_.cursor();
    const int row = cursor.row + static_cast<int>(std::min(scrolledBack_, emulator_.scrollbackCount()));
    if (!cursor.visible || row >= rows()) {
        return;
    }
    const TerminalCell cell = cursorCell();
    const QRectF rect = cursorRect();
    if (!hasFocus()) {
        painter.setPen(QPen(caret_, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    if (cursor.blinking && !blinkVisible_) {
        return;
    }
    switch (cursor.shape) {
    case TerminalCursorShape::block: {
        painter.fillRect(rect, caret_);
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
}

}  // namespace kestrow
