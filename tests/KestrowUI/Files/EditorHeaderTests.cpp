/*
 * Checks the header's and tab's static helpers with plain values, then a live header fed by a
 * workspace. The live tests put files in the fixture's local store, follow /p as the root, open
 * the files and wait until the header shows a tab for each. Waiting matters because the header
 * catches up with the workspace only while events run. The environment holds a bare pointer to the
 * fixture's files, so the fixture is declared before the header and outlives it.
 */
#include "KestrowUI/Files/EditorHeader.h"
#include "KestrowUI/Files/EditorTab.h"
#include "tests/KestrowUI/Files/InFrontHighlightImage.h"

#include "tests/KestrowUI/Files/WorkspaceTesting.h"

#include <QApplication>
#include <QEnterEvent>
#include <QScrollArea>
#include <QFontMetricsF>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Place = EditorHeader::Place;
using Editor = WorkspaceFiles::Editor;

// Builds a tab without any workspace, its content still loading. Machine and path go into both the
// location and the file key so that the two agree; a machine of nullopt means this computer.
Editor tabAt(const std::optional<MachineID>& machine, const std::string& path) {
    return Editor{Uuid::random(), {machine, path}, path, WorkspaceFiles::EditorContent::loading(), false, FileKey{machine, path}};
}

TEST(EditorHeader, NamesSharedWithoutRegardToCaseAndFormatsThatAreNotPlain) {
    // Only the last part of a path is compared, and the result holds it in lower case: README.md
    // and readme.md give one entry, readme.md, while b.txt occurs once and is left out.
    EXPECT_EQ(EditorHeader::sharedNames({"/p/README.md", "/p/docs/readme.md", "/p/a.txt", "/q/a.txt", "/r/b.txt"}),
              (std::set<std::string>{"readme.md", "a.txt"}));
    EXPECT_TRUE(EditorHeader::sharedNames({"/p/README.md"}).empty());
    using E = TextFormat::Encoding;
    using L = TextFormat::LineEnding;
    struct Case {
        TextFormat format;
        std::optional<std::string> label;
    };
    // Only what departs from UTF-8 without a BOM and with LF is named, joined by a dot, and
    // nullopt means nothing departs. A BOM is named for UTF-8 but not for UTF-16, as the third
    // case shows.
    const Case cases[] = {
        {{E::utf8, false, L::lf}, std::nullopt},
        {{E::utf8, true, L::crlf}, "BOM · CRLF"},
        {{E::utf16BigEndian, true, L::lf}, "UTF-16 (big-endian)"},
        {{E::utf16LittleEndian, false, L::crlf}, "UTF-16 (little-endian) · CRLF"},
        {{E::unknown, false, L::asFound}, "not UTF-8 · Mixed"},
    };
    for (const Case& c : cases) EXPECT_EQ(EditorHeader::formatLabel(c.format), c.label);
}

TEST(EditorHeader, PlacesAFileAgainstTheRootAProjectAndTheHome) {
    struct Case {
        const char* name;
        fs::path url;
        std::optional<fs::path> root;
        std::optional<fs::path> project;
        std::optional<Place> place;
    };
    const std::string notInFront = "This file is not in the project in front.";
    // A file directly in the root has no place at all. Below the root the place is the rest of the
    // folder: /p/a/b/c.txt under /p/ leaves a/b/, and a slash ending the root changes nothing.
    // Outside it the project's name, the home as ~ or the full folder is used, with a sentence of
    // help. Folders match by whole path parts, so /prefix does not lie in /p.
    const Case cases[] = {
        {"in the root", "/p/a.txt", "/p", std::nullopt, std::nullopt},
        {"two folders down", "/p/a/b/c.txt", "/p/", std::nullopt, Place{"a/b/", std::nullopt}},
        {"in another project's folder", "/work/Other/a/x.txt", "/p", "/work/Other",
         Place{"Other · a/", "This file is in Other, not in the project in front."}},
        {"directly in another project", "/work/Other/x.txt", "/p", "/work/Other/",
         Place{"Other", "This file is in Other, not in the project in front."}},
        {"in the home's docs", "/home/me/docs/x.txt", "/p", std::nullopt, Place{"~/docs/", notInFront}},
        {"directly in the home", "/home/me/x.txt", std::nullopt, std::nullopt, Place{"~/", notInFront}},
        {"outside the home", "/srv/data/x.txt", "/p", std::nullopt, Place{"/srv/data", notInFront}},
        {"a root that is only a prefix of the name", "/prefix/a.txt", "/p", std::nullopt, Place{"/prefix", notInFront}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorHeader::place(c.url, c.root, c.project, "/home/me"), c.place);
    }
    const auto box = MachineID::fromRawValue("box");
    const auto other = MachineID::fromRawValue("other");
    // This overload takes a tab and a root that each carry a machine, and both machine and path
    // must match for the file to count as inside.
    EXPECT_EQ(EditorHeader::place(tabAt(box, "/srv/p/a/x.txt"), FileLocation{box, "/srv/p"}, "/home/me"),
              (Place{"a/", std::nullopt}));
    EXPECT_EQ(EditorHeader::place(tabAt(box, "/srv/p/x.txt"), FileLocation{box, "/srv/p/"}, "/home/me"), std::nullopt);
    // The same path on box and a root on other do not match, so the whole folder is shown, here
    // with a closing slash that the local file's folder below does not have.
    EXPECT_EQ(EditorHeader::place(tabAt(box, "/srv/p/x.txt"), FileLocation{other, "/srv/p"}, "/home/me"),
              (Place{"/srv/p/", notInFront}))
        << "a root on another machine does not count";
    EXPECT_EQ(EditorHeader::place(tabAt(std::nullopt, "/srv/p/x.txt"), FileLocation{box, "/srv/p"}, "/home/me"),
              (Place{"/srv/p", notInFront}))
        << "a root on a machine does not count for this computer";
}

TEST(EditorHeader, HelpLinesAreLeftOutWhereTheyDoNotApply) {
    const TextFormat utf16{TextFormat::Encoding::utf16LittleEndian, false, TextFormat::LineEnding::lf};
    // The file lies directly in the root, so there is no line about its place; path, format and
    // unsaved changes follow in that order.
    EXPECT_EQ(EditorHeader::help(tabAt(std::nullopt, "/p/a.txt"), FileLocation{std::nullopt, "/p"}, utf16, true,
                                 std::nullopt, std::nullopt, "/home/me"),
              "/p/a.txt\nUTF-16 (little-endian)\nUnsaved changes — Ctrl+Shift+S saves.");
    const auto box = MachineID::fromRawValue("box");
    // The name passed in, box2, leads the path rather than the machine's raw value, box. No format
    // is given and nothing is unsaved, so only the path and the place remain.
    EXPECT_EQ(EditorHeader::help(tabAt(box, "/srv/x/a.txt"), FileLocation{box, "/srv/p"}, std::nullopt, false,
                                 std::string("box2"), std::nullopt, "/home/me"),
              "box2: /srv/x/a.txt\nThis file is not in the project in front.");
}

TEST(EditorTab, NamesWidthsAndTheCloseSlot) {
    EXPECT_EQ(EditorTab::accessibilityName("notes.md", std::string("docs/"), true), "notes.md, in docs/, unsaved changes");
    EXPECT_EQ(EditorTab::accessibilityName("notes.md", std::nullopt, false), "notes.md");
    const QFontMetricsF metrics(QApplication::font());
    // A short name takes its text width rounded up plus one, measured in the application's font.
    // The second argument is the upper limit, which 200 letters reach at both 170 and 110.
    EXPECT_DOUBLE_EQ(EditorTab::width("a.txt", 170), std::ceil(metrics.horizontalAdvance("a.txt")) + 1);
    EXPECT_DOUBLE_EQ(EditorTab::width(QString(200, 'w'), 170), 170);
    EXPECT_DOUBLE_EQ(EditorTab::width(QString(200, 'w'), 110), 110);
    using Slot = EditorTab::Slot;
    struct Case {
        bool hovering, front, dirty;
        Slot slot;
    };
    // Hovering decides first and gives the close button even on a dirty tab. Without it a dirty
    // tab shows the dot, front or not; a clean one shows the close button in front and nothing
    // behind.
    const Case cases[] = {
        {true, false, false, Slot::close}, {true, true, true, Slot::close}, {false, true, false, Slot::close},
        {false, true, true, Slot::dot},    {false, false, true, Slot::dot}, {false, false, false, Slot::empty},
    };
    for (const Case& c : cases) EXPECT_EQ(EditorTab::slot(c.hovering, c.front, c.dirty), c.slot);
}

// Tabs opened one by one while the header shows: the strip widens to hold them all while there
// is room, rather than keeping the width of its first tab and scrolling.
TEST(EditorHeader, TheStripWidensForEachTabWhileThereIsRoom) {
    WorkspaceFixture fixture;
    fixture.local->put("/p/a.txt", "a\n");
    fixture.local->put("/p/notes.md", "# n\n");
    fixture.files->follow(fs::path("/p"), std::nullopt);
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    environment.home = "/home/me";
    EditorHeader header(environment);
    header.resize(900, EditorHeader::height);
    header.show();
    ASSERT_TRUE(fixture.openLoaded("/p/a.txt"));
    // The header must have laid itself out for a single tab before the second file opens, or the
    // widening would not be tested.
    ASSERT_TRUE(turnUntil([&] { return header.tabs().size() == 1; }));
    ASSERT_TRUE(fixture.openLoaded("/p/notes.md"));
    ASSERT_TRUE(turnUntil([&] { return header.tabs().size() == 2; }));
    auto* strip = header.findChild<QScrollArea*>("editorTabStrip");
    ASSERT_NE(strip, nullptr);
    int widths = 0;
    // The tabs' size hints add up to the least width at which the strip shows them all without
    // scrolling. The layout may settle after the tab count changes, so the width is waited for
    // too.
    for (auto* tab : header.tabs()) widths += tab->sizeHint().width();
    EXPECT_TRUE(turnUntil([&] { return strip->width() >= widths; })) << strip->width() << " for tabs of " << widths;
}

// The front tab carries the shared in-front highlight of the editor's theme, not the window's
// selection colour; the tabs behind it carry none.
TEST(EditorHeader, TheFrontTabCarriesTheSharedHighlightOfTheEditorsTheme) {
    WorkspaceFixture fixture;
    fixture.local->put("/p/a.txt", "a\n");
    fixture.local->put("/p/b.txt", "b\n");
    fixture.files->follow(fs::path("/p"), std::nullopt);
    // The file opened last is in front, so tabs()[1], b.txt, is the one expected to carry the
    // highlight.
    for (const char* path : {"/p/a.txt", "/p/b.txt"}) ASSERT_TRUE(fixture.openLoaded(path));
    TerminalTheme theme = TerminalTheme::kestrowDark();
    // The changed colour sets this theme apart from plain kestrowDark, and the same theme is
    // passed to the highlight check below.
    theme.ansi[4] = ThemeColor{0xF0, 0xE0, 0x90};
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    environment.home = "/home/me";
    environment.theme = [theme] { return theme; };
    EditorHeader header(environment);
    header.resize(600, EditorHeader::height);
    header.show();
    ASSERT_TRUE(turnUntil([&] { return header.tabs().size() == 2 && header.tabs()[1]->isVisible(); }));
    QEvent leave(QEvent::Leave);
    // Hovering changes what a tab shows, so both tabs are told the pointer has left before they
    // are grabbed.
    for (auto* tab : header.tabs()) QCoreApplication::sendEvent(tab, &leave);
    const QImage front = header.tabs()[1]->grab().toImage();
    EXPECT_TRUE(showsInFrontHighlight(front, theme, false, 5));
    EXPECT_FALSE(showsInFrontHighlight(header.tabs()[0]->grab().toImage(), theme, false, 5));
    // Saving an image does not create its folder, so the folder is made first.
    std::filesystem::create_directories("screenshots");
    const QImage strip = header.grab().toImage();
    strip.scaled(strip.size() * 2).save("screenshots/editor-tab-in-front-pale-accent.png");
}

// The strip: one tab per file of the root, folder texts only for shared names, the dot on a dirty
// tab, and the menu's items following where the file lies.
TEST(EditorHeader, TheStripFollowsTheRootsTabs) {
    WorkspaceFixture fixture;
    fixture.local->put("/p/README.md", "# p\n");
    fixture.local->put("/p/docs/readme.md", "# docs\n");
    fixture.local->put("/p/a.txt", "a\n");
    fixture.files->follow(fs::path("/p"), std::nullopt);
    for (const char* path : {"/p/README.md", "/p/docs/readme.md", "/p/a.txt"}) ASSERT_TRUE(fixture.openLoaded(path));
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    environment.home = "/home/me";
    EditorHeader header(environment);
    header.resize(900, EditorHeader::height);
    header.show();
    ASSERT_TRUE(turnUntil([&] { return header.tabs().size() == 3; }));
    // These pointers are read again after a selection and an edit, so the header has to keep its
    // tab widgets through both rather than build new ones.
    const auto tabs = header.tabs();
    std::vector<std::string> labels;
    for (auto* tab : tabs) labels.push_back(tab->accessibleName().toStdString());
    // The two readme names differ only in case and therefore count as shared, so both name their
    // folder, with ./ for the root itself. The name a.txt is unique and stands alone.
    EXPECT_EQ(labels, (std::vector<std::string>{"README.md, in ./", "readme.md, in docs/", "a.txt"}));
    EXPECT_EQ(tabs[2]->shownSlot(), EditorTab::Slot::close) << "the clean front tab";
    // The offscreen pointer may rest on the first tab when it shows.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tabs[0], &leave);
    EXPECT_EQ(tabs[0]->shownSlot(), EditorTab::Slot::empty) << "a clean tab behind, without the pointer";
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(tabs[0], &enter);
    EXPECT_EQ(tabs[0]->shownSlot(), EditorTab::Slot::close) << "under the pointer";
    QCoreApplication::sendEvent(tabs[0], &leave);
    EXPECT_TRUE(header.previewSwitch()->isHidden()) << "a text file has no preview";
    // Selecting the Markdown file brings up the preview switch and also moves a.txt behind, so the
    // edit below makes a tab dirty that is not in front.
    fixture.files->selectTab(tabs[0]->editor().id, false);
    ASSERT_TRUE(turnUntil([&] { return !header.previewSwitch()->isHidden(); }));
    tabs[2]->editor().buffer()->edit(0, 0, "x");
    ASSERT_TRUE(turnUntil([&] { return tabs[2]->shownSlot() == EditorTab::Slot::dot; }));
    EXPECT_EQ(tabs[2]->accessibleName().toStdString(), "a.txt, unsaved changes");
    const auto items = tabs[0]->menuItems();
    // Stops the test before items[4] is read from a shorter list. Each item pairs its text with
    // whether it can be chosen.
    ASSERT_GE(items.size(), 5u);
    EXPECT_EQ(items[4].first, "Reveal in Files");
    EXPECT_TRUE(items[1].second) << "another tab can close";
    // Run from README.md with three tabs open: the clean readme.md closes and the edited a.txt is
    // kept, which leaves two.
    tabs[0]->runMenuItem("Close Other Tabs");
    ASSERT_TRUE(turnUntil([&] { return header.tabs().size() == 2; })) << "the dirty tab stays";

}

}  // namespace
}  // namespace kestrow::testing
