/*
 * Fills the session area with an agent's mark, a busy bar and one line of text while a session
 * comes up. show() does all the updating: it sets the texts, picks the colours from the terminal's
 * appearance or the palette, and stores the background that paintEvent() fills with.
 */
#include "KestrowUI/Window/StartingSessionView.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Common/ProviderMarkView.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// Any provider other than codex is named Claude Code, so a new provider needs its own case here.
std::string agentName(ProviderID provider) { return provider == ProviderID::codex ? "Codex" : "Claude Code"; }

}  // namespace

StartingSessionView::StartingSessionView(QWidget* parent) : QWidget(parent) {
    setObjectName("startingView");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // This stretch and the one at the end share the spare height, which centres the contents
    // vertically.
    layout->addStretch(1);
    // The provider here is only a starting value; show() replaces it.
    mark_ = new ProviderMarkView(ProviderID::claude, markSize, this);
    mark_->setObjectName("startingMark");
    layout->addWidget(mark_, 0, Qt::AlignHCenter);
    auto* spinner = new QProgressBar(this);
    // An equal minimum and maximum make the bar run as a busy indicator with no progress value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(56, 6);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    line_ = new QLabel(this);
    line_->setObjectName("startingLine");
    line_->setAlignment(Qt::AlignCenter);
    line_->setFont(scaledFont(line_->font(), 0.95));
    layout->addWidget(line_);
    layout->addStretch(1);
}

// For codex and a restart this gives "Restarting Codex…".
std::string StartingSessionView::line(ProviderID provider, bool restarting) {
    return std::string(restarting ? "Restarting" : "Resuming") + " " + agentName(provider) + "…";
}

// The accessible name uses the session's display name instead of the agent's: "Resuming Notes" for
// a session called Notes.
std::string StartingSessionView::spoken(const std::string& displayName, bool restarting) {
    return std::string(restarting ? "Restarting" : "Resuming") + " " + displayName;
}

std::string StartingSessionView::shownLine() const { return line_->text().toStdString(); }

// Only fills in the contents. It shares its name with QWidget::show() and hides it for callers
// using this type, but does not make the view visible.
void StartingSessionView::show(ProviderID provider, const std::string& displayName, bool restarting,
                               const std::optional<TerminalAppearance>& appearance) {
    line_->setText(QString::fromStdString(line(provider, restarting)));
    setAccessibleName(QString::fromStdString(spoken(displayName, restarting)));
    background_ = appearance ? appearance->background : palette().color(QPalette::Base);
    const QColor foreground = appearance ? appearance->foreground : palette().color(QPalette::Text);
    // The line in the secondary strength of the terminal's ink, on every role a label draws with:
    // over the session area's Base ground it draws with Text.
    setInk(*line_, fadedColour(foreground, 0.6));
    // The mark in the terminal's own text colour, at full strength.
    QPalette markInk = mark_->palette();
    markInk.setColor(QPalette::Text, foreground);
    mark_->setPalette(markInk);
    mark_->setProvider(provider);
    mark_->update();
    update();
}

void StartingSessionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The stored colour is invalid until show() has run, so a paint before that uses the palette's
    // Base.
    painter.fillRect(rect(), background_.isValid() ? background_ : palette().color(QPalette::Base));
}

}  // namespace kestrow
