/*
 * Checks two things the store keeps for the interface: documents under a key, and terminal themes
 * with the choices that refer to them. The tests write through the store, in places plant odd rows
 * by SQL, and read back what the store makes of them. For themes everything comes back in one
 * ThemeLibrary, which carries the saved themes, the choices for sessions, folders and user
 * projects, and the choice for the app. The order of writes matters in several tests, because it
 * decides the place of a theme and which of two rows for one folder wins.
 */
#include "tests/KestrowCore/Store/StoreWorld.h"
#include "tests/support/LogCapture.h"

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;

class StoreInterfaceState : public testing::StoreTest {};

TEST_F(StoreInterfaceState, DocumentsAreKeptPerKeyAsTheyWereGiven) {
    store.setUIState(bytesOf("{\"tabs\":[1]}"), "window");
    // The two keys differ by one letter, so a lookup by prefix would mix them up. The content need
    // not be JSON.
    store.setUIState(bytesOf("not json, still kept"), "windows");
    store.setUIState(bytesOf("{\"tabs\":[2]}"), "window");
    EXPECT_EQ(store.uiState("window"), bytesOf("{\"tabs\":[2]}"));
    EXPECT_EQ(store.uiState("windows"), bytesOf("not json, still kept"));

    store.setUIState(Bytes{}, "empty");
    // Empty bytes are a document of their own and differ from no document.
    EXPECT_EQ(store.uiState("empty"), Bytes{});
    // Writing nullopt takes an entry away, and doing so for a key that has none is no error.
    store.setUIState(std::nullopt, "never written");
    store.setUIState(std::nullopt, "empty");
    EXPECT_FALSE(store.uiState("empty"));
    EXPECT_FALSE(store.uiState("never written"));

    try {
        // The byte 0xFF occurs nowhere in valid UTF-8. The refusal comes before anything is
        // changed, so the earlier document is still there afterwards.
        store.setUIState(Bytes{0xFF}, "window");
        FAIL() << "bytes that are no UTF-8 were stored";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::store("UI state for window is not UTF-8 text"));
    }
    EXPECT_EQ(store.uiState("window"), bytesOf("{\"tabs\":[2]}"));
}

class StoreThemes : public testing::StoreWorld {
protected:
    // A complete theme with the sixteen ANSI colours filled in. Only the id and the name vary
    // between calls, so a comparison turns on those two unless a test changes more.
    static TerminalTheme theme(const std::string& id, const std::string& name) {
        TerminalTheme result;
        result.id = ThemeID{id};
        result.name = name;
        result.background = ThemeColor{1, 2, 3};
        result.foreground = ThemeColor{250, 250, 250};
        result.cursor = ThemeColor{255, 0, 0};
        result.ansi = std::vector<ThemeColor>(16, ThemeColor{9, 9, 9});
        return result;
    }
    static std::vector<std::string> names(const ThemeLibrary& library) {
        std::vector<std::string> result;
        for (const auto& saved : library.themes) result.push_back(saved.name);
        return result;
    }
};

TEST_F(StoreThemes, SavedThemesKeepTheirFirstPlaceAndBuiltInOnesAreRefused) {
    EXPECT_EQ(store.themeLibrary(), ThemeLibrary{});
    EXPECT_EQ(ThemeLibrary{}.appChoice, ThemeChoice::systemDefault());

    store.saveTheme(theme("b", "B"));
    clock->set(at(7200));
    store.saveTheme(theme("a", "A"));
    clock->set(at(9000));
    auto changed = theme("b", "B again");
    // Saving again replaces the whole theme: the cursor colour of the first save must be gone, not
    // carried over. The place in the library stays that of the first save; going by id would put A
    // in front.
    changed.cursor.reset();
    store.saveTheme(changed);
    const auto library = store.themeLibrary();
    EXPECT_EQ(names(library), (std::vector<std::string>{"B again", "A"}));
    EXPECT_EQ(library.themes.front(), changed);

    try {
        store.saveTheme(theme("builtin.kestrow-dark", "Mine"));
        FAIL() << "a built-in theme was written";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::store("builtin.kestrow-dark is a built-in theme and cannot be written"));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM themes"), 2);
}

TEST_F(StoreThemes, UnreadableRowsAreLeftOutOfTheLibrary) {
    store.saveTheme(theme("good", "Good"));
    // The first of these rows is broken JSON, the second is sound JSON that lacks the rest of a
    // theme. Both end in the same log message, so two equal ones are expected.
    execute("INSERT INTO themes (id, json, created_at) VALUES ('broken', '{\"id\":', ?)", {at(1)});
    execute("INSERT INTO themes (id, json, created_at) VALUES ('odd', '{\"id\":\"odd\"}', ?)", {at(2)});
    // A session key that does not parse and a relative path are passed over without a log message.
    // The third folder is absolute, so it is kept under its canonical form, /work/app.
    execute("INSERT INTO session_user (session_key, theme_id) VALUES ('not a key', 'good')");
    execute("INSERT INTO project_user (path, theme_id) VALUES ('relative/path', 'good')");
    execute("INSERT INTO project_user (path, theme_id) VALUES ('/work/./app/', 'good')");
    // This choice is marked as fixed but names no theme, so it does not decode and the library
    // falls back to the system default.
    execute("INSERT INTO ui_state (key, json) VALUES ('theme.choice', '{\"fixed\":{}}')");

    testing::LogCapture log;
    const auto library = store.themeLibrary();
    EXPECT_EQ(names(library), (std::vector<std::string>{"Good"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>(2, "a stored theme would not decode and was skipped")));
    EXPECT_TRUE(library.sessionThemes.empty());
    EXPECT_EQ(library.projectThemes,
              (std::unordered_map<std::string, ThemeID>{
                  {ThemeLibrary::projectKey(ProjectKey(std::nullopt, "/work/app")), ThemeID{"good"}}}));
    EXPECT_EQ(library.appChoice, ThemeChoice::systemDefault());
}

TEST_F(StoreThemes, FolderRowsThatNameOneFolderCollapseToTheLatestWrite) {
    const ProjectKey folder(std::nullopt, "/work/app/");
    // A row written under an older spelling of the folder, after the current one.
    store.setTheme(ThemeID{"current"}, folder);
    // Both spellings lead to the same canonical folder, and theme_written decides between their
    // rows: 2 ranks above what the first setTheme wrote.
    execute("INSERT INTO project_user (path, theme_id, theme_written) VALUES ('/work/./app/', 'older-spelling', 2)");
    EXPECT_EQ(store.themeLibrary().projectThemes.at(ThemeLibrary::projectKey(folder)), ThemeID{"older-spelling"});

    // Writing the folder again makes its row the latest.
    store.setTheme(ThemeID{"current"}, folder);
    // The write just made has to rank above 2 although its row already held this very theme.
    // Skipping an unchanged value would leave the older spelling in front. The library shows one
    // entry for the folder, whichever row wins.
    EXPECT_EQ(store.themeLibrary().projectThemes.at(ThemeLibrary::projectKey(folder)), ThemeID{"current"});
    EXPECT_EQ(store.themeLibrary().projectThemes.size(), 1u);
}

TEST_F(StoreThemes, ChoicesAreSetForTheWholeThreadAndDeletingAThemeClearsEveryUse) {
    add(segment("a", 10, "t"), {"hi"});
    add(segment("b", 20, "t"), {"hi"});
    add(segment("c", 30, "t"), {"hi"});
    store.saveUserProject(UserProject{UserProjectID{"p"}, "P", at(0)});
    const ProjectKey folder(std::nullopt, "/work/app/");
    store.saveTheme(theme("mine", "Mine"));
    store.setTheme(ThemeID{"mine"}, claudeKey("b"));
    store.setTheme(ThemeID{"mine"}, folder);
    store.setTheme(ThemeID{"mine"}, UserProjectID{"p"});
    store.setAppThemeChoice(ThemeChoice::fixed(ThemeID{"mine"}));

    auto library = store.themeLibrary();
    // The theme was set on b alone, yet a, b and c have it, because the three segments belong to
    // thread "t".
    EXPECT_EQ(library.sessionThemes.size(), 3u);
    EXPECT_EQ(library.sessionThemes.at(claudeKey("a")), ThemeID{"mine"});
    EXPECT_EQ(library.projectThemes.at(ThemeLibrary::projectKey(ProjectKey(std::nullopt, "/work/app"))), ThemeID{"mine"});
    EXPECT_EQ(library.userProjectThemes.at(UserProjectID{"p"}), ThemeID{"mine"});
    EXPECT_EQ(library.appChoice, ThemeChoice::fixed(ThemeID{"mine"}));

    // Clearing works through any segment as well: c is named here, and the choice set through b
    // goes for the three of them.
    store.setTheme(std::nullopt, claudeKey("c"));
    EXPECT_TRUE(store.themeLibrary().sessionThemes.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_user"), 3);  // cleared, not removed

    // The session choice was cleared above, so it is set again to give the deletion one to remove.
    store.setTheme(ThemeID{"mine"}, claudeKey("a"));
    store.deleteTheme(ThemeID{"mine"});
    library = store.themeLibrary();
    EXPECT_TRUE(library.themes.empty());
    EXPECT_TRUE(library.sessionThemes.empty());
    EXPECT_TRUE(library.projectThemes.empty());
    EXPECT_TRUE(library.userProjectThemes.empty());
    // The choice now names an id that the library no longer holds, so a reader of appChoice has to
    // expect that.
    EXPECT_EQ(library.appChoice, ThemeChoice::fixed(ThemeID{"mine"}));  // the choice row is left alone
}

}  // namespace
}  // namespace kestrow
