/*
 * Runs a theme model over a real SQLite store in a temporary folder, with a manual clock so that a
 * delayed save is written only when a test moves time or flushes. Edits change the library in
 * memory at once and reach the store afterwards, so the tests wait for writes to end before
 * comparing `model.library()` with `store->themeLibrary()`. Raw SQL on the same database provokes
 * failed writes and loads, which show in the captured log and in what the model keeps. The last
 * tests cover free names and how a change of darkness reaches the model.
 */
#include "KestrowUI/Themes/SystemAppearance.h"
#include "KestrowUI/Themes/ThemeModel.h"

#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPalette>
#include <QCoro/QCoroTask>
#include <QTest>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Starts from a complete built-in theme and changes only the id and name, so the darkness of the
// result is that of the built-in it came from.
TerminalTheme userTheme(const std::string& id, const std::string& name, bool dark = true) {
    TerminalTheme theme = dark ? TerminalTheme::kestrowDark() : TerminalTheme::kestrowLight();
    theme.id = ThemeID{id};
    theme.name = name;
    return theme;
}

// A theme model over a real store in a fresh database file, on a manual clock.
class ThemeModelTest : public ::testing::Test {
protected:
    testing::TempDir folder{"themes"};
    KestrowDatabase database = KestrowDatabase::open(folder / "kestrow.sqlite");
    std::shared_ptr<SQLiteSessionStore> store =
        std::make_shared<SQLiteSessionStore>(database, std::make_shared<SystemWallClock>());
    ManualAwaitableClock clock;
    // The store and the clock are declared above because the model is built from them, and members
    // are destroyed in reverse order. The final `true` is the system's darkness at the start.
    std::unique_ptr<ThemeModel> owned = std::make_unique<ThemeModel>(store, ThemeLibrary{}, clock, true);
    ThemeModel& model = *owned;
    int changes = 0;

    void SetUp() override { model.onChange = [this] { ++changes; }; }
    // The delays the model leaves behind end at the next turn of the event loop.
    void TearDown() override {
        // `model` refers into `owned`, so nothing may use it after this line. The model goes
        // first, while the clock still exists for the delays that end in the event turn below.
        owned.reset();
        QCoreApplication::processEvents();
    }

    void settle() {
        // Turns the event loop for up to ten real seconds, whatever the manual clock says. The
        // assertion leaves only this helper, so a timeout fails the test but the lines after the
        // call still run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isWriting(); }, 10000)) << "theme writes never ended";
    }
    void passSaveDelay() {
        // Moving the clock only ends the delay; the write it releases finishes later, which is why
        // this is followed by a wait.
        clock.advance(ThemeModel::saveDelay);
        settle();
    }
    void sql(const std::string& text) {
        database.writer()->write([&](DatabaseConnection& db) { db.executeScript(text); });
    }
    static const SessionKey& session() {
        static const SessionKey key = *SessionKey::fromRawValue("claude:one");
        return key;
    }
};

TEST_F(ThemeModelTest, EditsTakeEffectAtOnceAndTheStoreKeepsTheLastOfThem) {
    model.save(userTheme("custom.a", "A"));
    model.setAppChoice(ThemeChoice::fixed(ThemeID{"custom.a"}));
    model.setAppChoice(ThemeChoice::fixed(ThemeID{"builtin.paper"}));
    model.setTheme(ThemeID{"custom.a"}, session());
    model.setTheme(ThemeID{"custom.a"}, ProjectKey(std::nullopt, folder.path().string() + "/"));
    // One notification for each of the five edits above, counted before a write has been waited
    // for.
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(model.appTheme().id, ThemeID{"builtin.paper"});
    // The session's own theme wins over the application's choice, which is Paper by now.
    EXPECT_EQ(model.theme(session(), {}, std::nullopt, std::nullopt).id, ThemeID{"custom.a"});

    passSaveDelay();
    EXPECT_EQ(store->themeLibrary(), model.library());

    // An empty id clears the session's own choice. The clock is not moved here, because only saved
    // themes wait for the delay; a choice is written straight away.
    model.setTheme(std::nullopt, session());
    settle();
    EXPECT_TRUE(store->themeLibrary().sessionThemes.empty());
    EXPECT_EQ(model.theme(session(), {}, std::nullopt, std::nullopt).id, ThemeID{"builtin.paper"});
}

TEST_F(ThemeModelTest, ASaveIsWrittenOnceAfterItsLastChangeAndNeverAfterADelete) {
    model.save(userTheme("custom.a", "First"));
    clock.advance(100ms);
    model.save(userTheme("custom.a", "Second"));
    EXPECT_EQ(model.library().themes.size(), 1u);
    EXPECT_EQ(model.library().themes[0].name, "Second");
    // The clock now stands at 300 ms. The first save alone would have been due at 250 ms, but the
    // second, made at 100 ms, moved the write to 350 ms.
    clock.advance(200ms);
    settle();
    EXPECT_TRUE(store->themeLibrary().themes.empty()) << "written before 0.25 s passed since the last change";
    passSaveDelay();
    EXPECT_THAT(store->themeLibrary().themes, ElementsAre(userTheme("custom.a", "Second")));

    model.save(userTheme("custom.b", "Gone"));
    // The deletion comes while the save is still waiting, so the save must be dropped or it would
    // bring the theme back once the delay ends.
    model.remove(ThemeID{"custom.b"});
    passSaveDelay();
    EXPECT_EQ(store->themeLibrary().themes.size(), 1u);
    EXPECT_FALSE(model.library().theme(ThemeID{"custom.b"}));

    const int before = changes;
    // Built-in ids can be neither saved nor removed: both calls return without a notification and
    // without queuing a write.
    model.save(userTheme("builtin.kestrow-dark", "Mine"));
    model.remove(ThemeID{"builtin.kestrow-dark"});
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(model.hasPendingWrites());
}

TEST_F(ThemeModelTest, AFailedWriteReloadsTheStoreWithTheEditsStillWaitingLaidOver) {
    // Refuses only inserts into `session_user`, so the session's choice fails while themes and the
    // application's choice can still be written.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON session_user BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    testing::LogCapture log;
    model.save(userTheme("custom.w", "Waiting"));        // its write waits for the delay
    model.setTheme(ThemeID{"custom.w"}, session());      // refused by the store
    model.setAppChoice(ThemeChoice::fixed(ThemeID{"custom.w"}));  // queued behind it
    settle();
    // The single matcher also requires that exactly one message was logged, so the other two edits
    // must not have failed.
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("a theme edit failed: ")));
    EXPECT_FALSE(model.library().explicitTheme(session())) << "the refused edit is gone, as in the store";
    EXPECT_TRUE(model.library().theme(ThemeID{"custom.w"})) << "the waiting save survived the reload";
    EXPECT_EQ(model.library().appChoice, ThemeChoice::fixed(ThemeID{"custom.w"}));

    // Writes the waiting save without moving the clock, after which memory and store agree again.
    QCoro::waitFor(model.flush());
    EXPECT_EQ(store->themeLibrary(), model.library());
}

TEST_F(ThemeModelTest, AFailedWriteOfAnUnreadableStoreUndoesOnlyAnUntouchedEdit) {
    // Without this table the store can be neither written nor read back, so the model cannot
    // reload and has to take its own edit back.
    sql("DROP TABLE themes;");
    testing::LogCapture log;
    model.save(userTheme("custom.a", "A"));
    passSaveDelay();
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("a theme would not save: ")));
    EXPECT_TRUE(model.library().themes.empty());

    // A later edit in memory keeps the failed one's result in place.
    model.save(userTheme("custom.b", "B"));
    // Advances without settling, so that the session edit below lands in memory before the test
    // waits for the outcome of the write.
    clock.advance(ThemeModel::saveDelay);
    model.setTheme(ThemeID{"custom.b"}, session());
    settle();
    EXPECT_TRUE(model.library().theme(ThemeID{"custom.b"}));
}

TEST_F(ThemeModelTest, DeletingTheChosenThemeMovesTheChoiceToTheBuiltInOfItsDarkness) {
    model.save(userTheme("custom.dark", "Dark", true));
    model.save(userTheme("custom.light", "Light", false));
    model.setAppChoice(ThemeChoice::fixed(ThemeID{"custom.light"}));
    model.remove(ThemeID{"custom.light"});
    EXPECT_EQ(model.library().appChoice, ThemeChoice::fixed(TerminalTheme::kestrowLight().id));

    // Only the slot that names the deleted theme changes: the dark one moves to the built-in dark
    // theme, and Paper stays in the light one.
    model.setAppChoice(ThemeChoice::system(ThemeID{"custom.dark"}, ThemeID{"builtin.paper"}));
    model.remove(ThemeID{"custom.dark"});
    EXPECT_EQ(model.library().appChoice, ThemeChoice::system(TerminalTheme::kestrowDark().id, ThemeID{"builtin.paper"}));
    passSaveDelay();
    EXPECT_EQ(store->themeLibrary(), model.library());
}

TEST_F(ThemeModelTest, FlushWritesWaitingSavesWithoutTheDelay) {
    model.save(userTheme("custom.a", "A"));
    model.save(userTheme("custom.b", "B"));
    QCoro::waitFor(model.flush());
    EXPECT_FALSE(model.hasPendingWrites());
    EXPECT_EQ(store->themeLibrary().themes.size(), 2u);
    QCoro::waitFor(model.flush());  // nothing waiting: returns at once
}

TEST_F(ThemeModelTest, LoadReplacesTheLibraryAndAFailedLoadKeepsIt) {
    // Written to the store directly, so the model knows nothing of it until it loads.
    store->saveTheme(userTheme("custom.a", "A"));
    QCoro::waitFor(model.load());
    EXPECT_EQ(model.library().themes.size(), 1u);
    EXPECT_EQ(changes, 1);

    sql("DROP TABLE themes;");
    testing::LogCapture log;
    QCoro::waitFor(model.load());
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("the theme library would not load: ")));
    EXPECT_EQ(model.library().themes.size(), 1u);
    // Still the one notification of the first load; a load that fails does not announce a change.
    EXPECT_EQ(changes, 1);
}

TEST_F(ThemeModelTest, NewAndDuplicatedThemesGetFreeNames) {
    // Each new theme joins the library, so its name is taken when the next one is made. That is
    // what turns the same call into "My Theme", "My Theme Copy" and "My Theme Copy 2".
    EXPECT_EQ(model.newTheme().name, "My Theme");
    EXPECT_EQ(model.newTheme().name, "My Theme Copy");
    const auto third = model.newTheme();
    EXPECT_EQ(third.name, "My Theme Copy 2");
    EXPECT_EQ(third.background, model.appTheme().background);
    EXPECT_FALSE(third.id.isBuiltIn());
    const auto copy = model.duplicate(TerminalTheme::kestrowLight());
    EXPECT_EQ(copy.name, "Moorwick Light Copy");
    EXPECT_TRUE(copy.paintsTheSameAs(TerminalTheme::kestrowLight()));
    // Names are compared with their case, so "my theme" is free although "My Theme" is taken.
    EXPECT_EQ(ThemeModel::copyName("my theme", {"My Theme"}), "my theme");
}

TEST_F(ThemeModelTest, TheAppearanceCallsOnlyOnAChangeOfDarkness) {
    model.setSystemIsDark(true);
    EXPECT_EQ(changes, 0);
    model.setSystemIsDark(false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.appTheme().id, TerminalTheme::kestrowLight().id);

    // 1 means dark and 2 means light; 0 and a missing value both mean no preference.
    EXPECT_EQ(SystemAppearance::preference(1u), true);
    EXPECT_EQ(SystemAppearance::preference(2u), false);
    EXPECT_EQ(SystemAppearance::preference(0u), std::nullopt);
    EXPECT_EQ(SystemAppearance::preference(std::nullopt), std::nullopt);
    // No portal here: the palette decides.
    SystemAppearance appearance;
    EXPECT_EQ(appearance.isDark(), SystemAppearance::paletteIsDark());
    model.follow(appearance);
    EXPECT_EQ(model.systemIsDark(), appearance.isDark());
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    QPalette light = before;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    // Light is set first so that dark is a real change, whatever palette the application began
    // with. The palette belongs to the whole process, so the original is put back at the end.
    QApplication::setPalette(light);
    QApplication::setPalette(dark);
    EXPECT_TRUE(model.systemIsDark()) << "the palette's change reached the model";
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace kestrow
