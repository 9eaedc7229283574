/*
 * Checks what happens to a person's own marks on sessions, which session_user keeps by session
 * key. Names, tags, pins and archive marks spread to the other segments with the same conversation
 * id on the same machine, while opening times and project overrides stay with the one key. Marks
 * may exist for a key that has no session row; rebind later carries them, along with project
 * memberships, onto a stored session. SetUp gives every test the same five sessions, and the
 * column helpers read results straight from the table.
 */
#include "tests/KestrowCore/Store/StoreWorld.h"

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;
using testing::machineID;

class StoreUserState : public testing::StoreWorld {
protected:
    const MachineID machine = machineID("m1");

    void SetUp() override {
        // Three segments of "t" here, the same conversation id on a machine, and one lone session.
        add(segment("a", 10, "t"), {"hi"});
        add(segment("b", 20, "t"), {"hi"});
        add(segment("c", 30, "t"), {"hi"});
        add(segment("remote", 40, "t", machine), {"hi"});
        add(discovered("lone", 5), {"hi"});
    }

    // NULL comes back as 'NULL' and an absent row as 'no row', because a cleared mark leaves its
    // row behind and the tests tell that apart from a key that was never marked.
    std::string column(const std::string& name, const SessionKey& key) {
        return text("SELECT COALESCE(" + name + ", 'NULL') FROM session_user WHERE session_key = ?", {key.rawValue()})
            .value_or("no row");
    }
    // The order is a, b, c, then the remote segment, whose value shows whether a write crossed to
    // the other machine.
    std::vector<std::string> columnOfAll(const std::string& name) {
        std::vector<std::string> values;
        for (const auto& key : {claudeKey("a"), claudeKey("b"), claudeKey("c"), claudeKey("remote", machine)}) {
            values.push_back(column(name, key));
        }
        return values;
    }
};

TEST_F(StoreUserState, NamesAndTagsAreCleanedAndReachEverySegmentOfTheThread) {
    store.setUserName("  Spaced \n", claudeKey("b"));
    // Set on b, the name lands on a and c too, trimmed. The remote segment gets no row although
    // its conversation id is also t.
    EXPECT_EQ(columnOfAll("user_name"), (std::vector<std::string>{"Spaced", "Spaced", "Spaced", "no row"}));
    EXPECT_EQ(text("SELECT display_name FROM meta_fts WHERE rowid = (SELECT id FROM sessions WHERE session_key = ?)",
                   {claudeKey("a").rawValue()}),
              "Spaced");
    // A name of nothing but whitespace clears the mark to NULL; the rows stay.
    store.setUserName(" \n\t ", claudeKey("a"));
    EXPECT_EQ(columnOfAll("user_name"), (std::vector<std::string>{"NULL", "NULL", "NULL", "no row"}));

    // Tags are trimmed, blanks dropped, and later spellings that differ in case alone skipped: of
    // 'Docs', ' docs ', '', 'UI' and 'ui ' the first spellings Docs and UI remain, in the order
    // given.
    const std::vector<std::pair<std::vector<std::string>, std::string>> tags{
        {{"Docs", " docs ", "", "UI", "ui "}, "[\"Docs\",\"UI\"]"},
        {{}, "[]"},
        {{"  ", "\n"}, "[]"},
    };
    for (const auto& [given, stored] : tags) {
        store.setTags(given, claudeKey("c"));
        EXPECT_EQ(columnOfAll("tags"), (std::vector<std::string>{stored, stored, stored, "no row"})) << stored;
    }
}

// What a survey relies on to skip asking again: the count moves with every write, and reads
// leave it.
TEST_F(StoreUserState, TheChangeCountMovesWithEveryWriteAndNotWithReads) {
    const auto start = store.changeCount();
    // Two empty counts would compare equal, and the check on reads would then pass without any
    // count at all.
    ASSERT_TRUE(start.has_value());
    store.session(claudeKey("a"));
    store.sessionsByKey({claudeKey("a"), claudeKey("lone")});
    EXPECT_EQ(store.changeCount(), start) << "reads";
    store.setPinned(true, claudeKey("lone"));
    const auto pinned = store.changeCount();
    EXPECT_GT(pinned, start);
    add(discovered("new", 50), {"hello"});
    EXPECT_GT(store.changeCount(), pinned) << "an indexed session";
}

TEST_F(StoreUserState, ATagThatIsNotUtf8IsRefusedWithAStoreErrorAndChangesNothing) {
    store.setTags({"kept"}, claudeKey("lone"));
    try {
        // The bytes ff and fe occur in no UTF-8 text. The valid tag beside them must not be stored
        // either: the list is taken whole or not at all.
        store.setTags({"fine", std::string("bad \xff\xfe")}, claudeKey("lone"));
        FAIL() << "an invalid tag was stored";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.kind(), KestrowError::Kind::store);
    }
    EXPECT_EQ(store.session(claudeKey("lone"))->tags, (std::vector<std::string>{"kept"}));
}

TEST_F(StoreUserState, FlagsReachTheThreadAndOpenedTimesAndOverridesOnlyTheKey) {
    store.setPinned(true, claudeKey("a"));
    EXPECT_EQ(columnOfAll("pinned"), (std::vector<std::string>{"1", "1", "1", "no row"}));
    // a and c share a thread, so the call covers a, b, c and lone: four rows.
    store.setArchived(true, {claudeKey("a"), claudeKey("c"), claudeKey("lone")});
    EXPECT_EQ(columnOfAll("archived"), (std::vector<std::string>{"1", "1", "1", "no row"}));
    EXPECT_EQ(column("archived", claudeKey("lone")), "1");
    store.setPinned(true, claudeKey("ghost"));  // no session row: the key alone
    // The rows are a, b, c, lone and now ghost; the remote segment has none yet.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_user"), 5);
    // An empty list means no sessions, not all of them: the four archived rows stay as they are.
    store.setArchived(false, std::vector<SessionKey>{});
    store.setPinned(false, std::vector<SessionKey>{});
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_user WHERE archived = 1"), 4);

    // Rows exist by now from pinning and archiving, but none has an opening time.
    EXPECT_FALSE(store.hasOpenedAnySession());
    store.recordOpened(claudeKey("b"), at(100));
    store.setProjectOverride(std::filesystem::path("/work/elsewhere/"), claudeKey("b"));
    // The path is normalised to /srv/app and stored with the machine in front. This write also
    // creates the remote segment's row, so its opening time below reads NULL and no longer 'no
    // row'.
    store.setProjectOverride(std::filesystem::path("/srv/app/./x/.."), claudeKey("remote", machine));
    EXPECT_TRUE(store.hasOpenedAnySession());
    EXPECT_EQ(columnOfAll("last_opened_at"),
              (std::vector<std::string>{"NULL", databaseDateText(at(100)), "NULL", "NULL"}));
    EXPECT_EQ(columnOfAll("project_override"), (std::vector<std::string>{"NULL", "/work/elsewhere", "NULL", "m1:/srv/app"}));
    EXPECT_EQ(text("SELECT project_path FROM meta_fts WHERE rowid = (SELECT id FROM sessions WHERE session_key = ?)",
                   {claudeKey("b").rawValue()}),
              "/work/elsewhere");
    store.recordOpened(claudeKey("b"), at(50));  // an older date still replaces
    EXPECT_EQ(column("last_opened_at", claudeKey("b")), databaseDateText(at(50)));
    store.setProjectOverride(std::nullopt, claudeKey("b"));
    EXPECT_EQ(column("project_override", claudeKey("b")), "NULL");
}

// A session whose agent never wrote a conversation has no session row, only the marks the person
// gave its key; they read back the same as a stored session's own.
TEST_F(StoreUserState, AKeysOwnNameAndPinReadBackWithOrWithoutASessionRow) {
    const auto unsaved = SessionKey::launch(ExecutionID::random(), std::nullopt);
    EXPECT_FALSE(store.userMarks(unsaved)) << "nothing marked yet";
    store.setPinned(true, std::vector<SessionKey>{unsaved});
    EXPECT_EQ(store.userMarks(unsaved), (SessionUserMarks{std::nullopt, true}));
    store.setUserName("  Night build \n", unsaved);
    EXPECT_EQ(store.userMarks(unsaved), (SessionUserMarks{"Night build", true}));
    EXPECT_FALSE(store.session(unsaved)) << "the marks made no session";
    store.setUserName("   ", unsaved);
    store.setPinned(false, std::vector<SessionKey>{unsaved});
    // Cleared marks differ from no marks: the row remains, so userMarks gives a value with no name
    // and no pin.
    EXPECT_EQ(store.userMarks(unsaved), (SessionUserMarks{std::nullopt, false}));

    store.setUserName("Lone one", claudeKey("lone"));
    EXPECT_EQ(store.userMarks(claudeKey("lone")), (SessionUserMarks{"Lone one", false}));
    EXPECT_FALSE(store.userMarks(claudeKey("a"))) << "a stored session nobody marked";
}

TEST_F(StoreUserState, RebindMergesTheMarksOntoTheTargetsThread) {
    const auto launch = SessionKey::launch(ExecutionID::random(), std::nullopt);
    execute("INSERT INTO session_user (session_key, user_name, last_opened_at) VALUES (?, 'A', ?)",
            {launch.rawValue(), at(10)});
    execute("INSERT INTO session_user (session_key, pinned, tags, last_opened_at, theme_id) VALUES (?, 1, '[\"x\"]', ?, 't')",
            {claudeKey("a").rawValue(), at(20)});
    store.rebind(launch, claudeKey("a"));
    // Joining with || gives NULL as soon as one part is NULL, so a match shows that all six are
    // set. The name comes from the launch row; pin, tags and theme were on the target already, and
    // the later opening time, 20 over 10, stands.
    EXPECT_EQ(text("SELECT user_name || pinned || archived || tags || last_opened_at || theme_id FROM session_user "
                   "WHERE session_key = ?",
                   {claudeKey("a").rawValue()}),
              "A10[\"x\"]" + databaseDateText(at(20)) + "t");
    // The merged name reaches c through the thread, but the theme stays with the key that was
    // given.
    EXPECT_EQ(column("user_name", claudeKey("c")), "A");
    EXPECT_EQ(column("theme_id", claudeKey("c")), "NULL");
    EXPECT_EQ(column("user_name", launch), "no row");  // no theme: the row goes

    // A row with a theme stays, with nothing but its theme.
    const auto themed = SessionKey::launch(ExecutionID::random(), std::nullopt);
    execute("INSERT INTO session_user (session_key, user_name, pinned, theme_id) VALUES (?, 'B', 1, 'mine')",
            {themed.rawValue()});
    store.rebind(themed, claudeKey("lone"));
    EXPECT_EQ(column("user_name", claudeKey("lone")), "B");
    // lone had no theme of its own, so it takes the one from the launch.
    EXPECT_EQ(column("theme_id", claudeKey("lone")), "mine");
    // The expected text reads as no name, pinned 0, archived 0, tags [], no opening time, no
    // override, then the theme.
    EXPECT_EQ(text("SELECT COALESCE(user_name, '-') || pinned || archived || tags || COALESCE(last_opened_at, '-') || "
                   "COALESCE(project_override, '-') || theme_id FROM session_user WHERE session_key = ?",
                   {themed.rawValue()}),
              "-00[]--mine");
}

TEST_F(StoreUserState, RebindMovesMembershipsEvenWithoutMarksAndNothingOntoItself) {
    store.saveUserProject(UserProject{UserProjectID{"p"}, "P", at(0)});
    const auto launch = SessionKey::launch(ExecutionID::random(), std::nullopt);
    store.setMembership(true, {launch}, UserProjectID{"p"}, at(5));
    // The launch key has a membership but no session_user row, so the move cannot hinge on finding
    // marks. Afterwards its own entry is gone and the whole thread of b has one.
    store.rebind(launch, claudeKey("b"));
    EXPECT_EQ(text("SELECT group_concat(session_key, ' ') FROM (SELECT session_key FROM user_project_members "
                   "ORDER BY session_key)"),
              "claude:a claude:b claude:c");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_user"), 0);

    store.setPinned(true, claudeKey("lone"));
    // Source and target are the same row here; merging and then removing the source would lose the
    // pin.
    store.rebind(claudeKey("lone"), claudeKey("lone"));
    EXPECT_EQ(column("pinned", claudeKey("lone")), "1");
}

}  // namespace
}  // namespace kestrow
