/*
 * Builds the cover's widgets once, then show() fills them with the given words, colours and
 * machine icon and hides the parts that have nothing to say. The overlay, colours and covering
 * flag are stored because painting and button clicks come later and read them. The cover paints
 * its own backdrop, while the card, a plain widget, has its background drawn through the event
 * filter. fitTitle() sets the title's width from which heading parts are hidden, so it must run
 * after those are settled.
 */
#include "KestrowUI/Window/RemoteOverlayView.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Window/TerminalButtonStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>

#include <algorithm>

namespace kestrow {

namespace {

// Used both by the heading's layout and by the room worked out in fitTitle(), which have to agree.
constexpr int headingSpacing = 7;

void setInk(QLabel* label, const QColor& colour) {
    label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue())
                             .arg(colour.alphaF()));
}

}  // namespace

RemoteOverlayView::RemoteOverlayView(QWidget* parent) : QWidget(parent) {
    setObjectName("remoteOverlay");
    // Stops the mouse events that mousePressEvent() does not handle, such as releases and moves,
    // from going on to the parent widget.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    card_ = new QWidget(this);
    card_->setObjectName("remoteOverlayCard");
    // The card's background is painted in eventFilter(), before the card handles its own paint
    // event.
    card_->installEventFilter(this);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(22, 16, 22, 16);
    column->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(headingSpacing);
    heading->addStretch(1);
    icon_ = new QLabel(card_);
    icon_->setObjectName("remoteOverlayMachine");
    heading->addWidget(icon_);
    spinner_ = new QProgressBar(card_);
    spinner_->setRange(0, 0);  // under way, for as long as it takes
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 6);
    heading->addWidget(spinner_);
    title_ = new QLabel(card_);
    title_->setObjectName("remoteOverlayTitle");
    title_->setTextFormat(Qt::PlainText);
    // A heading longer than the card goes on to a second line, as the detail does: it names the
    // computer at its end, which a cut would drop.
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    heading->addWidget(title_);
    heading->addStretch(1);
    column->addLayout(heading);
    detail_ = new QLabel(card_);
    detail_->setObjectName("remoteOverlayDetail");
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignCenter);
    QFont caption = detail_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    detail_->setFont(caption);
    column->addWidget(detail_);
    // Black is only a start value; show() gives the button the terminal's foreground.
    button_ = new TerminalButton(QString(), TerminalButtonStyle{Qt::black, true}, card_);
    button_->setObjectName("remoteOverlayButton");
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // The action is read when the click comes, so the button obeys the latest show(). Every
        // action but dismiss connects, and a callback that is not set is skipped.
        if (overlay_.action == RemoteSessionWording::Overlay::Action::dismiss) {
            if (onDismiss) onDismiss();
        } else if (onConnect) {
            onConnect();
        }
    });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    card_->setMinimumWidth(360);
    // fitTitle() reads this maximum back, so a title wraps at the same limit the card has.
    card_->setMaximumWidth(460);
    // Centred by stretches, not by alignment: an aligned card is given the height its words take
    // at the whole row's width, and a detail wrapped at the card's own width loses its second line.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card_);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

std::optional<std::string> RemoteOverlayView::buttonTitle(const std::optional<RemoteSessionWording::Overlay::Action>& action) {
    // No action means no button, and show() hides it. The return after the switch serves only a
    // value outside the three actions.
    if (!action) {
        return std::nullopt;
    }
    switch (*action) {
    case RemoteSessionWording::Overlay::Action::tryNow: return "Try Now";
    case RemoteSessionWording::Overlay::Action::connect: return "Connect";
    case RemoteSessionWording::Overlay::Action::dismiss: return "OK";
    }
    return std::nullopt;
}

void RemoteOverlayView::show(const RemoteSessionWording::Overlay& overlay, bool coversLastScreen, const Colours& colours,
                             const std::optional<MachineBadge>& machine) {
    overlay_ = overlay;
    coversLastScreen_ = coversLastScreen;
    colours_ = colours;
    icon_->setVisible(machine.has_value());
    if (machine) {
        icon_->setPixmap(MachineSymbols::pixmap(machine->icon, machineIconSize, withOpacity(colours.foreground, 0.75), devicePixelRatioF()));
    }
    spinner_->setVisible(overlay.isWaiting);
    title_->setText(QString::fromStdString(overlay.title));
    // Needs the new title text and the new visibility of icon and spinner, so it stays below the
    // lines that set them.
    fitTitle();
    setInk(title_, colours.foreground);
    detail_->setVisible(overlay.detail.has_value());
    detail_->setText(QString::fromStdString(overlay.detail.value_or("")));
    setInk(detail_, withOpacity(colours.foreground, 0.65));
    const auto titled = buttonTitle(overlay.action);
    button_->setVisible(titled.has_value());
    button_->setText(QString::fromStdString(titled.value_or("")));
    button_->setStyle(TerminalButtonStyle{colours.foreground, true});
    button_->updateGeometry();
    QString spoken = QString::fromStdString(overlay.title);
    if (overlay.detail) spoken += ". " + QString::fromStdString(*overlay.detail);
    card_->setAccessibleName(spoken);
    // Backdrop and card are painted from the stored colours and flag, which changing the labels
    // alone might not repaint.
    update();
    card_->update();
}

void RemoteOverlayView::fitTitle() {
    const auto* column = card_->layout();
    const QMargins margins = column->contentsMargins();
    // The margins leave 460 - 44 = 416. A visible spinner takes 40 + 7, leaving 369, and an icon
    // 14 wide would take 21 more, leaving 348.
    int room = card_->maximumWidth() - margins.left() - margins.right();
    // isHidden() gives the icon's own setting. isVisible() would be false for every part while the
    // cover itself is not yet shown, and the room would come out too large.
    if (!icon_->isHidden()) room -= icon_->sizeHint().width() + headingSpacing;
    if (!spinner_->isHidden()) room -= spinner_->width() + headingSpacing;
    room = std::max(room, 1);
    const QFontMetrics metrics = title_->fontMetrics();
    const QString text = title_->text();
    const int line = metrics.horizontalAdvance(text) + 1;
    if (line <= room) {
        title_->setFixedWidth(line);
        return;
    }
    // Wrapped, the lines are evened out: the narrowest width that takes no more lines than the
    // room does, so that no word stands alone on the last line.
    const auto heightAt = [&](int width) {
        return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignCenter, text).height();
    };
    const int lines = heightAt(room);
    // A binary search, which works because a wider line does not need more height. wide always
    // holds a width that fits: from 208 and 416 it tries 312, and if that takes no more lines,
    // next 260. If 312 needs an extra line, the search goes on from 313.
    int narrow = room / 2, wide = room;
    while (narrow < wide) {
        const int middle = (narrow + wide) / 2;
        if (heightAt(middle) <= lines) {
            wide = middle;
        } else {
            narrow = middle + 1;
        }
    }
    // Here narrow and wide have met at the smallest width found to fit.
    title_->setFixedWidth(wide);
}

void RemoteOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Over the live terminal the fill lets the last screen show through; in place of the terminal
    // it is opaque.
    painter.fillRect(rect(), withOpacity(colours_.background, coversLastScreen_ ? backdropOverTerminal : 1.0));
}

bool RemoteOverlayView::eventFilter(QObject* watched, QEvent* event) {
    // Only a card over the terminal gets a shape of its own. On the opaque cover it is left
    // unpainted and its words stand directly on the background.
    if (watched == card_ && event->type() == QEvent::Paint && coversLastScreen_) {
        QPainter painter(card_);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards, so the one-pixel border falls wholly inside the card instead of
        // being clipped at its edge.
        const QRectF shape = QRectF(card_->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withOpacity(colours_.foreground, 0.14), 1));
        painter.setBrush(withOpacity(colours_.background, 0.92));
        painter.drawRoundedRect(shape, 10, 10);
    }
    // The event is passed on after the drawing, so the card's normal handling still follows.
    return QWidget::eventFilter(watched, event);
}

void RemoteOverlayView::mousePressEvent(QMouseEvent* event) {
    // The cover takes every click, so the terminal beneath gets none.
    event->accept();
}

}  // namespace kestrow
