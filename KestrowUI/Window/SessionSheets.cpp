/*
 * Shows the modal sheets and questions of one main window from the state of its model. An
 * ObservedRender runs render(), whose six steps each read one property of the model and hand a
 * ModalPresentation an identity string, or none, with a function that makes the dialog and one
 * that runs when it closes. The closing function brings the person's answer back to the model, and
 * where the property holds a session or a prompt it first checks that it still holds the one the
 * dialog was made for. The new-session presenter, shell-closing dialog, project dialogs and
 * launch-failure alert are only made here and take no part in render().
 */
#include "KestrowUI/Window/SessionSheets.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/TitleRoom.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/RemoteSessionWording.h"
#include "KestrowUI/NewSession/LocateRemoteFolderSheet.h"
#include "KestrowUI/NewSession/NewSessionPresenter.h"
#include "KestrowUI/Runner/ExternalSessionDialog.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/RenameSessionSheet.h"
#include "KestrowUI/Settings/WelcomeView.h"
#include "KestrowUI/Window/LaunchFailureAlert.h"
#include "KestrowUI/Window/ModalPresentation.h"
#include "KestrowUI/Window/ProjectDialogs.h"
#include "KestrowUI/Window/SessionSheetsHost.h"
#include "KestrowUI/Window/ShellClosingDialog.h"
#include "KestrowUI/WindowSessions/SessionEdits.h"
#include "KestrowUI/WindowSessions/SessionMachines.h"
#include "KestrowUI/WindowSessions/SessionResumes.h"
#include "KestrowUI/WindowSessions/SessionStops.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

namespace {

// Until the window's model answers the question itself: the session's process is hung up on,
// as the tabs' stop does, and the question is gone either way.
void stopWithoutAsking(SessionSheetsHost& model, bool stopping) {
    // Copied out first: the next line empties the question, and the session is still needed to
    // find its process.
    const auto session = model.sessionStops().stoppingSession();
    model.sessionStops().setStoppingSession(std::nullopt);
    const std::shared_ptr<SessionRunner>& runner = model.sessionRunner();
    // On a cancel the question is already gone by now, and nothing more is to be done.
    if (!stopping || !session || !runner) return;
    const auto running = runner->runningKey(*session);
    if (!running) return;
    // The task is detached and may outlast this call, so it holds its own share of the runner and
    // its own copy of the key.
    detachUITask(UITask([runner, key = *running](std::stop_token) -> QCoro::Task<> {
        auto stopped = runner->stop(key, StopMode::hangUp);
        co_await std::move(stopped);
    }, "stop after the question"));
}

// The title as it is, never looked up as a translation. Set only when it changes: each setting of
// the informative text lays the box out anew.
void showStopTexts(QMessageBox& box, const QString& title, const QString& message) {
    if (box.text() != title) box.setText(title);
    if (box.informativeText() != message) box.setInformativeText(message);
}

}  // namespace

std::string SessionSheets::stopTitle(const SessionSheetsHost& model, const std::optional<SessionSummary>& stopping) {
    if (!stopping) return "Stop this session?";
    // The machine the execution runs on comes first and the one the summary names second; with
    // neither, the title is worded without a machine.
    auto machine = model.sessionMachines().executionMachine(*stopping);
    if (!machine) machine = stopping->machine();
    if (!machine) return RemoteSessionWording::stopTitle(stopping->displayName, std::nullopt);
    // A machine the machines model does not know is still named, as every machine has a badge.
    const auto badge = model.sessionMachines().machineBadge(machine);
    return RemoteSessionWording::stopTitle(stopping->displayName, badge ? badge->name : "another computer");
}

// Leaves 60 pixels of the window free, within 300 and 680: a window 500 high gives 440, one 340
// high gives 300 rather than 280, and one 900 high gives 680. A height of zero or less takes the
// full 680 instead of falling to the minimum.
int SessionSheets::welcomeHeight(int windowHeight) {
    if (windowHeight <= 0) return 680;
    return std::clamp(windowHeight - 60, 300, 680);
}

// The window is the QObject parent of this object, which in turn is the parent of the
// ModalPresentations, so they all go with the window.
SessionSheets::SessionSheets(std::shared_ptr<SessionSheetsHost> model, QWidget* window)
    : QObject(window), model_(std::move(model)), window_(window) {
    // In the order they stack: each later one comes up over the ones before.
    newSession_ = NewSessionPresenter::attach(window, model_->newSessionHost());
    welcome_ = new ModalPresentation(this);
    rename_ = new ModalPresentation(this);
    locate_ = new ModalPresentation(this);
    stop_ = new ModalPresentation(this);
    shellClosing_ = new ShellClosingDialog(model_->shellsHost(), window);
    external_ = new ModalPresentation(this);
    machine_ = new ModalPresentation(this);
    projects_ = new ProjectDialogs(model_->projectsHost(), window);
    // Without a runner launchFailures_ stays null, so users of launchFailures() have to check it.
    // The alert is given pointers to fields inside the runner and depends on the runner staying
    // alive.
    if (const auto& runner = model_->sessionRunner()) {
        launchFailures_ = new LaunchFailureAlert(window, {&runner->launchFailure, &runner->shells.launchFailure});
    }
    // Made last, as its callback runs render(), which uses each ModalPresentation created above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

SessionSheets::~SessionSheets() = default;

void SessionSheets::setUndoStack(QUndoStack* undo) { projects_->setUndoStack(undo); }

// Renders at once because hooks_ is a plain member that nothing observes: a stop question already
// open would otherwise keep the message it was worded with before.
void SessionSheets::setHooks(Hooks hooks) {
    hooks_ = std::move(hooks);
    renderer_->renderNow();
}

QDialog* SessionSheets::welcomeSheet() const { return welcome_->dialog(); }
QDialog* SessionSheets::renameSheet() const { return rename_->dialog(); }
QDialog* SessionSheets::locateFolderSheet() const { return locate_->dialog(); }
// qobject_cast passes a null through, so renderStop() can use this to see whether a box is up.
QMessageBox* SessionSheets::stopConfirmation() const { return qobject_cast<QMessageBox*>(stop_->dialog()); }
ExternalSessionDialog* SessionSheets::externalDialog() const { return qobject_cast<ExternalSessionDialog*>(external_->dialog()); }
ExternalSessionDialog* SessionSheets::machineDialog() const { return qobject_cast<ExternalSessionDialog*>(machine_->dialog()); }

// All six steps run on every pass, whichever property changed, so each must be harmless to repeat.
// That is what the identity strings are for: they stay the same as long as the question does.
void SessionSheets::render() {
    renderWelcome();
    renderRename();
    renderLocate();
    renderStop();
    renderExternal();
    renderMachineQuestion();
}

void SessionSheets::renderWelcome() {
    const bool wanted = model_->welcomeSheetShown().get();
    // A fixed identity is enough, as there is only one welcome sheet to tell from none.
    welcome_->follow(
        window_, wanted ? std::optional<std::string>("welcome") : std::nullopt,
        [this](QWidget* window) {
            auto* sheet = new QDialog(window);
            sheet->setObjectName("welcomeSheet");
            sheet->setWindowTitle(QStringLiteral("Welcome to Moorwick"));
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* view = new WelcomeView(model_->welcomeHost(), true, sheet);
            // The view's own way out only accepts the sheet. The property is then reset by the
            // closing function, the same path as when the sheet is closed in another way.
            view->dismiss = [sheet] { sheet->accept(); };
            layout->addWidget(view);
            // Measured once, from the window as it is when the sheet is made; a later resize of
            // the window does not change the sheet.
            sheet->setFixedSize(welcomeWidth, welcomeHeight(window->height()));
            return sheet;
        },
        [this](QDialog*) { model_->welcomeSheetShown().set(false); });
}

void SessionSheets::renderRename() {
    const auto& renaming = model_->sessionEdits().renamingSession.get();
    // The maker captures by reference and so must run within this follow() call. The closing
    // function can run much later, which is why it copies the key instead.
    rename_->follow(
        window_, renaming ? std::optional(renaming->key.rawValue()) : std::nullopt,
        [&](QWidget* window) -> QDialog* {
            // The sheet takes the list host by reference, so without one from setListHost() none
            // can be made.
            if (!listHost_) {
                Log::ui.error("rename sheet: no session list in this window; nothing to rename through");
                return nullptr;
            }
            auto* sheet = new RenameSessionSheet(*listHost_, *renaming, window);
            sheet->setObjectName("renameSheet");
            return sheet;
        },
        [this, shown = renaming ? std::optional(renaming->key) : std::nullopt](QDialog*) {
            // Emptied only while it still names the session this sheet was for. If the question
            // has moved from session A to session B, the closing of A's sheet finds B's key here,
            // and emptying the property would lose the question about B.
            if (const auto& now = model_->sessionEdits().renamingSession.get(); now && now->key == shown) {
                model_->sessionEdits().renamingSession.set(std::nullopt);
            }
        });
}

void SessionSheets::renderLocate() {
    const auto& locating = model_->sessionEdits().locatingFolder.get();
    locate_->follow(
        window_, locating ? std::optional(locating->key.rawValue()) : std::nullopt,
        // None for a session on this computer, whose folder the desktop's picker locates.
        [&](QWidget* window) -> QDialog* { return LocateRemoteFolderSheet::create(model_->newSessionHost(), *locating, window); },
        [this, shown = locating ? std::optional(locating->key) : std::nullopt](QDialog*) {
            // Guarded as in renderRename(), so a sheet that closes late does not wipe out a
            // request to locate another session's folder.
            if (const auto& now = model_->sessionEdits().locatingFolder.get(); now && now->key == shown) {
                model_->sessionEdits().locatingFolder.set(std::nullopt);
            }
        });
}

void SessionSheets::renderStop() {
    const auto& stopping = model_->sessionStops().stoppingSession();
    const std::string title = stopTitle(*model_, stopping);
    // Read on every render: the message grows once the conversation's place is known.
    const QString message =
        stopping && hooks_.stopMessage ? QString::fromStdString(hooks_.stopMessage(*stopping)) : QString();
    stop_->follow(
        window_, stopping ? std::optional(stopping->key.rawValue()) : std::nullopt,
        [&](QWidget* window) {
            // Titled as its button: the question names the session, whose name may be longer than
            // the box is wide, and a window manager would cut it on the title bar.
            auto* box = new QMessageBox(QMessageBox::Warning, tr("Stop Process"), QString(), QMessageBox::NoButton, window);
            box->setObjectName("stopConfirmation");
            keepTitleWhole(*box);
            // A session's name or the message may contain something that looks like markup; the
            // box's automatic format could show it as rich text.
            box->setTextFormat(Qt::PlainText);
            auto* stop = box->addButton(tr("Stop Process"), QMessageBox::DestructiveRole);
            // The object names are part of the logic: the closing function tells the buttons apart
            // by them, so this one must match the comparisons made there.
            stop->setObjectName("stopProcessButton");
            auto* cancel = box->addButton(QMessageBox::Cancel);
            // Enter and Escape both lead to Cancel, so neither key stops the process unless the
            // person has moved to the other button first.
            box->setDefaultButton(cancel);
            box->setEscapeButton(cancel);
            cancel->setObjectName("cancelButton");
            // Worded before it opens: a box that grows once mapped is placed by its first size,
            // and a window manager may not have placed it yet when the new size comes.
            showStopTexts(*box, QString::fromStdString(title), message);
            return box;
        },
        [this, shown = stopping ? std::optional(stopping->key) : std::nullopt](QDialog* closing) {
            const auto& now = model_->sessionStops().stoppingSession();
            // The question may have been answered or replaced by another session's meanwhile; an
            // answer given to the old box must not stop the new session.
            if (!now || now->key != shown) return;
            // The box closes before it reports the button, so the answer is read from it here.
            const QAbstractButton* clicked = static_cast<QMessageBox*>(closing)->clickedButton();
            // No clicked button leaves this empty, and the question is then dropped without
            // telling the hook. Cancel has an object name of its own, so it does reach the hook,
            // as false.
            const QString chosen = clicked ? clicked->objectName() : QString();
            if (chosen.isEmpty()) {
                model_->sessionStops().setStoppingSession(std::nullopt);
            } else if (hooks_.answerStop) {
                // Called through a copy, so that the function stays valid even if answering leads
                // to setHooks() and hooks_ is replaced while it runs.
                auto hook = hooks_.answerStop;
                hook(chosen == "stopProcessButton");
            } else {
                stopWithoutAsking(*model_, chosen == "stopProcessButton");
            }
        });
    // The maker words only a new box, so a box that stays open gets its new message here. For one
    // just made this does nothing, as showStopTexts() compares before it sets.
    if (auto* box = stopConfirmation()) showStopTexts(*box, QString::fromStdString(title), message);
}

void SessionSheets::renderExternal() {
    const auto& prompt = model_->sessionResumes().copyQuestion.get();
    // The serial serves as the prompt's identity and goes up with each change, also to no prompt.
    // The first prompt makes it 1, its closing 2 and the next prompt 3, so even the same question
    // asked again counts as a new one.
    if (prompt != externalShown_) {
        externalShown_ = prompt;
        ++externalSerial_;
    }
    external_->follow(
        window_, prompt ? std::optional(std::to_string(externalSerial_)) : std::nullopt,
        [&](QWidget* window) {
            return new ExternalSessionDialog(prompt->title(), prompt->message(), prompt->stopWithheldReason(),
                                             prompt->actions, window);
        },
        [this, shown = prompt](QDialog* closing) {
            auto* dialog = qobject_cast<ExternalSessionDialog*>(closing);
            // A prompt replaced or emptied since then takes no answer from this dialog.
            if (!dialog || !shown || model_->sessionResumes().copyQuestion.get() != shown) return;
            // The handlers hold the model weakly: one that runs after the model is gone does
            // nothing, and none keeps it alive.
            std::weak_ptr<SessionSheetsHost> weak = model_;
            ExternalSessionDialog::Handlers handlers;
            handlers.openHere = [weak](const ExternalSessionPrompt& on, const std::string& target, const ProcessRef& process) {
                if (auto model = weak.lock()) model->sessionResumes().openHere(on, target, process);
            };
            handlers.stopAndResume = [weak](const ExternalSessionPrompt& on,
                                            const std::vector<ExternalSessionDialog::Action::Stoppable>& stopping) {
                if (auto model = weak.lock()) model->sessionResumes().stopExternalAndResume(on, stopping);
            };
            handlers.resumeAfterCodex = [weak](const ExternalSessionPrompt& on) {
                if (auto model = weak.lock()) model->sessionResumes().resumeAfterCodex(on);
            };
            handlers.resumeAlongside = [weak](const ExternalSessionPrompt& on) {
                if (auto model = weak.lock()) model->sessionResumes().resumeAlongsideExternal(on);
            };
            // Of these handlers only this one empties copyQuestion directly; the other answers
            // about the session are passed on to sessionResumes().
            handlers.dismiss = [weak] {
                if (auto model = weak.lock()) model->sessionResumes().copyQuestion.set(std::nullopt);
            };
            handlers.openURL = [weak](const std::string& url) {
                if (auto model = weak.lock()) model->openOutside(url);
            };
            // Works on the copy captured at render time, since the handler that runs may change
            // the property itself.
            ExternalSessionDialog::apply(dialog->chosen(), *shown, handlers);
        });
}

void SessionSheets::renderMachineQuestion() {
    const auto& prompt = model_->sessionResumes().machineQuestion.get();
    // Counted apart from the external prompt, so a change of one question does not give the other
    // a new identity and replace its dialog.
    if (prompt != machineShown_) {
        machineShown_ = prompt;
        ++machineSerial_;
    }
    machine_->follow(
        window_, prompt ? std::optional(std::to_string(machineSerial_)) : std::nullopt,
        [&](QWidget* window) {
            return ExternalSessionDialog::machineQuestion(*prompt, window);
        },
        [this, shown = prompt](QDialog* closing) {
            auto* dialog = qobject_cast<ExternalSessionDialog*>(closing);
            if (!dialog || !shown || model_->sessionResumes().machineQuestion.get() != shown) return;
            std::weak_ptr<SessionSheetsHost> weak = model_;
            // Only the two handlers of this question are filled in; those that renderExternal()
            // sets stay empty.
            ExternalSessionDialog::Handlers handlers;
            handlers.askMachineAgain = [weak](const UnansweredMachinePrompt& on) {
                if (auto model = weak.lock()) model->sessionResumes().askMachineAgain(on);
            };
            handlers.dismissMachine = [weak] {
                if (auto model = weak.lock()) model->sessionResumes().machineQuestion.set(std::nullopt);
            };
            ExternalSessionDialog::applyMachine(dialog->triedAgain(), *shown, handlers);
        });
}

}  // namespace kestrow
