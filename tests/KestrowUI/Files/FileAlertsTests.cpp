/*
 * Checks the questions and failures that a window's files raise: their wording, which buttons they
 * offer, and what an answer does. The wording tests call static functions on alert values and need
 * no dialog. The others put an alert in the model's alert value, turn the event loop until
 * FileAlerts shows a dialog for it, then answer by button title or by key and look at the model or
 * the file stores. Dialogs come and go as the loop turns, so each step waits for the dialog it
 * needs before touching it.
 */
#include "KestrowUI/Files/FileAlerts.h"
#include "KestrowUI/Base/TitleRoom.h"
#include "KestrowUI/Editor/FolderNotMade.h"

#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/support/TempDir.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using Alert = WorkspaceFiles::Alert;
using Removal = WorkspaceFiles::Removal;
using DropClash = WorkspaceFiles::DropClash;

// A workspace rooted at /p with notes.txt open in it, so that alerts about a buffer have a real
// one to name. Its buffer members hide the base's file stores of the same names, which is why the
// stores are reached as WorkspaceFixture::local and WorkspaceFixture::remote.
struct AlertsFixture : WorkspaceFixture {
    std::shared_ptr<EditorBuffer> local;
    std::shared_ptr<EditorBuffer> remote;
    AlertsFixture() {
        // The file has to be in the store before it can be opened, and the buffer is read from the
        // model after the load has succeeded.
        WorkspaceFixture::local->put("/p/notes.txt", "n\n");
        files->follow(std::filesystem::path("/p"), std::nullopt);
        EXPECT_TRUE(openLoaded("/p/notes.txt"));
        local = files->buffer();
    }
    // Stands in for the window's names for machines. The raw value \"box\" becomes \"box2\", a
    // different word, so a text that showed the raw value would fail; other machines have no name.
    static std::optional<std::string> names(const MachineID& machine) {
        if (machine.rawValue() == "box") return std::string("box2");
        return std::nullopt;
    }
};

// Titles, title-bar words and messages of every kind, with the machine named by the window's badge
// throughout.
TEST(FileAlerts, WordsEachQuestionAndFailure) {
    AlertsFixture fixture;
    const auto box = WorkspaceFixture::box();
    const FileAlerts::MachineNames names = &AlertsFixture::names;
    // The second list holds the names of items with unsaved changes, and it is what brings the
    // warning about lost changes into the message.
    Removal oneLocal{{FileLocation{std::nullopt, "/p/notes.txt"}}, {"notes.txt"}, std::nullopt, std::nullopt, {}};
    // Carries a name of its own that differs from what the lookup gives. The expected title says
    // box2, so the lookup wins over the name stored with the removal.
    Removal twoRemote{{FileLocation{box, "/srv/a"}, FileLocation{box, "/srv/b"}}, {}, box, std::string("stale name"), {}};
    // The flag after the destination tells a copy from a move: false here gives \"the ones you’re
    // moving\", true in the next one gives \"the one you’re copying\".
    DropClash three{{"/x/a", "/x/b", "/x/c"}, FileLocation{std::nullopt, "/p/in"}, false, {"a", "b", "c"}, {}, std::nullopt};
    // The name appears in both lists: in the first as taken at the destination, in the second as
    // having unsaved changes, which adds a paragraph to the message.
    DropClash one{{"/x/a"}, FileLocation{box, "/srv/in"}, true, {"a"}, {"a"}, std::string("box2")};
    // Shared by two cases. The one with an empty reason still expects this message as its title,
    // so the reason does not enter the title; on a machine it opens the message instead.
    const auto failure = KestrowError::renameFailed("/p/a", "it is in use");
    struct Case {
        const char* name;
        std::string windowTitle;
        Alert alert;
        std::string title;
        std::string message;
    };
    // The place in a message depends on the root /p. The root itself is called p, /p/a/b/ is
    // written relative to it as a/b, and a folder on another machine, /srv/q/r, is cut to its last
    // part, r. For a folder that could not be made, the path's last part goes in the title and its
    // parent in the message: /p/docs/sub/ gives “sub” and \"In docs.\", trailing slash or not. The
    // link count includes the file itself, so 2 gives \"the other name\" and 3 \"the other
    // names\".
    const Case cases[] = {
        {"close unsaved", "Unsaved Changes", Alert::closeUnsaved(fixture.local), "Do you want to save the changes you made to “notes.txt”?",
         "Your changes will be lost if you don’t save them."},
        {"overwrite here", "File Changed", Alert::overwrite(fixture.local, false, {}), "“notes.txt” changed on disk.",
         "It was changed by something else since you opened it. Saving replaces that version with yours."},
        {"two hard links", "Hard Links", Alert::splitHardLink(fixture.local, 2, false, {}), "“notes.txt” has other hard links.",
         "It is one of 2 names for the same file. Saving gives this name a file of its own; the other name keeps the old contents."},
        {"three hard links", "Hard Links", Alert::splitHardLink(fixture.local, 3, false, {}), "“notes.txt” has other hard links.",
         "It is one of 3 names for the same file. Saving gives this name a file of its own; the other names keep the old contents."},
        {"failed with nothing more", "File Error", Alert::failure(KestrowError::renameFailed("/p/a", "")), failure.message(), ""},
        {"failed on a machine", "File Error", Alert::failureOnMachine(failure, std::string("Your changes are still in the editor.")),
         failure.message(), *failure.underlying() + "\n\nYour changes are still in the editor."},
        {"a new folder's name refused", "File Error",
         Alert::failure(KestrowError::createFolderFailed("/p/a/", "that name cannot be used")),
         "“a” could not be made: that name cannot be used.", "In p."},
        {"a new folder refused by this computer", "File Error",
         Alert::failure(KestrowError::createFolderFailed(
             "/p/docs/sub/", FolderNotMade::reason(ProjectFileError::failed("Permission denied")))),
         "“sub” could not be made: permission denied.", "In docs."},
        {"a new folder on a machine, refused there", "File Error",
         Alert::failureOnMachine(KestrowError::createFolderFailed("/srv/new/", "box2 is unreachable"),
                                 std::string("Choose another name.")),
         "“new” could not be made: box2 is unreachable.", "In srv on another computer.\n\nChoose another name."},
        {"a save this computer refused", "File Error",
         Alert::failure(KestrowError::cannotSave(
             "/p/sub/rn2.txt", "its new version could not be written beside it: you don’t have permission to write in “sub”")),
         "“rn2.txt” couldn’t be saved.", "Its new version could not be written beside it: you don’t have permission to write in “sub”."},
        {"new file in the root", "New File", Alert::newFile(FileLocation{std::nullopt, "/p"}), "New File",
         "In p. A name with / in it makes the folders on the way."},
        {"new folder two down", "New Folder", Alert::newFolder(FileLocation{std::nullopt, "/p/a/b/"}), "New Folder",
         "In a/b. A name with / in it makes the folders on the way."},
        {"new file on another machine's folder", "New File", Alert::newFile(FileLocation{box, "/srv/q/r"}), "New File",
         "In r. A name with / in it makes the folders on the way."},
        {"remove one unsaved here", "Move to Trash", Alert::removing(oneLocal), "Move “notes.txt” to the Trash?",
         "“notes.txt” has unsaved changes, which will be lost.\n\nWhat goes to the Trash can be put back from there."},
        {"remove two on a machine", "Delete", Alert::removing(twoRemote), "Delete 2 items on box2?",
         "It is deleted for good: box2 has no Trash, so this can’t be undone."},
        {"three names taken here", "Replace Items", Alert::replaceOnDrop(three), "3 items with the same names already exist in “in”.",
         "Do you want to replace them with the ones you’re moving?\n\nWhat is replaced goes to the Trash.\n\nKeep Both gives "
         "the new ones numbered names."},
        {"one name taken on a machine", "Replace Items", Alert::replaceOnDrop(one), "An item named “a” already exists in “in” on box2.",
         "Do you want to replace it with the one you’re copying?\n\nWhat is replaced is deleted for good: box2 has no Trash, "
         "so this can’t be undone.\n\n“a” has unsaved changes, which will be lost.\n\nKeep Both gives the new one a numbered "
         "name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileAlerts::title(c.alert, names), c.title);
        EXPECT_EQ(FileAlerts::windowTitle(c.alert), c.windowTitle);
        // The root passed here is on this computer, and a failure carries no machine of its own.
        // That is why the /srv/new/ case reads \"on another computer\" and not box2.
        EXPECT_EQ(FileAlerts::message(c.alert, std::filesystem::path("/p"), FileLocation{std::nullopt, "/p"}, names), c.message);
    }
    // With no alert there is nothing to ask, and the title is empty rather than an error.
    EXPECT_EQ(FileAlerts::title(std::nullopt, names), "");
    // The order of the buttons counts: Cancel comes last, and the action asked about comes first.
    // For a machine that action is Delete, since there is no Trash to move to.
    EXPECT_EQ(FileAlerts::buttons(Alert::replaceOnDrop(three)).back().title, "Cancel");
    EXPECT_EQ(FileAlerts::buttons(Alert::removing(twoRemote)).front().title, "Delete");
}

// A folder a machine would not make is named, and so is the machine, by the window's name for it.
TEST(FileAlerts, AFolderNotMadeOnAMachineNamesTheFolderAndTheMachine) {
    AlertsFixture fixture;
    const auto box = WorkspaceFixture::box();
    const Alert alert = Alert::failureOnMachine(
        KestrowError::createFolderFailed("/srv/docs/new/", "there is already an item called “new” there"), std::nullopt);
    EXPECT_EQ(FileAlerts::title(alert, &AlertsFixture::names), "“new” could not be made: there is already an item called “new” there.");
    // Here the root is on the box, so its machine can be looked up and the message ends in box2,
    // with no local project path needed. From /srv/docs/new/ the title takes “new” and the message
    // its parent, docs.
    EXPECT_EQ(FileAlerts::message(alert, std::nullopt, FileLocation{box, "/srv"}, &AlertsFixture::names), "In docs on box2.");
}

// The alerts of a fixture's files, shown over a window of their own.
struct ShownAlerts {
    // Members are destroyed in reverse order, so the alerts go before the environment, the window
    // and the files they work with. Keep the fixture first and the alerts last.
    AlertsFixture fixture;
    QWidget window;
    FilesEnvironment environment;
    std::unique_ptr<FileAlerts> alerts;
    ShownAlerts() {
        window.show();
        environment.files = fixture.files.get();
        // Made in the body and held by pointer because the environment must have its files before
        // the alerts are built from it.
        alerts = std::make_unique<FileAlerts>(environment, &window);
    }
};

// A failure with few words and one OK button is still as wide as its title bar needs to show
// "File Error" whole, and its heading, long or short, wraps inside the dialog rather than being cut.
TEST(FileAlerts, AFailureIsAsWideAsItsTitleBarNeedsAndItsHeadingIsWhole) {
    ShownAlerts shown;
    AlertsFixture& fixture = shown.fixture;
    FileAlerts& alerts = *shown.alerts;
    // Three lengths of text: a heading with no reason after it, a short one with a reason, and one
    // long enough to need several lines. The first two test the title bar's width, the last the
    // wrapping.
    const Alert failures[] = {
        Alert::failure(KestrowError::renameFailed("/p/a", "")),
        Alert::failure(KestrowError::createFolderFailed("/p/x/", "no")),
        Alert::failure(KestrowError::createFolderFailed(
            "/p/a folder with a rather long name for the heading of a narrow alert/",
            "something is already there with that name, and the heading says so in many words")),
    };
    for (const Alert& failure : failures) {
        fixture.files->alert.set(failure);
        // The dialog is not there as soon as the alert is set, so the loop is turned until it is
        // visible; its sizes mean nothing before that.
        ASSERT_TRUE(turnUntil([&] { return alerts.dialog() && alerts.dialog()->isVisible(); }));
        QDialog& dialog = *alerts.dialog();
        SCOPED_TRACE(dialog.windowTitle().toStdString() + ": " + FileAlerts::title(failure, {}));
        EXPECT_GE(dialog.width(), widthForTitle(dialog));
        const auto* heading = dialog.findChild<QLabel*>("fileAlertTitle");
        ASSERT_NE(heading, nullptr);
        // Asks the label how tall its text is when wrapped at the width it was given. If that is
        // more than its actual height, lines are cut off at the bottom.
        EXPECT_LE(heading->heightForWidth(heading->width()), heading->height());
        EXPECT_LE(heading->geometry().right(), dialog.rect().right());
        alerts.answer("OK");
        // Waits for this dialog to go, or the next round could find it still visible and measure
        // the wrong one.
        ASSERT_TRUE(turnUntil([&] { return alerts.dialog() == nullptr; }));
    }
}

// An answer clears the question it answers before it calls the model, so a failure equal to the
// one answered shows again; one the model put in its place meanwhile stays.
TEST(FileAlerts, AnAnswerClearsItsOwnQuestionFirst) {
    ShownAlerts shown;
    AlertsFixture& fixture = shown.fixture;
    FileAlerts& alerts = *shown.alerts;
    // Follows one alert through a whole exchange: a question, its refusal, the same refusal again,
    // then another question put in its place.
    fixture.files->askForNewFile(std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return alerts.dialog() && alerts.dialog()->isVisible(); }));
    // Window modal blocks the window the dialog belongs to and leaves the application's other
    // windows usable.
    EXPECT_EQ(alerts.dialog()->windowModality(), Qt::WindowModal);
    ASSERT_NE(alerts.nameField(), nullptr);
    alerts.nameField()->setText("");
    alerts.answer("Create");
    // The empty name is refused; the refusal is a new dialog, the field empty again.
    ASSERT_TRUE(turnUntil([&] {
        // Both halves are needed: the model must hold a failure, and a dialog must be visible. The
        // question's own dialog could satisfy the second half alone.
        const auto& alert = fixture.files->alert.get();
        return alert && alert->kind == Alert::Kind::failed && alerts.dialog() && alerts.dialog()->isVisible();
    }));
    // Copied out before the answer, because answering empties the value it is read from.
    const Alert refusal = *fixture.files->alert.get();
    alerts.answer("OK");
    // Checked without turning the loop, so the clearing has to happen inside answer itself.
    EXPECT_FALSE(fixture.files->alert.get().has_value());
    fixture.files->alert.set(refusal);
    ASSERT_TRUE(turnUntil([&] { return alerts.dialog() != nullptr; })) << "the same failure again is shown again";
    // Replaces the alert while the refusal's dialog is still up. The loop is not turned before the
    // next line, so that OK belongs to the old dialog although the model already holds a new
    // question.
    fixture.files->alert.set(Alert::newFolder(FileLocation{std::nullopt, "/p"}));
    alerts.answer("OK");
    EXPECT_TRUE(fixture.files->alert.get().has_value()) << "the stale answer leaves the new question";
    // A name field exists in the questions that ask for a name and not in a failure, so its
    // presence shows that the new folder's dialog has replaced the old one.
    ASSERT_TRUE(turnUntil([&] { return alerts.nameField() != nullptr; }));
    EXPECT_EQ(alerts.nameField()->text(), "") << "a cancelled or created name does not come back";
    alerts.answer("Cancel");
    ASSERT_TRUE(turnUntil([&] { return alerts.dialog() == nullptr; }));
}

// Keys answer the dialog as its buttons do: Return in the New File field creates the file,
// Escape cancels; Return never answers with a destructive button.
TEST(FileAlerts, ReturnAnswersWithTheDefaultButtonAndEscapeCancels) {
    ShownAlerts shown;
    AlertsFixture& fixture = shown.fixture;
    FileAlerts& alerts = *shown.alerts;
    fixture.files->askForNewFile(std::nullopt);
    // The field is tested first: once it exists there is a dialog to ask about visibility.
    ASSERT_TRUE(turnUntil([&] { return alerts.nameField() && alerts.dialog()->isVisible(); }));
    alerts.nameField()->setText("made.txt");
    // Sent to the field rather than the dialog, since that is where focus is when someone has just
    // typed a name.
    QTest::keyClick(alerts.nameField(), Qt::Key_Return);
    ASSERT_TRUE(turnUntil([&] { return fixture.WorkspaceFixture::local->contents("/p/made.txt").has_value(); }))
        << "Return did not create the file";
    // Either sign will do: the dialog may be gone, or the model's question may be cleared first.
    // The next question is asked after that.
    ASSERT_TRUE(turnUntil([&] { return alerts.dialog() == nullptr || !fixture.files->alert.get(); }));

    fixture.files->askForNewFile(std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return alerts.nameField() && alerts.dialog()->isVisible(); }));
    alerts.nameField()->setText("never.txt");
    QTest::keyClick(alerts.nameField(), Qt::Key_Escape);
    ASSERT_TRUE(turnUntil([&] { return !fixture.files->alert.get(); })) << "Escape left the question";
    // The typed name must leave no trace in the store; closing the dialog alone would not prove
    // that.
    EXPECT_FALSE(fixture.WorkspaceFixture::local->contents("/p/never.txt").has_value());

    using Button = FileAlerts::Button;
    using Role = FileAlerts::Role;
    // The result is an index into the list, or nothing. The button with no special role is chosen
    // wherever it stands: Save at 0, Keep Both at 1, past the destructive Replace. With a
    // destructive button and Cancel alone there is no default, so Return does nothing harmful. A
    // single OK is the default even though its role is cancel.
    EXPECT_EQ(FileAlerts::defaultButton({{"Save", Role::none}, {"Don't Save", Role::destructive}, {"Cancel", Role::cancel}}), 0u);
    EXPECT_EQ(FileAlerts::defaultButton({{"Replace", Role::destructive}, {"Keep Both", Role::none}, {"Stop", Role::cancel}}), 1u);
    EXPECT_EQ(FileAlerts::defaultButton({{"Move to Trash", Role::destructive}, {"Cancel", Role::cancel}}), std::nullopt);
    EXPECT_EQ(FileAlerts::defaultButton(std::vector<Button>{{"OK", Role::cancel}}), 0u);
}

// The clash question's Replace and Keep Both carry the drop out with that answer; Cancel drops
// nothing.
TEST(FileAlerts, ReplaceAndKeepBothCarryTheDropOut) {
    AlertsFixture fixture;
    TempDir temp;
    const std::filesystem::path dropped = temp.write("a.txt", "dropped");
    // The older file of the same name is what the dropped one clashes with, and its contents tell
    // later whether it was kept or replaced.
    fixture.WorkspaceFixture::remote->put("/r/a.txt", "old");
    QWidget window;
    window.show();
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    FileAlerts alerts(environment, &window);
    // One local file copied to /r on the box, with a.txt taken and nothing unsaved. The same clash
    // is asked again for each answer below.
    const DropClash clash{{dropped}, FileLocation{WorkspaceFixture::box(), "/r"}, true, {"a.txt"}, {}, "box"};
    // Puts the question, waits for its dialog and gives one answer. It returns false if the dialog
    // does not show in time, so a caller can tell that from an answer that did nothing.
    const auto answered = [&](const std::string& button) {
        fixture.files->alert.set(Alert::replaceOnDrop(clash));
        if (!turnUntil([&] { return alerts.dialog() && alerts.dialog()->isVisible(); })) return false;
        alerts.answer(button);
        return true;
    };
    ASSERT_TRUE(answered("Cancel"));
    EXPECT_TRUE(fixture.files->copies.get().empty()) << "Cancel started an upload";
    // Keep Both goes before Replace: it writes the numbered name, a 2.txt, and leaves a.txt as
    // \"old\". Finding \"dropped\" in a.txt afterwards is then the work of Replace.
    ASSERT_TRUE(answered("Keep Both"));
    ASSERT_TRUE(turnUntil([&] { return fixture.WorkspaceFixture::remote->contents("/r/a 2.txt") == "dropped"; }));
    ASSERT_TRUE(answered("Replace"));
    ASSERT_TRUE(turnUntil([&] { return fixture.WorkspaceFixture::remote->contents("/r/a.txt") == "dropped"; }));
    // The contents can arrive before the copy is taken off the list, so the list is given time to
    // empty.
    EXPECT_TRUE(turnUntil([&] { return fixture.files->copies.get().empty(); }));
}

}  // namespace
}  // namespace kestrow::testing
