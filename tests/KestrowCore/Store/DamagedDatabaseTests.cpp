#include "KestrowCore/Store/DamagedDatabase.h"

#include "KestrowCore/Store/DatabaseCleanClose.h"
#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowCore/System/SystemError.h"
#include "tests/support/DamagedDatabaseFile.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

// Damaged pages and a file that is no database are found before the store opens them; a sound
// database, a new one and an empty file are not.
TEST(DamagedDatabase, DamageIsFoundInWordsAndNothingElseIs) {
    TempDir folder;
    writeDatabaseWithDamagedPages(folder / "pages.sqlite");
    const fs::path foreign = folder.write("foreign.sqlite", std::string(8192, '\x5a'));
    KestrowDatabase::open(folder / "sound.sqlite");
    folder.write("empty.sqlite", "");

    const DatabaseProblem damaged{DatabaseProblem::Kind::damaged, "the database file is damaged"};
    EXPECT_EQ(DamagedDatabase::check(folder / "pages.sqlite"), damaged);
    EXPECT_EQ(DamagedDatabase::check(foreign), damaged);
    EXPECT_EQ(DamagedDatabase::check(folder / "sound.sqlite"), std::nullopt);
    EXPECT_EQ(DamagedDatabase::check(folder / "empty.sqlite"), std::nullopt);
    EXPECT_EQ(DamagedDatabase::check(folder / "missing.sqlite"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "missing.sqlite"));
}

// An existing database on a disk that filled up fails to open with SQLite's plain I/O error (its
// journal's shared memory cannot grow): it is found as a full disk, offered another try, and
// found sound once there is room; a disk failing with room left is told apart from a full one.
TEST(DamagedDatabase, AFullDiskIsToldFromAnUnreadableOneAndFoundSoundOnceFreed) {
    SmallDisk disk("8m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    const fs::path file = disk.root / "kestrow.sqlite";
    KestrowDatabase::open(file);
    ASSERT_FALSE(fs::exists(file.string() + "-shm")) << "the store's close leaves no shared memory behind";
    disk.fill();
    const std::optional<DatabaseProblem> found = DamagedDatabase::check(file);
    EXPECT_EQ(found, DatabaseProblem::of(DatabaseProblem::Kind::full));
    EXPECT_TRUE(found && found->offersRetry());
    EXPECT_EQ(DamagedDatabase::diskProblem(file), DatabaseProblem::Kind::full);

    disk.free();
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);
    EXPECT_EQ(DamagedDatabase::diskProblem(file), DatabaseProblem::Kind::unreadable);
    EXPECT_TRUE(DatabaseProblem::of(DatabaseProblem::Kind::unreadable).offersRetry());
}

// A disk with room but no inode left cannot hold the journal's files either: that is a full disk,
// offered another try, not a file the account may not write; sound once an inode is free.
TEST(DamagedDatabase, ADiskOutOfInodesIsAFullDiskWithRoomLeft) {
    SmallDisk disk("64m", 64);
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    const fs::path file = disk.root / "kestrow.sqlite";
    KestrowDatabase::open(file);
    disk.fillInodes();
    const std::optional<DatabaseProblem> found = DamagedDatabase::check(file);
    EXPECT_EQ(found, DatabaseProblem::of(DatabaseProblem::Kind::full));
    EXPECT_EQ(DamagedDatabase::diskProblem(file), DatabaseProblem::Kind::full);

    fs::remove(disk.root / "inodes" / "0");
    fs::remove(disk.root / "inodes" / "1");
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);
}

// A database as the next version leaves it: one more migration recorded, and a table this
// version reads in another form.
void writeNewerDatabase(const fs::path& file) {
    const KestrowDatabase database = KestrowDatabase::open(file);
    database.writer()->write([](DatabaseConnection& connection) {
        connection.execute("INSERT INTO kestrow_migrations (identifier) VALUES ('v99.derived')");
        connection.executeScript("DROP TABLE session_artifacts; ALTER TABLE sessions RENAME COLUMN id TO row_id");
    });
}

// The states a start cannot use the file in, each found as what it is, so that start-up offers its
// way forward: a new index for a newer version's file, another try for a busy or unwritable one.
TEST(DamagedDatabase, ANewerBusyOrUnwritableFileIsFoundAsWhatItIs) {
    TempDir folder;
    writeNewerDatabase(folder / "newer.sqlite");
    EXPECT_EQ(DamagedDatabase::check(folder / "newer.sqlite"), DatabaseProblem::of(DatabaseProblem::Kind::newer));
    EXPECT_TRUE(DamagedDatabase::asideLocation(folder / "newer.sqlite", std::chrono::system_clock::now(),
                                               DatabaseProblem::Kind::newer)
                    .filename()
                    .string()
                    .starts_with("newer.sqlite.newer-20"));
    // Opened anyway, it is refused in words before any statement meets its tables.
    try {
        KestrowDatabase::open(folder / "newer.sqlite");
        ADD_FAILURE() << "a newer version's database opened";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.recoverySuggestion(), "A newer version of Moorwick has changed it.");
    }

    // Another connection holds the write lock, as another program would.
    const fs::path held = folder / "held.sqlite";
    const KestrowDatabase holder = KestrowDatabase::open(held);
    DatabaseConnection writer(held.string(), DatabaseConnection::Role::writer, DatabaseConfiguration{});
    writer.beginTransaction(true);
    EXPECT_EQ(DamagedDatabase::check(held), DatabaseProblem::of(DatabaseProblem::Kind::busy));
    writer.rollback();
    EXPECT_EQ(DamagedDatabase::check(held), std::nullopt) << "a lock let go is no problem";

    // A file and folder the account may only read: root writes anything, so the check runs as
    // "nobody", who owns them.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir locked;
    KestrowDatabase::open(locked / "kestrow.sqlite");
    ASSERT_TRUE(giveTreeTo(locked.path(), nobody->pw_uid, nobody->pw_gid));
    ASSERT_EQ(::chmod((locked / "kestrow.sqlite").c_str(), 0400), 0);
    ASSERT_EQ(::chmod(locked.path().c_str(), 0500), 0);
    const int found = runAsNobody([file = locked / "kestrow.sqlite"] {
        const std::optional<DatabaseProblem> problem = DamagedDatabase::check(file);
        if (!problem) return 1;
        return problem->kind == DatabaseProblem::Kind::unwritable ? 0 : 2;
    });
    ::chmod(locked.path().c_str(), 0700);
    EXPECT_EQ(found, 0) << "1: no problem found, 2: another problem";
}

// Set aside, the damaged file and its journal are kept byte for byte under the dated name, and a
// new index opens where it was.
TEST(DamagedDatabase, SettingAsideKeepsTheFileWhereAPersonFindsItAndANewIndexOpens) {
    TempDir folder;
    const fs::path file = folder / "kestrow.sqlite";
    writeDatabaseWithDamagedPages(file);
    const std::string damaged = fileText(file);
    folder.write("kestrow.sqlite-wal", "journal");
    const fs::path aside = DamagedDatabase::asideLocation(file, std::chrono::system_clock::now());
    EXPECT_EQ(aside.parent_path(), folder.path());
    EXPECT_TRUE(aside.filename().string().starts_with("kestrow.sqlite.damaged-20")) << aside;

    DamagedDatabase::setAside(file, aside);
    EXPECT_EQ(fileText(aside), damaged);
    EXPECT_EQ(fileText(aside.string() + "-wal"), "journal");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder / "kestrow.sqlite-wal"));
    EXPECT_NO_THROW(KestrowDatabase::open(file));
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);

    // A second damage in the same second never replaces the first kept file.
    writeDatabaseWithDamagedPages(folder / "again.sqlite");
    EXPECT_THROW(DamagedDatabase::setAside(folder / "again.sqlite", aside), SystemError);
    EXPECT_EQ(fileText(aside), damaged);
}

// A folder at the database's path is told as what it is, not as a matter of access rights, and
// moves aside whole like a damaged file, for a new index to open where it stood.
TEST(DamagedDatabase, AFolderInTheWayIsToldAsSuchAndMovesAsideWhole) {
    TempDir folder;
    const fs::path file = folder / "kestrow.sqlite";
    fs::create_directory(file);
    folder.write("kestrow.sqlite/inside", "the person's file");
    EXPECT_EQ(DamagedDatabase::check(file), DatabaseProblem::of(DatabaseProblem::Kind::folderInTheWay));
    EXPECT_TRUE(DatabaseProblem::of(DatabaseProblem::Kind::folderInTheWay).offersNewIndex());
    const fs::path aside = DamagedDatabase::asideLocation(file, std::chrono::system_clock::now(),
                                                          DatabaseProblem::Kind::folderInTheWay);
    DamagedDatabase::setAside(file, aside);
    EXPECT_EQ(fileText(aside / "inside"), "the person's file");
    EXPECT_NO_THROW(KestrowDatabase::open(file));
    EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);
}

// Another program's write to the file, through a connection of its own.
void writeRowBeside(const fs::path& file) {
    DatabaseConnection other(file.string(), DatabaseConnection::Role::writer, DatabaseConfiguration{});
    other.execute("INSERT INTO ui_state (key, json) VALUES ('other', '{}')");
}

// A start may trust a file's last clean close only while the file stands as that close left it,
// and only once: the start takes the note away before anything writes.
TEST(DamagedDatabase, ACleanCloseVouchesForTheFileOnlyOnceAndWhileItIsUnchanged) {
    struct Case {
        std::string name;
        // What happens to the file after its store was opened and closed; none to close it.
        std::function<void(const fs::path&, std::optional<KestrowDatabase>& store)> after;
        bool vouched;
    };
    const std::vector<Case> cases{
        {"closed and left alone", [](const fs::path&, auto& store) { store.reset(); }, true},
        {"written by another program since",
         [](const fs::path& file, auto& store) {
             store.reset();
             writeRowBeside(file);
         },
         false},
        {"replaced by a copy of itself",
         [](const fs::path& file, auto& store) {
             store.reset();
             const fs::path copy = file.string() + ".copy";
             fs::copy_file(file, copy);
             fs::rename(copy, file);
         },
         false},
        {"closed while another program still has it open",
         [](const fs::path& file, auto& store) {
             DatabaseConnection other(file.string(), DatabaseConnection::Role::writer, DatabaseConfiguration{});
             other.execute("INSERT INTO ui_state (key, json) VALUES ('other', '{}')");
             store.reset();
         },
         false},
        {"checked by a start already",
         [](const fs::path& file, auto& store) {
             store.reset();
             ASSERT_EQ(DamagedDatabase::check(file), std::nullopt);
         },
         false},
    };
    for (const Case& each : cases) {
        TempDir folder;
        const fs::path file = folder / "kestrow.sqlite";
        std::optional<KestrowDatabase> store = KestrowDatabase::open(file);
        each.after(file, store);
        EXPECT_EQ(DatabaseCleanClose::takeNote(file), each.vouched) << each.name;
        EXPECT_FALSE(DatabaseCleanClose::takeNote(file)) << each.name << ": a note serves one start";
    }
}

// Damage a read met while the store ran is found again by the next start's check, which offers
// to set the file aside: the clean close that followed vouches for nothing.
TEST(DamagedDatabase, DamageMetWhileRunningIsFoundAgainAtTheNextStart) {
    TempDir folder;
    const fs::path file = folder / "kestrow.sqlite";
    writeFilledDatabase(file);
    {
        const KestrowDatabase store = KestrowDatabase::open(file);
        damageLastPages(file);
        bool met = false;
        for (int row = 999; row > 900 && !met; --row) {
            try {
                store.writer()->read([&](DatabaseConnection& connection) {
                    return connection.fetchText("SELECT json FROM ui_state WHERE key = ?",
                                                {"filler." + std::to_string(row)});
                });
            } catch (const std::exception&) {
                met = true;
            }
        }
        ASSERT_TRUE(met) << "no read met the damage";
    }
    EXPECT_EQ(DamagedDatabase::check(file), DatabaseProblem::of(DatabaseProblem::Kind::damaged));
}

}  // namespace
}  // namespace kestrow::testing
