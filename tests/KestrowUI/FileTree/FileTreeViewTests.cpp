/*
 * Drives the file tree panel's widget through its outline, item model, row delegate, menu, rename
 * field and drops, and checks what a person would see, select or find on disk. Some tests put a
 * scripted tree of "/r" into the workspace, so listings change only when a test rewrites them.
 * Others let the workspace build real trees over temporary folders and check the files themselves.
 * Listings and file operations finish later, so a test acts, waits with turnUntil for the row or
 * file it needs, and only then looks. A tree handed to a workspace by hand is taken out again
 * before its fixture goes; panels over real folders end with files.stop() or by clearing the tree.
 */
#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/FileTree/FileOutlineView.h"
#include "KestrowUI/FileTree/FileRowDelegate.h"
#include "KestrowUI/FileTree/FileTreeItemModel.h"
#include "KestrowUI/FileTree/FileTreeView.h"
#include "tests/KestrowUI/FileTree/FileTreeTesting.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QScrollBar>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// Events still queued are run first, so that the picture has the rows and the dimming that the
// last step asked for. The pictures go into "screenshots" under the directory the tests run in,
// which is made when it is not there yet.
void saveScreenshot(QWidget& widget, const std::string& name) {
    QCoreApplication::processEvents();
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    widget.grab().save(QString::fromStdString((directory / name).string()));
}

// The panel's real tree over real folders, in a view that shows.
struct RealTreeView {
    WorkspaceFixture workspace{true};
    // Members are built in the order they are declared: the workspace, then this reference to its
    // files with the tree maker already replaced, then the view. Declaring the view earlier would
    // build it over files that still have their former maker.
    WorkspaceFiles& files = withRealTrees(*workspace.files, workspace.clock);
    FileTreeView view{files};

    RealTreeView() {
        view.resize(300, 400);
        view.show();
    }
    // Swaps in the maker of real trees on the workspace's manual clock and hands the same object
    // back, so that it can run inside a member initializer.
    static WorkspaceFiles& withRealTrees(WorkspaceFiles& files, const std::shared_ptr<ManualAwaitableClock>& clock) {
        files.makeTree = FileTreeModel::maker(clock);
        return files;
    }
    // The workspace holds its tree under a more general type, so the cast gives null both when
    // there is no tree and when the tree is of another kind. A wait that may run before the tree
    // is made has to test for null first.
    std::shared_ptr<FileTreeModel> tree() const { return std::dynamic_pointer_cast<FileTreeModel>(files.tree.get()); }
    // The outline's row of a loaded entry, or none.
    QModelIndex rowOf(const std::filesystem::path& path) const {
        // A path has no node until the folder that holds it has been listed, so an invalid index
        // means "not yet" as well as "not there". That makes this usable as the condition of a
        // wait.
        const auto node = tree() ? tree()->loadedNode(path) : nullptr;
        return node ? view.itemModel()->indexOf(node.get()) : QModelIndex();
    }
    // The view as the active window, as a person's window is.
    bool activate() {
        // Qt names a focus widget only inside an active window, so tests that ask who has the
        // keyboard must call this first and stop if it returns false.
        view.activateWindow();
        return QTest::qWaitForWindowActive(&view);
    }
    // The panel shown over the folder.
    void showFolder(const std::filesystem::path& folder) {
        // Without a machine the folder is one of this computer. The listing arrives later, so
        // callers wait for a row before they use one.
        files.follow(folder, std::nullopt);
        files.setPanelVisible(true);
    }
};

// The panel's tree over a scripted tree of "/r": a/ (c.txt, d.txt), b.txt.
struct ViewFixture {
    // The view is declared last and therefore goes first, while the workspace and the tree it
    // refers to still exist.
    WorkspaceFixture workspace;
    TreeFixture trees;
    FileTreeView view{*workspace.files};

    // The folders are scripted before the tree is handed to the workspace, so the first listing
    // already finds them. Protecting d.txt gives the tests one entry whose rename and removal are
    // refused, next to c.txt, which has no such limit.
    ViewFixture() {
        trees.folder("/r", {"a/", "b.txt"});
        trees.folder("/r/a", {"c.txt", "d.txt"});
        trees.fs->setProtectedRoots({"/r/a/d.txt"});
        view.resize(300, 400);
        view.show();
        workspace.files->follow(std::filesystem::path("/r"), std::nullopt);
        workspace.files->tree.set(trees.tree);
    }
    // Lets go of the workspace's share of the tree before the members are destroyed. TreeFixture's
    // destructor resets its own pointer and then waits for the clock to have no sleepers, which
    // counts on nobody else keeping the tree alive.
    ~ViewFixture() { workspace.files->tree.set(nullptr); }

    // Looked up afresh at each call, because a reload can move a row and leave an index taken
    // earlier pointing at nothing.
    QModelIndex row(const std::string& path) const {
        const auto node = trees.tree->loadedNode(path);
        return node ? view.itemModel()->indexOf(node.get()) : QModelIndex();
    }
    bool shows(const std::string& path) {
        return turnUntil([&] { return row(path).isValid(); });
    }
    // Replaces the selection by exactly these rows. Each must be loaded and shown already, and the
    // list must not be empty, since its last path becomes the current row.
    void selectRows(const std::vector<std::string>& paths) {
        view.outline()->clearSelection();
        for (const auto& path : paths) {
            // Select adds to what is selected, where ClearAndSelect would leave only the last
            // path.
            view.outline()->selectionModel()->select(row(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // The current row is what the keys start from. NoUpdate moves it without touching the
        // selection just built.
        view.outline()->selectionModel()->setCurrentIndex(row(paths.back()), QItemSelectionModel::NoUpdate);
    }
    // The paths come in the order in which the view reports its nodes, and the tests compare them
    // in that order.
    std::vector<std::string> selected() const {
        std::vector<std::string> paths;
        for (const auto& node : view.selectedNodes()) paths.push_back(node->path());
        return paths;
    }
    // Sent straight to the outline, whichever widget has the keyboard.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view.outline(), Qt::Key(key), modifiers);
    }
};

// The ink a delegate draws for a row, as the outline lays the row out.
QRect inkOf(const QModelIndex& index, QAbstractItemDelegate& delegate, const QTreeView& outline, Qt::TextElideMode mode) {
    QStyleOptionViewItem option;
    option.initFrom(&outline);
    // The rectangle keeps the row's size but starts at the origin, so the image is exactly one row
    // large and the ink comes back in the row's own coordinates.
    option.rect = QRect(QPoint(0, 0), outline.visualRect(index).size());
    option.font = outline.font();
    option.fontMetrics = QFontMetrics(option.font);
    option.textElideMode = mode;
    option.widget = &outline;
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // White stands for "nothing drawn": each pixel of another colour counts as ink, a background
    // or an icon as much as text.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    painter.end();
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Uniting one-pixel rectangles grows the smallest box around the ink. Ink at (4,3) and
            // (9,12) gives a box 6 wide and 10 high; a row with no ink gives a null rectangle of
            // height 0.
            if (image.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// A notice that a folder on a computer can't be read reads whole at the panel's default width:
// it wraps by word onto the second line its row holds instead of being cut on one; a sentence
// longer than two lines is cut at the end of the second. Names keep being cut in their middle.
TEST(FileTreeViewTest, ANoticeWrapsOntoTwoLinesAndANameIsCutInItsMiddle) {
    WorkspaceFixture workspace;
    // The tree belongs to a machine here, which ViewFixture's does not, because the notice names
    // the computer it could not read from.
    TreeFixture trees(WorkspaceFixture::box());
    trees.folder("/r", {"a/", "a-file-with-a-name-far-longer-than-the-panel-is-wide.txt"});
    // Listing "/r/a" fails while "/r" lists well, so the folder has a row, and opening it brings
    // up the notice in place of its entries.
    trees.fs->failFolder("/r/a", ProjectFileError::refused("No such file or directory"));
    FileTreeView view{*workspace.files};
    // The badge supplies the name "walkbox" that the sentence ends with; the error itself holds
    // only the reason.
    view.setMachine(MachineBadge{WorkspaceFixture::box(), "walkbox", "desktopcomputer", MachineBadge::Look::plain, "",
                                 MachineState::connected()});
    view.resize(int(WorkspaceFiles::defaultPanelWidth), 300);
    view.show();
    workspace.files->follow(std::filesystem::path("/r"), std::nullopt);
    workspace.files->tree.set(trees.tree);
    const auto row = [&](const std::string& path) {
        const auto node = trees.tree->loadedNode(path);
        return node ? view.itemModel()->indexOf(node.get()) : QModelIndex();
    };
    ASSERT_TRUE(turnUntil([&] { return row("/r/a").isValid(); }));
    // Opening the folder is what asks for its rows, and so what brings about the failed read.
    view.outline()->expand(row("/r/a"));
    QModelIndex notice;
    ASSERT_TRUE(turnUntil([&] {
        // The index is taken again at each turn and kept in the outer variable, so that the code
        // below uses the one that met all the conditions. A valid visual rectangle is among them,
        // since the measurements need a row that has been laid out.
        notice = view.itemModel()->index(0, 0, row("/r/a"));
        return notice.isValid() && notice.data().toString().startsWith("Can't be read") &&
               view.outline()->visualRect(notice).isValid();
    }));
    const QString sentence = "Can't be read: no such file or directory on walkbox.";
    // The reason is worked into the sentence: its first letter turns small, and the computer's
    // name and a full stop follow.
    EXPECT_EQ(notice.data().toString(), sentence);
    const QRect laid = view.outline()->visualRect(notice);
    const QFont font = FileRowDelegate::noticeFont(view.outline()->font());
    // A precondition for the checks below: with a font too wide for two lines the notice would
    // rightly be cut, and the failure would speak of the font and not of the wrapping.
    ASSERT_LT(QFontMetrics(font).horizontalAdvance(sentence), FileRowDelegate::noticeRect(laid).width() * 2)
        << "two lines of the panel hold the sentence";
    const QString shown = FileRowDelegate::shownNotice(sentence, font, laid, FileTreeItemModel::noticeLines);
    // U+2026 is the ellipsis that marks a cut text.
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The lines are parted by a newline. Turning it into a space and folding double spaces must
    // give back the whole sentence, which shows that no word was lost or split at the break.
    EXPECT_EQ(QString(shown).replace('\n', ' ').simplified(), sentence) << shown.toStdString();

    QAbstractItemDelegate& outline = *view.outline()->itemDelegateForIndex(notice);
    // Taken from the outline for this very index, so that the drawing measured is the one the
    // panel uses.
    const QRect ink = inkOf(notice, outline, *view.outline(), Qt::ElideMiddle);
    // One line of text in either font stays within its line spacing, so ink taller than both
    // spacings has to come from two lines.
    EXPECT_GT(ink.height(), std::max(QFontMetrics(font).lineSpacing(), QFontMetrics(view.outline()->font()).lineSpacing()))
        << "the notice is drawn on two lines";
    EXPECT_LE(ink.bottom(), laid.height() - 1);

    // A sentence longer than the two lines is cut at the end of the second.
    const QString longer = sentence + " " + sentence + " " + sentence;
    // Three copies of a sentence that needs more than one line cannot fit in two. One newline then
    // means exactly two lines, and the ellipsis has to stand at the very end.
    const QString cut = FileRowDelegate::shownNotice(longer, font, laid, FileTreeItemModel::noticeLines);
    EXPECT_EQ(cut.count('\n'), 1) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith("Can't be read: no such")) << cut.toStdString();

    // The folder "a" is row 0 at the top, so row 1 is the file with the long name.
    const QModelIndex name = view.itemModel()->index(1, 0, QModelIndex());
    ASSERT_TRUE(name.isValid());
    QStyledItemDelegate plain;
    // Qt's own delegate, told to elide in the middle, serves as the yardstick: for a name the
    // panel's delegate must leave ink in the same rectangle.
    EXPECT_EQ(inkOf(name, outline, *view.outline(), Qt::ElideMiddle), inkOf(name, plain, *view.outline(), Qt::ElideMiddle))
        << "a name is cut in its middle";
    saveGrab(view, "file-tree-notice-wraps-onto-two-lines.png");
    // The workspace was declared before the tree's fixture and outlives it, so its share of the
    // tree is dropped by hand here, as ViewFixture does in its destructor.
    workspace.files->tree.set(nullptr);
}

// Selection and open folders have to survive a reload by the entry they belong to and not by row
// number, and an entry that is gone must not pass its selection on to whatever takes its row.
TEST(FileTreeViewTest, ReloadsKeepTheSelectedEntriesAndTheOpenFoldersByIdentity) {
    ViewFixture fixture;
    ASSERT_TRUE(fixture.shows("/r/a"));
    fixture.view.outline()->expand(fixture.row("/r/a"));
    // The selection below needs valid indexes, and d.txt has none until the opened folder has been
    // listed.
    ASSERT_TRUE(fixture.shows("/r/a/d.txt"));
    EXPECT_TRUE(fixture.trees.tree->folder("a")->isExpanded) << "opening a folder is written into the tree";
    fixture.selectRows({"/r/a/c.txt", "/r/a/d.txt"});

    // The root's listing changes: its rows reload, the open folder opens again, the selection stays.
    fixture.trees.folder("/r", {"a/", "b.txt", "e.txt"});
    fixture.trees.tree->refreshEverything();
    // The new name appears only with the new listing, so once e.txt has a row the checks below
    // look at the reloaded tree and not at the old one.
    ASSERT_TRUE(fixture.shows("/r/e.txt"));
    EXPECT_TRUE(fixture.view.outline()->isExpanded(fixture.row("/r/a")));
    EXPECT_EQ(fixture.selected(), (std::vector<std::string>{"/r/a/c.txt", "/r/a/d.txt"}));
    saveScreenshot(fixture.view, "file-tree-selection.png");

    // A folder whose selected entries went: nothing stays selected.
    fixture.trees.folder("/r/a", {"f.txt"});
    // Reporting a change of one entry gets the folder that holds it listed again; the path may
    // name an entry that no longer exists.
    fixture.trees.tree->entryChanged("/r/a/c.txt");
    ASSERT_TRUE(fixture.shows("/r/a/f.txt"));
    // f.txt now stands in row 0 of the folder, where c.txt was. A selection kept by position would
    // have moved to it.
    EXPECT_TRUE(fixture.selected().empty());
    EXPECT_FALSE(fixture.row("/r/a/c.txt").isValid());
}

// A tree whose computer went away is drawn dimmed by its own rows, at any scroll, and fully again
// once the computer is back.
TEST(FileTreeViewTest, ATreeOfAComputerThatWentAwayIsDrawnDimmedRowByRow) {
    ViewFixture fixture;
    std::vector<std::string> names;
    // Sixty rows, file-100.txt to file-159.txt, are far more than a view 400 pixels high can show,
    // which gives the scroll bar a range to move in.
    for (int index = 0; index < 60; ++index) names.push_back("file-" + std::to_string(100 + index) + ".txt");
    fixture.trees.folder("/r", names);
    fixture.trees.tree->refreshEverything();
    ASSERT_TRUE(fixture.shows("/r/file-159.txt"));
    FileOutlineView& outline = *fixture.view.outline();
    // Finds the darkest grey in the visible rows, 0 for black and 255 for white. Text is darker
    // than its background, so dimmed text raises the value.
    const auto darkest = [&] {
        QCoreApplication::processEvents();
        const QImage shot = outline.viewport()->grab().toImage();
        int least = 255;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) least = std::min(least, qGray(shot.pixel(x, y)));
        }
        return least;
    };
    // The measure of an undimmed tree, taken before any machine is set, that the later readings
    // are held against.
    const int full = darkest();
    const auto badge = [](MachineState state) {
        return MachineBadge{*MachineID::fromRawValue("box"), "box", "desktopcomputer", MachineBadge::Look::plain, "", state};
    };
    fixture.view.setMachine(badge(MachineState::unreachable(Date{}, "the link is cut")));
    EXPECT_TRUE(outline.isDimmed());
    // The margin of 40 grey levels keeps small differences in drawing from passing as dimming: if
    // the text was at 30, its darkest pixel must now be above 70.
    EXPECT_GT(darkest(), full + 40) << "the rows are not dimmed";
    // Half way down, other rows are drawn than those on show when the computer went away.
    outline.verticalScrollBar()->setValue(outline.verticalScrollBar()->maximum() / 2);
    EXPECT_GT(darkest(), full + 40) << "rows scrolled in are not dimmed";
    saveScreenshot(fixture.view, "file-tree-away.png");
    fixture.view.setMachine(badge(MachineState::connected()));
    EXPECT_FALSE(outline.isDimmed());
    // Equal to the level, although the outline is still scrolled to the middle: no trace of the
    // dimming may stay on the rows.
    EXPECT_EQ(darkest(), full);
}

// Checks the item model's answers about parents and rows while folders move, then hands it indexes
// whose rows no longer exist.
TEST(FileTreeViewTest, AnOpenFoldersRowsFollowItWhereItMovesAndRowsTakenOutAreRefused) {
    ViewFixture fixture;
    ASSERT_TRUE(fixture.shows("/r/a"));
    fixture.view.outline()->expand(fixture.row("/r/a"));
    ASSERT_TRUE(fixture.shows("/r/a/c.txt"));
    const FileTreeItemModel& model = *fixture.view.itemModel();
    EXPECT_EQ(model.parent(fixture.row("/r/a/c.txt")), fixture.row("/r/a"));

    // A folder listed before "a" moves it a row down; its open rows are asked of it again there.
    fixture.trees.folder("/r", {"0/", "a/", "b.txt"});
    fixture.trees.tree->refreshEverything();
    ASSERT_TRUE(fixture.shows("/r/0"));
    // Waiting for "0" alone would not be enough: the open folder's own rows may come back after
    // the top rows do.
    ASSERT_TRUE(fixture.shows("/r/a/c.txt"));
    // Folders are listed by name, "0" before "a", so "a" goes from row 0 to row 1.
    EXPECT_EQ(fixture.row("/r/a").row(), 1);
    EXPECT_EQ(model.parent(fixture.row("/r/a/c.txt")), fixture.row("/r/a"));
    EXPECT_EQ(model.parent(fixture.row("/r/a")), QModelIndex()) << "a top row's parent is the root";

    // Indexes of rows since taken out are refused, whatever the view still holds. Their nodes
    // are kept alive here, so that no new row can take their addresses.
    const std::vector<std::string> paths{"/r/a", "/r/a/c.txt", "/r/b.txt"};
    std::vector<std::shared_ptr<FileNode>> kept;
    std::vector<QModelIndex> stale;
    for (const auto& path : paths) {
        kept.push_back(fixture.trees.tree->loadedNode(path));
        // Plain indexes are kept on purpose. A persistent one would be made invalid by the model
        // when its row goes, and the model would never be asked about a stale one.
        stale.push_back(fixture.row(path));
        ASSERT_TRUE(kept.back() && stale.back().isValid()) << path;
    }
    fixture.trees.folder("/r", {"0/"});
    fixture.trees.tree->refreshEverything();
    // b.txt losing its row shows that the shorter listing has been taken in; "a" and c.txt went
    // with the same listing.
    ASSERT_TRUE(turnUntil([&] { return !fixture.row("/r/b.txt").isValid(); }));
    for (std::size_t at = 0; at < paths.size(); ++at) {
        // A refused index gets the harmless answers: enabled but not selectable, no children, no
        // parent and no node. The model must reach them without following the node the index was
        // made for.
        EXPECT_EQ(model.flags(stale[at]), Qt::ItemIsEnabled) << paths[at];
        EXPECT_FALSE(model.hasChildren(stale[at])) << paths[at];
        EXPECT_FALSE(model.parent(stale[at]).isValid()) << paths[at];
        EXPECT_EQ(model.node(stale[at]), nullptr) << paths[at];
    }
    const QModelIndex shown = fixture.row("/r/0");
    // The counterpart: a row that does exist is selectable, and a folder says that it has children
    // although no listing was scripted for it, so that it can be opened.
    EXPECT_TRUE(model.flags(shown).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(model.hasChildren(shown));
}

// Goes through the outline's keys in one session. The counters of beeps and of focus handed to the
// terminal add up over the whole test, so each expected number includes the steps before it.
TEST(FileTreeViewTest, KeysOpenFoldRenameRemoveAndHandTheKeyboardBack) {
    ViewFixture fixture;
    ASSERT_TRUE(fixture.shows("/r/b.txt"));
    auto& files = *fixture.workspace.files;

    fixture.selectRows({"/r/a"});
    fixture.press(Qt::Key_Return);
    ASSERT_TRUE(fixture.shows("/r/a/c.txt"));
    EXPECT_TRUE(fixture.view.outline()->isExpanded(fixture.row("/r/a")));
    // The keypad's Enter is a key of its own in Qt and comes with the keypad modifier, so it is
    // tried apart from Return.
    fixture.press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(fixture.view.outline()->isExpanded(fixture.row("/r/a"))) << "the keypad's Enter folds it again";

    fixture.selectRows({"/r/b.txt"});
    fixture.press(Qt::Key_Return);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/r/b.txt*"}));
    // Its read ends before the test does: a load left waiting when the workspace goes is a leak.
    ASSERT_TRUE(WorkspaceFixture::loaded(files));

    fixture.press(Qt::Key_Escape);
    // Escape in the tree, with no rename under way, gives the keyboard to the terminal.
    EXPECT_EQ(fixture.workspace.terminalFocus, 1);

    // F2 renames one entry; two, or an agent's own data, beep. So does removing the latter.
    fixture.view.outline()->expand(fixture.row("/r/a"));
    ASSERT_TRUE(fixture.shows("/r/a/d.txt"));
    // Two entries that could each be renamed alone, so the beep can only be about their number.
    fixture.selectRows({"/r/a/c.txt", "/r/b.txt"});
    fixture.press(Qt::Key_F2);
    EXPECT_EQ(fixture.workspace.beeps, 1);
    EXPECT_FALSE(fixture.view.renameField());
    // c.txt could be removed but d.txt is protected, and one protected entry is enough to refuse
    // the whole selection.
    fixture.selectRows({"/r/a/c.txt", "/r/a/d.txt"});
    fixture.press(Qt::Key_Backspace, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fixture.workspace.beeps, 2);
    // The protected entry is still selected, so a removal tried by either of these keys would
    // beep. A count that stays at 2 shows that neither key tried one.
    fixture.press(Qt::Key_Backspace);
    fixture.press(Qt::Key_Backspace, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(fixture.workspace.beeps, 2) << "only Ctrl+Shift+Backspace removes";
    fixture.selectRows({"/r/b.txt"});
    fixture.press(Qt::Key_F2);
    ASSERT_TRUE(fixture.view.renameField());
    // Typing at once replaces "b" and leaves ".txt" in place.
    EXPECT_EQ(fixture.view.renameField()->selectedText(), "b") << "a file's name is selected without its extension";
    EXPECT_EQ(fixture.view.renameField()->accessibleName(), "Name of b.txt");
}

// The menu is asked for as a list of items and never opened, so titles, help, shortcuts and
// enabled states can be compared directly.
TEST(FileTreeViewTest, TheMenuFollowsWhatWasClickedAndTheSelection) {
    ViewFixture fixture;
    ASSERT_TRUE(fixture.shows("/r/b.txt"));
    fixture.view.outline()->expand(fixture.row("/r/a"));
    ASSERT_TRUE(fixture.shows("/r/a/d.txt"));
    const auto titles = [](const std::vector<MenuItem>& items) {
        std::vector<std::string> shown;
        // Only the visible items are compared, with "-" for a separator, so a separator left over
        // at an end or doubled would show up in the list.
        for (const MenuItem* item : visibleMenuItems(items)) shown.push_back(item->separator ? "-" : item->title);
        return shown;
    };
    const auto find = [](const std::vector<MenuItem>& items, const std::string& title) {
        // The title must be in the list, since the result of the search is used without a check.
        // The item is returned as a copy and stays valid after a list made on the spot has gone.
        return *std::find_if(items.begin(), items.end(), [&](const MenuItem& item) { return item.title == title; });
    };
    // A null node stands for a click on empty space: only what can be done in the root is offered.
    EXPECT_EQ(titles(fixture.view.menuItems(nullptr)),
              (std::vector<std::string>{"New File…", "New Folder…", "-", "Hide Hidden Files"}));
    EXPECT_EQ(titles(fixture.view.menuItems(fixture.trees.tree->folder("a"))),
              (std::vector<std::string>{"New File…", "New Folder…", "-", "Rename", "Move to Trash", "-", "Reveal in Files",
                                        "Copy Path", "Copy Relative Path", "-", "Hide Hidden Files"}));

    // A file outside a selection of three is acted on alone; one inside it takes them all along.
    fixture.selectRows({"/r/a", "/r/a/c.txt", "/r/a/d.txt"});
    const auto alone = fixture.view.menuItems(fixture.trees.tree->loadedNode("/r/b.txt"));
    EXPECT_EQ(find(alone, "Mention in Session").help, "Type this file into the prompt of the session in front");
    EXPECT_FALSE(find(alone, "Mention in Session").enabled) << "no session to type into";
    EXPECT_TRUE(find(alone, "Move to Trash").enabled);
    const auto along = fixture.view.menuItems(fixture.trees.tree->loadedNode("/r/a/c.txt"));
    EXPECT_EQ(find(along, "Mention in Session").help, "Type these files into the prompt of the session in front");
    EXPECT_FALSE(find(along, "Move to Trash").enabled) << "d.txt is an agent's own data";
    // Its own protection is what counts here, since a rename is for a single entry.
    EXPECT_FALSE(find(fixture.view.menuItems(fixture.trees.tree->loadedNode("/r/a/d.txt")), "Rename").enabled);
    // Each item shows the key that does the same in the tree.
    EXPECT_EQ(find(alone, "Rename").shortcut, QKeySequence(Qt::Key_F2));
    EXPECT_EQ(find(alone, "Move to Trash").shortcut, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));

    std::vector<std::string> copied;
    // Put in place after the menu items were built: the action looks for the hook when it runs,
    // not when the menu is made.
    fixture.workspace.files->copyToPasteboard = [&](const std::string& text) { copied.push_back(text); };
    find(along, "Copy Relative Path").action();
    // Three entries are selected, yet only the path of the clicked one is copied, relative to the
    // root: "/r/a/c.txt" under "/r" gives "a/c.txt".
    EXPECT_EQ(copied, (std::vector<std::string>{"a/c.txt"}));
}

// A drag of machine files is judged by the widget it started from. The data and the point stay the
// same over all the cases, so only the source can change the answer.
TEST(FileTreeViewTest, DropsFromOutsideTakeMachineRowsOnlyFromTheProgramsOwnTrees) {
    TreeFixture trees(MachineID::fromRawValue("box"));
    trees.folder("/r", {"a/", "b.txt"});
    WorkspaceFixture workspace;
    FileTreeView view(*workspace.files);
    view.resize(300, 400);
    view.show();
    workspace.files->tree.set(trees.tree);
    ASSERT_TRUE(turnUntil([&] { return trees.tree->rootNode()->children.has_value(); }));
    // Drop points are in the viewport's coordinates, as visualRect gives them, and the row has to
    // be listed before it has a place.
    const QPoint onA = view.outline()->visualRect(view.itemModel()->indexOf(trees.tree->folder("a").get())).center();

    QMimeData rows;
    MachineFileDrag::setFiles(rows, {{*MachineID::fromRawValue("box"), "/r/b.txt"}});
    // Never shown and without a tree: being an outline of this program is enough to be taken as a
    // source.
    FileOutlineView anotherTree;
    QWidget somethingElse;
    struct Case {
        const char* name;
        QObject* source;
        Qt::DropAction expected;
    };
    for (const Case& c : {Case{"another application", nullptr, Qt::IgnoreAction},
                          Case{"another window's tree", &anotherTree, Qt::MoveAction},
                          Case{"an editor tab", &somethingElse, Qt::IgnoreAction}}) {
        // Qt reports no source widget for a drag from another application, hence the null in the
        // first case. Both actions are on offer, and a drag between the program's own trees takes
        // the move.
        EXPECT_EQ(view.dropAction(rows, onA, Qt::CopyAction | Qt::MoveAction, c.source), c.expected) << c.name;
    }
    // Two rows end far above y = 390, so the point is in empty space. The source is the one
    // accepted above, which leaves the target folder as the only ground for refusing.
    EXPECT_EQ(view.dropAction(rows, QPoint(5, 390), Qt::CopyAction | Qt::MoveAction, &anotherTree), Qt::IgnoreAction)
        << "empty space is the root, where the file already is";
    workspace.files->tree.set(nullptr);
}

// Files of this computer dropped from another application land in the folder under the
// pointer: moved in from the same volume, copied from another one (/dev/shm), and the entry
// placed is selected.
TEST(FileTreeViewTest, FilesFromAnotherApplicationAreMovedInOrCopiedFromAnotherVolume) {
    TempDir temp;
    temp.write("root/a/keep.txt", "k");
    // Beside the root that is shown but in the same temporary folder, and so on the same volume.
    const std::filesystem::path moving = temp.write("outside/moved.txt", "m");
    TempDir shared("/dev/shm/kestrow-drop");
    const std::filesystem::path copying = shared.write("copied.txt", "c");
    RealTreeView panel;
    auto& files = panel.files;
    auto& view = panel.view;
    panel.showFolder(temp / "root");
    // The tree itself is made only after the panel follows the folder, so its pointer is tested
    // before its nodes are.
    ASSERT_TRUE(turnUntil([&] { return panel.tree() && panel.tree()->loadedNode(temp / "root/a"); }));
    const QPoint onA = view.outline()->visualRect(view.itemModel()->indexOf(panel.tree()->loadedNode(temp / "root/a").get())).center();
    // Gives a name only when exactly one entry is selected, so that a selection of several cannot
    // pass for the entry just placed.
    const auto selectedName = [&] {
        const auto selected = view.selectedNodes();
        return selected.size() == 1 ? selected.front()->name() : std::string();
    };
    const auto dropped = [](const std::filesystem::path& file) {
        // A QMimeData is a QObject and cannot be copied, so it is handed over by pointer and lives
        // until the drop has been made.
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        return data;
    };

    const auto moved = dropped(moving);
    // The view answers with the action it will take before anything happens; the drop that follows
    // offers the same actions at the same point.
    EXPECT_EQ(view.dropAction(*moved, onA, Qt::CopyAction | Qt::MoveAction, nullptr), Qt::MoveAction);
    ASSERT_TRUE(view.drop(*moved, onA, Qt::CopyAction | Qt::MoveAction, nullptr));
    // An accepted drop only starts the work, so the file is waited for.
    ASSERT_TRUE(turnUntil([&] { return std::filesystem::exists(temp / "root/a/moved.txt"); }));
    // Checked with no further wait: once the file is at its new place, the old one must already be
    // gone.
    EXPECT_FALSE(std::filesystem::exists(moving));
    EXPECT_TRUE(turnUntil([&] { return selectedName() == "moved.txt"; }));

    const auto copied = dropped(copying);
    ASSERT_TRUE(view.drop(*copied, onA, Qt::CopyAction | Qt::MoveAction, nullptr));
    ASSERT_TRUE(turnUntil([&] { return std::filesystem::exists(temp / "root/a/copied.txt"); }));
    EXPECT_TRUE(std::filesystem::exists(copying)) << "another volume's file is copied";
    EXPECT_TRUE(turnUntil([&] { return selectedName() == "copied.txt"; }));
    // Takes the tree out of the workspace while the temporary folders and the panel still exist.
    files.tree.set(nullptr);
}

// Three ways out of the rename field: losing the keyboard commits, Escape drops the typed name,
// and folding the entry's folder drops it too.
TEST(FileTreeViewTest, RenameCommitsWhenTheFieldLosesTheKeyboardAndEscapeKeepsTheName) {
    TempDir temp;
    temp.write("b.txt", "b");
    temp.write("a/c.txt", "c");
    RealTreeView panel;
    auto& files = panel.files;
    auto& view = panel.view;
    panel.showFolder(temp.path());
    ASSERT_TRUE(turnUntil([&] { return panel.rowOf(temp / "b.txt").isValid(); }));

    const auto node = panel.tree()->loadedNode(temp / "b.txt");
    view.beginRename(node);
    ASSERT_TRUE(view.renameField());
    view.renameField()->selectAll();
    // The blanks around the name are part of the test: the file waited for below is "renamed.txt"
    // without them.
    QTest::keyClicks(view.renameField(), "  renamed.txt ");
    saveScreenshot(view, "file-tree-rename.png");
    // The event is sent by hand, so the test does not depend on the window being active or on
    // another widget taking the keyboard.
    QFocusEvent leaving(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(view.renameField(), &leaving);
    // The field closes at once, while the rename on disk ends later and has to be waited for.
    EXPECT_FALSE(view.renameField());
    ASSERT_TRUE(turnUntil([&] { return std::filesystem::exists(temp / "renamed.txt"); }));
    EXPECT_FALSE(std::filesystem::exists(temp / "b.txt"));
    ASSERT_TRUE(turnUntil([&] {
        const auto selected = view.selectedNodes();
        return selected.size() == 1 && selected.front()->name() == "renamed.txt";
    })) << "the renamed entry is selected once the tree lists it";

    // The node is looked up again under the new path; the one fetched before belongs to the old
    // name.
    view.beginRename(panel.tree()->loadedNode(temp / "renamed.txt"));
    ASSERT_TRUE(view.renameField());
    QTest::keyClicks(view.renameField(), "other.txt");
    QTest::keyClick(view.renameField(), Qt::Key_Escape);
    EXPECT_FALSE(view.renameField());
    // Lets a rename that was queued by mistake run before the file is checked, so that a late one
    // would be noticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::exists(temp / "renamed.txt"));

    // Collapsing the folder of the entry being renamed ends the rename without renaming.
    view.outline()->expand(panel.rowOf(temp / "a"));
    ASSERT_TRUE(turnUntil([&] { return panel.rowOf(temp / "a" / "c.txt").isValid(); }));
    view.beginRename(panel.tree()->loadedNode(temp / "a" / "c.txt"));
    // A changed name is in the field when the folder folds, so a commit would show on disk as
    // "gone.txt" in place of c.txt.
    view.renameField()->setText("gone.txt");
    view.outline()->collapse(panel.rowOf(temp / "a"));
    EXPECT_FALSE(view.renameField());
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::exists(temp / "a" / "c.txt"));
    files.stop();
}

// Return (or the keypad's Enter) in the rename field renames and ends there: the file does not
// open, the folder does not fold open, and the tree keeps the keyboard, so what is typed next
// never reaches an editor.
TEST(FileTreeViewTest, ReturnInTheRenameFieldRenamesAndTheTreeKeepsTheKeyboard) {
    TempDir temp;
    temp.write("notes.txt", "n");
    temp.write("src/main.c", "m");
    RealTreeView panel;
    auto& files = panel.files;
    auto& view = panel.view;
    // The checks on the focus widget below mean nothing in a window that is not active.
    ASSERT_TRUE(panel.activate());
    panel.showFolder(temp.path());
    ASSERT_TRUE(turnUntil([&] { return panel.rowOf(temp / "notes.txt").isValid() && panel.rowOf(temp / "src").isValid(); }));
    struct Case {
        const char* from;
        const char* to;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{"notes.txt", "todo.txt", Qt::Key_Return, Qt::NoModifier},
                          Case{"src", "lib", Qt::Key_Return, Qt::NoModifier},
                          Case{"todo.txt", "done.txt", Qt::Key_Enter, Qt::KeypadModifier}}) {
        SCOPED_TRACE(c.from);
        const QModelIndex row = panel.rowOf(temp / c.from);
        ASSERT_TRUE(row.isValid());
        view.outline()->setFocus();
        // Sets the current row and the selection together, since F2 acts on the selection and the
        // keys on the current row.
        view.outline()->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(view.outline(), Qt::Key_F2);
        ASSERT_TRUE(view.renameField());
        view.renameField()->selectAll();
        QTest::keyClicks(view.renameField(), c.to);
        // A persistent index follows its row through changes of the model and turns invalid if the
        // row is taken out, so it can still be asked after the rename has begun.
        const QPersistentModelIndex renamed(row);
        QTest::keyClick(view.renameField(), c.key, c.modifiers);
        EXPECT_FALSE(view.renameField());
        // Before the new name is listed, the row under the old one is as it was: not folded open.
        EXPECT_FALSE(renamed.isValid() && view.outline()->isExpanded(renamed)) << "Return folded the folder open";
        ASSERT_TRUE(turnUntil([&] { return std::filesystem::exists(temp / c.to); }));
        EXPECT_EQ(QApplication::focusWidget(), view.outline()) << "the tree gave the keyboard away";
        // Typed into whatever has the keyboard now. Were that an editor, the letter would end up
        // in a file.
        QTest::keyClicks(QApplication::focusWidget(), "q");
        ASSERT_TRUE(turnUntil([&] { return panel.rowOf(temp / c.to).isValid(); }));
        EXPECT_TRUE(WorkspaceFixture::strip(files).empty()) << "Return opened the file";
        EXPECT_FALSE(view.outline()->isExpanded(panel.rowOf(temp / c.to))) << "Return folded the folder open";
    }
    files.stop();
}

// After a rename the arrows go on from the renamed row at its new place, for a folder as for a
// file, wherever the new name sorts it.
TEST(FileTreeViewTest, AfterARenameTheArrowsGoOnFromTheRenamedRow) {
    TempDir temp;
    // Folders come before files, so the rows are a, m, z, b.txt, n.txt, y.txt. Each folder holds a
    // file only so that it exists.
    for (const char* name : {"a/x.txt", "m/x.txt", "z/x.txt", "b.txt", "n.txt", "y.txt"}) temp.write(name, "x");
    RealTreeView panel;
    auto& files = panel.files;
    auto& view = panel.view;
    ASSERT_TRUE(panel.activate());
    panel.showFolder(temp.path());
    ASSERT_TRUE(turnUntil([&] { return panel.rowOf(temp / "a").isValid() && panel.rowOf(temp / "y.txt").isValid(); }));
    struct Case {
        const char* from;
        const char* to;
        const char* below;
    };
    // a m z b n y  →  m y z b n y: "y" after "m"; then the files b n y → n q y.
    for (const Case& c : {Case{"a", "y", "z"}, Case{"b.txt", "q.txt", "y.txt"}}) {
        SCOPED_TRACE(c.from);
        view.outline()->setFocus();
        view.outline()->selectionModel()->setCurrentIndex(panel.rowOf(temp / c.from),
                                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(view.outline(), Qt::Key_F2);
        ASSERT_TRUE(view.renameField());
        view.renameField()->selectAll();
        QTest::keyClicks(view.renameField(), c.to);
        QTest::keyClick(view.renameField(), Qt::Key_Return);
        // The new row is selected once the tree has listed it under its new name; pressing Down
        // earlier would start from the old place.
        ASSERT_TRUE(turnUntil([&] {
            const auto selected = view.selectedNodes();
            return selected.size() == 1 && selected.front()->name() == c.to;
        }));
        // Down starts from the current row, not from the selection, so this fails if the renamed
        // entry was selected without being made current as well.
        QTest::keyClick(view.outline(), Qt::Key_Down);
        const auto selected = view.selectedNodes();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.front()->name(), c.below);
    }
    files.stop();
}

// A folder moved from the panel keeps what was open in it: its open folders open again at the
// new place, in the outline and in what the window saves; a folder open elsewhere stays open.
TEST(FileTreeViewTest, AMovedFolderIsOpenAgainAtItsNewPlaceWithItsOpenFolders) {
    TempDir temp;
    temp.write("a/b/c.txt", "c");
    temp.write("a/shut/d.txt", "d");
    temp.write("other/e.txt", "e");
    RealTreeView panel;
    auto& files = panel.files;
    auto& view = panel.view;
    panel.showFolder(temp.path());
    // Waits for the row before opening it, because expanding an invalid index does nothing.
    const auto open = [&](const std::filesystem::path& path) {
        EXPECT_TRUE(turnUntil([&] { return panel.rowOf(path).isValid(); })) << path;
        view.outline()->expand(panel.rowOf(path));
    };
    // The order matters: "a/b" has no row until "a" is open and listed.
    open(temp / "a");
    open(temp / "a/b");
    open(temp / "other");
    ASSERT_TRUE(turnUntil([&] { return panel.rowOf(temp / "a/b/c.txt").isValid(); }));
    // Paths are relative to the root and sorted. "a/shut" is missing because it was never opened,
    // and it must not come up as open after the move either.
    ASSERT_EQ(panel.tree()->expandedPaths(), (std::vector<std::string>{"a", "a/b", "other"}));

    bool renamed = false;
    const FileLocation moved{std::nullopt, (temp / "a").string()};
    // The rename is a coroutine; it is run to its end here, so the result can be read on the next
    // line. The captured locals have to outlive it.
    runToEnd([&]() -> QCoro::Task<> { renamed = co_await files.rename(moved, "z"); });
    ASSERT_TRUE(renamed);
    // "a" and "a/b" become "z" and "z/b", which now sort after "other". The tree learns of the
    // move through a new listing, hence the wait.
    EXPECT_TRUE(turnUntil([&] { return panel.tree()->expandedPaths() == std::vector<std::string>{"other", "z", "z/b"}; }));
    EXPECT_TRUE(turnUntil([&] { return panel.rowOf(temp / "z/b/c.txt").isValid(); }));
    EXPECT_TRUE(view.outline()->isExpanded(panel.rowOf(temp / "z")));
    EXPECT_TRUE(view.outline()->isExpanded(panel.rowOf(temp / "z/b")));
    EXPECT_FALSE(view.outline()->isExpanded(panel.rowOf(temp / "z/shut")));
    EXPECT_TRUE(view.outline()->isExpanded(panel.rowOf(temp / "other")));
    EXPECT_FALSE(panel.rowOf(temp / "a").isValid());
    files.stop();
}

// The open folders saved for a root the window has not shown yet follow a move inside that root
// (one moved out of it is dropped), in what the window saves and once the root shows.
TEST(FileTreeViewTest, SavedOpenFoldersOfARootNotShownYetFollowAMove) {
    TempDir temp;
    temp.write("shown/x.txt", "x");
    temp.write("later/a/b/c.txt", "c");
    temp.write("later/keep/d.txt", "d");
    temp.write("later/out/e.txt", "e");
    RealTreeView panel;
    auto& files = panel.files;
    auto& view = panel.view;
    const std::filesystem::path later = temp / "later";
    WorkspaceFiles::SavedState state;
    // The key is the root's full path, the values are folders relative to it. A folder that is
    // open always stands there with its open parent, as "a" does for "a/b".
    state.expandedFolders = std::map<std::string, std::vector<std::string>>{{later.string(), {"a", "a/b", "keep", "out"}}};
    // Restored before any folder is shown, so the paths for "later" exist only as saved state,
    // with no tree to look after them.
    files.restore(state, {});
    panel.showFolder(temp / "shown");

    const auto move = [&](const std::filesystem::path& path, const std::string& name) {
        bool renamed = false;
        const FileLocation entry{std::nullopt, path.string()};
        runToEnd([&]() -> QCoro::Task<> { renamed = co_await files.rename(entry, name); });
        return renamed;
    };
    // The entry renamed lies under a root that has no tree, so only the saved list can follow it.
    ASSERT_TRUE(move(later / "a", "z"));
    bool movedOut = false;
    const FileLocation out{std::nullopt, (later / "out").string()};
    const FileLocation shown{std::nullopt, (temp / "shown").string()};
    const std::vector<FileLocation> moving{out};
    // "out" goes into "shown", outside the saved root, and no path relative to "later" can name it
    // any more.
    runToEnd([&]() -> QCoro::Task<> { movedOut = co_await files.move(moving, shown); });
    ASSERT_TRUE(movedOut);
    const auto saved = files.savedState().expandedFolders;
    ASSERT_TRUE(saved && saved->contains(later.string()));
    // The list keeps its saved order and is changed in place: a, a/b, keep, out becomes z, z/b,
    // keep. A live tree reports the same folders sorted, as the last check shows.
    EXPECT_EQ(saved->at(later.string()), (std::vector<std::string>{"z", "z/b", "keep"}));

    // Only now is a tree made for this root, and it has to open the folders under their new names,
    // down to the rows inside them.
    files.follow(later, std::nullopt);
    EXPECT_TRUE(turnUntil([&] { return panel.rowOf(later / "z/b/c.txt").isValid() && panel.rowOf(later / "keep/d.txt").isValid(); }));
    EXPECT_TRUE(view.outline()->isExpanded(panel.rowOf(later / "z")));
    EXPECT_TRUE(view.outline()->isExpanded(panel.rowOf(later / "z/b")));
    EXPECT_EQ(panel.tree()->expandedPaths(), (std::vector<std::string>{"keep", "z", "z/b"}));
    files.stop();
}

}  // namespace
}  // namespace kestrow::testing
