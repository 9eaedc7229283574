/*
 * Drives the new-session sheet, its presenter, the remote folder sheets and the folder chooser
 * with clicks and keys, then checks the widgets, the models and what reached the fixture's store,
 * runner and machines. Tests of the sheet build a SheetFixture, usually set state on it before
 * calling sheet(), and call renderNow() so the form's texts match the model. Remote folder tests
 * answer look-ups from a FolderLookUps map and move the fixture's timers by hand, so the typing
 * pause costs no real time. Whatever arrives through coroutines or window events is awaited with
 * qWaitFor before it is checked. The saved grabs are pictures to look at; no assertion reads them.
 */
#include "KestrowUI/Base/ElidedComboBox.h"
#include "KestrowUI/Common/FolderChooser.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/NewSession/LocateRemoteFolderSheet.h"
#include "KestrowUI/NewSession/NewSessionForm.h"
#include "KestrowUI/NewSession/NewSessionModel.h"
#include "KestrowUI/NewSession/NewSessionPresenter.h"
#include "KestrowUI/NewSession/NewSessionSheet.h"
#include "KestrowUI/NewSession/RemoteFolderSheet.h"

#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Window/SheetSpace.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/TempDir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>

#include <fstream>

namespace kestrow {
namespace {

using namespace testing::appmodel;
namespace fs = std::filesystem;

// Headings and placeholders are rows like the folders, so one project folder under its heading
// gives two entries. The texts become std::string so that a failed comparison prints them
// readably.
std::vector<std::string> entries(const QComboBox& picker) {
    std::vector<std::string> texts;
    for (int i = 0; i < picker.count(); ++i) texts.push_back(picker.itemText(i).toStdString());
    return texts;
}

// The picker must use a QStandardItemModel, which QComboBox does unless it is given another model,
// and index must name an existing row, because the flag is read from the item itself.
bool isEnabledEntry(const QComboBox& picker, int index) {
    auto* items = qobject_cast<QStandardItemModel*>(picker.model());
    return items->item(index)->flags().testFlag(Qt::ItemIsEnabled);
}

// Declare the fixture before any sheet made from it: the start hook keeps a pointer to the
// fixture, so the sheet has to be destroyed first.
struct SheetFixture : Fixture {
    std::shared_ptr<AppModel> app = model();
    // Folders handed to the start hook, in order. The agent and the project lists that come with
    // them are dropped, so a test that needs those must extend the hook.
    std::vector<fs::path> started;

    // Each call gives a new sheet over the same app, so state set on the app beforehand is what
    // the sheet opens with.
    std::unique_ptr<NewSessionSheet> sheet() {
        auto made = std::make_unique<NewSessionSheet>(app->newSessionHost());
        // Replacing the hook before the sheet is handed out means that pressing Start in a test
        // records a folder and launches no agent.
        made->model().startSession = [this](fs::path folder, ProviderInstance, std::vector<UserProjectID>,
                                            std::vector<UserProjectID>, std::optional<UserProjectID>) {
            started.push_back(std::move(folder));
        };
        return made;
    }
};

// Follows one sheet from no folder, through a cancelled and a successful choice by mouse, to a
// choice and a start by keyboard. The later steps rely on the folder chosen in the earlier ones.
TEST(NewSessionSheet, aFreshSheetAsksForAFolderAndStartsOnceOneIsChosen) {
    SheetFixture f;
    // With the agent already usable, the missing folder is what holds Start back; left unset, the
    // agent would still count as being checked and Start would stay off after the choice.
    f.runner->setAvailability(ProviderInstance{std::nullopt, ProviderID::claude}, usableAgent);
    testing::TempDir temp;
    auto sheet = f.sheet();
    auto& form = sheet->form();
    form.renderNow();
    // The sheet has not been shown yet, so isVisible() would be false for every widget.
    // isVisibleTo(&form) asks whether the row would appear once the form does.
    EXPECT_FALSE(form.machineRowLabel()->isVisibleTo(&form));
    EXPECT_FALSE(form.projectsRowLabel()->isVisibleTo(&form));
    EXPECT_EQ(entries(*form.projectPicker()), (std::vector<std::string>{"Select a Folder", "No Recent Folders"}));
    // The "No Recent Folders" row is only a message, so it must not be selectable.
    EXPECT_FALSE(isEnabledEntry(*form.projectPicker(), 1));
    EXPECT_EQ(form.folderLine()->text(), "No folder chosen");
    EXPECT_EQ(form.folderLine()->toolTip(), "");
    EXPECT_EQ(form.projectPicker()->toolTip(), "Your projects' folders and recent folders");
    EXPECT_TRUE(form.chooseButton()->isEnabled());
    EXPECT_FALSE(form.startButton()->isEnabled());
    EXPECT_TRUE(form.agentButton(ProviderID::claude)->isChecked());
    testing::saveGrab(*sheet, "new-session-empty.png");

    // A cancelled chooser changes nothing; a chosen folder becomes the "other" entry.
    sheet->chooseFolder = [](QWidget*) -> QCoro::Task<std::optional<fs::path>> { co_return std::nullopt; };
    // The chooser's coroutine returns without suspending, so the model can be checked right after
    // the click with no wait.
    QTest::mouseClick(form.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->model().directory.get(), std::nullopt);
    sheet->chooseFolder = [&](QWidget*) -> QCoro::Task<std::optional<fs::path>> {
        // Appending an empty path adds a trailing separator: "/tmp/x" / "" is "/tmp/x/". The model
        // keeps that form, while the box and the tool tip below show the folder without it. The
        // name is taken from temp.path() because filename() of a path ending in a separator is
        // empty.
        std::optional<fs::path> chosen = temp.path() / "";
        co_return chosen;
    };
    QTest::mouseClick(form.chooseButton(), Qt::LeftButton);
    form.renderNow();
    EXPECT_EQ(sheet->model().directory.get(), temp.path() / "");
    // The chosen folder takes over row 0, where "Select a Folder" stood.
    EXPECT_EQ(form.projectPicker()->currentIndex(), 0);
    EXPECT_EQ(form.projectPicker()->itemText(0).toStdString(), temp.path().filename().string());
    EXPECT_EQ(form.folderLine()->toolTip().toStdString(), temp.path().string());
    EXPECT_TRUE(form.startButton()->isEnabled());
    testing::saveGrab(*sheet, "new-session-folder.png");
    // A folder chosen from the keyboard hands the keyboard to the start button, and Return on
    // Choose… would start the session too, never open a second chooser.
    int chosen = 0;
    sheet->chooseFolder = [&](QWidget*) -> QCoro::Task<std::optional<fs::path>> {
        ++chosen;
        std::optional<fs::path> folder = temp.path() / "";
        co_return folder;
    };
    // Keyboard focus needs a shown, active window, which the mouse clicks above did not. Focus
    // arrives through window events, hence the waits around each hasFocus().
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    sheet->activateWindow();
    form.chooseButton()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.chooseButton()->hasFocus(); }, 5000));
    QTest::keyClick(form.chooseButton(), Qt::Key_Space);
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.startButton()->hasFocus(); }, 5000)) << "the keyboard goes to Start";
    form.chooseButton()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.chooseButton()->hasFocus(); }, 5000));
    // The count staying at 1 shows that Return did not press the focused button, and the single
    // entry in started shows that it pressed Start instead.
    QTest::keyClick(form.chooseButton(), Qt::Key_Return);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(f.started, std::vector<fs::path>{temp.path() / ""});
    // Starting also closes the dialog as accepted, which sets it apart from a cancel.
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// A folder whose name is longer than the folder box is shown cut in the middle with "…", its end
// in view beside the box's arrow, never clipped under it; the entry keeps its whole name.
TEST(NewSessionSheet, aLongFolderIsCutInTheFolderBoxWithAnEllipsis) {
    SheetFixture f;
    testing::TempDir temp;
    // The name has to be wider than the box, and its two ends, "orbit" and "2027", are what the
    // checks below look for on either side of the cut.
    const fs::path folder = temp.makeFolder("orbit-payments-service-with-a-rather-long-folder-name-2027");
    auto sheet = f.sheet();
    auto& form = sheet->form();
    sheet->chooseFolder = [&](QWidget*) -> QCoro::Task<std::optional<fs::path>> {
        std::optional<fs::path> chosen = folder / "";
        co_return chosen;
    };
    QTest::mouseClick(form.chooseButton(), Qt::LeftButton);
    form.renderNow();
    // How much of the name fits depends on the box's laid-out width, so the sheet is shown before
    // the shortened text is read.
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    auto* box = dynamic_cast<ElidedComboBox*>(form.projectPicker());
    ASSERT_NE(box, nullptr) << "the folder box shortens its title";
    const QString shown = box->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("orbit") && shown.endsWith("2027")) << shown.toStdString();
    EXPECT_LT(box->fontMetrics().horizontalAdvance(shown), box->width());
    // Only the drawn title is shortened. Code that reads currentText() still gets the full folder
    // name.
    EXPECT_EQ(box->currentText().toStdString(), folder.filename().string());
    testing::saveGrab(*sheet, "new-session-long-folder.png");
}

// The sheet's first look at this computer loads its recent folders: the list the sidebar shows
// is never answered with "No Recent Folders".
TEST(NewSessionSheet, aFreshSheetListsThisComputersRecentFolders) {
    SheetFixture f;
    SessionSummary recent{key("claude:one")};
    // The recent folder comes from the stored session's project: "/src/app/" is listed by its last
    // part, "app".
    recent.project = ProjectRef{"/src/app/"};
    recent.firstQuery = "fix the build";
    f.store->putSession(recent);
    auto sheet = f.sheet();
    auto& form = sheet->form();
    // Loading is asynchronous, so each try renders again and counts rows. Three means done: the
    // prompt, the "Recent Folders" heading and the one folder. On a timeout the last row is
    // printed, which tells whether the placeholder was still there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form.renderNow();
            return entries(*form.projectPicker()).size() == 3;
        },
        10000))
        << entries(*form.projectPicker()).back();
    EXPECT_EQ(entries(*form.projectPicker()), (std::vector<std::string>{"Select a Folder", "Recent Folders", "app"}));
}

// Takes the agent note through its three wordings (being checked, being updated, unusable), then
// turns to the project boxes. Only the first and last are asked whether they are transient:
// checking passes by itself, an unusable agent does not.
TEST(NewSessionSheet, theAgentRowWordsReadinessAndProjectBoxesToggle) {
    SheetFixture f;
    testing::TempDir temp;
    fs::create_directories(temp / "web");
    UserProject web;
    web.id = UserProjectID{"w"};
    web.name = "Web";
    // The rule names the folder without a trailing separator while the sheet's folder is set with
    // one, "web/". They must still match, or neither the project's box nor the "Project Folders"
    // entry would appear.
    web.folders.push_back(ProjectFolderRule{ProjectKey(std::nullopt, (temp / "web").string())});
    f.app->userProjects->projects.set({web});
    // Codex is already updating while Claude is the selected agent, so the first note checked
    // shows that another agent's update does not leak into it.
    f.runner->updating.set({ProviderID::codex});
    f.app->newSession().newSessionDirectory.set(temp / "web/");
    auto sheet = f.sheet();
    auto& form = sheet->form();
    form.renderNow();
    // Claude Code not yet checked: the passing sentence, and no start.
    EXPECT_EQ(form.agentNote()->text().toStdString(), "\u231b Checking Claude Code\u2026");
    EXPECT_TRUE(form.agentNoteIsTransient());
    EXPECT_FALSE(form.startButton()->isEnabled());
    QTest::mouseClick(form.agentButton(ProviderID::codex), Qt::LeftButton);
    form.renderNow();
    EXPECT_EQ(sheet->model().provider.get(), ProviderID::codex);
    EXPECT_EQ(form.agentNote()->text().toStdString(), "\u231b Codex is being updated.");
    // With the update over, the note carries the reason given to unusable(), led by a warning
    // sign.
    f.runner->updating.set({});
    f.runner->setAvailability(ProviderInstance{std::nullopt, ProviderID::codex}, ProviderAvailability::unusable("codex is too old"));
    form.renderNow();
    EXPECT_EQ(form.agentNote()->text().toStdString(), "\u26a0 codex is too old");
    EXPECT_FALSE(form.agentNoteIsTransient());

    // The chosen folder already belongs to a project, so it gets no separate entry and no prompt
    // row: two rows in all.
    EXPECT_EQ(entries(*form.projectPicker()), (std::vector<std::string>{"Project Folders", "web"}));
    ASSERT_EQ(form.projectBoxes().size(), 1u);
    EXPECT_TRUE(form.projectBoxes()[0]->isChecked());
    EXPECT_EQ(form.projectBoxes()[0]->toolTip(), "Sessions started in this folder join Web.");
    // The box starts ticked because the folder matches the project. The model stores the
    // exceptions, not the ticks, so one click puts "w" into unticked; an empty set means that
    // every offered project is joined.
    form.projectBoxes()[0]->click();
    form.renderNow();
    EXPECT_EQ(sheet->model().unticked.get(), std::set<UserProjectID>{UserProjectID{"w"}});
    EXPECT_FALSE(form.projectBoxes()[0]->isChecked());
    testing::saveGrab(*sheet, "new-session-agent-projects.png");
}

// A computer that can't be reached stays in the list and stays selected, so the form can say why
// nothing can start there, but every way forward on it is off.
TEST(NewSessionSheet, aMachineThatIsNotConnectedIsShownButCannotTakeASession) {
    SheetFixture f;
    const auto m1 = *MachineID::fromRawValue("m1");
    // The dimmed look is how this badge says the machine is not connected; it leads to the row's
    // ending and to the note below.
    f.machines->badges.set({{m1, MachineBadge{m1, "box", "desktopcomputer", MachineBadge::Look::dimmed, "", std::nullopt}}});
    f.app->newSession().newSessionMachine.set(m1);
    f.app->newSession().newSessionDirectory.set(fs::path("/srv/app/"));
    auto sheet = f.sheet();
    auto& form = sheet->form();
    form.renderNow();
    EXPECT_TRUE(form.machineRowLabel()->isVisibleTo(&form));
    EXPECT_EQ(entries(*form.machinePicker()), (std::vector<std::string>{"This computer", "box \u00b7 not connected"}));
    // Row 1 is current although it is disabled: the app's state selected it, where a user could
    // not pick it from the list.
    EXPECT_EQ(form.machinePicker()->currentIndex(), 1);
    EXPECT_FALSE(isEnabledEntry(*form.machinePicker(), 1));
    EXPECT_EQ(form.machineNoteLabel()->text().toStdString(),
              "\u26a0 box is not connected, so a session can't start there now. Connect it in Settings \u203a Remote Computers.");
    EXPECT_FALSE(form.chooseButton()->isEnabled());
    EXPECT_FALSE(form.startButton()->isEnabled());
    // No availability was set, so on this computer the row would say that Claude Code is being
    // checked. With the machine out of reach that sentence is held back and only the machine's
    // note shows.
    EXPECT_FALSE(form.agentNote()->isVisibleTo(&form));
    testing::saveGrab(*sheet, "new-session-machine-not-connected.png");
    // Picking this computer goes through the model's choice of computer.
    form.machinePicker()->activated(0);
    EXPECT_EQ(sheet->model().machine.get(), std::nullopt);
    EXPECT_EQ(sheet->model().directory.get(), std::nullopt);
}

// Each agent's button is led by the agent's mark at 14 points in the primary ink and keeps 14 points
// after the agent's name, and each "Run on" entry is led by its computer's icon.
TEST(NewSessionSheet, AgentButtonsCarryTheirMarksAndComputersTheirIcons) {
    SheetFixture f;
    const auto m1 = *MachineID::fromRawValue("m1");
    f.machines->badges.set({{m1, MachineBadge{m1, "box", "server.rack", MachineBadge::Look::plain, "", std::nullopt}}});
    f.app->newSession().newSessionDirectory.set(fs::path("/srv/app/"));
    auto sheet = f.sheet();
    auto& form = sheet->form();
    // The button widths and positions checked below are real only after the shown sheet has been
    // laid out.
    sheet->show();
    form.renderNow();
    // Both icons are drawn at the same size and turned into the same format, so that comparing the
    // images compares their pixels and not how they happen to be stored.
    const auto image = [](const QIcon& icon, int size) { return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32); };
    for (const auto provider : allProviderIDs) {
        QRadioButton* button = form.agentButton(provider);
        ASSERT_FALSE(button->icon().isNull()) << displayName(provider);
        EXPECT_EQ(button->iconSize(), QSize(NewSessionForm::agentMarkSize, NewSessionForm::agentMarkSize));
        EXPECT_EQ(image(button->icon(), NewSessionForm::agentMarkSize),
                  image(ProviderMark::icon(provider, NewSessionForm::agentMarkSize, form.palette()), NewSessionForm::agentMarkSize))
            << displayName(provider);
        // The name is followed by 14 points of the button's own, after the last agent as well.
        EXPECT_EQ(button->width(), button->sizeHint().width() + NewSessionForm::agentNameTrailingSpace)
            << displayName(provider);
    }
    const QRadioButton* claude = form.agentButton(ProviderID::claude);
    EXPECT_GE(form.agentButton(ProviderID::codex)->x(),
              claude->x() + claude->sizeHint().width() + NewSessionForm::agentNameTrailingSpace);
    // Row i of the picker is compared with choice i, so both must keep the same order.
    const auto choices = sheet->model().machineChoices();
    ASSERT_EQ(form.machinePicker()->count(), static_cast<int>(choices.size()));
    // This computer and "box" must both be present, or the loop could pass without ever looking at
    // a remote computer's icon.
    ASSERT_GE(choices.size(), 2u);
    for (int i = 0; i < form.machinePicker()->count(); ++i) {
        const auto& choice = choices[static_cast<std::size_t>(i)];
        EXPECT_EQ(image(form.machinePicker()->itemIcon(i), NewSessionForm::machineIconSize),
                  image(MachineSymbols::icon(choice.icon, NewSessionForm::machineIconSize, form.palette().color(QPalette::WindowText)),
                        NewSessionForm::machineIconSize))
            << choice.title;
    }
    testing::saveGrab(*sheet, "new-session-agent-marks.png");
    form.machinePicker()->showPopup();
    // The list opens in a window of its own, so it is reached through the view and grabbed
    // separately from the sheet.
    QWidget* popup = form.machinePicker()->view()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 5000));
    testing::saveGrab(*popup, "new-session-run-on-menu.png");
    form.machinePicker()->hidePopup();
}

// The sheet is as tall as its form, whether a note under a row comes or goes: its buttons stay at
// the bottom margin.
TEST(NewSessionSheet, theButtonsSitAtTheBottomMarginAsNotesComeAndGo) {
    SheetFixture f;
    f.runner->setAvailability(ProviderInstance{std::nullopt, ProviderID::claude}, usableAgent);
    auto sheet = f.sheet();
    auto& form = sheet->form();
    // Read from the layout, so a changed margin does not break the test.
    const int margin = form.layout()->contentsMargins().bottom();
    sheet->show();
    // Renders, waits until the sheet's height agrees with its layout, then measures the space left
    // under the lowest widget. The failure text gives the spare height, which tells a sheet that
    // stayed too tall from one with misplaced buttons.
    const auto settled = [&] {
        form.renderNow();
        EXPECT_TRUE(testing::settlesToItsLayout(*sheet))
            << "the sheet is " << sheet->height() << " high, " << testing::spareHeight(*sheet) << " more than its form needs";
        return testing::emptyUnderLastWidget(*sheet);
    };
    EXPECT_EQ(settled(), margin) << "sheet " << sheet->height() << " high, its form asks for " << form.sizeHint().height();
    testing::saveGrab(*sheet, "new-session-bottom.png");
    // An unusable agent brings a note, so the sheet must grow. Making it usable again removes the
    // note, and this last step is the one that catches a sheet that grows but does not shrink
    // back.
    f.runner->setAvailability(ProviderInstance{std::nullopt, ProviderID::claude}, ProviderAvailability::unusable("claude is too old"));
    EXPECT_EQ(settled(), margin) << "with the agent's note";
    f.runner->setAvailability(ProviderInstance{std::nullopt, ProviderID::claude}, usableAgent);
    EXPECT_EQ(settled(), margin) << "once the note is gone";
    testing::saveGrab(*sheet, "new-session-bottom-after-note.png");
}

// The flag and the sheet follow each other in both directions: setting the flag opens the sheet,
// and closing the sheet clears the flag so that the next menu command can open it again.
TEST(NewSessionPresenter, TheModelsFlagOpensTheSheetAndClosingItClearsTheFlag) {
    SheetFixture f;
    QWidget window;
    window.resize(800, 600);
    auto* presenter = NewSessionPresenter::attach(&window, f.app->newSessionHost());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    f.app->newSession().newSessionFromMenu();
    // The sheet is not expected straight after the command; the presenter's pointer turning
    // non-null is the sign that it exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->sheet() != nullptr; }, 5000));
    // Window modality blocks only the window the sheet belongs to, so other windows stay usable.
    EXPECT_EQ(presenter->sheet()->windowModality(), Qt::WindowModal);
    QTest::mouseClick(presenter->sheet()->form().cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(f.app->newSession().newSessionVisible.get());
    // The flag clears during the click, but the sheet may go away only after events have run, so
    // its end is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->sheet() == nullptr; }, 5000));
}

// Plays the remote computer for a RemoteFolderModel and logs what was asked of it. The functions
// it hands out point back to this object, so it must outlive the model and sheet that use them;
// the tests declare it first.
struct FolderLookUps {
    // Keyed by the path exactly as it is looked up, so "~/x" and "/home/ann/x" are different keys.
    std::map<std::string, RemoteFolderAnswer> answers;
    // Every look-up in order, repeats included, so its size shows whether a check took place at
    // all.
    std::vector<std::string> asked;
    std::vector<std::string> made;
    RemoteFolderModel::LookUp lookUp() {
        return [this](std::string path, MachineID) -> QCoro::Task<RemoteFolderAnswer> {
            asked.push_back(path);
            auto found = answers.find(path);
            // A path without a prepared answer is a missing folder, not a failed look-up.
            co_return found == answers.end() ? RemoteFolderAnswer::missing() : found->second;
        };
    }
    // The new folder arrives here as an absolute path, but the next look-up uses the typed text
    // again. That is why the answer is stored under "~/x", which ties this function to tests that
    // type that path.
    RemoteFolderModel::Make make() {
        return [this](std::string path, MachineID) -> QCoro::Task<> {
            made.push_back(path);
            answers["~/x"] = RemoteFolderAnswer::exists(path);
            co_return;
        };
    }
};

// Runs one sheet through a found folder, a missing folder that gets made, and a blank path,
// counting the look-ups on the way.
TEST(RemoteFolderSheet, checksAfterAPauseMakesAMissingFolderAndHandsBackTheMachinesPath) {
    SheetFixture f;
    FolderLookUps machine;
    machine.answers["~/projects/app"] = RemoteFolderAnswer::exists("/home/ann/projects/app");
    auto model = RemoteFolderModel::make(*MachineID::fromRawValue("m1"), "box", "", "/home/ann", machine.make(),
                                         machine.lookUp(), f.timers);
    std::vector<std::string> chosen;
    RemoteFolderSheet sheet(model, "Choose", "Where the new session starts.",
                            [&](const std::string& path) { chosen.push_back(path); }, [] {});
    QTest::keyClicks(sheet.field(), "~/projects/app");
    sheet.renderNow();
    // The fixture's timers have not moved, so typing alone asks nothing. Once the pause is over
    // there is a single look-up for the whole text and none for the partial paths on the way to
    // it.
    EXPECT_TRUE(machine.asked.empty());
    EXPECT_EQ(sheet.status()->text(), "");
    f.timers->advance(RemoteFolderModel::checkPause);
    // Advancing the timers only starts the look-up; its answer comes back through a coroutine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->chosen().has_value(); }, 5000));
    EXPECT_EQ(machine.asked, std::vector<std::string>{"~/projects/app"});
    sheet.renderNow();
    EXPECT_EQ(sheet.status()->accessibleName(), "Found");
    EXPECT_EQ(sheet.explanation()->text(), "A path on box. ~ is its home folder.");
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    // The typed "~/projects/app" goes out for checking, and the path the machine answered with is
    // what the caller gets.
    EXPECT_EQ(chosen, std::vector<std::string>{"/home/ann/projects/app"});

    // Return checks at once; a missing folder can be made and is then found.
    sheet.field()->clear();
    model->setPath("");
    QTest::keyClicks(sheet.field(), "~/x");
    // The timers are not advanced here, so it must be Return that starts the check.
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->folderToMake().has_value(); }, 5000));
    // The home folder replaces "~", so "~/x" becomes "/home/ann/x". This full path is what make()
    // receives below.
    EXPECT_EQ(model->folderToMake(), "/home/ann/x");
    sheet.renderNow();
    EXPECT_EQ(sheet.explanation()->text().toStdString(), "\u26a0 No folder at that path on box.");
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    testing::saveGrab(sheet, "remote-folder-missing.png");
    QTest::mouseClick(sheet.makeButton(), Qt::LeftButton);
    // Nothing is typed after the click: the model must look the path up again by itself, and now
    // finds it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->chosen().has_value(); }, 5000));
    EXPECT_EQ(machine.made, std::vector<std::string>{"/home/ann/x"});
    EXPECT_EQ(model->chosen(), "/home/ann/x");
    // A blank text is never checked.
    const auto asks = machine.asked.size();
    model->setPath("   ");
    f.timers->advance(RemoteFolderModel::checkPause);
    // There is no event to wait for when nothing should happen, so a short real wait gives an
    // unwanted look-up time to show up in asked.
    QTest::qWait(20);
    EXPECT_EQ(machine.asked.size(), asks);
    EXPECT_EQ(model->answer().kind, RemoteFolderModel::Answer::Kind::none);
}

// The sheet's keys: Return on a typed path checks it at once and chooses it once it is found;
// Return on a path not found only checks; Escape cancels as Cancel does.
TEST(RemoteFolderSheet, returnChoosesAFoundFolderAndEscapeCancels) {
    SheetFixture f;
    FolderLookUps machine;
    machine.answers["~/projects/app"] = RemoteFolderAnswer::exists("/home/ann/projects/app");
    auto model = RemoteFolderModel::make(*MachineID::fromRawValue("m1"), "box", "", "/home/ann", machine.make(),
                                         machine.lookUp(), f.timers);
    std::vector<std::string> chosen;
    int cancelled = 0;
    RemoteFolderSheet sheet(model, "Choose", "", [&](const std::string& path) { chosen.push_back(path); },
                            [&] { ++cancelled; });
    // open() returns at once, where exec() would block until the sheet closed and the keys below
    // could not be sent.
    sheet.open();
    QTest::keyClicks(sheet.field(), "~/nowhere");
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        sheet.renderNow();
        // The kind "answered" covers a missing folder too, so reaching it says only that the check
        // is over. The test needs that moment to know that an empty chosen is final.
        return model->answer().kind == RemoteFolderModel::Answer::Kind::answered;
    }, 5000));
    EXPECT_TRUE(chosen.empty()) << "a folder not found was chosen";

    sheet.field()->clear();
    QTest::keyClicks(sheet.field(), "~/projects/app");
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    // Return was pressed once, before the answer was known, so the sheet has to remember it and
    // choose when the folder turns out to exist.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        sheet.renderNow();
        return !chosen.empty();
    }, 5000)) << "Return did not choose the folder";
    EXPECT_EQ(chosen, std::vector<std::string>{"/home/ann/projects/app"});

    QTest::keyClick(sheet.field(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    // Escape must not hand over the found folder a second time.
    EXPECT_EQ(chosen.size(), 1u);
}

// Checks two functions on the same inputs: absolute() gives the full path of the folder to make,
// or nothing, and unmakeable() gives the sentence for a path that can't be made.
TEST(RemoteFolderModel, makesFoldersOnlyFromPathsWithOneClearBase) {
    struct Case {
        std::string path;
        // Nothing here means that the machine's home folder is not known yet.
        std::optional<std::string> home;
        std::optional<std::string> absolute;
        std::string unmakeable;
    };
    // This is also unmakeable()'s answer when no other reason applies, which is why the rows with
    // a good path expect it as well. Its text means something only when absolute() returns
    // nothing.
    const std::string unknownHome = "box's home folder isn't known yet, so Make Folder needs a path that starts with /.";
    // Repeated and trailing slashes are dropped, so "//srv//x/" gives "/srv/x". A bare "x/y" is
    // taken under the home folder, but only if that home is itself absolute: "relative/home"
    // counts as no base. "~bob" is not expanded even with a known home, and "." or ".." is refused
    // in any path, absolute or not.
    const std::vector<Case> cases = {
        {"/srv/x", std::nullopt, "/srv/x", unknownHome},
        {"//srv//x/", std::nullopt, "/srv/x", unknownHome},
        {"~/x", "/home/ann", "/home/ann/x", unknownHome},
        {"~", "/home/ann/", "/home/ann", unknownHome},
        {"x/y", "/home/ann", "/home/ann/x/y", unknownHome},
        {"x", std::nullopt, std::nullopt, unknownHome},
        {"x", "relative/home", std::nullopt, unknownHome},
        {"~bob/x", "/home/ann", std::nullopt, "Make Folder needs a path that starts with / or ~/."},
        {"/srv/../x", std::nullopt, std::nullopt, "Make Folder can't make a path with \u201c.\u201d or \u201c..\u201d in it."},
        {"~/./x", "/home/ann", std::nullopt, "Make Folder can't make a path with \u201c.\u201d or \u201c..\u201d in it."},
        {std::string("/srv/a\0b", 8), std::nullopt, std::nullopt, unknownHome},
    };
    // The row with the embedded NUL passes its length, 8, because a string built from the bare
    // literal would stop after the 6 characters of "/srv/a", which is a path that can be made.
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteFolderModel::absolute(c.path, c.home), c.absolute) << c.path;
        EXPECT_EQ(RemoteFolderModel::unmakeable(c.path, c.home, "box"), c.unmakeable) << c.path;
    }
}

// Confirming stores one override for the session and cancelling stores none; both clear
// locatingFolder, which is how the app learns that the sheet is finished.
TEST(LocateRemoteFolderSheet, RecordsTheMachinesPathForTheSessionOrNothingOnCancel) {
    SheetFixture f;
    const MachineID box = *MachineID::fromRawValue("box1");
    f.machines->badges.set({{box, MachineBadge{box, "build box", "desktopcomputer", MachineBadge::Look::plain, "", std::nullopt}}});
    FolderLookUps machine;
    machine.answers["~/moved/app"] = RemoteFolderAnswer::exists("/home/ann/moved/app");
    // Set before the sheet is created, so that its checks are answered from the map above.
    f.machines->lookUpFolder = machine.lookUp();
    // Qualifying the key with the machine is what makes this a remote session. The unqualified key
    // "here" below gets no sheet at all.
    SessionSummary session{SessionKey::session(ProviderID::claude, "s1").qualified(box)};
    session.displayName = "Fix login";
    session.workingDirectory = "/home/ann/app/";

    EXPECT_EQ(LocateRemoteFolderSheet::create(f.app->newSessionHost(), SessionSummary{SessionKey::session(ProviderID::claude, "here")}, nullptr), nullptr)
        << "a folder on this computer is located with the desktop's picker";

    f.app->sessionEdits().locatingFolder.set(session);
    // create() returns a bare pointer, so the test takes ownership of the sheet.
    std::unique_ptr<LocateRemoteFolderSheet> sheet(LocateRemoteFolderSheet::create(f.app->newSessionHost(), session, nullptr));
    ASSERT_TRUE(sheet);
    sheet->renderNow();
    // The old folder is filled in without its trailing slash and is not looked up, so Locate stays
    // off until the user has a path checked.
    EXPECT_EQ(sheet->field()->text(), "/home/ann/app") << "the old place, unchecked";
    EXPECT_TRUE(machine.asked.empty());
    EXPECT_FALSE(sheet->makeButton()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->confirmButton()->text(), "Locate");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    sheet->field()->clear();
    QTest::keyClicks(sheet->field(), "~/moved/app");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { sheet->renderNow(); return sheet->confirmButton()->isEnabled(); }, 5000));
    testing::saveGrab(*sheet, "locate-remote-folder.png");
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(f.app->sessionEdits().locatingFolder.get());
    // The sheet clears locatingFolder during the click, while the override reaches the store
    // later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.store->projectOverrides().empty(); }, 5000));
    // What is stored is the machine's own path with a trailing slash added, not the typed
    // "~/moved/app".
    EXPECT_EQ(f.store->projectOverrides().front().first, std::optional<fs::path>("/home/ann/moved/app/"));
    EXPECT_EQ(f.store->projectOverrides().front().second, session.key);

    // Without a machines model the check answers at once that the computer did not answer.
    f.app->sessionEdits().locatingFolder.set(session);
    auto unanswered = LocateRemoteFolderSheet::model(f.app->newSession(), session);
    unanswered->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return unanswered->answer().kind == RemoteFolderModel::Answer::Kind::answered; }, 5000));
    // The new sheet is built before reset() destroys the old one, so both exist for a moment.
    sheet.reset(LocateRemoteFolderSheet::create(f.app->newSessionHost(), session, nullptr));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(f.app->sessionEdits().locatingFolder.get());
    // The one override is still the one from the confirmed sheet above.
    EXPECT_EQ(f.store->projectOverrides().size(), 1u) << "cancelling records nothing";
}

}  // namespace
}  // namespace kestrow

namespace kestrow {
namespace {

// chooserStart() returns the chosen path only if it is an existing folder. A path that is gone, a
// plain file, an empty path and no path at all each fall back to home.
TEST(FolderChooser, OpensAtTheChosenFolderWhileItIsThereElseAtHome) {
    testing::TempDir temp;
    const fs::path home = temp.path() / "home";
    const fs::path chosen = temp.path() / "work" / "app" / "";
    fs::create_directories(home);
    fs::create_directories(chosen);
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(temp.path() / "file");
    EXPECT_EQ(FolderChooser::chooserStart(chosen, home), chosen);
    EXPECT_EQ(FolderChooser::chooserStart(temp.path() / "gone" / "", home), home);
    EXPECT_EQ(FolderChooser::chooserStart(temp.path() / "file", home), home) << "a file is no place to open at";
    EXPECT_EQ(FolderChooser::chooserStart(fs::path(), home), home);
    EXPECT_EQ(FolderChooser::chooserStart(std::nullopt, home), home) << "never the program's working folder";
}

// The chooser's message line stands above the folders, over the whole width, and the chooser
// still has all of its own parts below it.
TEST(FolderChooser, AMessageStandsOnALineAboveTheFolders) {
    QFileDialog chooser(nullptr, "Add Folder");
    // A native dialog has no Qt widgets to search or measure. The option is set before the parts
    // are counted, so that the count covers Qt's own dialog.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    // Counted just before the message is added, so the later difference of exactly one is the
    // message line, with nothing removed or wrapped in an extra widget.
    const int parts = chooser.findChildren<QWidget*>().size();
    FolderChooser::showMessage(chooser, "Sessions started in this folder, or inside it, will join \u201CWebsite\u201D.");
    chooser.resize(640, 420);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    auto* line = chooser.findChild<QLabel*>("folderChooserMessage");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), "Sessions started in this folder, or inside it, will join \u201CWebsite\u201D.");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(chooser.findChildren<QWidget*>().size(), parts + 1);
    // The dialog holds several item views and shows only some of them at a time; hidden ones have
    // no position worth checking. The views sit at different depths, so both positions are mapped
    // to the chooser before they are compared.
    for (auto* view : chooser.findChildren<QAbstractItemView*>()) {
        if (!view->isVisible()) continue;
        EXPECT_GT(view->mapTo(&chooser, QPoint(0, 0)).y(), line->mapTo(&chooser, QPoint(0, 0)).y());
    }
    // At a width of 640 the line must be wider than 320, which a label squeezed into one column of
    // the dialog's grid would not be.
    EXPECT_GT(line->width(), chooser.width() / 2) << "the line spans the chooser";
    testing::saveGrab(chooser, "folder-chooser-message.png");
}

}  // namespace
}  // namespace kestrow
