#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace kestrow {

double AppModel::terminalFontSize() const { return fileServices->textSize.get(); }

bool AppModel::canShrinkTerminalFont() const {
    return fileServices->textSize.get() > TerminalViewRegistry::minimumFontSize;
}

bool AppModel::canGrowTerminalFont() const {
    return fileServices->textSize.get() < TerminalViewRegistry::maximumFontSize;
}

void AppModel::stepTerminalFontSize(double delta) {
    restore_->fontSizeTouched.set(true);
    setTerminalFontSize(fileServices->textSize.get() + delta);
}

void AppModel::resetTerminalFontSize() {
    restore_->fontSizeTouched.set(true);
    setTerminalFontSize(TerminalViewRegistry::defaultFontSize());
}

void AppModel::setTerminalFontSize(double size) {
    double applied = std::clamp(std::round(size), TerminalViewRegistry::minimumFontSize, TerminalViewRegistry::maximumFontSize);
    if (runner && runner->terminals() != nullptr) {
        runner->terminals()->setFontSize(size);
        applied = runner->terminals()->fontSize();
    }
    if (applied == fileServices->textSize.get()) {
        return;
    }
    // The primary window's model saves the size when the file services report the change.
    fileServices->setTextSize(applied);
    saveWindowState();
}

// The terminal with the keyboard: a shell beside the session when one has it, else the session's
// own; a shown shell too when the session runs nothing here, so that the enabled item acts.
void AppModel::clearScrollback() {
    const auto& front = openSession();
    if (!front || !runner) {
        return;
    }
    const auto key = sessions_->runningKey(*front);
    if (const auto shell = shells().shownFrontShell(); shell && (shell->hasKeyboard || !key)) {
        if (auto* terminals = runner->terminals()) terminals->clearScrollback(shell->id);
        return;
    }
    runner->clearScrollback(key.value_or(front->key));
}

bool AppModel::openSessionIsLive() const {
    const auto& front = openSession();
    return front && runner && sessions_->runningKey(*front).has_value();
}

std::optional<std::string> AppModel::attachCommand(const SessionSummary& summary) const {
    if (!runner) {
        return std::nullopt;
    }
    const auto key = sessions_->runningKey(summary);
    return key ? runner->attachCommand(*key) : std::nullopt;
}

void AppModel::copyAttachCommand(const SessionSummary& summary) {
    auto command = attachCommand(summary);
    if (!command) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(*command));
}

}  // namespace kestrow
