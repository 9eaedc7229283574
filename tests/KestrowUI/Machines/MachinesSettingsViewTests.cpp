/*
 * Drives the machines settings pane, its add sheet, the checklist and the icon drawing with a
 * scripted service whose answers each test sets. In the pane tests a list of computers goes into
 * the shared machines model, the pane model holds the selection, and the view is read and clicked
 * through its widgets. Much of what a click causes arrives through later turns of the event loop,
 * so tests wait for the visible result before they check further. Other tests call static
 * functions that turn a state into rows, buttons or words, with no window shown. Several save
 * grabs of what they drew.
 */
#include "KestrowUI/Machines/MachinesSettingsView.h"

#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Machines/AddMachineModel.h"
#include "KestrowUI/Machines/AddMachineSheet.h"
#include "KestrowUI/Machines/MachineChecklistView.h"
#include "KestrowUI/Machines/MachineDetailView.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/MachinesPaneModel.h"
#include "KestrowUI/Machines/RemoveMachineDialog.h"
#include "KestrowUI/Machines/SignInSheet.h"
#include "tests/KestrowUI/Window/SheetSpace.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/ScriptedMachineService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace kestrow::testing {
namespace {

// Builds one computer's status for the list. The destination follows from the name, so "mini" gets
// "ana@mini".
MachineStatus listed(const MachineID& id, std::string name, MachineState state, std::string icon) {
    MachineStatus status{Machine{id}, std::move(state)};
    status.machine.name = std::move(name);
    status.machine.icon = std::move(icon);
    // Read from the status, not the parameter: the name has already been moved out of the
    // parameter.
    status.machine.destination = "ana@" + status.machine.name;
    status.hasIndexSettled = true;
    status.mirror = MirrorProgress{10, 10, 2'400'000, true, true};
    return status;
}

// Keeps the event loop running while it polls, so queued work and timers go on, and returns as
// soon as the condition holds or false after 10 seconds. The condition runs many times, so it has
// to cope with widgets that do not exist yet.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

// Everything a pane test needs, wired from the service up to the view. Members are destroyed in
// reverse order, so the view goes first, while the models and timers it was given are still held
// here.
struct Pane {
    std::shared_ptr<ScriptedMachineService> service = std::make_shared<ScriptedMachineService>();
    std::shared_ptr<MachinesModel> machines = std::make_shared<MachinesModel>(service);
    std::shared_ptr<TimerAwaitableClock> timers = std::make_shared<TimerAwaitableClock>();
    std::shared_ptr<MachinesPaneModel> model;
    std::unique_ptr<MachinesSettingsView> view;

    // Without the service, a machines model made with none replaces the default one. That has to
    // happen before the pane model is made, since the pane model is given whichever one is
    // current.
    explicit Pane(bool withService = true) {
        if (!withService) machines = std::make_shared<MachinesModel>();
        // Fixed answers whatever is asked: each session is titled "Parser fix", which the removal
        // dialog's text is later checked for, and each list of commands gives the same sentence.
        model = MachinesPaneModel::make(machines, {[](const SessionKey&) -> std::optional<std::string> { return "Parser fix"; },
                                                   [](const std::vector<std::string>&) { return std::string("“vim” is running"); }});
        view = std::make_unique<MachinesSettingsView>(model, timers);
    }
    // Puts two computers straight into the model without starting it. The order counts: mini is
    // row 0 and build is row 1 in the tests that read the list.
    void twoMachines() {
        auto connected = listed(mini, "mini", MachineState::connected(), "macmini");
        // Made first, because the next lines write the home folder and the tool through it.
        connected.facts = MachineFacts{};
        connected.facts->home = "/Users/ana";
        connected.facts->tools[ProviderID::claude] = RemoteTool{"/Users/ana/.local/bin/claude", "2.1.0"};
        connected.checklist = {MachineCheck::reachable("ana", std::chrono::milliseconds(80), "/Users/ana"),
                               MachineCheck::usableSystem("darwin", "macOS 14.5"),
                               MachineCheck::tmux(RemoteTmuxSupport::holds("3.3a", "/opt/homebrew/bin/tmux",
                                                                           {RemoteTmuxSupport::Loss::links}))};
        machines->apply({connected, listed(build, "build", MachineState::needsYou({MachineAttention::Kind::signIn, ""}), "server.rack")},
                        true);
    }
    // One pass over the events handles what showing has queued. Whatever takes longer needs
    // waitFor.
    void show() {
        view->show();
        QApplication::processEvents();
    }
};

// The empty pane's state can be read right after showing, but the sheet opened by the button is
// waited for.
TEST(MachinesSettingsView, AnEmptyPaneOffersToAddAComputer) {
    Pane pane;
    pane.show();
    const auto empty = pane.view->empty();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title, "No remote computers");
    EXPECT_TRUE(empty->offersAdd);
    EXPECT_FALSE(pane.view->removeButton()->isEnabled());
    EXPECT_TRUE(pane.view->addButton()->isEnabled());
    EXPECT_FALSE(pane.view->note()->isVisible());
    saveGrab(*pane.view, "machines-pane-empty.png");

    pane.view->addButton()->click();
    // The pointer is tested before its visibility, because polling may begin before there is a
    // sheet.
    ASSERT_TRUE(waitFor([&] { return pane.view->addSheet() && pane.view->addSheet()->isVisible(); }));
}

// The same empty pane, but with no service behind it: a note says why and adding is closed off.
TEST(MachinesSettingsView, WithoutTheMachineServiceNothingCanBeAdded) {
    Pane pane(false);
    pane.show();
    EXPECT_TRUE(pane.view->note()->isVisible());
    EXPECT_EQ(pane.view->note()->text().toStdString(), MachinesSettingsView::noService);
    EXPECT_FALSE(pane.view->addButton()->isEnabled());
    EXPECT_FALSE(pane.view->empty()->offersAdd);
    // Called directly, past the disabled button, so that the view's own refusal is tested too.
    pane.view->openAddSheet();
    EXPECT_FALSE(pane.view->addSheet());
}

// Nothing here picks a computer at first: showing the pane has to select mini by itself. Choosing
// the second row then has to replace the details.
TEST(MachinesSettingsView, ShowingSelectsTheFirstComputerAndItsDetails) {
    Pane pane;
    pane.twoMachines();
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.view->detail() != nullptr; }));
    EXPECT_EQ(pane.model->selection.get(), mini);
    EXPECT_EQ(pane.view->list()->count(), 2);
    EXPECT_EQ(pane.view->list()->currentRow(), 0);
    // The help text joins the name with the state in words, here the sign-in that build is waiting
    // for.
    EXPECT_EQ(pane.view->list()->item(1)->toolTip().toStdString(), "build · needs you to sign in");
    // Each computer is led by its shared icon at 16 points in a frame 22 wide; the row's help names it.
    for (int row = 0; row < pane.view->list()->count(); ++row) {
        // The cast gives null both when no child has that name and when the child is of another
        // type, so the one assertion below covers both.
        auto* icon = dynamic_cast<MachineIcon*>(pane.view->list()->itemWidget(pane.view->list()->item(row))->findChild<QWidget*>("machineIcon"));
        ASSERT_TRUE(icon) << row;
        EXPECT_EQ(icon->iconSize(), 16);
        EXPECT_EQ(icon->width(), 22);
        EXPECT_EQ(icon->accessibleName(), pane.view->list()->item(row)->toolTip());
        // With no help of its own, the icon lets the hover pass up to the list, which shows the
        // row's. The accessible name carries the same text for screen readers.
        EXPECT_TRUE(icon->toolTip().isEmpty());
    }
    EXPECT_EQ(pane.view->detail()->nameField()->text(), "mini");
    EXPECT_TRUE(pane.view->detail()->autoConnectBox()->isChecked());
    auto* checklist = pane.view->detail()->findChild<QWidget*>("checklist");
    ASSERT_TRUE(checklist);
    // Counts the labels that would show with the pane and have been given some height. Labels not
    // yet laid out are left out, which is why the count is polled and not read once.
    const auto shownLines = [&] {
        int shown = 0;
        for (auto* label : checklist->findChildren<QLabel*>()) shown += label->isVisibleTo(pane.view.get()) && label->height() > 0;
        return shown;
    };
    EXPECT_TRUE(waitFor([&] { return shownLines() == 9; })) << "three checks of the last connect, each a mark, a title and a sentence";
    saveGrab(*pane.view, "machines-pane-mini.png");

    pane.view->list()->setCurrentRow(1);
    // The detail is fetched anew at each poll and told by its name, since mini's may still be
    // there just after the row changes.
    ASSERT_TRUE(waitFor([&] { return pane.view->detail() && pane.view->detail()->nameField()->text() == "build"; }));
    std::vector<std::string> titles;
    for (auto* button : pane.view->detail()->connectionButtons()) titles.push_back(button->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Sign In…", "Disconnect"}));
    saveGrab(*pane.view, "machines-pane-build.png");
}

// Removes twice: the first removal succeeds and the selection moves from mini to build, the second
// is made to fail and build stays selected.
TEST(MachinesSettingsView, RemovingAsksFirstAndMovesTheSelection) {
    Pane pane;
    pane.twoMachines();
    // Only mini has unsaved files, and the 2 given here is the count that opens the dialog's
    // message.
    pane.machines->unsavedFileCount = [](const MachineID& machine) { return machine == mini ? 2 : 0; };
    // The part after the @ is the same id that the recorded removal of mini shows below. The
    // result is dereferenced unchecked, so the text has to be one that parses.
    const auto running = *SessionKey::fromRawValue("claude:1b4e28ba-2fa1-41d2-883f-0016d3cca427@a1b2c3d4e5f60718");
    // Carries the one running session. The dialog is expected to name it by its title from the
    // pane's callback, not by its key.
    pane.service->removalAnswer = MachineRemoval{3, 5000, {running}, true, MachineState::connected(), {}};
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.view->detail() != nullptr; }));
    pane.view->removeButton()->click();
    ASSERT_TRUE(waitFor([&] { return pane.view->removeDialog() && pane.view->removeDialog()->isVisible(); }));
    auto* dialog = pane.view->removeDialog();
    EXPECT_EQ(dialog->titleLabel()->text(), "Remove mini?");
    // Only the beginning is compared, so the rest of the message can change without failing this
    // test.
    EXPECT_TRUE(dialog->messageLabel()->text().startsWith(
        "2 files on mini have unsaved edits; removing it closes them. Moorwick is running “Parser fix” on mini"));
    EXPECT_EQ(dialog->confirmButton()->text(), "Stop Them and Remove");
    // Return presses a dialog's default button, so the one that stops sessions and removes must
    // not be it.
    EXPECT_FALSE(dialog->confirmButton()->isDefault());
    saveGrab(*dialog, "machines-remove-dialog.png");

    dialog->confirmButton()->click();
    // mini was selected, so reaching build shows that the removal has come back and the selection
    // has moved to the computer left.
    ASSERT_TRUE(waitFor([&] { return pane.model->selection.get() == build; }));
    // The last call recorded has to be the removal, and "stopping" shows that the confirmed choice
    // to stop the session reached the service.
    EXPECT_EQ(pane.service->recorded().back(), "remove a1b2c3d4e5f60718 stopping");
    EXPECT_FALSE(pane.machines->shows(mini));

    // Set only now, so the first removal goes through and just the second one throws.
    pane.service->onRemove = [](const MachineID& machine, bool) { throw MachineServiceError::unknownMachine(machine); };
    pane.view->removeButton()->click();
    ASSERT_TRUE(waitFor([&] { return pane.view->removeDialog() && pane.view->removeDialog()->isVisible(); }));
    pane.view->removeDialog()->confirmButton()->click();
    QMessageBox* alert = nullptr;
    // The condition also stores the alert it finds, so once the wait succeeds the pointer is ready
    // for the text check.
    ASSERT_TRUE(waitFor([&] { return (alert = pane.view->findChild<QMessageBox*>("removeFailure")) != nullptr; }));
    EXPECT_EQ(alert->text(), "build wasn't removed");
    EXPECT_EQ(pane.model->selection.get(), build) << "a failed removal keeps the selection";
}

// Makes four edits, of which three reach the service: the blank name is held back, the empty
// destination is sent and refused, and the trimmed name and the checkbox go through.
TEST(MachinesSettingsView, TheDetailSendsEachEditAndShowsWhatFailed) {
    Pane pane;
    pane.twoMachines();
    // Each change is its own call, on a pool thread, in no set order.
    Locked<std::vector<MachineChange>> changes;
    // Runs off the main thread, so the list is touched only under its lock. The change is recorded
    // before the throw, so the refused destination counts among those sent.
    pane.service->onUpdate = [&](const MachineID&, const MachineChange& change) {
        changes.withLock([&](std::vector<MachineChange>& all) { all.push_back(change); });
        if (change.kind == MachineChange::Kind::destination && change.text.empty()) {
            throw MachineServiceError::unusableDestination(change.text);
        }
    };
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.view->detail() != nullptr; }));
    auto* detail = pane.view->detail();
    detail->nameField()->setText("   ");
    // Setting the text from code does not commit it. The Return key does, as it would for someone
    // typing.
    QTest::keyClick(detail->nameField(), Qt::Key_Return);
    EXPECT_EQ(detail->nameField()->text(), "mini") << "a blank name is put back, not sent";
    // Counts under the lock, as service calls may still be adding while the test polls.
    const auto sentCount = [&] { return changes.withLock([](const std::vector<MachineChange>& all) { return all.size(); }); };
    detail->destinationField()->setText("");
    QTest::keyClick(detail->destinationField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return detail->problemLabel()->isVisibleTo(detail); }));
    EXPECT_TRUE(detail->problemLabel()->text().endsWith("is not a destination ssh can be given")) << detail->problemLabel()->text().toStdString();
    detail->nameField()->setText("  mini two ");
    QTest::keyClick(detail->nameField(), Qt::Key_Return);
    // The message from the refused destination is showing at this point, so its going away proves
    // that the new name was accepted.
    ASSERT_TRUE(waitFor([&] { return !detail->problemLabel()->isVisibleTo(detail); })) << "a later change that works clears it";
    detail->autoConnectBox()->click();
    // The click returns before its call has run, so the list is copied only once the third change
    // is in.
    ASSERT_TRUE(waitFor([&] { return sentCount() == 3; }));
    const auto sent = changes.withLock([](const std::vector<MachineChange>& all) { return all; });
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(std::find(sent.begin(), sent.end(), MachineChange::name("mini two")), sent.end()) << "sent trimmed";
    EXPECT_NE(std::find(sent.begin(), sent.end(), MachineChange::destination("")), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), MachineChange::connectsByItself(false)), sent.end());
}

// The buttons depend on the state alone, so a static function is checked against a table and no
// widget is made.
TEST(MachineDetailView, ConnectionButtonsFollowTheState) {
    using B = MachineDetailView::Button;
    struct Case {
        MachineState state;
        MachineDetailView::Connection shown;
    };
    // The flag is set only while connecting. Needing the user does not settle the buttons by
    // itself: a sign-in offers Sign In and Disconnect, a different machine just Connect.
    const std::vector<Case> cases{
        {MachineState::off(), {{B::connect}, false}},
        {MachineState::unreachable({}, "x"), {{B::connect}, false}},
        {MachineState::needsYou({MachineAttention::Kind::signIn, ""}), {{B::signIn, B::disconnect}, false}},
        {MachineState::needsYou({MachineAttention::Kind::differentMachine, ""}), {{B::connect}, false}},
        {MachineState::connecting(), {{B::disconnect}, true}},
        {MachineState::connected(), {{B::disconnect}, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(MachineDetailView::connection(c.state), c.shown);
    // All three use "cube", but build is the one being asked about and is left out, so mini and
    // third remain, in list order.
    const auto owners = MachineDetailView::othersIcons(
        {listed(mini, "mini", MachineState::off(), "cube"), listed(build, "build", MachineState::off(), "cube"),
         listed(*MachineID::fromRawValue("0000000000000003"), "third", MachineState::off(), "cube")},
        build);
    EXPECT_EQ(owners.at("cube"), (std::vector<std::string>{"mini", "third"}));
}

// Plays one whole test by hand: idle, checking, ssh asking, passed, added. The events are yielded
// one stage at a time so that the sheet can be checked between them.
TEST(AddMachineSheet, TheDefaultButtonAndTheChecklistFollowTheTest) {
    auto service = std::make_shared<ScriptedMachineService>();
    service->hosts = {"mini", "build"};
    // Filled when the service is asked to check, so nothing is yielded until Return has started a
    // test and the checklist shows.
    Stream<MachineCheckEvent>::Continuation checks;
    service->onCheck = [&](const std::string&, Stream<MachineCheckEvent>::Continuation events) { checks = events; };
    // "macmini" is given here as in use, and the sheet's map names its owner. The icon expected
    // after the test is therefore another one, "laptopcomputer".
    auto model = AddMachineModel::make(service, {"macmini"}, {}, {});
    auto timers = std::make_shared<TimerAwaitableClock>();
    // Declared before the sheet, whose callback refers to it, so it outlives the sheet.
    bool done = false;
    AddMachineSheet sheet(model, {{"macmini", {"old mini"}}}, timers, [&] { done = true; });
    sheet.show();
    ASSERT_TRUE(waitFor([&] { return sheet.hostsButton()->isVisible(); }));
    EXPECT_EQ(AddMachineSheet::defaultButton(*model), (AddMachineSheet::Default{"Test", false}));
    EXPECT_TRUE(sheet.explanation()->isVisible());

    QTest::keyClicks(sheet.destinationField(), "ana@mini.local");
    // The name follows the destination as it is typed, taking what comes after the @.
    EXPECT_EQ(model->name.get(), "mini.local");
    QTest::keyClick(sheet.destinationField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet.checklist()->isVisible(); }));
    EXPECT_EQ(AddMachineSheet::defaultButton(*model), (AddMachineSheet::Default{"Test", false})) << "disabled while checking";
    checks.yield(MachineCheckEvent::needsSignIn("ana@mini.local's password:"));
    // Arrives while the question is still open: a line for another check must not take the sign-in
    // button away.
    checks.yield(MachineCheckEvent::line(MachineCheck::usableSystem("darwin", "macOS 14.5")));
    ASSERT_TRUE(waitFor([&] { return sheet.checklist()->findChild<QPushButton*>("signIn") != nullptr; }));
    saveGrab(sheet, "add-computer-sign-in.png");

    // Signing in has worked, so the reachable line comes after the system line, although the
    // question came first.
    checks.yield(MachineCheckEvent::line(MachineCheck::reachable("ana", std::chrono::milliseconds(420), "/Users/ana")));
    checks.yield(MachineCheckEvent::line(MachineCheck::tmux(RemoteTmuxSupport::missing())));
    // The first argument says that the test passed, and with it the default button turns from Test
    // into Add.
    checks.yield(MachineCheckEvent::finished(true, "darwin:1", "Ana's mini"));
    ASSERT_TRUE(waitFor([&] { return sheet.defaultButtonWidget()->text() == "Add"; }));
    EXPECT_TRUE(sheet.defaultButtonWidget()->isEnabled());
    EXPECT_EQ(model->icon.get(), "laptopcomputer");
    saveGrab(sheet, "add-computer-tested.png");

    // Has to be in place before the click. The id it returns stands for success, upon which the
    // sheet calls its done callback.
    service->onAdd = [](const std::string&, const std::string&, const std::string&) { return mini; };
    sheet.defaultButtonWidget()->click();
    ASSERT_TRUE(waitFor([&] { return done; }));
}

// The sheet grows and shrinks with what it shows: no band opens under its buttons once a test
// has filled the checklist, nor once a new destination takes the checklist away again.
TEST(AddMachineSheet, NoEmptyBandUnderTheButtonsAfterATest) {
    auto service = std::make_shared<ScriptedMachineService>();
    Stream<MachineCheckEvent>::Continuation checks;
    service->onCheck = [&](const std::string&, Stream<MachineCheckEvent>::Continuation events) { checks = events; };
    auto model = AddMachineModel::make(service, {"macmini"}, {}, {});
    AddMachineSheet sheet(model, {}, std::make_shared<TimerAwaitableClock>(), [] {});
    sheet.show();
    // Taken from the layout itself, so the expected gap follows the style in use and not a fixed
    // number.
    const int margin = sheet.layout()->contentsMargins().bottom();
    // Checks that the sheet has come to the height its rows need, then returns the gap under its
    // last widget. It uses EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    const auto settled = [&] {
        EXPECT_TRUE(settlesToItsLayout(sheet))
            << "the sheet is " << sheet.height() << " high, " << spareHeight(sheet) << " more than its rows need";
        return emptyUnderLastWidget(sheet);
    };
    EXPECT_EQ(settled(), margin) << "before the test";
    saveGrab(sheet, "add-computer-before-test.png");

    QTest::keyClicks(sheet.destinationField(), "ana@mini.local");
    QTest::keyClick(sheet.destinationField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet.checklist()->isVisible(); }));
    checks.yield(MachineCheckEvent::line(MachineCheck::reachable("ana", std::chrono::milliseconds(420), "/Users/ana")));
    checks.yield(MachineCheckEvent::line(MachineCheck::usableSystem("darwin", "macOS 14.5")));
    checks.yield(MachineCheckEvent::line(MachineCheck::tmux(RemoteTmuxSupport::missing())));
    checks.yield(MachineCheckEvent::finished(true, "darwin:1", "Ana's mini"));
    ASSERT_TRUE(waitFor([&] { return sheet.defaultButtonWidget()->text() == "Add"; }));
    EXPECT_EQ(settled(), margin) << "after the test; the sheet is " << sheet.height() << " high";
    saveGrab(sheet, "add-computer-after-test.png");

    QTest::keyClicks(sheet.destinationField(), "x");
    ASSERT_TRUE(waitFor([&] { return sheet.explanation()->isVisible(); }));
    EXPECT_EQ(settled(), margin) << "back to editing";
}

// Rows are worked out from the inputs alone. The same two checks go through three times: with no
// question, with a question but no action, and with both.
TEST(AddMachineSheet, ChecklistRows) {
    MachineChecklistView::Inputs inputs{{MachineCheck::pending(MachineCheck::Item::system),
                                         MachineCheck::reachable("ana", std::chrono::milliseconds(80), std::nullopt)},
                                        "mini",
                                        {},
                                        std::nullopt,
                                        std::nullopt,
                                        {}};
    auto rows = MachineChecklistView::rows(inputs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (MachineChecklistView::Row{MachineWording::Verdict::pending, "System", "", false}));
    EXPECT_EQ(rows[1], (MachineChecklistView::Row{MachineWording::Verdict::passed, "Reachable", "Signed in as ana (0.08 s)", false}));
    // An open question wins over the check's own result: the row that had passed becomes a caution
    // and shows ssh's line in place of the sentence.
    inputs.signInLine = "Enter passphrase for key:";
    rows = MachineChecklistView::rows(inputs);
    EXPECT_EQ(rows[1], (MachineChecklistView::Row{MachineWording::Verdict::caution, "Reachable", "Enter passphrase for key:", false}))
        << "no button without a sign-in action";
    // The action is never run here. Its presence is enough for the button.
    inputs.signIn = [] {};
    EXPECT_TRUE(MachineChecklistView::rows(inputs)[1].signInButton);
    EXPECT_FALSE(MachineChecklistView::rows(inputs)[0].signInButton) << "only the reachable row signs in";
}

// Lays the view out and returns it as an image. The fixed width makes both views wrap their text
// alike, and the events are handled before the grab so that pending layout is in the picture.
QImage drawn(MachineChecklistView& view) {
    view.setFixedWidth(420);
    view.show();
    view.adjustSize();
    QApplication::processEvents();
    return view.grab().toImage();
}

// A test's lines come one at a time and the checklist changes only the rows that changed: after
// every step it draws as a list made at once from the same lines, and a line more keeps the rows
// already drawn.
TEST(AddMachineSheet, AChecklistKeptUpToDateDrawsAsOneMadeAtOnce) {
    using Item = MachineCheck::Item;
    // Gives a sign-in action only along with a question, so the button appears just in the steps
    // where ssh asks.
    const auto inputs = [](std::vector<MachineCheck> checks, std::optional<std::string> signInLine) {
        std::function<void()> signIn;
        if (signInLine) signIn = [] {};
        return MachineChecklistView::Inputs{std::move(checks), "mini", {}, "/Users/ana", std::move(signInLine), signIn};
    };
    const MachineCheck reaching = MachineCheck::pending(Item::reachable), checkingSystem = MachineCheck::pending(Item::system);
    const MachineCheck reached = MachineCheck::reachable("ana", std::chrono::milliseconds(420), "/Users/ana");
    const MachineCheck system = MachineCheck::usableSystem("darwin", "macOS 14.5");
    const MachineCheck tmux = MachineCheck::tmux(RemoteTmuxSupport::missing());
    // The order matters, since the kept view enters each step with the rows of the one before. The
    // steps cover a row changing, a question coming and going, a row added, and three rows falling
    // to one.
    const std::vector<std::pair<const char*, MachineChecklistView::Inputs>> steps{
        {"two pending", inputs({reaching, checkingSystem}, std::nullopt)},
        {"ssh asks", inputs({reaching, checkingSystem}, "Enter passphrase for key:")},
        {"a line passes under the question", inputs({reaching, system}, "Enter passphrase for key:")},
        {"signed in", inputs({reached, system}, std::nullopt)},
        {"a line more", inputs({reached, system, tmux}, std::nullopt)},
        {"a new test's fewer lines", inputs({reaching}, std::nullopt)},
    };
    // Lives through all the steps, while each step makes a fresh view to compare it with.
    MachineChecklistView kept;
    for (const auto& [step, shown] : steps) {
        // A QPointer turns null when its label is destroyed, so these, gathered before the update,
        // tell afterwards whether a row was kept or made again.
        std::vector<QPointer<QLabel>> before;
        for (QLabel* label : kept.findChildren<QLabel*>()) before.emplace_back(label);
        kept.setInputs(shown);
        MachineChecklistView fresh;
        fresh.setInputs(shown);
        // Images are equal only if both size and pixels match, so a leftover row or a different
        // spacing fails as well.
        EXPECT_TRUE(drawn(kept) == drawn(fresh)) << step;
        // Checked only here, where two rows stay as they were and a third joins them. Other steps
        // change or drop rows, so their labels may go.
        if (std::string_view(step) == "a line more") {
            EXPECT_TRUE(std::ranges::all_of(before, [](const QPointer<QLabel>& label) { return !label.isNull(); }))
                << "the rows already drawn were made again";
        }
    }
    saveGrab(kept, "add-computer-checklist-kept.png");
}

// No state yet counts as waiting, just like running. An ssh that ran and ended points to its
// output, while one that never started has none, so its reason goes into the text.
TEST(SignInSheet, StatusWords) {
    using State = SignInModel::State;
    EXPECT_TRUE(SignInSheet::status(std::nullopt).waiting);
    EXPECT_TRUE(SignInSheet::status(State{State::Kind::running}).waiting);
    EXPECT_EQ(SignInSheet::status(State{State::Kind::ended}).text, "ssh ended without signing in. What it said is above.");
    EXPECT_EQ(SignInSheet::status(State{State::Kind::failed, "no pty"}).text, "ssh could not be started: no pty");
    EXPECT_EQ(SignInSheet::status(State{State::Kind::signedIn}).text, "Signed in.");
}

// Dimming is the same 0.45 with or without a badge, and at size 16 the badge measures 4. The rest
// checks that each offered icon is known and draws them all into one picture.
TEST(MachineSymbols, LooksAndTheIconSet) {
    EXPECT_EQ(MachineSymbols::look(MachineBadge::Look::plain, 16), (MachineSymbols::Look{1.0, false, 0}));
    EXPECT_EQ(MachineSymbols::look(MachineBadge::Look::dimmed, 16), (MachineSymbols::Look{0.45, false, 0}));
    EXPECT_EQ(MachineSymbols::look(MachineBadge::Look::dimmedWithBadge, 16), (MachineSymbols::Look{0.45, true, 4}));
    // Fourteen columns of 40 pixels, with the plain icons above and the badge forms below. The
    // width goes with the number of icons: a fifteenth would fall outside the picture.
    QImage sheet(14 * 40, 80, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn.
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 0;
    for (const auto& icon : MachinesModel::icons) {
        EXPECT_TRUE(MachineSymbols::knows(icon)) << icon;
        painter.drawPixmap(x + 4, 4, MachineSymbols::pixmap(icon, 32, Qt::black));
        // Alternates by column: x = 0 gets a badge, 40 is only dimmed, 80 gets a badge again.
        MachineBadge badge{mini, "mini", icon, x % 80 == 0 ? MachineBadge::Look::dimmedWithBadge : MachineBadge::Look::dimmed, "", {}};
        painter.drawPixmap(x + 4, 44, MachineSymbols::badgePixmap(badge, 24, Qt::black));
        x += 40;
    }
    // Ended before saving, so that the painter is done with the image.
    painter.end();
    const auto directory = std::filesystem::current_path() / "screenshots";
    // Saving does not create folders, so this comes first. It does nothing if the folder is
    // already there.
    std::filesystem::create_directories(directory);
    sheet.save(QString::fromStdString((directory / "machine-icons.png").string()));
}

}  // namespace
}  // namespace kestrow::testing
