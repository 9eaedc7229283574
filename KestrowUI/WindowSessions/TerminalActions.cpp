/*
 * Changes the shared text size, clears the front terminal's scrollback and hands out a session's
 * attach command. Stepping and resetting report the person's choice, then go through the one
 * setter, which lets the terminals settle the value before the file services and the window's
 * record get it. The session actions first ask which key the session runs under.
 */
#include "KestrowUI/WindowSessions/TerminalActions.h"

#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace kestrow {

TerminalActions::TerminalActions(std::shared_ptr<FileServices> fileServices, std::shared_ptr<SessionRunner> runner,
                                 std::shared_ptr<WindowSessions> sessions)
    : fileServices_(std::move(fileServices)), runner_(std::move(runner)), sessions_(std::move(sessions)) {}

double TerminalActions::fontSize() const { return fileServices_->textSize.get(); }

bool TerminalActions::canShrinkFont() const { return fontSize() > TerminalViewRegistry::minimumFontSize; }

bool TerminalActions::canGrowFont() const { return fontSize() < TerminalViewRegistry::maximumFontSize; }

void TerminalActions::stepFontSize(double delta) {
    // Told even when the step ends at a limit and the size stays as it was: the person has still
    // chosen.
    window.sizeChosen();
    setFontSize(fontSize() + delta);
}

void TerminalActions::resetFontSize() {
    window.sizeChosen();
    setFontSize(TerminalViewRegistry::defaultFontSize());
}

void TerminalActions::setFontSize(double size) {
    // Stands only when there are no terminals to ask. With limits of 8 and 32, say, 13.6 becomes
    // 14 and 40 becomes 32.
    double applied = std::clamp(std::round(size), TerminalViewRegistry::minimumFontSize, TerminalViewRegistry::maximumFontSize);
    if (runner_ && runner_->terminals() != nullptr) {
        runner_->terminals()->setFontSize(size);
        // Read back, so that the shared size is the one the terminals really took.
        applied = runner_->terminals()->fontSize();
    }
    // An unchanged size is neither written nor saved.
    if (applied == fontSize()) {
        return;
    }
    // The primary window's model saves the size when the file services report the change.
    fileServices_->setTextSize(applied);
    window.save();
}

void TerminalActions::clearScrollback() {
    const auto& front = sessions_->openSession();
    if (!front || !runner_) {
        return;
    }
    const auto key = sessions_->runningKey(*front);
    // A shown shell without the keyboard gives way to a running session, but is cleared when the
    // session has no running key.
    if (const auto shell = window.frontShell(); shell && (shell->hasKeyboard || !key)) {
        if (auto* terminals = runner_->terminals()) terminals->clearScrollback(shell->id);
        return;
    }
    runner_->clearScrollback(key.value_or(front->key));
}

bool TerminalActions::frontIsLive() const {
    const auto& front = sessions_->openSession();
    return front && runner_ && sessions_->runningKey(*front).has_value();
}

std::optional<std::string> TerminalActions::attachCommand(const SessionSummary& summary) const {
    if (!runner_) {
        return std::nullopt;
    }
    // The program may run under another key than the summary's own, so the runner is asked with
    // this one.
    const auto key = sessions_->runningKey(summary);
    return key ? runner_->attachCommand(*key) : std::nullopt;
}

void TerminalActions::copyAttachCommand(const SessionSummary& summary) {
    auto command = attachCommand(summary);
    if (!command) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(*command));
}

}  // namespace kestrow
