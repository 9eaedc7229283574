#include "KestrowUI/Window/SessionPreviewView.h"

#include "KestrowUI/Window/QueuedPromptsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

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
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    queued_ = new QueuedPromptsView(this);
    column->addWidget(queued_);
    bar_ = new ResumeBar(this);
    column->addWidget(bar_);
    status_ = new QLabel(this);
    status_->setObjectName("previewStatus");
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    status_->setMaximumWidth(420);
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SessionPreviewView::rebuildRows(const Shown& shown) {
    const std::vector<ConversationTurn>& oldestFirst = shown.oldestFirst;
    page_ = new QWidget;
    page_->setObjectName("previewPage");
    page_->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(page_);
    outer->setContentsMargins(8, 16, 8, 14);
    outer->setSpacing(0);
    outer->addStretch(1);  // the turns sit at the bottom while they are fewer than fill the view
    auto* rows = new QWidget(page_);
    rows->setMaximumWidth(760);
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (std::size_t position = 0; position < oldestFirst.size(); ++position) {
        const ConversationTurn& turn = oldestFirst[position];
        if (startsSegment(oldestFirst, position)) {
            stack->addSpacing(28);
            stack->addWidget(new SegmentDivider(turn.timestamp, shown.look, rows));
            stack->addSpacing(20);
        } else {
            stack->addSpacing(topPadding(oldestFirst, position));
        }
        stack->addWidget(new TurnView(turn, shown.look, rows));
    }
    // At most 760 wide, at the leading edge.
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(rows, 1);
    line->addStretch(0);
    outer->addLayout(line);
    scroll_->setWidget(page_);  // the earlier page is deleted
    // Newest in sight, also after switching from another session's preview.
    QTimer::singleShot(0, scroll_, [scroll = scroll_] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });
}

void SessionPreviewView::show(const Shown& shown) {
    background_ = shown.look ? shown.look->background : palette().color(QPalette::Base);
    const QColor foreground = shown.look ? shown.look->foreground : palette().color(QPalette::Text);
    if (!page_ || shown.key != shownKey_ || shown.oldestFirst != shownTurns_) {
        shownKey_ = shown.key;
        shownTurns_ = shown.oldestFirst;
        rebuildRows(shown);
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
