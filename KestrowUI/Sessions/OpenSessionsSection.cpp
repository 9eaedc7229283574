#include "KestrowUI/Sessions/OpenSessionsSection.h"
#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Common/DraggedTab.h"
#include "KestrowUI/Sessions/AttentionMark.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"
#include "KestrowUI/Files/InFrontHighlight.h"
#include "KestrowUI/Sessions/OpenSessionMenu.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionTabs.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/ShownElsewhereBadge.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

// Asks for the height of all its rows, however many there are now (Qt's own area remembers the
// first size of its rows and is bounded to a few lines of text).
class RowsScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QSize rows = widget() ? widget()->sizeHint() : QSize();
        return rows + QSize(2 * frameWidth(), 2 * frameWidth());
    }
};

constexpr int rowHeight = 38;

}  // namespace

// One open row, painted from its worked-out values.
class OpenSessionsSection::RowView : public QWidget {
public:
    RowView(OpenSessionsSection& section, int index) : QWidget(section.rowsBox_), section_(section), index_(index) {
        setFixedHeight(rowHeight);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setAcceptDrops(true);
        button_ = new CloseOrStopButton(this);
        button_->hide();
        // After the click's own event: stopping or closing can rebuild the rows, this one included.
        connect(button_, &QAbstractButton::clicked, this, [this] {
            section_.clicked(index_, QGuiApplication::keyboardModifiers(), true);
        }, Qt::QueuedConnection);
    }

    void setIndex(int index) { index_ = index; }
    const OpenSessionRow& row() const { return section_.rows_[static_cast<std::size_t>(index_)]; }
    CloseOrStopButton* closeOrStopButton() const { return button_; }
    // Shows the row's close-or-stop button, with its face, while the row offers it.
    void showButton() {
        const auto& r = row();
        const bool shows = r.trailing == OpenSessionRow::Trailing::closeButton;
        if (shows && button_->currentFace() != r.closeFace) button_->setFace(r.closeFace);
        placeButton();
        if (button_->isHidden() == shows) button_->setVisible(shows);
    }

    static constexpr int machineIconSize = 10;

protected:
    bool event(QEvent* event) override {
        // Over the computer's icon its own help names the computer; elsewhere the row's help.
        // Only a tooltip reads the row: the section's rows go before its row views do.
        if (event->type() == QEvent::ToolTip && machinePlace_ && row().machine &&
            MachineSymbols::showsBadgeHelp(event, this, *row().machine, *machinePlace_)) {
            return true;
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeButton();
    }
    void enterEvent(QEnterEvent*) override { section_.setHovered(index_); }
    void leaveEvent(QEvent*) override {
        if (section_.hovered_ == index_) section_.setHovered(std::nullopt);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        // The click waits for the release: a press that moves far enough is a drag instead.
        pressedAt_ = event->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
            pressedAt_.reset();
            section_.startDrag(index_);
            return;
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool wasPressed = pressedAt_.has_value();
        pressedAt_.reset();
        if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            section_.clicked(index_, event->modifiers(), false);
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void dragEnterEvent(QDragEnterEvent* event) override { dragOver(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { dragOver(event); }
    void dragLeaveEvent(QDragLeaveEvent*) override {
        if (section_.dropTarget_ == index_) section_.setDropTarget(std::nullopt);
    }
    void dropEvent(QDropEvent* event) override {
        section_.setDropTarget(std::nullopt);
        if (section_.drop(event->mimeData(), index_)) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override { section_.showMenu(index_, event->globalPos()); }
    void paintEvent(QPaintEvent*) override;

private:
    void placeButton() {
        const QSize side = button_->sizeHint();
        button_->setGeometry(width() - 7 - side.width(), (height() - side.height()) / 2, side.width(), side.height());
    }
    void dragOver(QDragMoveEvent* event) {
        if (section_.acceptsDrop(event->mimeData(), index_)) {
            section_.setDropTarget(index_);
            event->acceptProposedAction();
            return;
        }
        if (section_.dropTarget_ == index_) section_.setDropTarget(std::nullopt);
        event->ignore();
    }

    OpenSessionsSection& section_;
    int index_;
    std::optional<QPoint> pressedAt_;
    // Where the computer's icon was last drawn, for its help; none on this computer.
    std::optional<QRectF> machinePlace_;
    CloseOrStopButton* button_ = nullptr;
};

void OpenSessionsSection::RowView::paintEvent(QPaintEvent*) {
    const auto& r = row();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (r.backdrop == OpenSessionRow::Backdrop::inFront) {
        InFrontHighlight::paint(painter, box, r.theme, isDarkPalette(pal));
    } else if (r.backdrop == OpenSessionRow::Backdrop::selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fadedColour(pal.color(QPalette::Highlight), 0.14));
        painter.drawRoundedRect(box, 6, 6);
    }
    if (r.outlineWidth > 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(pal.color(QPalette::Highlight), r.outlineWidth));
        const double inset = r.outlineWidth / 2;
        painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), 6, 6);
    }

    double x = 7;
    const double centre = height() / 2.0;
    r.dot.paint(painter, QRectF(x, centre - 4, 8, 8), pal);
    x += 8 + 7;
    painter.save();
    painter.setOpacity(r.textOpacity);
    ProviderMark::paint(painter, QRectF(x, centre - 6, 12, 12), r.session.provider, pal, r.textOpacity < 1);
    painter.restore();
    x += 12 + 7;

    // The marks at the end, right to left.
    double right = width() - 7.0;
    const QFont caption2 = scaledFont(font(), 0.78);
    painter.setFont(caption2);
    if (r.trailing == OpenSessionRow::Trailing::closeButton) {
        right = button_->geometry().left() - 7;
    } else if (r.trailing == OpenSessionRow::Trailing::shortcut || r.trailing == OpenSessionRow::Trailing::stopping) {
        const bool stopping = r.trailing == OpenSessionRow::Trailing::stopping;
        const QString shown = stopping ? QString::fromUtf8(stoppingCaption) : q(r.shortcutText);
        const QFontMetricsF metrics(caption2);
        const double w = metrics.horizontalAdvance(shown);
        painter.setPen(fadedColour(pal.color(QPalette::Text), stopping ? 0.6 : 0.35));
        painter.drawText(QRectF(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, shown);
        right -= w + 7;
    }
    if (r.isPinnedHere) {
        // A pin: a round head over its needle.
        const QColor ink = fadedColour(pal.color(QPalette::Text), 0.35);
        painter.setPen(QPen(ink, 1.2));
        painter.drawLine(QPointF(right - 4, centre), QPointF(right - 4, centre + 5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(right - 4, centre - 2), 3, 3);
        right -= 8 + 7;
    }
    if (r.isShownElsewhere) right -= ShownElsewhereBadge::paintEndingAt(painter, right, centre, markInk(pal)) + 7;
    machinePlace_.reset();
    if (r.machine) {
        // The computer's icon in its badge's look: dimmed, and marked, while it is out of reach.
        machinePlace_ = MachineSymbols::badgePlaceEndingAt(*r.machine, machineIconSize, right, centre);
        right -= MachineSymbols::paintBadgeEndingAt(painter, *r.machine, machineIconSize, markInk(pal), right, centre) + 7;
    }
    if (r.attention) right -= AttentionMark::paintEndingAt(painter, right, centre, *r.attention, pal) + 7;

    painter.setOpacity(r.textOpacity);
    const QRectF text(x, 0, std::max(0.0, right - x), height());
    painter.setPen(fadedColour(pal.color(QPalette::Text), 0.55));
    painter.setFont(caption2);
    const QFontMetricsF folderMetrics(caption2);
    painter.drawText(QRectF(text.left(), 4, text.width(), folderMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     folderMetrics.elidedText(shownText(r.folderLine), Qt::ElideRight, text.width()));
    const QFont callout = scaledFont(font(), 0.95);
    const QFontMetricsF titleMetrics(callout);
    painter.setFont(callout);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QRectF(text.left(), 4 + folderMetrics.height(), text.width(), titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, titleMetrics.elidedText(shownText(r.title), Qt::ElideMiddle, text.width()));
}

namespace {

// The session whose pin changed between two drawings of the rows, if one did.
std::optional<SessionKey> rowWhosePinChanged(const std::vector<OpenSessionRow>& before, const std::vector<OpenSessionRow>& after) {
    for (const auto& row : after) {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const OpenSessionRow& old) { return old.session.key == row.session.key; });
        if (was != before.end() && OpenSessions::isPinned(was->session) != OpenSessions::isPinned(row.session)) {
            return row.session.key;
        }
    }
    return std::nullopt;
}

}  // namespace

OpenSessionsSection::OpenSessionsSection(SessionListHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("openSessions");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new QLabel(QStringLiteral("Open Sessions"), this);
    header_->setFont(scaledFont(font(), 0.78, QFont::DemiBold));
    header_->setContentsMargins(12, 8, 12, 4);
    {
        QPalette secondary = header_->palette();
        secondary.setColor(QPalette::WindowText, fadedColour(secondary.color(QPalette::WindowText), 0.55));
        header_->setPalette(secondary);
    }
    layout->addWidget(header_);

    scroll_ = new RowsScroll(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    rowsBox_ = new QWidget(scroll_);
    rowsBox_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(6, 0, 6, 6);
    rowsLayout_->setSpacing(1);
    dividerLine_ = new QFrame(rowsBox_);
    dividerLine_->setFrameShape(QFrame::HLine);
    dividerLine_->setFrameShadow(QFrame::Plain);
    dividerLine_->setContentsMargins(7, 3, 7, 3);
    {
        QPalette line = dividerLine_->palette();
        line.setColor(QPalette::WindowText, fadedColour(line.color(QPalette::WindowText), 0.15));
        dividerLine_->setPalette(line);
    }
    dividerLine_->hide();
    scroll_->setWidget(rowsBox_);
    layout->addWidget(scroll_);

    minute_ = new QTimer(this);
    minute_->setInterval(std::chrono::minutes(1));
    connect(minute_, &QTimer::timeout, this, [this] { render(); });
    minute_->start();

    new ObservedRender(this, [this] { render(); });
}

OpenSessionsSection::~OpenSessionsSection() { hold(false); }

SessionListHost::TabClick OpenSessionsSection::clickFor(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ControlModifier) return SessionListHost::TabClick::toggle;
    if (modifiers & Qt::ShiftModifier) return SessionListHost::TabClick::extend;
    return SessionListHost::TabClick::open;
}

QWidget* OpenSessionsSection::rowWidget(int index) const {
    if (index < 0 || index >= static_cast<int>(views_.size())) return nullptr;
    return views_[static_cast<std::size_t>(index)];
}

void OpenSessionsSection::render() {
    // Drawn again with every change of the open list (every commit that touches an open session
    // brings one): only the rows whose values changed are repainted, and the layout is redone
    // only when the number of rows or the place of the line after the pinned ones changed.
    static const std::vector<SessionSummary> none;
    const auto* open = host_.openSessions();
    const std::vector<SessionSummary>& sessions = open ? open->sessions.get() : none;
    const int pinned = open ? open->pinnedCount() : 0;
    const Date at = now();
    if (dropTarget_ && *dropTarget_ >= static_cast<int>(sessions.size())) dropTarget_.reset();
    std::vector<OpenSessionRow> rows;
    rows.reserve(sessions.size());
    for (int i = 0; i < static_cast<int>(sessions.size()); ++i) {
        rows.push_back(
            OpenSessionRow::make(host_, sessions[static_cast<std::size_t>(i)], i, at, hovered_ == i, dropTarget_ == i));
    }
    const bool wasEmpty = sessions.empty();
    header_->setAccessibleName(QStringLiteral("Open sessions, %1").arg(sessions.size()));
    const std::optional<int> divider =
        pinned > 0 && pinned < static_cast<int>(sessions.size()) ? std::optional(pinned) : std::nullopt;

    const std::size_t kept = std::min(views_.size(), rows.size());
    const bool relaid = !laidOut_ || views_.size() != rows.size() || divider != divider_;
    std::vector<OpenSessionRow> before = std::exchange(rows_, std::move(rows));
    divider_ = divider;
    if (relaid) layOutRows();
    for (std::size_t i = 0; i < views_.size(); ++i) {
        if (i < kept && before[i] == rows_[i]) continue;
        views_[i]->setToolTip(q(rows_[i].help));
        views_[i]->setAccessibleName(q(rows_[i].accessibilityLabel));
        views_[i]->showButton();
        views_[i]->update();
    }
    // Only another session coming in front, or a session pinned or unpinned (which carries its
    // row across the line), scrolls its row into sight: every other render (a row under the
    // pointer, a menu opening, a commit) leaves the rows where the person put them.
    std::optional<SessionKey> front;
    for (const auto& row : rows_) {
        if (row.backdrop == OpenSessionRow::Backdrop::inFront) front = row.session.key;
    }
    if (front != revealedFront_) {
        revealedFront_ = front;
        revealFrontSoon();
    }
    if (auto moved = rowWhosePinChanged(before, rows_)) revealSoon(*moved);
    if (wasEmpty) hold(false);
}

void OpenSessionsSection::revealFrontSoon() {
    if (revealedFront_) revealSoon(*revealedFront_);
}

void OpenSessionsSection::revealSoon(const SessionKey& key) {
    const bool queued = revealTarget_.has_value();
    revealTarget_ = key;
    if (queued) return;
    // Once the rows just made have their places and the sidebar has given the section its height.
    QMetaObject::invokeMethod(this, [this] {
        const auto target = std::exchange(revealTarget_, std::nullopt);
        for (std::size_t i = 0; i < rows_.size() && i < views_.size(); ++i) {
            if (rows_[i].session.key == target) scroll_->ensureWidgetVisible(views_[i], 0, 0);
        }
    }, Qt::QueuedConnection);
}

void OpenSessionsSection::layOutRows() {
    // A row that goes may be the one whose event brought this render (its leave, as the list
    // hides the emptied section under the pointer; its close button; its menu): it is taken out
    // of sight now and deleted once that event is over.
    while (views_.size() > rows_.size()) {
        RowView* gone = views_.back();
        views_.pop_back();
        rowsLayout_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    while (views_.size() < rows_.size()) {
        auto* view = new RowView(*this, static_cast<int>(views_.size()));
        views_.push_back(view);
        rowsLayout_->addWidget(view);
        view->show();
    }
    // The rows stand in order; the line goes before the first unpinned row.
    rowsLayout_->removeWidget(dividerLine_);
    if (divider_) rowsLayout_->insertWidget(*divider_, dividerLine_);
    dividerLine_->setVisible(divider_.has_value());
    // The plain form takes the height its rows need; past the sidebar's room it scrolls.
    rowsBox_->adjustSize();
    scroll_->setMaximumHeight(rowsLayout_->sizeHint().height());
    // The sidebar's layout keeps the size the area asked for before: tell it the rows changed,
    // or a second and third row stay clipped behind a scroll bar.
    scroll_->updateGeometry();
    laidOut_ = true;
}

void OpenSessionsSection::hold(bool on) {
    auto* open = host_.openSessions();
    if (!open || holding_ == on) return;
    holding_ = on;
    open->hold(OpenSessions::Hold::pointer(host_.windowID()), on);
}

void OpenSessionsSection::setHovered(std::optional<int> index) {
    if (hovered_ == index) return;
    hovered_ = index;
    render();
}

void OpenSessionsSection::enterEvent(QEnterEvent* event) {
    hold(true);
    QWidget::enterEvent(event);
}

void OpenSessionsSection::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    hold(false);
    QWidget::leaveEvent(event);
}

void OpenSessionsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again with its window (brought back from the taskbar), the rows stay where they were.
    if (!event->spontaneous()) revealFrontSoon();
}

void OpenSessionsSection::hideEvent(QHideEvent* event) {
    hold(false);
    QWidget::hideEvent(event);
}

void OpenSessionsSection::clicked(int index, Qt::KeyboardModifiers modifiers, bool onCloseButton) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    const auto session = rows_[static_cast<std::size_t>(index)].session;
    if (onCloseButton) {
        if (auto* tabs = host_.sessionTabs()) tabs->closeOrStop(session);
        return;
    }
    host_.clickTab(session, clickFor(modifiers));
}

std::vector<MenuItem> OpenSessionsSection::menuItems(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return {};
    return OpenSessionMenu::items(host_, rows_[static_cast<std::size_t>(index)].session);
}

void OpenSessionsSection::startDrag(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    const auto& session = rows_[static_cast<std::size_t>(index)].session;
    // Owned by the section: a reorder during the drag may take the source row away.
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(DraggedTab{session.key.rawValue()}.mimeData());
    drag->setPixmap(DraggedTab::preview(*this, q(session.displayName)));
    if (runDrag) {
        runDrag(*drag);
    } else {
        drag->exec(Qt::MoveAction);
    }
    if (drag) drag->deleteLater();
}

bool OpenSessionsSection::acceptsDrop(const QMimeData* data, int index) const {
    const auto* open = host_.openSessions();
    if (!open || index < 0 || index >= static_cast<int>(rows_.size()) || !DraggedTab::from(data)) return false;
    return open->acceptsDrop(rows_[static_cast<std::size_t>(index)].session);
}

bool OpenSessionsSection::drop(const QMimeData* data, int index) {
    if (!acceptsDrop(data, index)) return false;
    const auto key = SessionKey::fromRawValue(DraggedTab::from(data)->key);
    auto* tabs = host_.sessionTabs();
    if (!key || !tabs) return false;
    tabs->moveTab(*key, rows_[static_cast<std::size_t>(index)].session.key);
    return true;
}

void OpenSessionsSection::setDropTarget(std::optional<int> index) {
    if (dropTarget_ == index) return;
    dropTarget_ = index;
    render();
}

void OpenSessionsSection::showMenu(int index, const QPoint& global) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    // The menu follows its session while it is open (the rows may be made anew meanwhile). Qt
    // tells no row that the pointer left it while the menu had it: the row under the pointer is
    // found again once the menu has closed.
    popUpMenu(*this, [this, session = rows_[static_cast<std::size_t>(index)].session] {
        return OpenSessionMenu::items(host_, session);
    }, global, [self = QPointer<OpenSessionsSection>(this)] {
        if (self) self->hoverUnderPointer();
    });
}

void OpenSessionsSection::hoverUnderPointer() {
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    std::optional<int> under;
    if (rect().contains(pointer) && isVisible()) {
        for (std::size_t index = 0; index < views_.size() && index < rows_.size(); ++index) {
            const RowView* view = views_[index];
            if (view->isVisible() && view->rect().contains(view->mapFromGlobal(QCursor::pos()))) under = static_cast<int>(index);
        }
    } else {
        hold(false);
    }
    setHovered(under);
}

}  // namespace kestrow
