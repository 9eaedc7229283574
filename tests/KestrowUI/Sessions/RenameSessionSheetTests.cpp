#include "KestrowUI/Sessions/RenameSessionSheet.h"

#include "tests/KestrowUI/Sessions/RecordingHost.h"

#include <gtest/gtest.h>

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
        QTest::keyClick(&sheet.field(), Qt::Key_Return);
        EXPECT_EQ(host.renames, (std::vector<std::optional<std::string>>{"fix the tests"}));
    }
    {
        RenameSessionSheet sheet(host, session);
        sheet.field().setText("  spaced  ");
        sheet.renameButton().click();
        sheet.automaticButton().click();
        EXPECT_EQ(host.renames.back(), std::nullopt);
        EXPECT_EQ(host.renames[1], "  spaced  ") << "the store trims, the sheet does not";
    }
    RenameSessionSheet sheet(host, session);
    EXPECT_EQ(sheet.windowTitle(), "Rename Session");
    sheet.cancelButton().click();
    EXPECT_EQ(host.renames.size(), 3u);
    session.provider = ProviderID::claude;
    EXPECT_EQ(RenameSessionSheet::note(session), "Renaming changes nothing in the Claude Code conversation.");
}

}  // namespace
}  // namespace kestrow
