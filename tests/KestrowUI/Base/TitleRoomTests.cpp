#include "KestrowUI/Base/TitleRoom.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace kestrow {
namespace {

// A short question under a title of two words, as the close-terminal question is: shown, the box
// is as wide as its title needs, also when its informative text (which lays the box out anew)
// comes after the room was asked for, and again when it shows a second time.
TEST(TitleRoomTests, AShortQuestionIsAsWideAsItsTitleNeedsEachTimeItShows) {
    const auto question = [](bool kept) {
        auto box = std::make_unique<QMessageBox>();
        box->setIcon(QMessageBox::Warning);
        box->setText("Close?");
        box->setWindowTitle("Close Terminal");
        if (kept) keepTitleWhole(*box);
        box->setInformativeText("“sleep” is running.");
        box->addButton("Close", QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        return box;
    };
    // Without the room the box is narrower than its title: the case is one that shows the fault.
    const auto bare = question(false);
    bare->show();
    ASSERT_LT(bare->width(), widthForTitle(*bare));

    const auto kept = question(true);
    keepTitleWhole(*kept);
    for (int showing = 0; showing < 2; ++showing) {
        kept->show();
        EXPECT_GE(kept->width(), widthForTitle(*kept)) << showing;
        kept->hide();
    }
}

}  // namespace
}  // namespace kestrow
