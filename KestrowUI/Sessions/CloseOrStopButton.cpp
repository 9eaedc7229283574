/*
 * Turns a session's state into a face (symbol, tooltip and spoken name) and paints that face as a
 * filled disc with a mark cut into it. The static face function only computes; its result reaches
 * the widget through setFace, which stores it for the next paint. Hovering changes nothing but the
 * strength of the disc's colour.
 */
#include "KestrowUI/Sessions/CloseOrStopButton.h"

#include "KestrowUI/Sessions/SessionRowView.h"

#include <QPainter>

namespace kestrow {

const std::string CloseOrStopButton::stopHelp =
    "Stop the agent's process, not just its reply. The conversation is kept, and Ctrl+Shift+W only puts the view away.";

CloseOrStopButton::Face CloseOrStopButton::face(const SessionSummary& session, bool isRunning,
                                                const std::optional<std::string>& refusal, bool runnerHoldsRunningKey,
                                                const std::optional<std::string>& machineName,
                                                const std::optional<std::string>& help) {
    Face face;
    face.symbol = isRunning ? Symbol::stop : Symbol::close;
    // The order matters: a refusal replaces the stop help even while the runner holds a running
    // key, and the text about an ended process is left for when neither applies.
    if (refusal) {
        face.tooltip = *refusal + " Ctrl+Shift+W only puts the view away.";
    } else if (runnerHoldsRunningKey) {
        face.tooltip = help.value_or(stopHelp);
    } else {
        face.tooltip = "Close this tab (Ctrl+Shift+W). Its process has ended.";
    }
    if (isRunning) {
        // The machine is named only in the stop label; the close label leaves it out even when a
        // name is given.
        face.accessibleName = "Stop " + session.displayName + (machineName ? " on " + *machineName : std::string());
    } else {
        face.accessibleName = "Close " + session.displayName;
    }
    return face;
}

CloseOrStopButton::CloseOrStopButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("closeOrStopButton");
    // Clicking must not take the keyboard focus away from the widget that has it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void CloseOrStopButton::setFace(const Face& face) {
    face_ = face;
    setToolTip(QString::fromStdString(face.tooltip));
    setAccessibleName(QString::fromStdString(face.accessibleName));
    // The symbol is read from the stored face only while painting, so a changed face needs a
    // repaint to show.
    update();
}

QSize CloseOrStopButton::sizeHint() const {
    // As big as a line of the caption font around it, in a tab or an open row alike.
    const int side = QFontMetrics(SessionRowView::captionFont(font())).height() - 2;
    return {side, side};
}

void CloseOrStopButton::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CloseOrStopButton::leaveEvent(QEvent* event) {
    isHovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CloseOrStopButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel less than the shorter side leaves half a pixel around the circle for its smoothed
    // edge: a 14 by 14 button gives a side of 13 starting at 0.5.
    const qreal side = std::min(width(), height()) - 1;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // Brightens only while the pointer is on the button itself, not merely on the tab.
    QColor ink = palette().color(QPalette::WindowText);
    if (!isHovering_) {
        ink.setAlphaF(0.45F);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(circle);
    // The mark takes the window's background colour, so it looks like a hole in the disc in light
    // and dark palettes alike.
    const QColor mark = palette().color(QPalette::Window);
    const QPointF centre = circle.center();
    // The arm is half the mark's extent: a side of 13 gives 2.6, so the stop square and the cross
    // both span 5.2.
    const qreal arm = side * 0.2;
    if (face_.symbol == Symbol::stop) {
        painter.setBrush(mark);
        painter.drawRoundedRect(QRectF(centre.x() - arm, centre.y() - arm, 2 * arm, 2 * arm), 1, 1);
    } else {
        // The stroke grows with the button but never gets thinner than 1.2: a side of 13 gives
        // about 1.44, while a side of 9 would give 1 and is raised.
        painter.setPen(QPen(mark, std::max<qreal>(1.2, side / 9), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(centre.x() - arm, centre.y() - arm), QPointF(centre.x() + arm, centre.y() + arm));
        painter.drawLine(QPointF(centre.x() + arm, centre.y() - arm), QPointF(centre.x() - arm, centre.y() + arm));
    }
}

}  // namespace kestrow
