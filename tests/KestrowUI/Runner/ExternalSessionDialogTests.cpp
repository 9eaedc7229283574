/*
 * Drives the modal question shown for a conversation that already runs elsewhere: the offered
 * actions become button labels, a key or a click becomes the chosen action, and the choice becomes
 * a call to one of the handlers. The first two tests show real windows. Because exec blocks until
 * the dialog closes, they queue the key or click on a zero timer before calling it. The last test
 * needs no window: it feeds choices straight to apply and applyMachine and compares the recorded
 * calls.
 */
#include "KestrowUI/Runner/ExternalSessionDialog.h"

#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

using Action = ExternalSessionPrompt::Action;

// Two processes to stop, so that a test can offer one or both; the button's wording depends on how
// many there are.
const Action::Stoppable first{ProcessRef::local(41), Date{}, 100};
const Action::Stoppable second{ProcessRef::local(42), Date{}, std::nullopt};

// Keeps the dialog's button order, so one comparison checks wording, order and the absence of
// further buttons.
std::vector<std::string> titles(const ExternalSessionDialog& dialog) {
    std::vector<std::string> shown;
    for (const auto* button : dialog.buttons()) shown.push_back(button->text().toStdString());
    return shown;
}

// Presses a key in the dialog once it is shown, and runs it window-modal over a parent.
std::optional<Action> answer(ExternalSessionDialog& dialog, Qt::Key key) {
    // The timer has to be queued before exec, which runs its own event loop and returns only when
    // the dialog closes; queued after it, the key would never arrive. With the dialog as context
    // object, the callback is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, key] { QTest::keyClick(&dialog, key); });
    dialog.exec();
    return dialog.chosen();
}

TEST(ExternalSessionDialog, ButtonsFollowThePromptsActionsAndTheMessageCarriesTheReason) {
    // A reason follows the message after a blank line; without one the message stays as it is,
    // with no trailing break.
    EXPECT_EQ(ExternalSessionDialog::message("It runs in a terminal.", std::nullopt), "It runs in a terminal.");
    EXPECT_EQ(ExternalSessionDialog::message("It runs in a terminal.", "It is mid-turn."),
              "It runs in a terminal.\n\nIt is mid-turn.");

    QWidget window;
    window.resize(700, 400);
    window.show();
    // The buttons must come out in the order of this list. Two stoppable processes give "Stop
    // Them", where a single one gives "Stop It" further down.
    ExternalSessionDialog dialog("This conversation is already running", "It runs in another terminal on this computer.",
                                 "Moorwick doesn't stop a session in the middle of a turn.",
                                 {Action{Action::OpenHere{"main:1.0", ProcessRef::local(41)}},
                                  Action{Action::StopAndResume{{first, second}}}, Action{Action::StartSecondAgent{}},
                                  Action{Action::Cancel{}}},
                                 &window);
    EXPECT_EQ(titles(dialog), (std::vector<std::string>{"Open Here", "Stop Them and Resume Here\u2026",
                                                        "Start a Second Agent\u2026", "Cancel"}));
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.titleText().toStdString(), "This conversation is already running");
    // Index 1 is the stop button, which carries a dynamic property marking it as destructive.
    EXPECT_EQ(dialog.buttons()[1]->property("destructive").toBool(), true);
    // Uses show instead of exec, which would block before the grab; processing events lets the
    // window be laid out and painted first.
    dialog.show();
    QCoreApplication::processEvents();
    testing::saveGrab(dialog, "running-elsewhere-dialog.png");
    dialog.hide();

    ExternalSessionDialog one("t", "m", std::nullopt, {Action{Action::StopAndResume{{first}}}, Action{Action::Cancel{}}}, &window);
    EXPECT_EQ(titles(one), (std::vector<std::string>{"Stop It and Resume Here\u2026", "Cancel"}));
    ExternalSessionDialog without("t", "m", std::nullopt, {Action{Action::ResumeAfterCodex{}}, Action{Action::Cancel{}}}, &window);
    EXPECT_EQ(titles(without), (std::vector<std::string>{"Resume Here", "Cancel"})) << "no button for an action not offered";
}

TEST(ExternalSessionDialog, ReturnAndEscapeCancelAndAButtonChoosesItsAction) {
    QWidget window;
    window.show();
    // A stop action comes first on purpose: Return must cancel even when the leading button would
    // end a process.
    const std::vector<Action> actions{Action{Action::StopAndResume{{first}}}, Action{Action::ResumeAfterCodex{}},
                                      Action{Action::Cancel{}}};
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        ExternalSessionDialog dialog("t", "m", std::nullopt, actions, &window);
        // A key gives no choice at all, not the Cancel action, although Cancel is in the list;
        // apply therefore has to handle both.
        EXPECT_EQ(answer(dialog, key), std::nullopt) << key;
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    ExternalSessionDialog dialog("t", "m", std::nullopt, actions, &window);
    // Buttons and actions share their index, so clicking button 1 must choose actions[1], resuming
    // after Codex.
    QTimer::singleShot(0, &dialog, [&] { QTest::mouseClick(dialog.buttons()[1], Qt::LeftButton); });
    dialog.exec();
    EXPECT_EQ(dialog.chosen(), actions[1]);

    UnansweredMachinePrompt unanswered{SessionSummary{*SessionKey::fromRawValue("claude:a")}};
    unanswered.machineName = "build-box";
    // With a machine name set, the title names that machine. The dialog is kept for the two exec
    // runs at the end of the test.
    auto* machine = ExternalSessionDialog::machineQuestion(unanswered, &window);
    EXPECT_EQ(machine->titleText().toStdString(), "Moorwick can't tell whether this is running on build-box");
    EXPECT_EQ(titles(*machine), (std::vector<std::string>{"Try Again", "Cancel"}));
    machine->show();
    QCoreApplication::processEvents();
    testing::saveGrab(*machine, "machine-question-dialog.png");
    machine->hide();
    // This computer's own register read in part: the question names this computer and the entry.
    UnansweredMachinePrompt own{SessionSummary{*SessionKey::fromRawValue("claude:a")}};
    own.answeredInPart = true;
    // One entry of the register could not be read. The shortfall is dereferenced unchecked, so a
    // partial coverage has to yield one, and the entry's path must then reach the message. No
    // machine name is set, which makes the title say "this computer".
    own.reason = *LiveSessionSurvey::Coverage::partial(1, 14, {"/home/me/.claude/sessions/4242.json"}).shortfall();
    auto* ownQuestion = ExternalSessionDialog::machineQuestion(own, &window);
    EXPECT_EQ(ownQuestion->titleText().toStdString(), "Moorwick can't tell whether this is running on this computer");
    EXPECT_NE(ownQuestion->messageText().toStdString().find("its entry /home/me/.claude/sessions/4242.json could not be read"),
              std::string::npos);
    ownQuestion->show();
    QCoreApplication::processEvents();
    testing::saveGrab(*ownQuestion, "machine-question-dialog-this-computer.png");
    ownQuestion->hide();
    // Deleting it by hand is fine even under a living parent, since a QObject takes itself out of
    // its parent's list of children.
    delete ownQuestion;
    // The same dialog runs twice: Return leaves triedAgain false, then a click on button 0, "Try
    // Again", makes it true. The order matters, as the first check relies on no earlier click.
    QTimer::singleShot(0, machine, [machine] { QTest::keyClick(machine, Qt::Key_Return); });
    machine->exec();
    EXPECT_FALSE(machine->triedAgain());
    QTimer::singleShot(0, machine, [machine] { QTest::mouseClick(machine->buttons()[0], Qt::LeftButton); });
    machine->exec();
    EXPECT_TRUE(machine->triedAgain());
}

TEST(ExternalSessionDialog, EachChoiceReachesItsOperationAndDismissingIsCancel) {
    std::vector<std::string> calls;
    ExternalSessionDialog::Handlers handlers;
    // Each handler records its own word plus the argument that matters, such as the target or the
    // number of processes, so the final list proves which operation ran, with what, and in which
    // order.
    handlers.openHere = [&](const ExternalSessionPrompt&, const std::string& target, const ProcessRef&) {
        calls.push_back("open here " + target);
    };
    handlers.stopAndResume = [&](const ExternalSessionPrompt&, const std::vector<Action::Stoppable>& list) {
        calls.push_back("stop " + std::to_string(list.size()));
    };
    handlers.resumeAfterCodex = [&](const ExternalSessionPrompt&) { calls.push_back("resume"); };
    handlers.resumeAlongside = [&](const ExternalSessionPrompt&) { calls.push_back("alongside"); };
    handlers.dismiss = [&] { calls.push_back("dismiss"); };
    handlers.openURL = [&](const std::string& url) { calls.push_back("url " + url); };
    handlers.askMachineAgain = [&](const UnansweredMachinePrompt&) { calls.push_back("ask again"); };
    handlers.dismissMachine = [&] { calls.push_back("dismiss machine"); };
    const ExternalSessionPrompt prompt{SessionSummary{*SessionKey::fromRawValue("claude:a")}};
    const UnansweredMachinePrompt machine{SessionSummary{*SessionKey::fromRawValue("claude:a@box")}};

    // Seven choices lead to eight calls: a dismiss stands between "open here w:1" and the web
    // address, and the last two dismisses come from Cancel and from no choice at all.
    for (const auto& chosen : std::vector<std::optional<Action>>{
             Action{Action::OpenHere{"w:1", ProcessRef::local(4)}}, Action{Action::OpenOnWeb{"https://claude.ai/code/x"}},
             Action{Action::StopAndResume{{first, second}}}, Action{Action::ResumeAfterCodex{}},
             Action{Action::StartSecondAgent{}}, Action{Action::Cancel{}}, std::nullopt}) {
        ExternalSessionDialog::apply(chosen, prompt, handlers);
    }
    // True means the user asked to try again; false closes the question through dismissMachine,
    // not through the dismiss used for the other prompt.
    ExternalSessionDialog::applyMachine(true, machine, handlers);
    ExternalSessionDialog::applyMachine(false, machine, handlers);
    EXPECT_EQ(calls, (std::vector<std::string>{"open here w:1", "dismiss", "url https://claude.ai/code/x", "stop 2", "resume",
                                               "alongside", "dismiss", "dismiss", "ask again", "dismiss machine"}));
}

}  // namespace
}  // namespace kestrow
