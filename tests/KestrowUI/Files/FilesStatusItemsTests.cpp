#include "KestrowUI/Files/CopyingRow.h"
#include "KestrowUI/Files/FileCardView.h"
#include "KestrowUI/Files/SaveCueItem.h"
#include "KestrowUI/Files/UnsavedFilesItem.h"
#include "KestrowUI/Window/WindowStatusBar.h"

#include "tests/KestrowUI/Files/WorkspaceTesting.h"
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

// A save cue with less room than its sentence goes on over more lines, broken between words, the
// symbol kept with the first word.
TEST(SaveCueItem, WrapsBetweenWordsToWhatFits) {
    const QFontMetrics metrics(QApplication::font());
    const QString sentence = "Not saved: mini is unreachable. Your edits are kept.";
    const struct {
        QString fits;
        QString shown;
    } cases[] = {
        {"⚠ Not saved: mini is unreachable. Your edits are kept.", "⚠ Not saved: mini is unreachable. Your edits are kept."},
        {"⚠ Not saved: mini is unreachable.", "⚠ Not saved: mini is unreachable.\nYour edits are kept."},
        {"⚠", "⚠ Not\nsaved:\nmini\nis\nunreachable.\nYour\nedits\nare\nkept."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SaveCueItem::wrapped("⚠", sentence, metrics.horizontalAdvance(c.fits), metrics), c.shown)
            << c.fits.toStdString();
    }
}

// A failed save's cue in the status bar under the session, at the width a window's session list
// leaves it, beside the bar's other items: the sentence goes on over more lines, whole, inside
// the bar, which grows to hold them.
TEST(SaveCueItem, AFailedSavesSentenceIsReadWholeInTheRoomTheSessionListLeaves) {
    WorkspaceFixture fixture;
    fixture.remote->put("/p/a.txt", "a\n");
    fixture.files->follow(std::filesystem::path("/home/user"), std::nullopt);
    fixture.files->open(FileLocation{WorkspaceFixture::box(), "/p/a.txt"}, std::nullopt, false);
    ASSERT_TRUE(WorkspaceFixture::loaded(*fixture.files));
    FilesEnvironment environment;
    environment.files = fixture.files.get();
    environment.knownBadge = [](const MachineID& machine) -> std::optional<MachineBadge> {
        return MachineBadge{machine, "walkbox", "desktopcomputer", MachineBadge::Look::plain, "", MachineState::connected()};
    };
    // The column beside the sidebar of a 1000-point window: the session over its status bar.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QWidget(&column), 1);
    auto* bar = new WindowStatusBar(*fixture.clock, [] { return Date{}; }, &column);
    layout->addWidget(bar);
    bar->show({.folder = "~/src/walkbox-sync", .git = "\u2387 offline-saves", .runState = "Running", .agent = "Claude Code",
               .cost = "$1.20"});
    auto* cues = new OutsideReloadItem(environment, bar);
    bar->addTrailing(cues);
    bar->addTrailing(new UnsavedFilesItem(environment, bar));
    column.resize(1000 - 320, 400);
    column.show();
    ASSERT_TRUE(turnUntil([&] { return cues->saveCue() != nullptr; }));
    const int oneLineBar = bar->height();

    fixture.files->buffer()->saveCue.set(Cue::notSaved(ProjectFileError::noAnswer("walkbox")));
    QLabel* cue = cues->saveCue();
    const QString whole = "⚠ Not saved: walkbox is unreachable. Your edits are kept.";
    // Once the bar has laid the cue out with its sentence.
    ASSERT_TRUE(turnUntil([&] {
        return cue->isVisible() && cue->width() >= cue->minimumSizeHint().width() &&
               QString(cue->text()).replace('\n', ' ') == whole;
    })) << cue->text().toStdString();
    EXPECT_TRUE(cue->text().contains('\n')) << "the bar had room for the whole line: it is not narrow";
    const QFontMetrics metrics = cue->fontMetrics();
    for (const QString& line : cue->text().split('\n')) {
        EXPECT_LE(metrics.horizontalAdvance(line), cue->contentsRect().width()) << line.toStdString();
    }
    const QRect needed = metrics.boundingRect(QRect(0, 0, 10000, 0), Qt::AlignLeft, cue->text());
    EXPECT_GE(cue->contentsRect().height(), needed.height()) << "the lines are cut off at the bottom";
    EXPECT_GT(bar->height(), oneLineBar) << "the bar did not grow for the lines";
    EXPECT_TRUE(column.rect().contains(QRect(cue->mapTo(&column, QPoint(0, 0)), cue->size())))
        << "the cue lies outside the window";
    const QRect cueInBar(cue->mapTo(bar, QPoint(0, 0)), cue->size());
    for (const char* name : {"statusFolder", "statusRunState", "statusAgent"}) {
        EXPECT_FALSE(bar->findChild<QLabel*>(name)->geometry().intersects(cueInBar)) << name;
    }
    saveGrab(column, "status-bar-save-cue-in-the-room-beside-the-list.png");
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
