#include "KestrowUI/Editor/OpenFileModel.h"
#include "KestrowUI/Editor/OpenFileView.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Window/WindowFocus.h"
#include "KestrowUI/Common/FileIcons.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::ScriptedProjectFileSystem;
using testing::turnUntil;

TEST(OpenFileView, RowsBoldTheMatchedCharactersOfNameAndFolder) {
    // "src/app/main.c": offset 4 is the a of app, 8 the m of main.c.
    EXPECT_EQ(OpenFileView::highlighted("main.c", 8, {4, 8}), "<b>m</b>ain.c");
    EXPECT_EQ(OpenFileView::highlighted("src/app", 0, {4, 8}), "src/<b>a</b>pp");
    EXPECT_EQ(OpenFileView::highlighted("a<b", 0, {}), "a&lt;b");
    EXPECT_EQ(OpenFileView::prompt(std::nullopt), "Open a file by name");
    EXPECT_EQ(OpenFileView::prompt("build-box"), "Open a file on build-box\u2026");
    EXPECT_EQ(OpenFileView::emptyText(true, "", std::nullopt), "Listing files\u2026");
    EXPECT_EQ(OpenFileView::emptyText(true, "x", "build-box"), "Listing files on build-box\u2026");
    EXPECT_EQ(OpenFileView::emptyText(false, "", std::nullopt), "No files.");
    EXPECT_EQ(OpenFileView::emptyText(false, "  ", std::nullopt), "Nothing matches.");
}

TEST(OpenFileView, TheFieldsKeysDriveTheModel) {
    auto local = std::make_shared<ScriptedProjectFileSystem>();
    local->setListing("/p", {{"a.txt", "b.txt", "c/d.txt"}, false, "Only the first 3 files of this folder are listed."});
    auto model = OpenFileModel::make();
    std::vector<std::string> opened;
    int hidden = 0;
    QWidget window;
    window.resize(900, 600);
    OpenFileView view(model, {[&](const std::string& path) { opened.push_back(path); }, [&] { ++hidden; }, [] {
                                  return std::optional<std::string>();
                              }},
                      &window);
    window.show();
    model->load({std::nullopt, "/p"}, local, true, {}, {}, std::nullopt);
    view.present();
    ASSERT_TRUE(turnUntil([&] { return view.list()->count() == 3; }));
    EXPECT_TRUE(view.noticeLabel()->isVisible()) << "an incomplete listing says why";
    QTest::keyClick(view.field(), Qt::Key_Down);
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{"b.txt"});
    QTest::keyClicks(view.field(), "zz");
    ASSERT_TRUE(turnUntil([&] { return view.emptyLabel()->isVisible(); }));
    EXPECT_EQ(view.emptyLabel()->text(), "Nothing matches.");
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_EQ(opened.size(), 1u) << "nothing selected, nothing opened";
    QTest::keyClick(view.field(), Qt::Key_Escape);
    EXPECT_EQ(hidden, 1);
}

// A row's icon is its name's type: the name is not looked up on the disk, where a folder of that
// name in the program's working folder would otherwise give the folder icon.
TEST(OpenFileView, RowIconsComeFromTheNamesTypeWithoutTheDisk) {
    testing::TempDir folder;
    folder.makeFolder("notes.txt");
    struct WorkingFolder {
        QString before = QDir::currentPath();
        ~WorkingFolder() { QDir::setCurrent(before); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.path().string())));
    auto local = std::make_shared<ScriptedProjectFileSystem>();
    local->setListing("/p", {{"notes.txt"}, true, std::nullopt});
    auto model = OpenFileModel::make();
    QWidget window;
    OpenFileView view(model, {[](const std::string&) {}, [] {}, [] { return std::optional<std::string>(); }}, &window);
    model->load({std::nullopt, "/p"}, local, true, {}, {}, std::nullopt);
    view.present();
    ASSERT_TRUE(turnUntil([&] { return view.list()->count() == 1; }));
    EXPECT_EQ(view.list()->item(0)->icon().cacheKey(), FileIcons::icon(false, "txt").cacheKey());
}

// In a window whose keyboard has one owner, opening the finder is the person's act: a terminal
// asked for before it (a session resumed just before, whose view lands only now) does not take the
// keyboard from its field, so what is typed reaches the field; the person's click elsewhere after
// it moves the keyboard there, and the earlier ask does not take it from there either.
TEST(OpenFileView, KeepsTheKeyboardFromAnEarlierAskAndGivesItUpToAClickAfter) {
    auto model = OpenFileModel::make();
    QWidget window;
    window.resize(900, 600);
    auto* terminal = new QLineEdit(&window);
    terminal->setObjectName("terminal");
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setObjectName("elsewhere");
    elsewhere->move(0, 40);
    auto* focus = new WindowFocus(&window, [terminal] {
        terminal->setFocus(Qt::OtherFocusReason);
        return true;
    });
    OpenFileView view(model, {[](const std::string&) {}, [] {}, [] { return std::optional<std::string>(); }}, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto settle = [] {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    };
    const auto holder = [] {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName().toStdString() : std::string("nothing");
    };

    const KeyboardOwner::Act resumed = KeyboardOwner::act();  // the session was resumed before
    terminal->setFocus();
    view.present();
    view.takeKeyboard(KeyboardOwner::act());  // the finder's shortcut, pressed now
    ASSERT_TRUE(turnUntil([&] { return view.field()->hasFocus(); })) << holder();
    focus->terminalAsked(resumed);  // its terminal attaches only now
    settle();
    EXPECT_TRUE(view.field()->hasFocus()) << holder();
    QTest::keyClicks(QApplication::focusWidget(), "main");
    EXPECT_EQ(view.field()->text(), "main");

    QTest::mouseClick(elsewhere, Qt::LeftButton);
    settle();
    EXPECT_EQ(holder(), "elsewhere") << "the click after the finder opened wins over it";
    focus->terminalAsked(resumed);
    settle();
    EXPECT_EQ(holder(), "elsewhere") << "and the earlier ask does not take it from there";

    // Shown again, it takes the keyboard again: each showing is an act of its own.
    view.present();
    view.takeKeyboard(KeyboardOwner::act());
    EXPECT_TRUE(turnUntil([&] { return view.field()->hasFocus(); })) << holder();
}

}  // namespace
}  // namespace kestrow
