#include "KestrowUI/Window/RemoteNoteItem.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Machines/RemoteNotes.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace kestrow {

RemoteNoteItem::RemoteNoteItem(std::shared_ptr<RemoteNotes> notes, QWidget* parent, Announcer announcer)
    : QLabel(parent), notes_(std::move(notes)), announcer_(std::move(announcer)) {
    setObjectName("remoteNoteItem");
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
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
    setText(fontMetrics().elidedText(full, Qt::ElideMiddle, widest));
    setToolTip(full);
    setAccessibleName(full);
    show();
    if (note->serial == shownSerial_) return;
    shownSerial_ = note->serial;
    auto* fade = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(fadeMilliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    if (announcer_.announce) announcer_.announce(note->text);
}

}  // namespace kestrow
