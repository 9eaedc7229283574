#include "KestrowUI/Window/SessionPreviewView.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QLabel* wrapped(const std::string& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* heading(const std::string& text, QWidget* parent, double scale) {
    auto* label = wrapped(text, parent, "previewHeading");
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

}  // namespace

SessionPreviewView::SessionPreviewView(QWidget* parent) : QScrollArea(parent) {
    setObjectName("sessionPreview");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

std::string SessionPreviewView::roleTitle(ConversationTurn::Role role) {
    return role == ConversationTurn::Role::user ? "You" : "Agent";
}

void SessionPreviewView::show(const std::string& title, const std::vector<ConversationTurn>& oldestFirst,
                              const std::vector<QueuedPrompt>& queued, bool loading) {
    page_ = new QWidget;
    page_->setObjectName("previewPage");
    turns_ = new QVBoxLayout(page_);
    turns_->setContentsMargins(32, 24, 32, 24);
    turns_->setSpacing(12);
    turns_->addWidget(heading(title, page_, 1.5));
    if (loading) {
        turns_->addWidget(wrapped("Reading the conversation…", page_, "previewLoading"));
    } else if (oldestFirst.empty()) {
        turns_->addWidget(wrapped("Nothing to show yet.", page_, "previewEmpty"));
    }
    for (auto turn = oldestFirst.begin(); turn != oldestFirst.end(); ++turn) {
        auto* card = new QFrame(page_);
        card->setObjectName(turn->role == ConversationTurn::Role::user ? "previewPrompt" : "previewReply");
        card->setFrameShape(QFrame::StyledPanel);
        card->setAutoFillBackground(true);
        card->setBackgroundRole(turn->role == ConversationTurn::Role::user ? QPalette::AlternateBase : QPalette::Base);
        auto* inside = new QVBoxLayout(card);
        inside->addWidget(heading(roleTitle(turn->role), card, 1.0));
        inside->addWidget(wrapped(turn->text, card, "previewTurnText"));
        turns_->addWidget(card);
    }
    if (!queued.empty()) {
        turns_->addWidget(heading("Queued", page_, 1.1));
        for (const QueuedPrompt& prompt : queued) {
            turns_->addWidget(wrapped(prompt.text, page_, "previewQueued"));
        }
    }
    turns_->addStretch(1);
    setWidget(page_);  // the earlier page is deleted
}

}  // namespace kestrow
