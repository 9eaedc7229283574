/*
 * Exercises SQLiteSessionStore's upserts on a test database: what a second write of the same
 * session or project keeps, replaces or clears. The tests write rows, mostly twice under one key,
 * then read single columns back as text and compare them with expected values. The row id returned
 * by an upsert shows whether a second write landed on the same row. Sessions cover origin,
 * availability, folders and dates, projects cover git facts, and meta_fts covers the search row.
 */
#include "tests/KestrowCore/Store/StoreTestSupport.h"

namespace kestrow {
namespace {

using testing::at;
using testing::discovered;

class StoreSessionRows : public testing::StoreTest {
protected:
    std::int64_t upsert(const DiscoveredSession& session, std::optional<std::int64_t> projectID = std::nullopt) {
        return write([&](DatabaseConnection& db) { return SQLiteSessionStore::upsertSession(session, projectID, nullptr, db); });
    }
    // A column name cannot be bound as a parameter, so it is joined into the statement while the
    // key is bound. A NULL column reads as nullopt, and so does a session that has no row.
    std::optional<std::string> column(const std::string& name, const std::string& id = "s") {
        return text("SELECT " + name + " FROM sessions WHERE session_key = ?", {testing::claudeKey(id).rawValue()});
    }
};

TEST_F(StoreSessionRows, LaterReadsMergeWithoutErasingWhatEarlierReadsEstablished) {
    using Origin = SessionOrigin;
    using Availability = SessionAvailability;
    struct Step {
        std::optional<std::string> cwd;
        Origin origin;
        Availability availability;
    };
    struct Case {
        Step first;
        Step second;
        std::string origin;
        std::string availability;
    };
    // The rules the table pins down: automated wins over interactive in either order, and unknown
    // overwrites neither. A missing folder is remembered while the next read names no folder,
    // since that read says nothing about /a; once it names /b, its own ok counts. A deleted
    // transcript replaces ok even when the read carries no folder.
    const std::vector<Case> cases{
        {{"/a", Origin::automated, Availability::ok}, {"/a", Origin::unknown, Availability::ok}, "automated", "ok"},
        {{"/a", Origin::interactive, Availability::ok}, {"/a", Origin::unknown, Availability::ok}, "interactive", "ok"},
        {{"/a", Origin::automated, Availability::ok}, {"/a", Origin::interactive, Availability::ok}, "automated", "ok"},
        {{"/a", Origin::interactive, Availability::ok}, {"/a", Origin::automated, Availability::ok}, "automated", "ok"},
        {{"/a", Origin::interactive, Availability::folderMissing}, {std::nullopt, Origin::interactive, Availability::ok},
         "interactive", "folder_missing"},
        {{"/a", Origin::interactive, Availability::folderMissing}, {"/b", Origin::interactive, Availability::ok},
         "interactive", "ok"},
        {{"/a", Origin::interactive, Availability::ok},
         {std::nullopt, Origin::interactive, Availability::transcriptDeleted}, "interactive", "transcript_deleted"},
        // Nothing saved is no transcript yet: one that comes later makes it ok; a stored transcript
        // that a later read does not find, or a deleted one, is a deleted transcript.
        {{"/a", Origin::interactive, Availability::nothingSaved}, {"/a", Origin::interactive, Availability::nothingSaved},
         "interactive", "nothing_saved"},
        {{"/a", Origin::interactive, Availability::nothingSaved}, {"/a", Origin::interactive, Availability::ok},
         "interactive", "ok"},
        {{"/a", Origin::interactive, Availability::ok}, {"/a", Origin::interactive, Availability::nothingSaved},
         "interactive", "transcript_deleted"},
        {{"/a", Origin::interactive, Availability::transcriptDeleted},
         {"/a", Origin::interactive, Availability::nothingSaved}, "interactive", "transcript_deleted"},
    };
    // Only a session that has a transcript is reported with one.
    const auto transcriptOf = [](Availability availability) {
        // folderMissing still comes with a transcript: the folder is gone, not the conversation.
        return availability == Availability::ok || availability == Availability::folderMissing
                   ? std::optional(std::filesystem::path("/transcripts/s.jsonl"))
                   : std::nullopt;
    };
    for (const auto& [first, second, origin, availability] : cases) {
        // Without the delete, the first step would merge with the row left by the case before, and
        // an automated origin from there would stick.
        execute("DELETE FROM sessions");
        auto session = discovered("s");
        session.workingDirectory = first.cwd;
        session.origin = first.origin;
        session.availability = first.availability;
        session.transcript = transcriptOf(first.availability);
        upsert(session);
        session.workingDirectory = second.cwd;
        session.origin = second.origin;
        session.availability = second.availability;
        session.transcript = transcriptOf(second.availability);
        upsert(session);
        EXPECT_EQ(column("origin"), origin);
        EXPECT_EQ(column("availability"), availability) << toString(first.availability) << " then " << toString(second.availability);
    }
}

TEST_F(StoreSessionRows, AbsentFieldsKeepStoredValuesButTheTranscriptIsAlwaysNews) {
    auto full = discovered("s", 100);
    full.projectDirectory = std::filesystem::path("/home/app/");
    full.title = "Title";
    full.gitBranch = "main";
    full.conversationID = "thread";
    const auto id = upsert(full);

    // Built with nothing but its identity, so folder, title, branch and conversation are absent.
    // Absence there counts as no news; for the transcript path it clears the column.
    DiscoveredSession incremental{full.key, ProviderID::claude, "s"};
    incremental.lastActivityAt = at(50);  // older than stored: the later time stays
    incremental.createdAt = at(-500);     // earlier than stored: the earlier time wins
    EXPECT_EQ(upsert(incremental), id);

    EXPECT_EQ(column("cwd"), "/work/s");
    EXPECT_EQ(column("project_dir"), "/home/app");
    EXPECT_EQ(column("provider_title"), "Title");
    EXPECT_EQ(column("git_branch"), "main");
    EXPECT_EQ(column("conversation_id"), "thread");
    EXPECT_EQ(column("transcript_path"), std::nullopt);
    EXPECT_EQ(column("last_activity_at"), databaseDateText(at(100)));
    EXPECT_EQ(column("created_at"), databaseDateText(at(-500)));

    // A new working folder carries its own project folder along, absent included.
    DiscoveredSession moved = incremental;
    // The folder goes from /work/s to /elsewhere, so /home/app no longer belongs to it and is
    // cleared, although an absent project folder was kept while the working folder stayed the
    // same.
    moved.workingDirectory = std::filesystem::path("/elsewhere");
    moved.createdAt.reset();
    upsert(moved);
    EXPECT_EQ(column("project_dir"), std::nullopt);
    EXPECT_EQ(column("created_at"), databaseDateText(at(-500)));
}

TEST_F(StoreSessionRows, ProjectsKeepGitFactsAndTheirNameWhenGitCouldNotRun) {
    ProjectRef worktree;
    worktree.path = "/src/web-fix/";
    worktree.repositoryRoot = std::filesystem::path("/src/web-fix");
    worktree.gitDirectory = std::filesystem::path("/src/web/.git/worktrees/web-fix");
    worktree.commonGitDirectory = std::filesystem::path("/src/web/.git");
    // The path goes in with a trailing slash and is stored without it, so the later write of
    // /src/web-fix finds this row and gets the same id.
    const auto id = write([&](DatabaseConnection& db) { return SQLiteSessionStore::upsertProject(worktree, db); });
    const auto name = text("SELECT name FROM projects");
    EXPECT_EQ(name, worktree.displayName());

    ProjectRef withoutGit;
    withoutGit.path = "/src/web-fix";
    withoutGit.isMissing = true;
    EXPECT_EQ(write([&](DatabaseConnection& db) { return SQLiteSessionStore::upsertProject(withoutGit, db); }), id);
    // Name and git directory outlive a write that has no git facts, while the missing flag takes
    // the newest value: 1 here, 0 again after the last write.
    EXPECT_EQ(text("SELECT path FROM projects"), "/src/web-fix");
    EXPECT_EQ(text("SELECT name FROM projects"), name);
    EXPECT_EQ(text("SELECT git_dir FROM projects"), "/src/web/.git/worktrees/web-fix");
    EXPECT_EQ(count("SELECT missing FROM projects"), 1);
    ProjectRef found = withoutGit;
    found.isMissing = false;
    write([&](DatabaseConnection& db) { return SQLiteSessionStore::upsertProject(found, db); });
    EXPECT_EQ(count("SELECT missing FROM projects"), 0);
}

TEST_F(StoreSessionRows, MetaSearchRowIsReplacedWithEmptyTextsForMissingParts) {
    auto session = discovered("s");
    session.workingDirectory.reset();
    const auto id = upsert(session);
    // Two rounds, because one call could not tell a replaced row from an added one: adding would
    // leave a count of 2.
    for (int round = 0; round < 2; ++round) {
        write([&](DatabaseConnection& db) { SQLiteSessionStore::refreshMetaSearchRow(id, db); });
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta_fts"), 1);
    // A comparison with '' is not true for NULL, so a count of 1 also shows that the absent parts
    // were written as empty text.
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta_fts WHERE project_name = '' AND project_path = '' AND repo_name = '' "
                    "AND branch = '' AND cwd = ''"),
              1);
    write([&](DatabaseConnection& db) { SQLiteSessionStore::refreshMetaSearchRow(id + 100, db); });  // no row: no-op
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta_fts"), 1);
}

}  // namespace
}  // namespace kestrow
