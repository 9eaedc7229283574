#include "KestrowUI/Files/CopyingRow.h"
#include "KestrowUI/Files/FileCardView.h"
#include "KestrowUI/Files/SaveCueItem.h"
#include "KestrowUI/Files/UnsavedFilesItem.h"
#include "KestrowUI/Window/MachineGitSegment.h"
#include "KestrowUI/Window/WindowStatusBar.h"

#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/support/SessionKeys.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using Cue = EditorBuffer::SaveCue;

TEST(SaveCueItem, NamesTheMachineByItsBadgeAndShowsNothingForThisComputer) {
    const auto box = *MachineID::fromRawValue("box");
    FilesEnvironment environment;
    environment.knownBadge = [](const MachineID& machine) -> std::optional<MachineBadge> {
        if (machine.rawValue() != "box") return std::nullopt;
        return MachineBadge{machine, "box2", "desktopcomputer", MachineBadge::Look::plain, "", MachineState::connected()};
    };
    struct Case {
        Cue cue;
        std::optional<MachineID> machine;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {Cue::saved(), std::nullopt, std::nullopt},
        {Cue::saved(), box, "Saved on box2"},
        {Cue::saved(SaveLoss::group), box, "Saved on box2; its group couldn't be kept."},
        {Cue::of(Cue::Kind::checking), box, "box2 didn't answer; checking whether the save landed"},
        {Cue::of(Cue::Kind::didNotLand), *MachineID::fromRawValue("gone"),
         "another computer's file is as it was before the save. Your edits are kept."},
        {Cue::of(Cue::Kind::changedSince), box,
         "The save's answer never came, and box2's file has changed since. Your edits are kept."},
    };
    for (const Case& c : cases) EXPECT_EQ(SaveCueItem::text(c.cue, c.machine, environment), c.text);
}

// A save cue with less room than its sentence ends after a whole word, never inside one.
TEST(SaveCueItem, ShortensAfterAWholeWordToWhatFits) {
    const QFontMetrics metrics(QApplication::font());
    const QString sentence = "Not saved: mini is unreachable. Your edits are kept.";
    const QString whole = QString("⚠ ") + sentence;
    EXPECT_EQ(SaveCueItem::fitted("⚠", sentence, metrics.horizontalAdvance(whole), metrics), whole);
    const struct {
        QString fits;
        QString shown;
    } cases[] = {
        {"⚠ Not saved: mini is unreachable. Your edits are…", "⚠ Not saved: mini is unreachable. Your edits are…"},
        {"⚠ Not saved: mini is unrea", "⚠ Not saved: mini is…"},
        {"⚠ Not saved: mi", "⚠ Not saved…"},
        {"⚠ Not", "⚠"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SaveCueItem::fitted("⚠", sentence, metrics.horizontalAdvance(c.fits), metrics), c.shown)
            << c.fits.toStdString();
    }
}

// The column beside the sidebar of a window: the session over its status bar.
WindowStatusBar* barUnderASession(QWidget& column, AwaitableClock& clock) {
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QWidget(&column), 1);
    auto* bar = new WindowStatusBar(clock, [] { return Date{}; }, &column);
    layout->addWidget(bar);
    return bar;
}

// A failed save's cue in the status bar under the session, beside the bar's other items: at the
// width a window's session list leaves, the branch gives its room and the sentence and the folder
// are read whole on one line; where even the folder's room is not enough, the cue is cut at its
// tail with the whole sentence as its help. The bar keeps its height throughout, so the terminal
// above is never resized for a cue.
TEST(SaveCueItem, AFailedSavesSentenceIsReadWholeInTheRoomTheSessionListLeaves) {
    WorkspaceFixture fixture;
    ASSERT_TRUE(fixture.openLoadedOnTheBox("/p/a.txt"));
    const FilesEnvironment environment = fixture.environmentWithTheBoxNamed("walkbox");
    QWidget column;
    auto* bar = barUnderASession(column, *fixture.clock);
    const QString folderText = "~/src/walkbox-sync";
    const QString gitText = "\u2387 offline-saves";
    bar->show({.folder = folderText.toStdString(), .git = gitText.toStdString(), .runState = "Running",
               .agent = "Claude Code", .cost = "$1.20"});
    auto* cues = new OutsideReloadItem(environment, bar);
    bar->addTrailing(cues);
    bar->addTrailing(new UnsavedFilesItem(environment, bar));
    auto* folder = bar->findChild<QLabel*>("statusFolder");
    auto* git = bar->findChild<QLabel*>("statusGit");
    column.resize(680, 400);
    column.show();
    ASSERT_TRUE(turnUntil([&] { return cues->saveCue() != nullptr && folder->text() == folderText; }))
        << "without a cue the folder has its room: " << folder->text().toStdString();
    const int oneLineBar = bar->height();

    fixture.files->buffer()->saveCue.set(Cue::notSaved(ProjectFileError::noAnswer("walkbox")));
    QLabel* cue = cues->saveCue();
    const QString sentence = "Not saved: walkbox is unreachable. Your edits are kept.";
    const QString whole = "⚠ " + sentence;
    // Once the bar has laid the cue out at the width it now has.
    const auto laidOut = [&] {
        return turnUntil([&] {
            return cue->isVisible() && cue->toolTip() == sentence &&
                   cue->text() == SaveCueItem::fitted("⚠", sentence, cue->contentsRect().width(), cue->fontMetrics());
        });
    };
    const auto inside = [&](QWidget* item) { return bar->rect().contains(QRect(item->mapTo(bar, QPoint(0, 0)), item->size())); };
    ASSERT_TRUE(laidOut());
    ASSERT_TRUE(turnUntil([&] { return cue->text() == whole; })) << cue->text().toStdString();
    saveGrab(*bar, "status-bar-save-cue-in-the-room-beside-the-list.png");
    EXPECT_EQ(bar->height(), oneLineBar) << "the bar changed height for the cue";
    EXPECT_LE(cue->fontMetrics().horizontalAdvance(cue->text()), cue->contentsRect().width());
    EXPECT_TRUE(folder->isVisible() && folder->text() == folderText) << "the folder reads whole: " << folder->text().toStdString();
    EXPECT_TRUE(git->isHidden() || (git->text().endsWith(QChar(0x2026)) && git->toolTip() == gitText))
        << "the branch gives its room first, cut at its tail: " << git->text().toStdString();
    const QRect cueInBar(cue->mapTo(bar, QPoint(0, 0)), cue->size());
    for (const char* name : {"statusFolder", "statusGit", "statusRunState", "statusCost", "statusAgent"}) {
        auto* item = bar->findChild<QLabel*>(name);
        if (item->isHidden()) continue;
        EXPECT_FALSE(item->geometry().intersects(cueInBar)) << name;
        EXPECT_TRUE(inside(item)) << name;
        EXPECT_LE(item->fontMetrics().horizontalAdvance(item->text()), item->contentsRect().width()) << name;
    }

    // Too narrow for the sentence even once the folder and the branch have given all they can.
    column.resize(460, 400);
    ASSERT_TRUE(turnUntil([&] { return bar->width() == 460; }));
    ASSERT_TRUE(laidOut());
    ASSERT_TRUE(turnUntil([&] { return cue->text() != whole; })) << cue->text().toStdString();
    EXPECT_TRUE(cue->text().startsWith("⚠ Not saved") && cue->text().endsWith(QChar(0x2026))) << cue->text().toStdString();
    EXPECT_FALSE(cue->text().contains('\n'));
    EXPECT_EQ(cue->toolTip(), sentence);
    EXPECT_TRUE(folder->isHidden() && git->isHidden()) << "the folder and the branch gave all their room first";
    EXPECT_EQ(bar->height(), oneLineBar);
    EXPECT_TRUE(inside(cue));
    saveGrab(*bar, "status-bar-save-cue-cut-in-a-narrow-bar.png");

    // The cue goes, and the folder and the branch have their room back.
    column.resize(680, 400);
    fixture.files->buffer()->saveCue.set(std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return cue->isHidden() && folder->text() == folderText && git->text() == gitText; }))
        << folder->text().toStdString() << " " << git->text().toStdString();
    EXPECT_EQ(git->toolTip(), "");
    EXPECT_EQ(bar->height(), oneLineBar);
}

// The git item in the branch's place, this computer's ("No Git repository") or another's (its
// live status, still checking its changes), gives its room before the folder and the cue as the
// branch does: at every width from the narrowest window with a session list to a wide one, the
// cue is read whole unless the folder and the git item have already given all they hold (from 560
// on it always is), the folder is cut only once the git item has gone, and neither is ever left
// as a bare "…".
TEST(SaveCueItem, AGitSegmentGivesItsRoomBeforeTheCueAtEveryWidth) {
    GitStatus status;
    status.repositoryName = "walkbox-sync";
    status.head = GitHead::branch("offline-saves-for-the-long-weekend");
    status.gitDirectory = status.commonGitDirectory = "/p/.git";
    status.changes = ChangeState::checking();
    const struct {
        const char* what;
        const char* name;
        std::function<void(WindowStatusBar&)> show;
    } segments[] = {
        {"this computer's", "gitSegment", [](WindowStatusBar& bar) { bar.showGit(GitObservation::noRepository(), false); }},
        {"another computer's", "machineGitSegment",
         [&](WindowStatusBar& bar) {
             bar.showGit(std::nullopt, false);
             bar.showMachineGit(MachineGitSegment::Inputs{std::nullopt, GitObservation::of(status), summaryOf("claude:a"), "walkbox"});
         }},
    };
    for (const auto& segment : segments) {
        SCOPED_TRACE(segment.what);
        WorkspaceFixture fixture;
        ASSERT_TRUE(fixture.openLoadedOnTheBox("/p/a.txt"));
        const FilesEnvironment environment = fixture.environmentWithTheBoxNamed("walkbox");
        QWidget column;
        auto* bar = barUnderASession(column, *fixture.clock);
        bar->show({.folder = "~/src/walkbox-sync", .runState = "Running", .agent = "Claude Code", .cost = "$1.20"});
        segment.show(*bar);
        auto* cues = new OutsideReloadItem(environment, bar);
        bar->addTrailing(cues);
        bar->addTrailing(new UnsavedFilesItem(environment, bar));
        auto* folder = bar->findChild<QLabel*>("statusFolder");
        auto* git = bar->findChild<QLabel*>(segment.name);
        ASSERT_NE(git, nullptr);
        column.resize(760, 400);
        column.show();
        ASSERT_TRUE(turnUntil([&] { return cues->saveCue() != nullptr; }));
        const QString wholeGit = git->text();
        ASSERT_FALSE(wholeGit.isEmpty());
        fixture.files->buffer()->saveCue.set(Cue::notSaved(ProjectFileError::noAnswer("walkbox")));
        QLabel* cue = cues->saveCue();
        const QString whole = "⚠ Not saved: walkbox is unreachable. Your edits are kept.";
        for (const int width : {478, 520, 560, 600, 640, 680, 720, 760}) {
            SCOPED_TRACE(width);
            column.resize(width, 400);
            ASSERT_TRUE(turnUntil([&] { return bar->width() == width && cue->isVisible(); }));
            const auto gaveAll = [&] { return folder->isHidden() && git->isHidden(); };
            // Once the bar has settled on what it shows at this width.
            EXPECT_TRUE(turnUntil([&] { return cue->text() == whole || gaveAll(); }))
                << "cue: " << cue->text().toStdString() << "; folder: " << folder->text().toStdString()
                << "; git: " << git->text().toStdString();
            // Cut, the cue has all the room the folder and the git item left: it starts right
            // after the bar's leading margin and the gap before it.
            EXPECT_TRUE(turnUntil([&] {
                const bool fits = cue->text() == SaveCueItem::fitted("⚠", whole.mid(2), cue->contentsRect().width(), cue->fontMetrics());
                return fits && (cue->text() == whole || cue->mapTo(bar, QPoint()).x() == 10 + 10);
            })) << cue->text().toStdString() << " at " << cue->mapTo(bar, QPoint()).x();
            if (width == 478 || width == 560 || width == 680) {
                saveGrab(*bar, std::string("status-bar-save-cue-beside-") + segment.name + "-" + std::to_string(width) + ".png");
            }
            if (width >= 560) {
                EXPECT_EQ(cue->text(), whole);
            }
            EXPECT_LE(cue->fontMetrics().horizontalAdvance(cue->text()), cue->contentsRect().width());
            if (folder->isVisible()) {
                EXPECT_GT(folder->text().size(), 4) << "more than a bare ellipsis: " << folder->text().toStdString();
                if (folder->text() != "~/src/walkbox-sync") {
                    EXPECT_TRUE(git->isHidden()) << "the git item gives first";
                }
            }
            if (git->isVisible()) {
                EXPECT_GT(git->text().size(), 4) << "more than a bare ellipsis: " << git->text().toStdString();
            }
            if (git->isVisible()) {
                EXPECT_LE(git->fontMetrics().horizontalAdvance(git->text()), git->contentsRect().width()) << git->text().toStdString();
                EXPECT_TRUE(git->text() == wholeGit || git->text().endsWith(QChar(0x2026)) ||
                            wholeGit.startsWith(git->text() + QStringLiteral("\u00a0")))
                    << "cut at its tail: " << git->text().toStdString();
            }
        }
        // The cue goes: the git item has its whole line back.
        column.resize(760, 400);
        fixture.files->buffer()->saveCue.set(std::nullopt);
        EXPECT_TRUE(turnUntil([&] { return cue->isHidden() && git->text() == wholeGit; })) << git->text().toStdString();
    }
}

TEST(OutsideReloadCue, ShortensToWhatFitsAndKeepsTheNameInItsHelp) {
    const QFontMetrics metrics(QApplication::font());
    const QString name = "notes.txt";
    const QString longest = OutsideReloadCue::form(name, 10000, metrics);
    EXPECT_TRUE(longest.endsWith("notes.txt updated from disk · Ctrl+Shift+Z to undo")) << longest.toStdString();
    const int width = metrics.horizontalAdvance(longest);
    EXPECT_TRUE(OutsideReloadCue::form(name, width - 1, metrics).endsWith(" Updated from disk · Ctrl+Shift+Z to undo"));
    EXPECT_TRUE(OutsideReloadCue::form(name, metrics.horizontalAdvance("⟳ Updated"), metrics).endsWith(" Updated"));
    EXPECT_EQ(OutsideReloadCue::form(name, 5, metrics), "⟳");
    EXPECT_EQ(OutsideReloadCue::help("notes.txt"),
              "Something outside Moorwick changed “notes.txt”, and the editor took the change. Ctrl+Shift+Z in the "
              "editor brings back what was here.");
}

TEST(UnsavedFilesItem, HelpSaysHowManyAndWhetherTheyCanBeOpenedHere) {
    struct Case {
        int count;
        bool canOpen;
        const char* help;
    };
    const Case cases[] = {
        {1, true, "1 file has unsaved changes. Click to open it in the editor."},
        {3, true, "3 files have unsaved changes. Click to choose one to open in the editor."},
        {1, false, "1 file has unsaved changes. A session with a folder in front can open them in its editor."},
        {2, false, "2 files have unsaved changes. A session with a folder in front can open them in its editor."},
    };
    for (const Case& c : cases) EXPECT_EQ(UnsavedFilesItem::help(c.count, c.canOpen), c.help);
}

// The item and the cue follow the buffers: no room without unsaved files; one entry that opens
// its file; the reload cue appears with the buffer's flag and is spoken only when it changes.
TEST(UnsavedFilesItem, FollowsTheStoreAndTheFrontTabsCues) {
    WorkspaceFixture fixture;
    fixture.local->put("/p/a.txt", "a\n");
    fixture.files->follow(std::filesystem::path("/p"), std::nullopt);
    ASSERT_TRUE(fixture.openLoaded("/p/a.txt"));
    std::vector<std::string> spoken;
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    environment.announcer.announce = [&](const std::string& text) { spoken.push_back(text); };
    QWidget bar;
    auto* row = new QHBoxLayout(&bar);
    auto* item = new UnsavedFilesItem(environment, &bar);
    auto* cues = new OutsideReloadItem(environment, &bar);
    row->addStretch(1);
    row->addWidget(item);
    row->addWidget(cues);
    bar.resize(1000, 24);
    bar.show();
    EXPECT_TRUE(item->isHidden());
    const auto buffer = fixture.files->buffer();
    buffer->edit(0, 0, "x");
    ASSERT_TRUE(turnUntil([&] { return !item->isHidden(); }));
    EXPECT_EQ(item->text().toStdString(), "1 unsaved");
    EXPECT_EQ(item->accessibleName().toStdString(), "1 unsaved file");
    EXPECT_TRUE(item->isEnabled());
    ASSERT_EQ(item->menu()->actions().size(), 1);
    EXPECT_EQ(cues->saveCue(), nullptr) << "no save cue for a file on this computer";
    ASSERT_NE(cues->reloadCue(), nullptr);
    EXPECT_TRUE(cues->reloadCue()->isHidden());
    buffer->showsOutsideReload.set(true);
    ASSERT_TRUE(turnUntil([&] { return !cues->reloadCue()->isHidden(); }));
    EXPECT_TRUE(turnUntil([&] { return cues->reloadCue()->text().endsWith("a.txt updated from disk · Ctrl+Shift+Z to undo"); }))
        << "a bar with room shows the whole cue, not " << cues->reloadCue()->text().toStdString();
    EXPECT_EQ(spoken, std::vector<std::string>{"a.txt was updated from disk. Ctrl+Shift+Z brings back what was here."});
    fixture.files->follow(std::nullopt, std::string("No folder"));
    ASSERT_TRUE(turnUntil([&] { return !item->isEnabled(); }));
}

// The first unsaved edit brings "1 unsaved" into the status bar under the session: the bar keeps
// its height, so the terminal above is not resized (and its program not told of a new size) for it.
TEST(UnsavedFilesItem, ShowingLeavesTheStatusBarsHeightAsItWas) {
    WorkspaceFixture fixture;
    fixture.local->put("/p/a.txt", "a\n");
    fixture.files->follow(std::filesystem::path("/p"), std::nullopt);
    ASSERT_TRUE(fixture.openLoaded("/p/a.txt"));
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    QWidget column;
    auto* bar = barUnderASession(column, *fixture.clock);
    bar->show({.folder = "~/p", .runState = "Running", .agent = "Claude Code"});
    auto* item = new UnsavedFilesItem(environment, bar);
    bar->addTrailing(item);
    column.resize(680, 400);
    column.show();
    ASSERT_TRUE(turnUntil([&] { return bar->isVisible() && item->isHidden(); }));
    const int barHeight = bar->height();

    fixture.files->buffer()->edit(0, 0, "x");
    ASSERT_TRUE(turnUntil([&] { return item->isVisible() && item->geometry().width() > 0; }));
    QApplication::processEvents();
    saveGrab(*bar, "status-bar-one-unsaved.png");
    EXPECT_EQ(bar->height(), barHeight) << "the bar grew for the unsaved item";
    EXPECT_TRUE(bar->rect().contains(item->geometry())) << "the item is cut by the bar";
}

TEST(CopyingRow, AmountsInDecimalUnitsNeverPastTheWhole) {
    struct Case {
        std::int64_t done, of;
        const char* text;
    };
    const Case cases[] = {
        {1'200'000, 3'400'000, "1.2 MB of 3.4 MB"},
        {5'000'000, 3'400'000, "3.4 MB of 3.4 MB"},
        {0, 999, "0 bytes of 999 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(CopyingRow::amount(c.done, c.of), c.text);
    CopyingRow row({});
    row.setCopy({Uuid::random(), "photos", 0, 0});
    EXPECT_EQ(row.bar()->maximum(), 0) << "an unknown total runs";
    EXPECT_TRUE(row.amountLabel()->isHidden());
}

TEST(FileCardView, SummarySaysWhatTheFileIsAndWhyItIsNotShown) {
    FileCard card{"/p/movie.bin", std::nullopt, FileContentKind::tooLarge, 20'000'000, std::nullopt, std::string("Video")};
    EXPECT_EQ(FileCardView::summary(card), "Video · 20.0 MB\nLarger than the 8.4 MB the editor opens.");
    card.typeDescription.reset();
    card.kind = FileContentKind::binary;
    card.size = 1500;
    EXPECT_EQ(FileCardView::summary(card), "1.5 kB\nNot a text file, so it is not shown here.");
    card.kind = FileContentKind::text;
    card.modifiedAt = Date(std::chrono::seconds(1'700'000'000));
    const std::string summary = FileCardView::summary(card);
    EXPECT_TRUE(summary.starts_with("1.5 kB\nModified ")) << summary;
    EXPECT_EQ(summary.find('\n', 8), std::string::npos) << "no third line for text";
    FilesEnvironment environment;
    FileCardView machine(environment, FileCard{"/srv/a b.bin", MachineID::fromRawValue("box"), FileContentKind::binary, 1, {}, {}});
    EXPECT_NE(machine.button("Copy Path"), nullptr);
    EXPECT_EQ(machine.button("Open with Default App"), nullptr);
}

}  // namespace
}  // namespace kestrow::testing
