/*
 * Drives the rename sheet through its field and buttons and reads what reached a RecordingHost,
 * then checks that the sheet returns to its own height after being stretched. The sheets of the
 * first test share one host, so its renames list grows from block to block and the later checks
 * count on the earlier entries.
 */
#include "KestrowUI/Sessions/RenameSessionSheet.h"

#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/KestrowUI/Window/SheetSpace.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kestrow {
namespace {

TEST(RenameSessionSheets, ReturnRecordsTheTextAsTypedAutomaticClearsCancelWritesNothing) {
    testing::RecordingHost host;
    SessionSummary session{SessionKey::session(ProviderID::codex, "c1")};
    session.provider = ProviderID::codex;
    session.displayName = "fix the tests";
    {
        RenameSessionSheet sheet(host, session);
        sheet.show();
        EXPECT_EQ(sheet.field().text(), "fix the tests");
        EXPECT_EQ(RenameSessionSheet::note(session), "Renaming changes nothing in the Codex conversation.");
        // The key goes to the field, not to a button, and the untouched name is still handed to
        // the host.
        QTest::keyClick(&sheet.field(), Qt::Key_Return);
        EXPECT_EQ(host.renames, (std::vector<std::optional<std::string>>{"fix the tests"}));
    }
    {
        RenameSessionSheet sheet(host, session);
        sheet.field().setText("  spaced  ");
        sheet.renameButton().click();
        // The same sheet still answers after Rename was clicked. The host now holds three entries:
        // "fix the tests", "  spaced  " and nullopt.
        sheet.automaticButton().click();
        EXPECT_EQ(host.renames.back(), std::nullopt);
        EXPECT_EQ(host.renames[1], "  spaced  ") << "the store trims, the sheet does not";
    }
    RenameSessionSheet sheet(host, session);
    EXPECT_EQ(sheet.windowTitle(), "Rename Session");
    sheet.cancelButton().click();
    EXPECT_EQ(host.renames.size(), 3u);
    // Only the provider changes while the key remains a Codex one, so the note must follow the
    // provider field.
    session.provider = ProviderID::claude;
    EXPECT_EQ(RenameSessionSheet::note(session), "Renaming changes nothing in the Claude Code conversation.");
}

// A window manager may give a window more height than it asked for; the sheet keeps its own, so
// nothing empty opens under its buttons.
TEST(RenameSessionSheets, TheButtonsStayAtTheBottomMarginWhenTheSheetIsMadeTaller) {
    testing::RecordingHost host;
    SessionSummary session{SessionKey::session(ProviderID::claude, "c1")};
    session.provider = ProviderID::claude;
    session.displayName = "fix the tests";
    RenameSessionSheet sheet(host, session);
    sheet.show();
    // Lets the show and layout events run, so the height read next is the settled one; the second
    // call gives the sheet its chance to undo the extra 40 pixels.
    QApplication::processEvents();
    sheet.resize(sheet.width(), sheet.height() + 40);
    QApplication::processEvents();
    testing::saveGrab(sheet, "rename-session-made-taller.png");
    EXPECT_TRUE(testing::settlesToItsLayout(sheet)) << sheet.height() << " high, " << testing::spareHeight(sheet) << " to spare";
    EXPECT_EQ(testing::emptyUnderLastWidget(sheet), sheet.layout()->contentsMargins().bottom());
    EXPECT_EQ(sheet.width(), 420);
}

}  // namespace
}  // namespace kestrow
