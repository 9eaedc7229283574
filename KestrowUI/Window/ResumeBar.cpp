/*
 * Shows one of three groups of controls for a session that is not running: a reason why it is
 * blocked, the two ways on when its folder is missing, or Resume. `show` picks the group from the
 * state, and the visibility of the items, the Return and Enter shortcuts and the reason's width
 * all follow from that choice. Clicks leave through the public callbacks, and the folder chooser
 * is awaited before its choice goes out the same way as a plain resume. Focus changes anywhere in
 * the application re-arm the shortcuts between calls of `show`.
 */
#include "KestrowUI/Window/ResumeBar.h"

#include "KestrowUI/Common/FolderChooser.h"
#include "KestrowUI/Window/TerminalButtonStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

#include <algorithm>

namespace kestrow {

namespace {

// The colour's own alpha is dropped in favour of `opacity`: opaque white at 0.6 gives "color:
// rgba(255, 255, 255, 0.6);".
QString cssColour(const QColor& colour, double opacity) {
    return QStringLiteral("color: rgba(%1, %2, %3, %4);").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(opacity);
}

QLabel* caption(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

}  // namespace

ResumeBar::Group ResumeBar::group(const State& state) {
    // Tests that a reason is present, not that it has text: an empty string still blocks.
    if (state.blockedReason) {
        return Group::blocked;
    }
    return state.folderMissing ? Group::missingFolder : Group::resume;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<std::optional<std::filesystem::path>> ResumeBar::chooseFolder(std::string prompt, bool makesFolders,
                                                                         std::string message) {
    auto chosen = co_await FolderChooser::chooseFolderNear(std::move(prompt), makesFolders, QApplication::activeWindow(),
                                                           std::nullopt, std::move(message));
    co_return chosen;
}

// "no agent found" becomes "⚠ no agent found.", while "Gone!" keeps its own ending. An empty
// reason gives the sign alone, and the emptiness test also keeps `back()` off an empty string.
QString ResumeBar::reasonText(const std::string& reason) {
    const bool ended = !reason.empty() && (reason.back() == '.' || reason.back() == '!' || reason.back() == '?');
    return QString::fromStdString("⚠ " + reason + (ended || reason.empty() ? "" : "."));
}

ResumeBar::ResumeBar(QWidget* parent) : QWidget(parent) {
    setObjectName("resumeBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 11, 18, 11);
    row->setSpacing(10);
    reason_ = new QLabel(this);
    reason_->setObjectName("resumeBlockedReason");
    reason_->setTextFormat(Qt::PlainText);
    reason_->setStyleSheet(QStringLiteral("color: #FF9500;"));
    // Beside the buttons and the lost note a reason is often longer than its room: it wraps
    // rather than being cut mid-word.
    reason_->setWordWrap(true);
    row->addWidget(reason_, 1);
    newSession_ = new TerminalButton("New Session…", TerminalButtonStyle{Qt::black, true}, this);
    newSession_->setObjectName("resumeNewSessionButton");
    // The callback is tested at each click, so it may be set or replaced after construction.
    connect(newSession_, &QAbstractButton::clicked, this, [this] {
        if (onNewSession) onNewSession();
    });
    row->addWidget(newSession_);
    resume_ = new TerminalButton("▶ Resume", TerminalButtonStyle{Qt::black, true}, this);
    resume_->setObjectName("resumeButton");
    resume_->setAccessibleName("Resume");
    connect(resume_, &QAbstractButton::clicked, this, [this] {
        if (onResume) onResume(std::nullopt);
    });
    row->addWidget(resume_);
    elsewhere_ = new TerminalButton("Resume in Another Folder…", TerminalButtonStyle{Qt::black, true}, this);
    elsewhere_->setObjectName("resumeElsewhereButton");
    connect(elsewhere_, &QAbstractButton::clicked, this, &ResumeBar::resumeElsewhere);
    row->addWidget(elsewhere_);
    locate_ = new TerminalButton("Locate Folder…", TerminalButtonStyle{Qt::black, false}, this);
    locate_->setObjectName("locateFolderButton");
    connect(locate_, &QAbstractButton::clicked, this, [this] {
        if (onLocateFolder) onLocateFolder();
    });
    row->addWidget(locate_);
    missing_ = caption(missingSentence, this, "resumeFolderMissing");
    row->addWidget(missing_);
    hint_ = caption(hint, this, "resumeHint");
    row->addWidget(hint_);
    lost_ = caption(lostSentence, this, "resumeLost");
    row->addWidget(lost_);
    // Keeps the items at the leading edge once the reason has the room it wants.
    row->addStretch(0);
    // Return resumes while the Resume group shows and the preview (or nobody) holds the keyboard;
    // the shortcuts go with the bar's visibility.
    const auto pressResume = [this] {
        // Goes through `click()`, so the keys and the mouse share one path to `onResume`.
        if (group_ == Group::resume && resume_->isVisible()) resume_->click();
    };
    // Qt tells the main Return key from the keypad's Enter, hence two shortcuts. Both start
    // without a key until `armKeys` gives them one.
    returnKey_ = new QShortcut(this);
    enterKey_ = new QShortcut(this);
    connect(returnKey_, &QShortcut::activated, this, pressResume);
    connect(enterKey_, &QShortcut::activated, this, pressResume);
    connect(qApp, &QApplication::focusChanged, this, &ResumeBar::armKeys);
}

bool ResumeBar::ownsKeyboard(const QWidget* view, const QWidget* focus) {
    // Focus on the window itself counts as nobody's. `isAncestorOf` is false for the widget
    // itself, so `view == focus` is tested apart.
    return focus == nullptr || focus == view->window() || view == focus || view->isAncestorOf(focus);
}

// A shortcut without a key takes nothing, so Return reaches whoever holds the keyboard.
void ResumeBar::armKeys() {
    // The parent is the view asked about, so focus in a sibling of the bar arms the keys too.
    const QWidget* view = parentWidget() ? parentWidget() : this;
    const bool armed = group_ == Group::resume && ownsKeyboard(view, QApplication::focusWidget());
    returnKey_->setKey(armed ? QKeySequence(Qt::Key_Return) : QKeySequence());
    enterKey_->setKey(armed ? QKeySequence(Qt::Key_Enter) : QKeySequence());
}

QCoro::Task<> ResumeBar::resumeElsewhere() {
    if (!folderChooser) co_return;
    // The bar may be destroyed while the chooser is open. The pointer is tested before any member
    // is touched again, and a cancelled choice ends here as well.
    QPointer<ResumeBar> self(this);
    const auto folder = co_await folderChooser("Resume Here", false, std::string());
    if (self.isNull() || !folder) co_return;
    if (onResume) onResume(folder);
}

// Hides `QWidget::show()` by name and leaves the bar's own visibility alone. `group_` is set first
// because `armKeys` reads it.
void ResumeBar::show(const State& state, const QColor& background, const QColor& foreground) {
    group_ = group(state);
    background_ = background;
    foreground_ = foreground;
    reason_->setVisible(group_ == Group::blocked);
    reason_->setText(reasonText(state.blockedReason.value_or("")));
    resume_->setVisible(group_ == Group::resume);
    newSession_->setVisible(group_ == Group::blocked && state.nothingSaved);
    elsewhere_->setVisible(group_ == Group::missingFolder);
    locate_->setVisible(group_ == Group::missingFolder);
    missing_->setVisible(group_ == Group::missingFolder);
    // The lost note takes the hint's place beside Resume, but it can also stand with the other two
    // groups.
    hint_->setVisible(group_ == Group::resume && !state.lost);
    lost_->setVisible(state.lost);
    armKeys();
    // Must follow `setText`, as it measures the label's current text.
    fitReason();
    for (TerminalButton* button : {resume_, elsewhere_, newSession_}) {
        button->setStyle(TerminalButtonStyle{foreground, true});
    }
    locate_->setStyle(TerminalButtonStyle{foreground, false});
    missing_->setStyleSheet(cssColour(foreground, 0.6));
    hint_->setStyleSheet(cssColour(foreground, 0.45));
    lost_->setStyleSheet(cssColour(foreground, 0.7));
    update();
}

void ResumeBar::fitReason() {
    // A reason 240 pixels wide gets a maximum of 241. With less room than that, the label wraps.
    const int line = reason_->fontMetrics().horizontalAdvance(reason_->text()) + 1;
    if (reason_->maximumWidth() == line) return;
    reason_->setMaximumWidth(line);
    // Laid out at once, so the bar is never drawn with the room the last reason had.
    layout()->activate();
}

void ResumeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    // A translucent copy of the foreground, painted after the background so that it blends into it
    // as a one-pixel line along the top edge.
    QColor rule = foreground_;
    rule.setAlphaF(0.12F);
    painter.fillRect(QRect(0, 0, width(), 1), rule);
}

}  // namespace kestrow
