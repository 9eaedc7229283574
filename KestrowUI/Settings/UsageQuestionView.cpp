#include "KestrowUI/Settings/UsageQuestionView.h"

#include "KestrowUI/Settings/WhatIsSentView.h"
#include "KestrowUI/Updates/UsageQuestion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

// Says what the check shows the server instead of promising what Moorwick cannot.
const char* const UsageQuestionView::body =
    "Once a week, with the update check, Moorwick can send which features you used, how much, your CLI versions and "
    "the month you installed it. Never your sessions, files, names or paths. Like any connection, the check also "
    "shows the server the network address it comes from. You can change this in Settings › General.";

UsageQuestionView::UsageQuestionView(std::shared_ptr<UsageQuestion> question, QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint), question_(std::move(question)) {
    setObjectName("usageQuestion");
    setWindowTitle("Share usage details?");
    setFixedWidth(500);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(56, 56));
    icon->setFixedSize(56, 56);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(8);
    auto* title = new QLabel("Share usage details?", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    words->addWidget(title);
    auto* text = new QLabel(QString::fromUtf8(body), this);
    text->setWordWrap(true);
    // A fixed-width dialog does not grow for a wrapped label by itself: the text's height at the
    // width it gets (the dialog's less the margins and the icon) is asked for.
    text->setMinimumHeight(text->heightForWidth(500 - 2 * 20 - 56 - 16));
    words->addWidget(text);
    top->addLayout(words, 1);
    stack->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    whatIsSent_ = new QPushButton("Show What Is Sent…", this);
    dontShare_ = new QPushButton("Don’t Share", this);
    share_ = new QPushButton("Share", this);
    // No default: Return answers nothing.
    for (QPushButton* button : {whatIsSent_, dontShare_, share_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(whatIsSent_);
    buttons->addStretch(1);
    buttons->addWidget(dontShare_);
    buttons->addWidget(share_);
    stack->addLayout(buttons);
    connect(dontShare_, &QPushButton::clicked, this, [this] { answer(false); });
    connect(share_, &QPushButton::clicked, this, [this] { answer(true); });
    connect(whatIsSent_, &QPushButton::clicked, this, [this] {
        auto* sheet = new WhatIsSentView(question_->updates(), this);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
    });
}

void UsageQuestionView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!question_->hasGoneUp()) question_->setHasGoneUp(true);
}

// Escape is "Don’t Share".
void UsageQuestionView::reject() { answer(false); }

void UsageQuestionView::closeEvent(QCloseEvent* event) {
    // Only an answer ends the question.
    if (!answered_) event->ignore();
}

void UsageQuestionView::answer(bool share) {
    answered_ = true;
    // The sheet goes down through the question's window, which the answer clears.
    question_->answer(share);
}

}  // namespace kestrow
