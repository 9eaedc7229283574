#include "KestrowUI/Window/SessionPreviewView.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Window/QueuedPromptsView.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <unordered_map>

namespace kestrow {

std::optional<std::string> SessionPreviewView::status(const std::optional<CopyWords>& copy, bool hasTurns, bool loading) {
    if (copy) {
        return copy->isCopying ? "⟳ " + copy->text : copy->text;
    }
    if (hasTurns || loading) {
        return std::nullopt;
    }
    return "No conversation to show yet.";
}

bool SessionPreviewView::startsSegment(const std::vector<ConversationTurn>& oldestFirst, std::size_t position) {
    return position > 0 && position < oldestFirst.size() && oldestFirst[position - 1].segment != oldestFirst[position].segment;
}

bool SessionPreviewView::isDarkScheme(const std::optional<TerminalAppearance>& appearance, const QPalette& window) {
    return appearance ? appearance->isDark() : isDarkPalette(window);
}

int SessionPreviewView::topPadding(const std::vector<ConversationTurn>& oldestFirst, std::size_t position) {
    if (position == 0 || startsSegment(oldestFirst, position)) {
        return 0;
    }
    return oldestFirst[position].role == ConversationTurn::Role::user ? 20 : 8;
}

SessionPreviewView::SessionPreviewView(QWidget* parent) : QWidget(parent) {
    setObjectName("sessionPreview");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The page is sized here, as rows come and go, so that the rows in sight stay where they are.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
    scroll_->viewport()->installEventFilter(this);
    queued_ = new QueuedPromptsView(this);
    column->addWidget(queued_);
    bar_ = new ResumeBar(this);
    column->addWidget(bar_);
    status_ = new QLabel(this);
    status_->setObjectName("previewStatus");
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->setMaximumWidth(420);
    status_->setFont(scaledFont(status_->font(), 0.95));
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
    refill_.setSingleShot(true);
    refill_.setInterval(0);
    connect(&refill_, &QTimer::timeout, this, [this] { fill(); });
}

void SessionPreviewView::rebuildRows(const Shown& shown) {
    rows_.clear();
    firstRow_ = 0;
    // The rows are placed by hand, not by a layout: each is measured once for its width, and the
    // page grows and shrinks at once as rows come and go, so the turns in sight stay put.
    page_ = new QWidget;
    page_->setObjectName("previewPage");
    page_->setAutoFillBackground(false);
    scroll_->setWidget(page_);  // the earlier page is deleted
    appearance_ = shown.appearance;
    rowWidth_ = 0;
    // Newest in sight, also after switching from another session's preview.
    atBottom_ = true;
    fill();
}

QWidget* SessionPreviewView::makeRow(std::size_t position, Row& row) {
    const ConversationTurn& turn = shownTurns_[position];
    row.id = turn.id;
    row.startsSegment = startsSegment(shownTurns_, position);
    row.padding = topPadding(shownTurns_, position);
    auto* widget = new QWidget(page_);
    widget->setObjectName("previewRow");
    widget->setProperty("turnID", turn.id);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, row.padding, 0, 0);
    column->setSpacing(0);
    if (row.startsSegment) {
        column->addSpacing(28);
        column->addWidget(new SegmentDivider(turn.timestamp, appearance_, widget));
        column->addSpacing(20);
    }
    column->addWidget(new TurnView(turn, appearance_, widget));
    row.widget = widget;
    row.height = measured(widget);
    widget->show();
    return widget;
}

int SessionPreviewView::measured(QWidget* row) const {
    const int height = row->hasHeightForWidth() ? row->heightForWidth(rowWidth_) : row->sizeHint().height();
    return std::max(height, 0);
}

void SessionPreviewView::addRow(std::size_t position, bool atTop) {
    Row row;
    makeRow(position, row);
    if (atTop) {
        rows_.push_front(row);
        firstRow_ = position;
    } else {
        rows_.push_back(row);
    }
}

void SessionPreviewView::removeRow(bool atTop) {
    const Row row = atTop ? rows_.front() : rows_.back();
    if (atTop) {
        rows_.pop_front();
        ++firstRow_;
    } else {
        rows_.pop_back();
    }
    delete row.widget;
}

bool SessionPreviewView::keepRows() {
    // The turns given change at their ends only (a page read, a page let go): the rows whose turn
    // is still given stay one run.
    std::unordered_map<int, std::size_t> positions;
    for (std::size_t position = 0; position < shownTurns_.size(); ++position) positions.emplace(shownTurns_[position].id, position);
    while (!rows_.empty() && !positions.contains(rows_.front().id)) removeRow(true);
    while (!rows_.empty() && !positions.contains(rows_.back().id)) removeRow(false);
    if (rows_.empty()) return false;
    firstRow_ = positions.at(rows_.front().id);
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const std::size_t position = firstRow_ + index;
        if (position >= shownTurns_.size() || shownTurns_[position].id != rows_[index].id) return false;
        Row& row = rows_[index];
        if (row.startsSegment == startsSegment(shownTurns_, position) && row.padding == topPadding(shownTurns_, position)) continue;
        QWidget* old = row.widget;
        makeRow(position, row);
        delete old;
    }
    return true;
}

int SessionPreviewView::rowsHeight() const {
    int height = 0;
    for (const Row& row : rows_) height += row.height;
    return height;
}

void SessionPreviewView::placeRows() {
    const int viewWidth = scroll_->viewport()->width();
    // At most 760 wide, at the leading edge, within 8 points on either side.
    const int width = std::max(std::min(760, viewWidth - 2 * sideMargin), 1);
    if (width != rowWidth_) {
        rowWidth_ = width;
        for (Row& row : rows_) row.height = measured(row.widget);
    }
    const int rows = rowsHeight();
    const int pageHeight = std::max(scroll_->viewport()->height(), topMargin + rows + bottomMargin);
    // The turns sit at the bottom while they are fewer than fill the view.
    int y = pageHeight - bottomMargin - rows;
    for (Row& row : rows_) {
        row.widget->setGeometry(sideMargin, y, rowWidth_, row.height);
        y += row.height;
    }
    page_->resize(viewWidth, pageHeight);
}

void SessionPreviewView::fill() {
    if (!page_ || filling_) return;
    filling_ = true;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int view = std::max(scroll_->viewport()->height(), 1);
    placeRows();
    const auto top = [&] { return page_->height() - bottomMargin - rowsHeight(); };
    const auto bottom = [&] { return page_->height() - bottomMargin; };
    // Where the sight's top stands: at the bottom while it stays there.
    const auto sight = [&] { return atBottom_ ? std::max(page_->height() - view, 0) : bar->value(); };
    // The rows in sight are made at once; the ones of the margin beyond it only while this turn
    // of the event loop has time left, the rest in the turns after, so that no one turn holds
    // the window for long.
    QElapsedTimer spent;
    spent.start();
    bool deferred = false;
    const auto mayMake = [&](int reach) {
        if (reach <= 0 || spent.elapsed() < marginMillisecondsPerTurn) return true;
        deferred = true;
        return false;
    };
    if (rows_.empty() && !shownTurns_.empty()) addRow(shownTurns_.size() - 1, true);
    // Older rows above while the rows reach less than a view's height above the sight; each
    // moves the sight down by its height, so the turns in sight stay where they were.
    while (!rows_.empty() && firstRow_ > 0 && rows_.size() < mostRows && sight() - top() < view && mayMake(sight() - top())) {
        const int at = bar->value();
        addRow(firstRow_ - 1, true);
        const int grown = rows_.front().height;
        placeRows();
        if (!atBottom_) bar->setValue(at + grown);
    }
    // Newer rows below likewise.
    while (!rows_.empty() && firstRow_ + rows_.size() < shownTurns_.size() && rows_.size() < mostRows &&
           bottom() - (sight() + view) < view && mayMake(bottom() - (sight() + view))) {
        addRow(firstRow_ + rows_.size(), false);
        placeRows();
    }
    placeRows();
    if (atBottom_) bar->setValue(bar->maximum());
    filling_ = false;
    if (deferred) {
        fillLater();
        return;
    }
    const bool nearTop = !rows_.empty() && firstRow_ == 0 && bar->value() - top() < view;
    const bool nearBottom = !rows_.empty() && firstRow_ + rows_.size() == shownTurns_.size() && bottom() - (bar->value() + view) < view;
    if (nearTop && hasOlder_ && onReachOlder) onReachOlder();
    if (nearBottom && hasNewer_ && onReachNewer) onReachNewer();
}

// The rows farther than a view's height from the sight go once the person has scrolled away
// from them, so that fill() can make the ones coming into sight within the bound.
void SessionPreviewView::trimRows() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int view = std::max(scroll_->viewport()->height(), 1);
    while (!rows_.empty()) {
        const int rowsTop = page_->height() - bottomMargin - rowsHeight();
        const int above = bar->value() - (rowsTop + rows_.front().height);
        const int below = (page_->height() - bottomMargin - rows_.back().height) - (bar->value() + view);
        if (std::max(above, below) < view) break;
        const bool fromTop = above > below;
        const int at = bar->value();
        const int shrunk = fromTop ? rows_.front().height : 0;
        removeRow(fromTop);
        placeRows();
        if (fromTop) bar->setValue(at - shrunk);
    }
}

void SessionPreviewView::fillLater() {
    // A timer, not a queued call: the paint and the person's input waiting go first.
    if (!refill_.isActive()) refill_.start();
}

bool SessionPreviewView::eventFilter(QObject* watched, QEvent* event) {
    // A new width or height changes the rows' heights and what is in sight: once the layouts
    // have settled, the view is filled anew.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fillLater();
    return QWidget::eventFilter(watched, event);
}

void SessionPreviewView::scrolled() {
    if (!page_ || filling_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    atBottom_ = bar->value() >= bar->maximum();
    filling_ = true;
    trimRows();
    filling_ = false;
    fill();
}

void SessionPreviewView::show(const Shown& shown) {
    background_ = shown.appearance ? shown.appearance->background : palette().color(QPalette::Base);
    const QColor foreground = shown.appearance ? shown.appearance->foreground : palette().color(QPalette::Text);
    // The turns and their scroll bars in the terminal's colour scheme, set before any row is made
    // so that the rows' inks and tint follow it; the status words over them stay outside it.
    scroll_->setPalette(schemePalette(palette(), isDarkScheme(shown.appearance, palette())));
    // Rows are drawn in the appearance they were made with: a new theme or font makes them anew.
    const bool restyled = shown.appearance != appearance_ || (shown.appearance && shown.appearance->font != appearance_->font);
    hasOlder_ = shown.hasOlder;
    hasNewer_ = shown.hasNewer;
    if (!page_ || shown.key != shownKey_ || restyled) {
        shownKey_ = shown.key;
        shownTurns_ = shown.oldestFirst;
        rebuildRows(shown);
    } else if (shown.oldestFirst != shownTurns_) {
        shownTurns_ = shown.oldestFirst;
        if (keepRows()) {
            fill();
        } else {
            rebuildRows(shown);
        }
    }
    // A scroll area's viewport paints with its Base role: both roles take the terminal's ground.
    QPalette ground = scroll_->viewport()->palette();
    ground.setColor(QPalette::Window, background_);
    ground.setColor(QPalette::Base, background_);
    scroll_->viewport()->setPalette(ground);
    scroll_->viewport()->setAutoFillBackground(true);
    const auto words = status(shown.copy, !shown.oldestFirst.empty(), shown.loading);
    status_->setVisible(words.has_value());
    status_->setText(QString::fromStdString(words.value_or("")));
    // Faint, in the terminal's own ink: the window's faint ink would vanish on a terminal darker
    // or lighter than the window.
    QColor faint = foreground;
    status_->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, 0.45);").arg(faint.red()).arg(faint.green()).arg(faint.blue()));
    queued_->show(shown.queued, foreground);
    bar_->setVisible(shown.bar.has_value());
    if (shown.bar) {
        bar_->show(*shown.bar, background_, foreground);
    }
    placeStatus();
    status_->raise();
    update();
}

void SessionPreviewView::placeStatus() {
    const QRect area = scroll_->geometry();
    const QSize size(std::min(420, area.width()), status_->heightForWidth(std::min(420, area.width())) + 4);
    status_->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

void SessionPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStatus();
}

void SessionPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_.isValid() ? background_ : palette().color(QPalette::Base));
}

}  // namespace kestrow
