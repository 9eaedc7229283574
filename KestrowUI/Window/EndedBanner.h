#pragma once

#include "KestrowModel/ExitStatus.h"
#include "KestrowModel/ProviderID.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrow {

// The bar above a session whose program has ended: how it ended, worded for the person, and a
// button that resumes the conversation; while the session restarts, only that it does.
class EndedBanner : public QFrame {
    Q_OBJECT

public:
    enum class Form { restarting, connectionDropped, ended };
    enum class Symbol { none, stop, failed, dropped };

    // What the banner reads of the window for its session.
    struct Facts {
        bool restarting = false;
        bool stopAsked = false;
        bool hasRunner = false;
        std::optional<std::string> blockedReason{};
        // The window's sentence for a dropped connection, naming the session's computer.
        std::string droppedSentence{};
        // The session has a conversation to come back to (it reached its first turn and its
        // transcript is there); the banner promises it only then.
        bool conversationKept = true;
        // The agent ended before it saved any conversation (the store has none for it): the
        // banner says so and offers New Session (in the same folder) instead of a resume.
        bool nothingSaved = false;
        // The session's agent, named when it saved nothing.
        ProviderID provider = ProviderID::claude;
        // The session's key names no conversation of its agent (the agent never reached its first
        // turn): nothing can be resumed, so the banner offers New Session instead.
        bool namesConversation = true;
    };

    struct Shown {
        Form form = Form::ended;
        Symbol symbol = Symbol::none;
        std::string text;
        // No button while restarting.
        std::optional<std::string> button{};
        bool buttonEnabled = false;
        std::string buttonTooltip{};
        bool operator==(const Shown&) const = default;
    };

    static Shown shown(const ExitStatus& status, const Facts& facts);
    // A stop the person asked for reads as stopped, whatever signal ended the program.
    static std::string text(const ExitStatus& status, bool stopAsked);

    explicit EndedBanner(QWidget* parent = nullptr);
    void show(const ExitStatus& status, const Facts& facts);
    const Shown& current() const { return shown_; }
    QPushButton* resumeButton() const { return button_; }

    // Both forms' buttons resume the conversation in its own folder.
    std::function<void()> onResume;

private:
    Shown shown_;
    QLabel* icon_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace kestrow
