#include "KestrowUI/Window/TypedAheadKeys.h"

#include "KestrowModel/Log.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kestrow {

TypedAheadKeys::TypedAheadKeys(QWidget& holder, std::function<QWidget*(const SessionKey&)> terminalOf)
    : QObject(&holder), holder_(&holder), terminalOf_(std::move(terminalOf)) {
    holder.installEventFilter(this);
}

TypedAheadKeys::~TypedAheadKeys() = default;

void TypedAheadKeys::holdFor(std::optional<SessionKey> key, bool frontToCome) {
    if (!key && key_) {
        awayFromFront_ = true;
        return;
    }
    awayFromFront_ = false;
    const bool cameToFront = !key_ && frontToCome_ && key;
    frontToCome_ = !key && frontToCome;
    if (key == key_ || cameToFront) {
        key_ = std::move(key);
        return;
    }
    if (!frontToCome_) forget();
    key_ = std::move(key);
}

void TypedAheadKeys::letGo() {
    forget();
    key_.reset();
    awayFromFront_ = false;
    frontToCome_ = false;
}

void TypedAheadKeys::forget() {
    if (kept_.empty()) return;
    Log::ui.notice("{} keys typed ahead reached no terminal: the tab they were typed into left the front before its terminal came",
                   kept_.size());
    kept_.clear();
}

void TypedAheadKeys::renameHeld(const SessionKey& key) {
    if (key_) key_ = key;
}

std::size_t TypedAheadKeys::deliver() {
    if (!key_ || awayFromFront_ || kept_.empty()) return 0;
    QWidget* terminal = terminalOf_(*key_);
    return terminal ? handTo(*terminal) : 0;
}

std::size_t TypedAheadKeys::handTo(QWidget& widget) {
    // Taken out first: a key handed on may lead to a render that asks for more.
    std::vector<std::unique_ptr<QKeyEvent>> keys = std::move(kept_);
    kept_.clear();
    QPointer<QWidget> alive(&widget);
    for (const auto& key : keys) {
        if (!alive) break;
        forward(*alive, *key);
    }
    return keys.size();
}

void TypedAheadKeys::take(const QKeyEvent& event) {
    if (taking_ && !awayFromFront_ && (key_ || frontToCome_)) {
        deliver();
        if (kept_.empty() && key_) {
            if (QWidget* terminal = terminalOf_(*key_)) {
                std::unique_ptr<QKeyEvent> copy(event.clone());
                forward(*terminal, *copy);
                return;
            }
        }
        if (kept_.size() < limit) {
            kept_.emplace_back(event.clone());
            return;
        }
    }
    // Nothing to keep it for, or too much kept already: the person hears that it went nowhere.
    if (event.type() == QEvent::KeyPress) QApplication::beep();
}

void TypedAheadKeys::forward(QWidget& terminal, QKeyEvent& event) {
    // A key the terminal leaves comes back up through the holder, which must not take it again.
    forwarding_ = true;
    QCoreApplication::sendEvent(&terminal, &event);
    forwarding_ = false;
}

bool TypedAheadKeys::eventFilter(QObject* watched, QEvent* event) {
    // Only keys typed while the holder itself has the window's keyboard (also before Qt has
    // taken the window for the active one, as the first key after a start can come): a key a
    // child of it left (the terminal's, among them) passes through on its way up.
    if (watched != holder_ || forwarding_ || holder_->window()->focusWidget() != holder_) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        take(*static_cast<QKeyEvent*>(event));
        return true;
    default:
        return false;
    }
}

}  // namespace kestrow
