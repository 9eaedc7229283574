#include "KestrowUI/Window/WindowStatusBar.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>

namespace kestrow {

namespace {

QLabel* item(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The home folder reads as "~", as in a terminal.
std::string shortFolder(const std::filesystem::path& folder) {
    const std::string text = folder.string();
    const std::string home = QDir::homePath().toStdString();
    if (!home.empty() && home != "/" && text.rfind(home, 0) == 0) {
        return "~" + text.substr(home.size());
    }
    return text;
}

}  // namespace

WindowStatusBar::WindowStatusBar(QWidget* parent) : QFrame(parent) {
    setObjectName("windowStatusBar");
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(16);
    folder_ = item(this, "statusFolder");
    git_ = item(this, "statusGit");
    runState_ = item(this, "statusRunState");
    agent_ = item(this, "statusAgent");
    layout->addWidget(folder_);
    layout->addWidget(git_);
    layout->addStretch(1);
    layout->addWidget(runState_);
    layout->addWidget(agent_);
}

WindowStatusBar::Items WindowStatusBar::items(const std::optional<SessionSummary>& front, RunState state) {
    if (!front) {
        return {};
    }
    Items shown;
    if (const auto& folder = front->workingDirectory ? front->workingDirectory : front->projectDirectory) {
        shown.folder = shortFolder(*folder);
    }
    if (front->gitBranch) {
        shown.git = "⎇ " + *front->gitBranch;
    }
    switch (state) {
        case RunState::running:
            shown.runState = "Running";
            break;
        case RunState::ended:
            shown.runState = "Ended";
            break;
        case RunState::none:
            shown.runState = "Not running";
            break;
    }
    shown.agent = std::string(displayName(front->provider));
    return shown;
}

void WindowStatusBar::show(const Items& items) {
    const auto put = [](QLabel* label, const std::string& text) {
        label->setText(QString::fromStdString(text));
        label->setVisible(!text.empty());
    };
    put(folder_, items.folder);
    put(git_, items.git);
    put(runState_, items.runState);
    put(agent_, items.agent);
}

}  // namespace kestrow
