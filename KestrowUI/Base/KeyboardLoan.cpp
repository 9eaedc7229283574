#include "KestrowUI/Base/KeyboardLoan.h"

#include "KestrowUI/Base/KeyboardOwner.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace kestrow {

namespace {

constexpr const char* loanName = "keyboardLoan";

// Follows one taker's showing and going, and tells the owner of the window it stands over.
class ShownLoan final : public QObject {
public:
    ShownLoan(QWidget& taker, const QWidget* over) : QObject(&taker), taker_(&taker), over_(over ? over : taker.parentWidget()) {
        setObjectName(loanName);
        taker.installEventFilter(this);
        if (taker.isVisible()) tell(true);
    }
    // Gone with its taker: a loan still running ends.
    ~ShownLoan() override {
        if (running_) tell(false);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == taker_ && event->type() == QEvent::Show && !running_) tell(true);
        if (watched == taker_ && event->type() == QEvent::Hide && running_) tell(false);
        return QObject::eventFilter(watched, event);
    }

private:
    // The owner is found when the loan begins and told through that one when it ends: a taker
    // hidden as its window is taken apart looks nothing up among widgets on their way out.
    void tell(bool lent) {
        running_ = lent;
        if (lent) {
            owner_ = KeyboardOwner::of(over_);
            ownerObject_ = dynamic_cast<QObject*>(owner_);
        }
        if (ownerObject_) owner_->coverChanged(taker_.data(), lent);
    }

    QPointer<QWidget> taker_;
    QPointer<const QWidget> over_;
    KeyboardOwner* owner_ = nullptr;
    // Whether the owner is still there: every owner is a QObject of the window it owns the keyboard of.
    QPointer<QObject> ownerObject_;
    bool running_ = false;
};

}  // namespace

void lendKeyboardWhileShown(QWidget& taker, const QWidget* over) {
    if (taker.findChild<ShownLoan*>(loanName, Qt::FindDirectChildrenOnly)) return;
    new ShownLoan(taker, over);
}

void lendKeyboard(QWidget& taker, bool lent) {
    if (KeyboardOwner* owner = KeyboardOwner::of(taker.parentWidget())) owner->coverChanged(&taker, lent);
}

}  // namespace kestrow
