#include "KestrowUI/Editor/OpenFileModel.h"
#include "KestrowUI/Editor/OpenFileView.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <QApplication>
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

// A terminal made under the finder after it opened (a session's view landing late) takes the
// keyboard: the finder takes it back while it shows, and lets it go once hidden.
TEST(OpenFileView, KeepsTheKeyboardWhileShown) {
    auto model = OpenFileModel::make();
    QWidget window;
    window.resize(900, 600);
    QLineEdit terminal(&window);
    OpenFileView view(model, {[](const std::string&) {}, [] {}, [] { return std::optional<std::string>(); }}, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    view.present();
    ASSERT_TRUE(turnUntil([&] { return view.field()->hasFocus(); }));
    terminal.setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(turnUntil([&] { return view.field()->hasFocus(); })) << "the late view kept the keyboard";
    view.hide();
    terminal.setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(terminal.hasFocus());
}

}  // namespace
}  // namespace kestrow
