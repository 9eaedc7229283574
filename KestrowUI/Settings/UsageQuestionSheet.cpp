/*
 * Ties the application's usage question to a dialog over one window. Both the first Show event and
 * render can call windowAppeared, which offers this window to the question. After that, render
 * opens or closes the dialog by what isUp says for the window.
 */
#include "KestrowUI/Settings/UsageQuestionSheet.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Settings/UsageQuestionView.h"
#include "KestrowUI/Updates/UsageQuestion.h"

#include <QEvent>
#include <QWidget>

namespace kestrow {

UsageQuestionSheet::UsageQuestionSheet(QWidget* content, WindowID window)
    : QObject(content), content_(content), window_(std::move(window)) {
    content_->installEventFilter(this);
    new ObservedRender(this, [this] { render(); });
    // Content that is already visible sends no Show event until it is hidden and shown again, so
    // it is told here.
    if (content_->isVisible()) appeared();
}

bool UsageQuestionSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Show) appeared();
    return QObject::eventFilter(watched, event);
}

void UsageQuestionSheet::appeared() {
    if (appeared_) return;
    appeared_ = true;
    if (const auto& question = UsageQuestion::shared().get()) question->windowAppeared(window_);
}

void UsageQuestionSheet::render() {
    const std::shared_ptr<UsageQuestion> question = UsageQuestion::shared().get();
    // A question made after the content was shown is told now.
    if (question && appeared_ && !question->window()) question->windowAppeared(window_);
    const bool up = question && question->isUp(window_);
    if (up && !view_) {
        view_ = new UsageQuestionView(question, content_->window());
        view_->setAttribute(Qt::WA_DeleteOnClose);
        view_->setWindowModality(Qt::WindowModal);
        view_->open();
    } else if (!up && view_) {
        // done does not go through the view's reject, which would answer the question with no. The
        // QPointer turns null once the dialog is deleted, and a later render can then open a new
        // one.
        view_->done(0);
        view_->deleteLater();
    }
}

}  // namespace kestrow
