/*
 * Checks what a click on a link in a previewed file leads to. A link is first split into path and
 * fragment; openPreviewLink then returns the fragment when the link names the previewed file
 * itself, hands web and mail links to an opener, beeps for a dead end, and otherwise starts a
 * lookup held in projectLookup. The later tests cover that lookup's end: a newer click cancels the
 * one before, and an answer opens something only while its click is still the latest act. Fakes
 * from WorkspaceFixture stand in for the file systems, the clock and the beep.
 */
#include "KestrowUI/Files/WorkspacePreviewLinks.h"

#include "KestrowCore/Files/FileLink.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Split = WorkspacePreviewLinks::Split;
using WorkspacePreviewLinks::openPreviewLink;
using testing::WorkspaceFixture;

// No split at all means the link's scheme is not one for files. An empty path is different: it is
// still a split, one that names no other file.
TEST(WorkspacePreviewLinks, SplitsLinksIntoPathAndFragment) {
    struct Case {
        const char* link;
        std::optional<Split> split;
    };
    // The path is percent-decoded while the fragment stays encoded: "a%20b.md" becomes "a b.md"
    // but "Part%20Two" is kept. A query is dropped, and blanks around the link are trimmed.
    // "%E0%A4" is an incomplete UTF-8 sequence, so that path stays as it was written.
    // "src/main.cpp:12" must not be taken for a scheme followed by a colon, as "tel:123" is.
    const std::vector<Case> cases{
        {"docs/a%20b.md#Part%20Two", Split{"docs/a b.md", "Part%20Two"}},
        {"  notes.md?raw=1#x\n", Split{"notes.md", "x"}},
        {"#only", Split{"", "only"}},
        {"?q", Split{"", std::nullopt}},
        {"src/main.cpp:12", Split{"src/main.cpp:12", std::nullopt}},
        {"%E0%A4.md", Split{"%E0%A4.md", std::nullopt}},
        {"file:///srv/a%20b.md#top", Split{"/srv/a b.md", "top"}},
        {"ssh://host/x", std::nullopt},
        {"data:text/plain,x", std::nullopt},
        {"tel:123", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkspacePreviewLinks::previewLinkPath(c.link), c.split) << c.link;
}

TEST(WorkspacePreviewLinks, LocalLinksOpenTheWebOrAnswerTheirOwnFileOrBeep) {
    WorkspaceFixture f;
    std::vector<std::string> opened;
    // Returning true reports the link as taken, so no beep is due for the web and mail links.
    f.files->desktop.openExternally = [&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
    };
    const std::filesystem::path file = "/project/docs/README.md";
    EXPECT_EQ(openPreviewLink(*f.files, " HTTPS://example.com/x ", file), std::nullopt);
    EXPECT_EQ(openPreviewLink(*f.files, "mailto:a@b.c", file), std::nullopt);
    // The blanks are gone, and the scheme reads in lower case because QUrl normalises it.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/x", "mailto:a@b.c"}));
    EXPECT_EQ(openPreviewLink(*f.files, "README.md#Setup", file), "Setup");
    // From /project/docs, "./../docs/README.md" goes up to /project and back down to the same
    // file. The result is empty, just as for a web link, so the checks on the lookup and the beeps
    // are what tell the cases apart.
    EXPECT_EQ(openPreviewLink(*f.files, "./../docs/README.md", file), std::nullopt) << "itself, without a fragment";
    EXPECT_TRUE(f.files->projectLookup.isFinished()) << "no lookup for the file itself";
    EXPECT_EQ(f.beeps, 0);
    // "?query" splits into an empty path without a fragment, which leaves nowhere to go. The beeps
    // are counted without turning the event loop, so each must sound during the call itself.
    for (const char* deadEnd : {"ssh://host/x", "?query", "tel:1"}) openPreviewLink(*f.files, deadEnd, file);
    EXPECT_EQ(f.beeps, 3);
}

// The window opens web links through its own opener, which says in the window when nothing took
// the link ("Nothing opened …"); the preview hands its web links to it, on this computer and on
// a machine alike.
TEST(WorkspacePreviewLinks, WebLinksGoThroughTheWindowsOpener) {
    WorkspaceFixture f;
    std::vector<std::string> handed;
    // Once set, openLink takes the place of desktop.openExternally, which the stub below turns
    // into a test failure if it is reached.
    f.files->openLink = [&](const QUrl& url) { handed.push_back(url.toString().toStdString()); };
    f.files->desktop.openExternally = [&](const QUrl&) {
        ADD_FAILURE() << "the desktop was asked directly, so a failure would go unsaid";
        return false;
    };
    EXPECT_EQ(openPreviewLink(*f.files, "https://example.com/a", std::filesystem::path("/project/README.md")), std::nullopt);
    EXPECT_EQ(handed, (std::vector<std::string>{"https://example.com/a"}));
}

TEST(WorkspacePreviewLinks, AMachineLookupThatANewerClickCancelledNeverBeeps) {
    WorkspaceFixture f;
    // The machine's file system answers only when the clock says so.
    auto clock = f.clock;
    auto remote = f.remote;
    FileSystems slow;
    slow.local = f.local;
    slow.remote = [clock, remote](MachineID) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
        co_await clock->sleep(1s);
        co_return std::shared_ptr<const ProjectFileSystem>(remote);
    };
    // The fixture's own WorkspaceFiles would not use the slow file system, so the test builds one
    // around it, with its own beep counter.
    WorkspaceFiles files(std::make_shared<FileServices>(slow, std::make_shared<InMemoryUserDefaults>(), f.clock));
    int beeps = 0;
    files.beep = [&] { ++beeps; };
    const FileLocation place{WorkspaceFixture::box(), "/doc/README.md"};
    const Bytes bytes;
    auto buffer = EditorBuffer::make(place, place, FileKey{place.machine, place.path}, std::nullopt, std::nullopt, bytes,
                                     TextFile::decode(bytes), true, 12, slow, f.clock);

    EXPECT_EQ(openPreviewLink(files, "README.md#x", *buffer), "x") << "itself: no lookup";
    EXPECT_EQ(openPreviewLink(files, "#y", *buffer), "y");
    // Neither file exists on the machine, so two lookups that both ran to their end would beep
    // twice. The second click has to silence the first.
    openPreviewLink(files, "missing.md", *buffer);
    openPreviewLink(files, "also-missing.md", *buffer);
    // The lookups must be asleep before the clock moves. One that began its sleep after the
    // advance would wait for a further second that never comes.
    ASSERT_TRUE(f.clock->waitForSleepers(2));
    f.clock->advance(1s);
    ASSERT_TRUE(testing::turnUntil([&] { return files.projectLookup.isFinished(); }));
    EXPECT_EQ(beeps, 1) << "only the newer lookup leads nowhere aloud";
}

// What a link's lookup opens once it has its answer: the file panel for a folder, the finder for
// several matches. Answered for the click that is still the person's latest act, it opens and asks
// for the keyboard; answered after the person did something else, it opens nothing.
TEST(WorkspacePreviewLinks, AnAnswerOvertakenByALaterActOpensNeitherThePanelNorTheFinder) {
    // Plain function pointers are enough here because the lambdas capture nothing. The first plays
    // the end of a lookup, and the second tells whether anything was shown or asked for the
    // keyboard.
    struct Case {
        const char* answer;
        void (*answers)(WorkspaceFiles&, KeyboardAsk<>);
        bool (*opened)(const WorkspaceFiles&);
    };
    const Case cases[] = {
        {"a folder, revealed in the panel",
         [](WorkspaceFiles& files, KeyboardAsk<> clicked) {
             EXPECT_TRUE(files.go(FileLink::Destination::revealInPanel("/p/a"), std::nullopt, clicked));
         },
         [](const WorkspaceFiles& files) { return files.isPanelVisible.get() || files.panelToFocus.get().has_value(); }},
        {"several matches, shown in the finder",
         [](WorkspaceFiles& files, KeyboardAsk<> clicked) { files.showFinder("util.py", std::nullopt, clicked); },
         [](const WorkspaceFiles& files) { return files.isFinderVisible.get() || files.finderToFocus.get().has_value(); }},
    };
    for (const Case& c : cases) {
        // The run with nothing since the click proves that the answer does open something; without
        // it, the other run would pass even if nothing ever opened.
        for (const bool actedSince : {false, true}) {
            SCOPED_TRACE(std::string(c.answer) + (actedSince ? ", after another act" : ", nothing since"));
            // A fresh fixture for each run, since a panel or finder left visible by one would
            // spoil the next.
            WorkspaceFixture f;
            f.files->follow(std::filesystem::path("/p"), std::nullopt);
            // The ask is taken before the act, as a click comes before whatever the person does
            // during its lookup. Taken afterwards, it would count as the latest act and the answer
            // would open.
            const KeyboardAsk<> clicked = KeyboardAsk<>::now();
            if (actedSince) KeyboardOwner::act();
            c.answers(*f.files, clicked);
            EXPECT_EQ(c.opened(*f.files), !actedSince);
        }
    }
}

}  // namespace
}  // namespace kestrow
