/*
 * Shows one startup menu as buttons or checkboxes and passes the person's answer to PhoneConsole.
 * A single choice answers at the click of its button, while checkboxes only collect ticks until
 * the confirming button sends them together or Reject All answers without them. The menu is a copy
 * fixed at construction, so a different question needs a new view. The view doesn't close itself
 * after an answer.
 */
#include "KestrowUI/Settings/PhoneConsoleOwnQuestionView.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Phone/PhoneConsole.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QLabel* calloutLabel(const std::string& text, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // QLabel's default format guesses at rich text, so words from the menu that look like markup
    // would be rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaledFont(parent->font(), calloutScale, weight));
    return label;
}

QPushButton* smallButton(const std::string& title, QWidget* parent) {
    auto* button = new QPushButton(QString::fromStdString(title), parent);
    setSmallControlSize(*button);
    return button;
}

}  // namespace

std::string PhoneConsoleOwnQuestionView::confirmTitle(const StartupMenu& menu) {
    return menu.confirmation ? menu.confirmation->label : "Confirm";
}

PhoneConsoleOwnQuestionView::PhoneConsoleOwnQuestionView(std::shared_ptr<PhoneConsole> phone, StartupMenu menu,
                                                         QWidget* parent)
    : QWidget(parent), phone_(std::move(phone)), menu_(std::move(menu)) {
    setObjectName("phoneConsoleOwnQuestion");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    auto* intro = calloutLabel(asks, QFont::Normal, this);
    intro->setObjectName("phoneConsoleQuestionAsks");
    stack->addWidget(intro);
    // Reads menu_, since the parameter was moved from in the initializer list.
    auto* words = calloutLabel(menu_.words, QFont::Medium, this);
    words->setObjectName("phoneConsoleQuestionWords");
    stack->addWidget(words);
    if (menu_.kind == StartupMenu::Kind::singleChoice) {
        addChoices();
    } else {
        addCheckboxes();
    }
}

void PhoneConsoleOwnQuestionView::addChoices() {
    for (const StartupMenu::Option& option : menu_.options) {
        auto* button = smallButton(option.label, this);
        // The label is captured by value and is itself the answer; no index is sent.
        connect(button, &QPushButton::clicked, this,
                [this, label = option.label] { phone_->answerOwnQuestion(PhoneConsole::Choose{label}); });
        layout()->addWidget(button);
        layout()->setAlignment(button, Qt::AlignLeft);
    }
}

// Boxes are added in option order, which checkFromTheMenu() relies on when it pairs boxes_[at]
// with menu_.options[at].
void PhoneConsoleOwnQuestionView::addCheckboxes() {
    for (const StartupMenu::Option& option : menu_.options) {
        auto* box = new QCheckBox(QString::fromStdString(option.label), this);
        layout()->addWidget(box);
        boxes_.emplace_back(box, option.label);
    }
    checkFromTheMenu();
    auto* row = new QWidget(this);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* confirm = smallButton(confirmTitle(menu_), row);
    connect(confirm, &QPushButton::clicked, this, [this] { phone_->answerOwnQuestion(PhoneConsole::Tick{ticked()}); });
    auto* reject = smallButton("Reject All", row);
    connect(reject, &QPushButton::clicked, this, [this] { phone_->answerOwnQuestion(PhoneConsole::RejectAll{}); });
    buttons->addWidget(confirm);
    buttons->addWidget(reject);
    buttons->addStretch(1);
    layout()->addWidget(row);
}

// Read at the click of the confirming button. No checks give an empty set, and two checked boxes
// with equal labels count once.
std::set<std::string> PhoneConsoleOwnQuestionView::ticked() const {
    std::set<std::string> checked;
    for (const auto& [box, label] : boxes_) {
        if (box->isChecked()) checked.insert(label);
    }
    return checked;
}

// Coming on screen again (the pane shown anew, the settings opened again) starts over from what
// the menu itself has ticked: checks left from before may no longer be what the terminal shows.
void PhoneConsoleOwnQuestionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    checkFromTheMenu();
}

// An option without a tick state counts as unticked: true, none, false gives checked, unchecked,
// unchecked. A single-choice menu has no boxes, so nothing happens then.
void PhoneConsoleOwnQuestionView::checkFromTheMenu() {
    for (std::size_t at = 0; at < boxes_.size(); ++at) {
        boxes_[at].first->setChecked(menu_.options[at].ticked.value_or(false));
    }
}

}  // namespace kestrow
