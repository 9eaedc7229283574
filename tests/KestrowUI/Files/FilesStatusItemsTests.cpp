#include "KestrowUI/Files/CopyingRow.h"
#include "KestrowUI/Files/FileCardView.h"
#include "KestrowUI/Files/SaveCueItem.h"
#include "KestrowUI/Files/UnsavedFilesItem.h"

#include "tests/KestrowUI/Files/WorkspaceTesting.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>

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
