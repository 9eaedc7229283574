#pragma once

#include "KestrowUI/Runner/ExternalSessionPrompt.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace kestrow {

// The question a resume asks when its conversation already runs elsewhere, or when a machine did
// not answer whether it does: a window-modal dialog with the prompt's title (always shown), its
// message and one button per offered action, in the prompt's order. Return chooses Cancel, never
// a stop, a resume or an open; Escape and closing the window are Cancel too.
class ExternalSessionDialog : public QDialog {
    Q_OBJECT

public:
    using Action = ExternalSessionPrompt::Action;

    // What the window's model does with a choice; each takes the prompt that was on screen and
    // clears it before its work. `dismiss` clears the prompt alone; `openURL` hands an address
    // to the desktop.
    struct Handlers {
        std::function<void(const ExternalSessionPrompt&, const std::string& tmuxTarget, const ProcessRef&)> openHere;
        std::function<void(const ExternalSessionPrompt&, const std::vector<Action::Stoppable>&)> stopAndResume;
        std::function<void(const ExternalSessionPrompt&)> resumeAfterCodex;
        std::function<void(const ExternalSessionPrompt&)> resumeAlongside;
        std::function<void()> dismiss;
        std::function<void(const std::string& url)> openURL;
        std::function<void(const UnansweredMachinePrompt&)> askMachineAgain;
        std::function<void()> dismissMachine;
    };

    // The running-elsewhere question.
    ExternalSessionDialog(const std::string& title, const std::string& message,
                          const std::optional<std::string>& stopWithheldReason, std::vector<Action> actions,
                          QWidget* parent = nullptr);

    // The machine question, with the prompt's title and message (which name this computer when
    // the shortfall is its own): Try Again and Cancel, whatever the prompt holds.
    static ExternalSessionDialog* machineQuestion(const UnansweredMachinePrompt& prompt, QWidget* parent = nullptr);

    // The message, with the reason stopping is not offered after one empty line.
    static std::string message(const std::string& message, const std::optional<std::string>& stopWithheldReason);
    // The button of an action: its title, and whether it is destructive or the cancel button.
    static std::string buttonTitle(const Action& action) { return action.title(); }
    static bool isDestructive(const Action& action) { return action.as<Action::StopAndResume>() != nullptr; }

    // What a chosen action does (none: the dialog was dismissed, as Cancel).
    static void apply(const std::optional<Action>& chosen, const ExternalSessionPrompt& prompt, const Handlers& handlers);
    // Try Again (true) or Cancel.
    static void applyMachine(bool tryAgain, const UnansweredMachinePrompt& prompt, const Handlers& handlers);

    // The action whose button ended the dialog; none when it was cancelled or dismissed.
    const std::optional<Action>& chosen() const { return chosen_; }
    // The machine question: whether Try Again ended it.
    bool triedAgain() const { return triedAgain_; }
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    QString titleText() const;
    QString messageText() const;

private:
    ExternalSessionDialog(const std::string& title, const std::string& message, QWidget* parent);
    void addButtons(const std::vector<Action>& actions);
    QPushButton* addButton(const std::string& title, bool cancels, bool destructive, std::function<void()> chosen);

    std::optional<Action> chosen_;
    bool triedAgain_ = false;
    QHBoxLayout* row_ = nullptr;
    std::vector<QPushButton*> buttons_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace kestrow
