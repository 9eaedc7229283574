/*
 * Shows the latest remote note in a label and keeps two versions of its text: full_, which sizes,
 * help and accessible name are taken from, and the label's own text, which showCut() may shorten.
 * Renders and resizes both go through showCut(). A change of serial marks a new note, which fades
 * in and is announced.
 */
#include "KestrowUI/Window/RemoteNoteItem.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Machines/RemoteNotes.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>

#include <algorithm>

namespace kestrow {

RemoteNoteItem::RemoteNoteItem(std::shared_ptr<RemoteNotes> notes, QWidget* parent, Announcer announcer)
    : QLabel(parent), notes_(std::move(notes)), announcer_(std::move(announcer)) {
    setObjectName("remoteNoteItem");
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
    // As wide as the whole note, down to the narrowest when the bar is crowded.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    hide();
    if (!announcer_.announce) announcer_ = Announcer::accessibility(this);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void RemoteNoteItem::render() {
    const auto note = notes_ ? notes_->latest.get() : std::nullopt;
    if (!note) {
        hide();
        return;
    }
    const QString full = QString::fromStdString(note->text);
    // The size asked for depends on full_ alone, so the layout is asked again only when that text
    // changes.
    if (full != full_) {
        full_ = full;
        updateGeometry();
    }
    showCut();
    setToolTip(full);
    setAccessibleName(full);
    show();
    // The same note rendered again, even after being hidden, refreshes the text but neither fades
    // nor speaks a second time.
    if (note->serial == shownSerial_) return;
    shownSerial_ = note->serial;
    auto* fade = new QGraphicsOpacityEffect(this);
    // Setting a new effect deletes the previous one, and a fade still running goes with it, being
    // its child.
    setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(fadeMilliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    if (announcer_.announce) announcer_.announce(note->text);
}

QSize RemoteNoteItem::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize RemoteNoteItem::minimumSizeHint() const {
    // A short note does not ask for more than it needs: one 80 wide has a minimum of 80, one 400
    // wide a minimum of 120.
    return {std::min(narrowest, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

void RemoteNoteItem::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    showCut();
}

void RemoteNoteItem::showCut() {
    const int room = contentsRect().width() - 2 * margin();
    // The cut starts from full_ each time, so a label that widens gets its lost middle back.
    setText(fontMetrics().horizontalAdvance(full_) <= room ? full_ : fontMetrics().elidedText(full_, Qt::ElideMiddle, room));
}

}  // namespace kestrow
