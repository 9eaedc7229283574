/*
 * Builds a one-line bar for typing a place in the text and hands what happens in it to the hooks.
 * Return leads to submit(), which parses the text and either passes the place to goTo or turns the
 * bar to its rejected state with a beep, an announcement and a visible hint. Editing the text or
 * calling reset() ends that state. An event filter on the line edit catches the leaving keys and
 * the loss of focus for cancel and dismiss; the bar does not hide itself, that is left to the
 * hooks.
 */
#include "KestrowUI/Editor/GoToLineField.h"

#include "KestrowUI/Base/KeyboardTaking.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace kestrow {

GoToLineField::GoToLineField(Hooks hooks, QWidget* parent) : QFrame(parent), hooks_(std::move(hooks)) {
    setObjectName("goToLineField");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(14, 14));
    symbol->setAccessibleName(QString());
    layout->addStretch(1);
    layout->addWidget(symbol);
    field_ = new QLineEdit(this);
    field_->setObjectName("goToLineText");
    field_->setPlaceholderText(QStringLiteral("Line, or line:column"));
    field_->setToolTip(QStringLiteral("Line, or line:column"));
    field_->setAccessibleName(QStringLiteral("Go to line"));
    field_->setFixedWidth(150);
    field_->installEventFilter(this);
    layout->addWidget(field_);
    hint_ = new QLabel(this);
    hint_->setObjectName("goToLineHint");
    hint_->setForegroundRole(QPalette::PlaceholderText);
    QFont small = hint_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    hint_->setFont(small);
    hint_->setToolTip(QString::fromUtf8(hint));
    hint_->setAccessibleName(QString::fromUtf8(hint));
    hint_->hide();
    layout->addWidget(hint_);
    layout->addStretch(1);
    // Qt sends textEdited for the person's typing only, not for clear(), which is why reset()
    // drops the rejected state itself.
    connect(field_, &QLineEdit::textEdited, this, [this] { setRejected(false); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
}

// The short hint is also the answer when even that does not fit, or when the width is zero or
// negative.
std::string GoToLineField::hintFitting(int width, const QFontMetrics& metrics) {
    return metrics.horizontalAdvance(QString::fromUtf8(hint)) <= width ? hint : shortHint;
}

void GoToLineField::takeKeyboard(KeyboardOwner::Act act) { kestrow::takeKeyboard(field_, Qt::ShortcutFocusReason, act); }

void GoToLineField::reset() {
    field_->clear();
    setRejected(false);
}

void GoToLineField::submit() {
    const std::string text = field_->text().toStdString();
    if (const auto place = TextLocation::parse(text)) {
        if (hooks_.goTo) hooks_.goTo(*place);
        return;
    }
    // The refused text stays in the field, so it can be corrected instead of typed again.
    if (hooks_.beep) hooks_.beep();
    if (hooks_.announce) hooks_.announce(hint);
    setRejected(true);
}

void GoToLineField::setRejected(bool rejected) {
    rejected_ = rejected;
    fitHint();
    hint_->setVisible(rejected);
}

void GoToLineField::fitHint() {
    const QRect fieldBox = field_->geometry();
    // The 24 covers the layout's spacing of 6 and right margin of 8, with 10 to spare: a bar 600
    // wide whose field ends at 399 leaves 177 for the hint.
    const int room = width() - fieldBox.right() - 24;
    hint_->setText(QString::fromStdString(hintFitting(room, hint_->fontMetrics())));
}

void GoToLineField::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // A hidden hint needs no fitting, since setRejected() fits it before showing it.
    if (rejected_) fitHint();
}

bool GoToLineField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        // Accepting the ShortcutOverride makes Qt deliver the key here as a KeyPress instead of
        // running a window shortcut on it. The cancel hook waits for that KeyPress, so it runs
        // once and not for both events.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool exit = key->key() == Qt::Key_Escape ||
                              (key->key() == Qt::Key_Period && key->modifiers() == Qt::ControlModifier);
            if (exit) {
                event->accept();
                if (event->type() == QEvent::KeyPress && hooks_.cancel) hooks_.cancel();
                return true;
            }
        }
        if (event->type() == QEvent::FocusOut) {
            // A menu or a popup over the window takes the keyboard only for a moment, and another
            // window only until this one is active again, when the field has it back. A view asked
            // for before the field was opened gives way to it (the window's keyboard owner), so
            // any other loss is the person's move elsewhere.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            const bool passing = reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason ||
                                 reason == Qt::ActiveWindowFocusReason;
            if (!passing && hooks_.dismiss) hooks_.dismiss();
        }
    }
    // A FocusOut goes on from here even after dismiss, as the line edit has its own work to do on
    // it.
    return QFrame::eventFilter(watched, event);
}

}  // namespace kestrow
