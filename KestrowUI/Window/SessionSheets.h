#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Runner/ExternalSessionPrompt.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QMessageBox;
class QUndoStack;
class QWidget;

namespace kestrow {

class ExternalSessionDialog;
class LaunchFailureAlert;
class ModalPresentation;
class NewSessionPresenter;
class ObservedRender;
class ProjectDialogs;
class SessionListHost;
class SessionSheetsHost;
class ShellClosingDialog;

// Every modal question and sheet of one main window, each following one property of the
// window's model (through SessionSheetsHost): the New Session, welcome, rename and locate-folder sheets and the confirmation
// before a session's process is stopped, then the shell-closing question, the running-elsewhere
// questions, the project questions and the launch-failure alert. The model decides when each is
// asked; closing one in any way empties its property.
class SessionSheets : public QObject {
public:
    struct Hooks {
        // The stop question's message and its answer (true: stop the process).
        std::function<std::string(const SessionSummary& session)> stopMessage;
        std::function<void(bool stopping)> answerStop;
    };

    static constexpr int welcomeWidth = 620;

    SessionSheets(std::shared_ptr<SessionSheetsHost> model, QWidget* window);
    ~SessionSheets() override;

    // The list's host renames; the undo stack takes the project changes.
    void setListHost(SessionListHost* host) { listHost_ = host; }
    void setUndoStack(QUndoStack* undo);
    void setHooks(Hooks hooks);

    // "Stop <name>?", with " on <machine>" when the session (its running execution first) is on
    // a machine; "Stop this session?" while the question closes.
    static std::string stopTitle(const SessionSheetsHost& model, const std::optional<SessionSummary>& stopping);
    // The welcome sheet's height for a window this tall (0: not yet measured).
    static int welcomeHeight(int windowHeight);

    QDialog* welcomeSheet() const;
    QDialog* renameSheet() const;
    QDialog* locateFolderSheet() const;
    QMessageBox* stopConfirmation() const;
    ExternalSessionDialog* externalDialog() const;
    ExternalSessionDialog* machineDialog() const;
    NewSessionPresenter* newSession() const { return newSession_; }
    ShellClosingDialog* shellClosing() const { return shellClosing_; }
    ProjectDialogs* projects() const { return projects_; }
    LaunchFailureAlert* launchFailures() const { return launchFailures_; }

private:
    void render();
    void renderWelcome();
    void renderRename();
    void renderLocate();
    void renderStop();
    void renderExternal();
    void renderMachineQuestion();

    std::shared_ptr<SessionSheetsHost> model_;
    QPointer<QWidget> window_;
    SessionListHost* listHost_ = nullptr;
    Hooks hooks_;
    NewSessionPresenter* newSession_ = nullptr;
    ModalPresentation* welcome_ = nullptr;
    ModalPresentation* rename_ = nullptr;
    ModalPresentation* locate_ = nullptr;
    ModalPresentation* stop_ = nullptr;
    ModalPresentation* external_ = nullptr;
    ModalPresentation* machine_ = nullptr;
    ShellClosingDialog* shellClosing_ = nullptr;
    ProjectDialogs* projects_ = nullptr;
    LaunchFailureAlert* launchFailures_ = nullptr;
    // Tells successive prompts apart, so a new one replaces the dialog of the one before.
    std::optional<ExternalSessionPrompt> externalShown_;
    int externalSerial_ = 0;
    std::optional<UnansweredMachinePrompt> machineShown_;
    int machineSerial_ = 0;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
