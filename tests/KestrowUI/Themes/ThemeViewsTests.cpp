/*
 * Covers what the theme screens show and what they write: contrast verdicts, colour conversion,
 * the switch between one theme and a light and dark pair, the theme submenu and the settings pane.
 * The first tests call plain functions, while the fixture's tests drive menus and widgets over a
 * real store-backed model. A click or pick goes through to the model, and the tests then read both
 * the model's library and the rebuilt menu or refreshed widgets. Event turns stand between an edit
 * and the checks on widgets that catch up late.
 */
#include "KestrowUI/Themes/ContrastReading.h"
#include "KestrowUI/Themes/ThemeChoiceBindings.h"
#include "KestrowUI/Themes/ThemeColorConversion.h"
#include "KestrowUI/Themes/ThemeMenu.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Themes/ThemePreview.h"
#include "KestrowUI/Themes/ThemeSettingsView.h"

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <filesystem>

namespace kestrow {
namespace {

// The ratio is cut to one decimal, not rounded, and the verdict is taken from the number shown. So
// 6.99 reads 6.9 and misses the 7.0 band, and 4.46 reads 4.4 and misses 4.5. A value a hair below
// a step, such as 4.4999999999, counts as the step itself, so noise in the arithmetic does not
// change the verdict.
TEST(ContrastReadings, TheBandFollowsTheRatioAsShown) {
    struct Case {
        double ratio;
        const char* text;
        const char* symbol;
        const char* color;
        const char* tooltip;
    };
    const Case cases[] = {
        {21.0, "21.0:1", "checkmark.circle.fill", "green", "Comfortable at any size (AAA)."},
        {7.0, "7.0:1", "checkmark.circle.fill", "green", "Comfortable at any size (AAA)."},
        {6.99, "6.9:1", "checkmark.circle", "green", "Readable (AA)."},
        {4.5, "4.5:1", "checkmark.circle", "green", "Readable (AA)."},
        {4.4999999999, "4.5:1", "checkmark.circle", "green", "Readable (AA)."},
        {4.46, "4.4:1", "exclamationmark.triangle.fill", "orange", "Hard to read for small text."},
        {3.0, "3.0:1", "exclamationmark.triangle.fill", "orange", "Hard to read for small text."},
        {2.98, "2.9:1", "exclamationmark.triangle.fill", "red", "Too low to read comfortably."},
        {1.0, "1.0:1", "exclamationmark.triangle.fill", "red", "Too low to read comfortably."},
    };
    for (const auto& c : cases) {
        // The ratio is printed with each failure to tell which row it came from, and the loop goes
        // on to the remaining rows.
        const auto reading = ContrastReading::of(c.ratio);
        EXPECT_EQ(reading.text(), c.text) << c.ratio;
        EXPECT_EQ(reading.symbolName(), c.symbol) << c.ratio;
        EXPECT_EQ(reading.colorName(), c.color) << c.ratio;
        EXPECT_EQ(reading.tooltip(), c.tooltip) << c.ratio;
    }
}

TEST(ThemeColorConversions, PickedColoursClampAndRoundHalfUp) {
    EXPECT_EQ(themeColor(QColor::fromRgbF(0.5f, 1.2f, -0.1f)), (ThemeColor{128, 255, 0}));
    EXPECT_EQ(themeColor(QColor::fromRgbF(0.498f, 0.0f, 1.0f)), (ThemeColor{127, 0, 255}));
    // A colour held as hue, saturation and value is converted to red, green and blue first.
    EXPECT_EQ(themeColor(QColor::fromHsv(0, 255, 255)), (ThemeColor{255, 0, 0}));
    // A default QColor is invalid, and gives no theme colour rather than black.
    EXPECT_EQ(themeColor(QColor()), std::nullopt);
    EXPECT_EQ(displayColor(ThemeColor{1, 2, 3}), QColor(1, 2, 3));
}

TEST(ThemeChoiceBindingsTest, SwitchingKeepsTheThemeInForceInTheSlotItSuits) {
    namespace B = ThemeChoiceBindings;
    // The two copies keep the darkness of their built-ins but have ids of their own, so the
    // expectations can tell a kept theme from a built-in filling the other slot.
    TerminalTheme darkCustom = TerminalTheme::kestrowDark();
    darkCustom.id = ThemeID{"custom.dark"};
    TerminalTheme lightCustom = TerminalTheme::kestrowLight();
    lightCustom.id = ThemeID{"custom.light"};
    EXPECT_EQ(B::settingFollowsSystem(true, darkCustom), ThemeChoice::system(darkCustom.id, TerminalTheme::kestrowLight().id));
    EXPECT_EQ(B::settingFollowsSystem(true, lightCustom), ThemeChoice::system(TerminalTheme::kestrowDark().id, lightCustom.id));
    EXPECT_EQ(B::settingFollowsSystem(false, lightCustom), ThemeChoice::fixed(lightCustom.id));

    const auto fixed = ThemeChoice::fixed(darkCustom.id);
    // A fixed choice has no slots: reading one gives the built-in of that darkness, and setting
    // one gives nothing to write.
    EXPECT_EQ(B::systemDark(fixed), TerminalTheme::kestrowDark().id);
    EXPECT_EQ(B::systemLight(fixed), TerminalTheme::kestrowLight().id);
    EXPECT_EQ(B::settingSystemDark(fixed, lightCustom.id), std::nullopt);
    // A fixed choice answers with its own theme and ignores the one passed in. For a pair, further
    // down, the theme passed in is the answer.
    EXPECT_EQ(B::fixedChoice(fixed, lightCustom), darkCustom.id);

    const auto pair = ThemeChoice::system(ThemeID{"a"}, ThemeID{"b"});
    EXPECT_EQ(B::settingSystemLight(pair, ThemeID{"c"}), ThemeChoice::system(ThemeID{"a"}, ThemeID{"c"}));
    EXPECT_EQ(B::fixedChoice(pair, lightCustom), lightCustom.id);
}

// Holds a store-backed model that begins with an empty library and a dark system. The model must
// be gone before the last event turn, so that work it left behind ends while the clock and store
// still exist.
class ThemeViews : public ::testing::Test {
protected:
    testing::TempDir folder{"theme-views"};
    KestrowDatabase database = KestrowDatabase::open(folder / "kestrow.sqlite");
    std::shared_ptr<SQLiteSessionStore> store =
        std::make_shared<SQLiteSessionStore>(database, std::make_shared<SystemWallClock>());
    ManualAwaitableClock clock;
    std::unique_ptr<ThemeModel> owned = std::make_unique<ThemeModel>(store, ThemeLibrary{}, clock, true);
    ThemeModel& themes = *owned;

    void TearDown() override {
        owned.reset();
        QCoreApplication::processEvents();
    }
    // Each session made here lies in `/tmp`, which is the folder the project key `/tmp/` names in
    // the menu test.
    static SessionSummary summary(const std::string& key, std::vector<UserProjectID> userProjects = {}) {
        SessionSummary session{*SessionKey::fromRawValue(key)};
        session.userProjects = std::move(userProjects);
        ProjectRef project;
        project.path = "/tmp";
        session.project = project;
        return session;
    }
    static void save(QWidget& widget, const std::string& name) {
        QCoreApplication::processEvents();  // the list lays its rows out late
        // The leading `::` picks GoogleTest's function for the temporary directory; without it the
        // name would be looked up in `kestrow::testing`, where `TempDir` is the folder class used
        // by the fixture. The pictures are for people to look at, and no expectation reads them.
        const auto directory = std::filesystem::path(::testing::TempDir()) / "screenshots";
        std::filesystem::create_directories(directory);
        widget.grab().save(QString::fromStdString((directory / name).string()));
    }
};

TEST_F(ThemeViews, TheMenuChecksTheOwnThemeOrTheInheritedOneAndNamesWhereItComesFrom) {
    EXPECT_FALSE(ThemeMenu(nullptr, ThemeMenu::Session{summary("claude:a")}, {}).item()) << "no model, no submenu";

    std::vector<std::pair<std::optional<ThemeID>, std::string>> sessionWrites;
    ThemeMenu::Hooks hooks;
    // Records the call and also applies it, so the next `item()` shows the result of the click.
    hooks.setSessionTheme = [&](const std::optional<ThemeID>& id, const SessionSummary& session) {
        sessionWrites.emplace_back(id, session.key.rawValue());
        themes.setTheme(id, session.key);
    };
    hooks.userProjectName = [](const UserProjectID& id) { return std::optional<std::string>("Project " + id.rawValue); };
    // One menu object serves the whole test: each call of `item()` builds the submenu afresh from
    // the model, so an item fetched before an edit still shows the old state.
    const ThemeMenu menu(&themes, ThemeMenu::Session{summary("claude:a", {UserProjectID{"p"}})}, hooks);
    auto item = menu.item();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Theme");
    EXPECT_EQ(item->submenu.front().title, "Use the Folder's Theme (Moorwick Dark)");
    EXPECT_TRUE(item->submenu.front().checked);
    EXPECT_EQ(item->submenu.back().title, "Edit Themes\u2026");
    // The rows are the inherited choice at 0, one row at 1, the presets from 2 on, one more row,
    // and the editing entry last. That makes four besides the presets, and puts the second preset
    // at index 3.
    EXPECT_EQ(item->submenu.size(), TerminalTheme::presets().size() + 4);

    themes.setTheme(ThemeID{"builtin.paper"}, UserProjectID{"p"});
    EXPECT_EQ(menu.item()->submenu.front().title, "Use Project p's Theme (Paper)");

    menu.item()->submenu[3].action();  // the second preset
    EXPECT_EQ(sessionWrites.back().first, TerminalTheme::presets()[1].id);
    auto checked = menu.item();
    EXPECT_FALSE(checked->submenu.front().checked);
    EXPECT_TRUE(checked->submenu[3].checked);
    // The inherited row writes an empty id, which clears the session's own theme instead of
    // copying the inherited one into it.
    checked->submenu.front().action();
    EXPECT_EQ(sessionWrites.back().first, std::nullopt);

    // No theme with this id exists, so the folder has a choice that cannot be shown. The folder's
    // menu then checks neither a theme nor the inherited row, since the choice is still there.
    themes.setTheme(ThemeID{"custom.gone"}, ProjectKey(std::nullopt, "/tmp/"));
    const ThemeMenu folderMenu(&themes, ThemeMenu::Project{ProjectKey(std::nullopt, "/tmp/"), "tmp"}, hooks);
    const auto folderItem = folderMenu.item();
    EXPECT_EQ(folderItem->submenu.front().title, "Use the Default Theme (Moorwick Dark)");
    EXPECT_TRUE(std::ranges::none_of(folderItem->submenu, &MenuItem::checked)) << "a choice of a missing theme checks nothing";
}

TEST_F(ThemeViews, ThePaneListsSelectsEditsAndDeletes) {
    ThemeSettingsView pane(themes);
    pane.show();
    EXPECT_EQ(pane.selection(), TerminalTheme::kestrowDark().id) << "the dark theme of the choice, the system being dark";
    EXPECT_FALSE(pane.deleteButton()->isEnabled());
    EXPECT_TRUE(pane.duplicateButton()->isEnabled());
    // `isVisibleTo` asks whether the widget would show along with the pane, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(pane.duplicateToEditButton()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.nameField()->isEnabled());
    // One row for each preset and one for the heading; with no custom themes there is no second
    // heading.
    EXPECT_EQ(pane.themeList()->count(), static_cast<int>(TerminalTheme::presets().size()) + 1) << "only Built In";
    EXPECT_TRUE(pane.systemPickers()->isVisibleTo(&pane));
    save(pane, "theme-pane-built-in.png");

    pane.pickColor(ThemeSettingsView::ColorField::background, Qt::red);  // built-in: dropped
    EXPECT_TRUE(themes.library().themes.empty());

    pane.addTheme();
    pane.addTheme();
    ASSERT_EQ(themes.library().themes.size(), 2u);
    EXPECT_EQ(themes.library().themes[0].name, "My Theme");
    EXPECT_EQ(themes.library().themes[1].name, "My Theme Copy");
    EXPECT_EQ(pane.selection(), themes.library().themes[1].id);
    // The selection above is right at once, while the widgets below are read after an event turn.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.deleteButton()->isEnabled());
    EXPECT_FALSE(pane.duplicateToEditButton()->isVisibleTo(&pane));

    // Three edits follow each other with no event turn between them. Each has to start from the
    // model's current theme, or a later one would undo an earlier one.
    pane.pickColor(ThemeSettingsView::ColorField::background, QColor(250, 250, 250));
    pane.pickPaletteColor(8, QColor(10, 20, 30));
    pane.setName("Daylight");
    const auto edited = *pane.selected();
    EXPECT_EQ(edited.background, (ThemeColor{250, 250, 250}));
    EXPECT_EQ(edited.ansi[8], (ThemeColor{10, 20, 30})) << "the second setter started from the first's result";
    EXPECT_EQ(edited.name, "Daylight");
    QCoreApplication::processEvents();
    // 10, 20 and 30 are 0A, 14 and 1E in hexadecimal.
    EXPECT_EQ(pane.paletteWell(8)->toolTip(), "Bright color 8: #0A141E");
    EXPECT_EQ(pane.preview()->theme(), edited);
    save(pane, "theme-pane-editor.png");

    pane.deleteSelected();
    EXPECT_EQ(themes.library().themes.size(), 1u);
    // After a deletion the selection goes to the first preset, although another custom theme is
    // left.
    EXPECT_EQ(pane.selection(), TerminalTheme::presets().front().id);
}

TEST_F(ThemeViews, TheDefaultControlsSwitchBetweenThePairAndOneTheme) {
    ThemeSettingsView pane(themes);
    pane.show();
    pane.oneThemeButton()->click();
    // Switching to one theme fixes the theme in force, which is the dark built-in while the system
    // is dark.
    EXPECT_EQ(themes.library().appChoice, ThemeChoice::fixed(TerminalTheme::kestrowDark().id));
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.systemPickers()->isVisibleTo(&pane));
    EXPECT_TRUE(pane.fixedPickers()->isVisibleTo(&pane));
    EXPECT_EQ(pane.fixedPicker()->currentText(), "Moorwick Dark");

    pane.fixedPicker()->setCurrentIndex(pane.fixedPicker()->findText("Paper"));
    // Setting the index in code does not emit `activated`, which Qt keeps for a choice made by the
    // user, so the test emits it itself.
    emit pane.fixedPicker()->activated(pane.fixedPicker()->currentIndex());
    EXPECT_EQ(themes.library().appChoice, ThemeChoice::fixed(ThemeID{"builtin.paper"}));
    pane.followsSystemButton()->click();
    // Paper is a light theme, so it takes the light slot and the dark slot gets the built-in. The
    // system is dark, so the dark slot decides what is shown.
    EXPECT_EQ(themes.library().appChoice, ThemeChoice::system(TerminalTheme::kestrowDark().id, ThemeID{"builtin.paper"}));
    EXPECT_EQ(themes.appTheme().id, TerminalTheme::kestrowDark().id) << "the light theme gives way to the dark one at once";
    auto* running = pane.findChild<QLabel*>("runningAgentsNote");
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->isVisibleTo(&pane)) << "where the theme is changed, it says running agents keep their colours";
    EXPECT_TRUE(running->text().endsWith("to give it the new theme\u2019s colors.")) << running->text().toStdString();
    save(pane, "theme-pane-default-controls.png");
}

TEST_F(ThemeViews, TheContrastReportShowsEachReadingWithItsVerdict) {
    ContrastReport report;
    TerminalTheme theme = TerminalTheme::kestrowLight();
    // Black on white gives the highest ratio there is, 21:1. The white text on white set later
    // gives the lowest, 1:1, so the two reports cover both ends of the scale.
    theme.background = ThemeColor::white;
    theme.foreground = ThemeColor::black;
    report.setTheme(theme);
    EXPECT_EQ(report.readingText("Text"), QString::fromUtf8("\u2714 21.0:1"));
    EXPECT_EQ(report.readingTooltip("Text"), "Comfortable at any size (AAA).");
    theme.foreground = ThemeColor::white;
    report.setTheme(theme);
    EXPECT_EQ(report.readingText("Text"), QString::fromUtf8("\u26A0 1.0:1"));
    EXPECT_EQ(report.readingTooltip("Text"), "Too low to read comfortably.");
}

}  // namespace
}  // namespace kestrow
