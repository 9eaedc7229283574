/*
 * Decides what the bar over an ended session says and offers, then draws it. The static shown
 * turns an exit status and the window's facts into a plain value without touching a widget; show
 * stores that value, which current returns, and copies it into the spinner, icon, label and
 * button. The cases are tried in order: restarting, dropped connection, nothing saved, no
 * conversation named, and last an ordinary resume.
 */
#include "KestrowUI/Window/EndedBanner.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Common/SessionStatusWording.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

namespace kestrow {

namespace {

constexpr const char* stillThere = " The conversation is still there.";
constexpr std::string_view startAgain = "New Session…";

// Picks the failed symbol. An exit without a code counts as code 0, so it is not a failure; a lost
// connection or an unknown end is not called one either.
bool endsBadly(const ExitStatus& status) {
    switch (status.form()) {
        case ExitStatus::Form::exited: return status.code().value_or(0) != 0;
        case ExitStatus::Form::signalled:
        case ExitStatus::Form::serverEnded: return true;
        case ExitStatus::Form::connectionLost:
        case ExitStatus::Form::unknown: break;
    }
    return false;
}

// A stop that was asked for replaces the status's own sentence, so an exit by signal then reads
// "Session stopped."
std::string howItEnded(const ExitStatus& status, bool stopAsked) {
    return stopAsked ? std::string("Session stopped.") : ExitWording::endedSentence(status);
}

}  // namespace

std::string EndedBanner::text(const ExitStatus& status, bool stopAsked) { return howItEnded(status, stopAsked) + stillThere; }

// The early returns carry the precedence: a restart hides every other fact, including a blocked
// reason.
EndedBanner::Shown EndedBanner::shown(const ExitStatus& status, const Facts& facts) {
    Shown shown;
    if (facts.restarting) {
        shown.form = Form::restarting;
        shown.text = "Restarting…";
        return shown;
    }
    // Without a runner nothing says the session cannot come back, so the button stays enabled.
    const std::optional<std::string> reason = facts.hasRunner ? facts.blockedReason : std::nullopt;
    // Set before the branches, as a default for the resume buttons; the two New Session branches
    // override it, since a reason against resuming does not hold back a new session.
    shown.buttonEnabled = !reason;
    // A connection lost after a requested stop falls through to the ended form: with a
    // conversation kept it reads "Session stopped. The conversation is still there."
    if (status.form() == ExitStatus::Form::connectionLost && !facts.stopAsked) {
        shown.form = Form::connectionDropped;
        shown.symbol = Symbol::dropped;
        shown.text = facts.droppedSentence;
        shown.button = "Resume…";
        shown.buttonTooltip = reason.value_or("");
        return shown;
    }
    shown.form = Form::ended;
    shown.symbol = !facts.stopAsked && endsBadly(status) ? Symbol::failed : Symbol::stop;
    if (facts.nothingSaved) {
        shown.text = howItEnded(status, facts.stopAsked) + " " + SessionWording::nothingSaved(facts.provider) + ".";
        shown.button = std::string(startAgain);
        shown.buttonEnabled = true;
        return shown;
    }
    // A refusal says why, where the person looks; the conversation is promised only when there is one.
    shown.text = facts.conversationKept ? text(status, facts.stopAsked) : howItEnded(status, facts.stopAsked);
    // The full stop is added here, so the reason has to come without one. It follows the sentence
    // on how the session ended, and also shows when the button below becomes New Session.
    if (reason) shown.text += " " + *reason + ".";
    if (!facts.namesConversation) {
        shown.button = std::string(startAgain);
        shown.buttonEnabled = true;
        return shown;
    }
    shown.buttonTooltip = reason.value_or("");
    shown.button = "Resume";
    return shown;
}

EndedBanner::EndedBanner(QWidget* parent) : QFrame(parent) {
    setObjectName("endedBanner");
    auto* layout = bannerRow(*this, QFrame::StyledPanel);
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName("endedBannerSpinner");
    spinner_->setRange(0, 0);  // busy, no measure of progress
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(32, 10);
    layout->addWidget(spinner_);
    icon_ = new QLabel(this);
    icon_->setObjectName("endedBannerSymbol");
    layout->addWidget(icon_);
    label_ = new QLabel(this);
    label_->setObjectName("endedBannerText");
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    layout->addWidget(label_, 1);
    button_ = new QPushButton(this);
    button_->setObjectName("endedBannerResume");
    // One callback serves every label the button can carry and gets no argument to tell Resume
    // from New Session.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onResume) onResume();
    });
    layout->addWidget(button_);
}

void EndedBanner::show(const ExitStatus& status, const Facts& facts) {
    shown_ = shown(status, facts);
    spinner_->setVisible(shown_.form == Form::restarting);
    QStyle::StandardPixmap symbol = QStyle::SP_MessageBoxInformation;
    switch (shown_.symbol) {
        case Symbol::failed: symbol = QStyle::SP_MessageBoxCritical; break;
        case Symbol::dropped: symbol = QStyle::SP_MessageBoxWarning; break;
        case Symbol::stop:
        case Symbol::none: break;
    }
    // Form::restarting leaves the symbol at none, so the spinner takes the icon's place; the
    // pixmap set next is then not seen.
    icon_->setVisible(shown_.symbol != Symbol::none);
    icon_->setPixmap(style()->standardIcon(symbol).pixmap(16, 16));
    label_->setText(QString::fromStdString(shown_.text));
    button_->setVisible(shown_.button.has_value());
    // While restarting there is no button value, so the text is cleared as the button hides.
    button_->setText(QString::fromStdString(shown_.button.value_or("")));
    button_->setEnabled(shown_.buttonEnabled);
    button_->setToolTip(QString::fromStdString(shown_.buttonTooltip));
    setVisible(true);
}

}  // namespace kestrow
