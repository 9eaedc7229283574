/*
 * Checks how a files workspace keeps its tabs, panel geometry, alerts and keyboard focus, against
 * scripted files instead of real ones. The first test works on the bare tab record; the others
 * drive workspaces from the fixture, where a root must be followed before an opened file gets a
 * tab. Reads answer only as the event loop turns, so the tests wait for a condition before they
 * look, and hold reads at a gate to see a tab that is still loading. Workspaces of one fixture
 * share a buffer store, which is how two of them come to show the same unsaved text. The fixture's
 * counters stand for what a window would do: save its state, focus the terminal, count usage.
 */
#include "tests/KestrowUI/Files/WorkspaceTesting.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using Tabs = WorkspaceFiles::Tabs;
using Editor = WorkspaceFiles::Editor;
using Content = WorkspaceFiles::EditorContent;

// The missing machine in both the location and the key means a file of this computer. The content
// stays at loading because nothing reads it, which is enough for operations that look only at ids
// and order.
Editor tabNamed(const std::string& path) {
    return Editor{Uuid::random(), {std::nullopt, path}, path, Content::loading(), false, FileKey{std::nullopt, path}};
}

std::vector<std::string> names(const Tabs& tabs) {
    std::vector<std::string> shown;
    for (const auto& tab : tabs.files) shown.push_back(tab.location.path);
    return shown;
}

// The record's operations: a move lands after a tab to the right and before one to the left, a
// removal brings back the most recently selected tab (not a neighbour), a replacement keeps the
// place and the recency of the tab it replaces.
TEST(WorkspaceTabs, OperationsKeepOrderSelectionAndRecency) {
    struct Case {
        const char* name;
        std::function<void(Tabs&, const std::vector<Uuid>&)> act;
        std::vector<std::string> order;
        std::string front;
    };
    // Each case starts from A, B, C, D selected in that order, so D is in front and the recency is
    // D, C, B, A. The moves expect D to stay in front: changing the order must not change the
    // selection.
    const Case cases[] = {
        {"A to the place of C", [](Tabs& t, const auto& id) { t.move(id[0], id[2]); }, {"B", "C", "A", "D"}, "D"},
        {"D to the place of B", [](Tabs& t, const auto& id) { t.move(id[3], id[1]); }, {"A", "D", "B", "C"}, "D"},
        {"a tab to its own place", [](Tabs& t, const auto& id) { t.move(id[1], id[1]); }, {"A", "B", "C", "D"}, "D"},
        {"select D then B, remove B",
         [](Tabs& t, const auto& id) {
             // These selections make the recency B, D, A, C. Removing B must then show D, although
             // B's neighbours in the strip are A and C, so a fallback to a neighbour would fail
             // here.
             t.select(id[0]);
             t.select(id[3]);
             t.select(id[1]);
             t.remove(id[1]);
         },
         {"A", "C", "D"},
         "D"},
        {"replace the front tab",
         [](Tabs& t, const auto& id) {
             Editor fresh = tabNamed("B2");
             t.select(id[1]);
             // B2 takes B's slot in the recency as well as in the strip. Selecting A gives A, B2,
             // D, C, so removing A brings B2 forward; had the replacement lost its recency, D
             // would come instead.
             t.replace(id[1], fresh);
             t.select(id[0]);
             t.remove(id[0]);
         },
         {"B2", "C", "D"},
         "B2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The random id in front names no tab yet; the selections in the loop below give the
        // record its real front tab.
        Tabs tabs{{}, Uuid::random(), {}};
        std::vector<Uuid> ids;
        for (const char* name : {"A", "B", "C", "D"}) {
            Editor tab = tabNamed(name);
            ids.push_back(tab.id);
            tabs.files.push_back(tab);
            tabs.select(tab.id);
        }
        c.act(tabs, ids);
        EXPECT_EQ(names(tabs), c.order);
        ASSERT_TRUE(tabs.front());
        EXPECT_EQ(tabs.front()->location.path, c.front);
        // The recency list holds one entry for each tab: selecting a tab again must move its entry
        // and not add another, and removing or replacing a tab must leave no old id behind.
        EXPECT_EQ(tabs.used.size(), tabs.files.size());
    }
}

TEST(WorkspaceFilesState, GeometryIsKeptInItsRangesAndOnlyRealChangesAreSaved) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    EXPECT_EQ(files.panelWidth.get(), 240);
    EXPECT_EQ(files.placement.get(), WorkspaceFiles::Placement::below);
    EXPECT_EQ(files.editorFraction.get(), 0.45);
    EXPECT_FALSE(files.rootLocation.get());
    EXPECT_TRUE(files.goToLineReturnsToEditor);

    struct Case {
        double width, total, stored;
    };
    // The stored width is held between 160 and 480, and a narrow window lowers the upper end: 300
    // in 700 becomes 220, which leaves 480 for the rest.
    for (const Case c : {Case{600, 2000, 480}, Case{100, 2000, 160}, Case{300, 700, 220}}) {
        files.setPanelWidth(c.width, c.total);
        EXPECT_EQ(files.panelWidth.get(), c.stored) << c.width << " in " << c.total;
    }
    files.setPanelWidth(300, 2000);
    // The count is taken after the first call with 300, which does change the width from 220, so
    // only the repeated call is measured.
    const int before = f.stateChanges;
    files.setPanelWidth(300, 2000);
    EXPECT_EQ(f.stateChanges, before) << "the same width again";
    // This fits the width to a window without storing the result: 500 gives the lower bound of
    // 160, and the next line still gets the full 300 for a wide window.
    EXPECT_EQ(files.panelWidthIn(500), 160);
    EXPECT_EQ(files.panelWidthIn(2000), 300);

    // Beside with a tab shown, the editor's minimum width is kept free too.
    f.local->put("/p/a.txt", "a");
    files.follow(std::filesystem::path("/p"), std::nullopt);
    ASSERT_TRUE(f.openLoaded("/p/a.txt"));
    files.setPlacement(WorkspaceFiles::Placement::beside);
    files.setPanelWidth(300, 700);
    EXPECT_EQ(files.panelWidth.get(), 160);

    files.setEditorFraction(0.9);
    EXPECT_EQ(files.editorFraction.get(), 0.85);
    files.setEditorFraction(0.45);
    const int settled = f.stateChanges;
    // The step from 0.45 to 0.4505 is too small to count as a change, so the old value stays and
    // no save is asked for.
    files.setEditorFraction(0.4505);
    EXPECT_EQ(files.editorFraction.get(), 0.45);
    EXPECT_EQ(f.stateChanges, settled);
}

TEST(WorkspaceFilesState, AlertsAreIdentifiedByWhatTheyAsk) {
    WorkspaceFixture f;
    f.local->put("/p/a.txt", "a");
    f.remote->put("/p/a.txt", "a");
    const auto here = f.services->buffers();
    // Opens the file straight through the store, with a random id as its holder. The coroutine
    // writes to a local by reference, which holds because runToEnd finishes it before the lambda
    // returns.
    auto onDisk = [&](bool machine) {
        BufferStore::OpenedFile opened;
        const FileLocation location{machine ? std::optional(WorkspaceFixture::box()) : std::nullopt, "/p/a.txt"};
        runToEnd([&]() -> QCoro::Task<> { opened = co_await here->open(location, Uuid::random(), std::nullopt); });
        return opened.buffer;
    };
    const auto local = onDisk(false);
    const auto remote = onDisk(true);
    ASSERT_TRUE(local && remote);
    using Alert = WorkspaceFiles::Alert;
    const FileLocation folder{WorkspaceFixture::box(), "/p/src"};
    WorkspaceFiles::Removal removal{{{WorkspaceFixture::box(), "/p/a"}, {WorkspaceFixture::box(), "/p/b"}}, {},
                                    WorkspaceFixture::box(), "box", {}};
    WorkspaceFiles::DropClash clash{{"/d/x", "/d/y"}, {std::nullopt, "/p"}, true, {"x"}, {}, std::nullopt};
    // An id is made of the kind, the machine and the path, with the machine left empty for this
    // computer, hence the double colon in "close::/p/a.txt". Several paths are joined by a null
    // character, added as a char because a string literal would end there. A failure is known by
    // its message alone, so the same message with a machine named gives the same id.
    const std::pair<Alert, std::string> cases[] = {
        {Alert::closeUnsaved(local), "close::/p/a.txt"},
        {Alert::closeUnsaved(remote), "close:box:/p/a.txt"},
        {Alert::overwrite(local, true, {}), "overwrite::/p/a.txt"},
        {Alert::splitHardLink(remote, 2, false, {}), "link:box:/p/a.txt"},
        {Alert::dropAccessList(local, false, {}), "acl::/p/a.txt"},
        {Alert::failure(KestrowError::message("It broke.")), "failed:It broke."},
        {Alert::failureOnMachine(KestrowError::message("It broke."), "r"), "failed:It broke."},
        {Alert::newFile(folder), "new:box:/p/src"},
        {Alert::newFolder(FileLocation{std::nullopt, "/p"}), "folder::/p"},
        {Alert::removing(removal), std::string("remove:box:/p/a") + '\0' + "/p/b"},
        {Alert::replaceOnDrop(clash), std::string("drop::/p:/d/x") + '\0' + "/d/y"},
    };
    for (const auto& [alert, id] : cases) EXPECT_EQ(alert.id(), id);

    EXPECT_EQ(removal.subject(), "2 items");
    removal.entries.resize(1);
    EXPECT_EQ(removal.subject(), "\u201C" "a\u201D");
    EXPECT_FALSE(removal.trashes());
    // Two paths were dropped, but the subject names only x, the one listed as clashing.
    EXPECT_EQ(clash.subject(), "\u201Cx\u201D");
    // The holder ids were random and not kept, so they are looked up in the store to let each
    // buffer go.
    here->release(local, *here->holdersOf(local->id()).begin());
    here->release(remote, *here->holdersOf(remote->id()).begin());
}

// A file opened twice before its read ends has one tab, read once, counted once; opening it
// again at a place brings it forward with a new line request and its preview off.
TEST(WorkspaceFilesTabs, AFileHasOneTabPerRootAndItsReadIsShared) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    f.local->put("/p/a.txt", "a");
    f.local->put("/p/b.md", "# b");
    files.open(std::filesystem::path("/p/a.txt"), std::nullopt, true);
    EXPECT_TRUE(files.tabs().empty()) << "no root, no tab";

    files.follow(std::filesystem::path("/p/"), std::nullopt);
    f.local->holdReads(true);
    files.open(std::filesystem::path("/p/a.txt"), std::nullopt, true);
    files.open(std::filesystem::path("/p/a.txt"), std::nullopt, true);
    // An act taken after both openings but before the held read is let go. The focus request must
    // carry an earlier one, so that a slow read cannot make the request look newer than what the
    // user did meanwhile.
    const KeyboardOwner::Act afterOpening = KeyboardOwner::act();
    EXPECT_EQ(WorkspaceFixture::strip(files), std::vector<std::string>{"/p/a.txt*"});
    ASSERT_TRUE(turnUntil([&] { return f.local->waitingReads() == 1; }));
    f.local->holdReads(false);
    ASSERT_TRUE(WorkspaceFixture::loaded(files));
    EXPECT_EQ(f.local->waitingReads(), 0) << "the second open waited for the first one's read";
    EXPECT_EQ(f.usage.size(), 1u);
    ASSERT_TRUE(files.editorToFocus.get());
    EXPECT_LT(files.editorToFocus.get()->act, afterOpening) << "the ask answers the opening, not the read's end";
    EXPECT_EQ(files.editor()->content.kind, Content::Kind::text);

    ASSERT_TRUE(f.openLoaded("/p/b.md"));
    // Switches the preview on directly in the record. There is one root, so the first list is the
    // right one, and b.md was opened last, so its tab is at the back.
    files.editors.modify([](auto& lists) { lists.begin()->second.files.back().showsPreview = true; });
    files.open(std::filesystem::path("/p/b.md"), TextLocation::make(3), false);
    // The same line is asked for twice on purpose: the location does not change, and only the
    // serial, now 2, tells the second request from the first.
    files.open(std::filesystem::path("/p/b.md"), TextLocation::make(3), false);
    ASSERT_TRUE(files.lineRequest.get());
    EXPECT_EQ(files.lineRequest.get()->serial, 2);
    EXPECT_FALSE(files.editor()->showsPreview);
    EXPECT_EQ(f.usage.size(), 2u);

    // A second workspace showing the file holds the same buffer under its own tab.
    auto other = f.workspace();
    other->follow(std::filesystem::path("/p"), std::nullopt);
    other->open(std::filesystem::path("/p/a.txt"), std::nullopt, false);
    ASSERT_TRUE(WorkspaceFixture::loaded(*other));
    EXPECT_EQ(other->editor()->buffer(), WorkspaceFixture::tabOf(files, "/p/a.txt")->buffer());
    EXPECT_EQ(f.services->buffers()->holdersOf(FileKey{std::nullopt, "/p/a.txt"}).size(), 2u);
}

TEST(WorkspaceFilesTabs, AFailedTabIsReadAgainInAFreshTabAndATabClosedWhileLoadingLetsGo) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    files.follow(std::filesystem::path("/p"), std::nullopt);
    f.local->put("/p/a.txt", "a");
    f.local->setFailure(ProjectFileError::notConnected("x"));
    ASSERT_TRUE(f.openLoaded("/p/a.txt"));
    ASSERT_TRUE(f.openLoaded("/p/c.txt"));
    // A copy of the tab, because reading the file again puts another tab in its place and the old
    // id is needed for the comparison.
    const auto failed = *WorkspaceFixture::tabOf(files, "/p/a.txt");
    ASSERT_TRUE(failed.hasFailed());
    f.local->setFailure(std::nullopt);
    ASSERT_TRUE(f.openLoaded("/p/a.txt"));
    const auto fresh = *WorkspaceFixture::tabOf(files, "/p/a.txt");
    EXPECT_NE(fresh.id, failed.id);
    EXPECT_EQ(fresh.content.kind, Content::Kind::text);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/p/a.txt*", "/p/c.txt"}));

    f.local->put("/p/b.txt", "b");
    // The gate counts waiting reads whatever asked for them. A check still running would be held
    // there too and could be taken for the read of b.txt.
    ASSERT_TRUE(f.checksEnded()) << "a.txt's first check reads too";
    f.local->holdReads(true);
    files.open(std::filesystem::path("/p/b.txt"), std::nullopt, false);
    const Uuid loading = WorkspaceFixture::tabOf(files, "/p/b.txt")->id;
    ASSERT_TRUE(turnUntil([&] { return f.local->waitingReads() == 1; }));
    files.closeTab(loading);
    const FileKey b{std::nullopt, "/p/b.txt"};
    // The read's answer arrives for a tab that is gone: the store holds the buffer for nobody.
    bool registered = false;
    // The tracking must start before the read is let go. The store does not hold b.txt at this
    // moment either, so waiting only for its absence would succeed before the answer came; the
    // flag shows that the store's buffers have changed in between.
    withObservationTracking([&] { (void)f.services->buffers()->buffers.get(); }, [&] { registered = true; });
    f.local->holdReads(false);
    ASSERT_TRUE(turnUntil([&] { return registered && !f.services->buffers()->buffers.get().contains(b); }));
    EXPECT_TRUE(f.services->buffers()->holdersOf(b).empty());
}

// Closing asks first only for unsaved changes that no other tab shows; Close Other Tabs leaves
// such tabs open; removing the front tab brings back the most recently used one and hands the
// keyboard on to it, or to the terminal for a card or the last tab.
TEST(WorkspaceFilesTabs, ClosingKeepsUnsavedChangesAndMovesTheKeyboard) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    files.follow(std::filesystem::path("/p"), std::nullopt);
    for (const char* name : {"/p/a.txt", "/p/b.txt", "/p/c.txt"}) {
        f.local->put(name, "x");
        ASSERT_TRUE(f.openLoaded(name));
    }
    auto a = *WorkspaceFixture::tabOf(files, "/p/a.txt");
    a.buffer()->edit(0, 0, QStringLiteral("edit "));
    // Asking also brings the tab in question to the front: c.txt was in front, and a.txt is
    // afterwards.
    files.closeTab(a.id);
    ASSERT_TRUE(files.alert.get());
    EXPECT_EQ(files.alert.get()->kind, WorkspaceFiles::Alert::Kind::closeUnsaved);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/p/a.txt*", "/p/b.txt", "/p/c.txt"}));

    const Uuid c = WorkspaceFixture::tabOf(files, "/p/c.txt")->id;
    files.closeOtherTabs(c);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/p/a.txt", "/p/c.txt*"}));
    // The one other tab left has unsaved changes, so there is nothing the command could close.
    EXPECT_FALSE(files.canCloseOtherTabs(c));

    // Shown in another window too, the unsaved text stays in the shared buffer without a question.
    auto other = f.workspace();
    other->follow(std::filesystem::path("/p"), std::nullopt);
    other->open(std::filesystem::path("/p/a.txt"), std::nullopt, false);
    ASSERT_TRUE(WorkspaceFixture::loaded(*other));
    // Clears the earlier question, so that an alert found after the next closing could only come
    // from that closing.
    files.alert.set(std::nullopt);
    files.closeTab(a.id);
    EXPECT_FALSE(files.alert.get());
    EXPECT_EQ(WorkspaceFixture::strip(files), std::vector<std::string>{"/p/c.txt*"});
    EXPECT_TRUE(other->editor()->buffer()->isDirty.get());

    ASSERT_TRUE(f.openLoaded("/p/b.txt", true));
    files.selectTab(c, true);
    files.editorHasKeyboard.set(true);
    f.local->setFailure(ProjectFileError::notConnected("x"));
    ASSERT_TRUE(f.openLoaded("/p/gone.txt"));
    // The recency is now c.txt, gone.txt, b.txt while the strip reads c.txt, b.txt, gone.txt.
    // Closing c.txt must therefore show gone.txt and not its neighbour b.txt.
    files.selectTab(c, true);
    // The openings and selections above asked for focus themselves; without this reset the check
    // after the closing would see their request.
    files.editorToFocus.set(std::nullopt);
    files.closeTab(c);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/p/b.txt", "/p/gone.txt*"}));
    EXPECT_FALSE(files.editorToFocus.get());
    EXPECT_EQ(f.terminalFocus, 1) << "a failure in front gives the keyboard to the terminal";
    const int saves = f.stateChanges;
    files.closeTab(WorkspaceFixture::tabOf(files, "/p/gone.txt")->id);
    EXPECT_TRUE(files.editorToFocus.get()) << "a text in front takes the keyboard";
    // The keyboard is no longer in the editor, yet closing the last tab still hands it to the
    // terminal, as the second count shows.
    files.editorHasKeyboard.set(false);
    files.closeTab(WorkspaceFixture::tabOf(files, "/p/b.txt")->id);
    // With its last tab gone, the root's whole list is removed instead of staying behind empty.
    EXPECT_FALSE(files.editors.get().contains(FileKey{std::nullopt, "/p"}));
    EXPECT_EQ(f.terminalFocus, 2) << "the last tab gives the keyboard back";
    EXPECT_EQ(f.stateChanges, saves + 2);
}

// A tab of a machine whose read finds a buffer another tab of its list shows is dropped, and the
// place it was asked to show moves to the tab that stays.
TEST(WorkspaceFilesTabs, TwoMachineTabsOfOneFileBecomeOne) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    f.remote->put("/p/a.txt", "a");
    f.remote->alias("/p/link.txt", "/p/a.txt");
    files.follow(std::filesystem::path("/home/user"), std::nullopt);
    // The root is a folder of this computer, while the file is on the machine: tabs of both kinds
    // share the root's list.
    files.open(FileLocation{WorkspaceFixture::box(), "/p/a.txt"}, std::nullopt, false);
    ASSERT_TRUE(WorkspaceFixture::loaded(files));
    EXPECT_EQ(f.usage.size(), 2u) << "a tab of a machine counts twice";
    // A link to it is the same file, which only the machine can tell: its buffer says so.
    files.open(FileLocation{WorkspaceFixture::box(), "/p/link.txt"}, TextLocation::make(4), true);
    // There was one tab before the link was opened too, so the count alone would not show that the
    // two became one. No line had been asked for until then, which makes the request the proof.
    ASSERT_TRUE(turnUntil([&] { return files.tabs().size() == 1 && files.lineRequest.get(); }));
    EXPECT_EQ(files.lineRequest.get()->editor, files.tabs().front().id);
    EXPECT_EQ(files.lineRequest.get()->location, TextLocation::make(4));
}

}  // namespace
}  // namespace kestrow::testing
