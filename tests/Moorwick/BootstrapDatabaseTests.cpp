#include "Moorwick/Bootstrap.h"
#include "Moorwick/BootstrapView.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "tests/Moorwick/RecordingSteps.h"
#include "tests/support/DamagedDatabaseFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

class BootstrapDatabaseTests : public ::testing::Test {
protected:
    TempDir folder{"bootstrap-database"};
    std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>(folder);
    Bootstrap bootstrap{steps};
    const fs::path file = CoreConfiguration::standard(folder / "data", std::nullopt).databaseURL();

    void SetUp() override { fs::create_directories(file.parent_path()); }
    void TearDown() override { steps->stopRunner(bootstrap.runner()); }

    long made() const { return std::ranges::count(steps->calls, std::string("make services")); }
    bool waitForProblem() {
        return QTest::qWaitFor([&] { return bootstrap.damagedDatabase().has_value(); }, 20000);
    }
    bool waitForServices() {
        return QTest::qWaitFor([&] { return bootstrap.services() != nullptr || bootstrap.failure(); }, 20000);
    }
};

// Each state a start cannot use the database in is told in words before the store opens it, and
// only the answer the state offers goes on: a new index keeps the old file beside the new one; the
// other answer does nothing.
TEST_F(BootstrapDatabaseTests, AFileANewIndexReplacesIsKeptAndOnlyThatAnswerGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> write;
        DatabaseProblem::Kind kind;
        const char* aside;
    };
    const std::vector<Case> cases{
        {"three damaged pages", [&] { writeDatabaseWithDamagedPages(file); }, DatabaseProblem::Kind::damaged,
         "kestrow.sqlite.damaged-"},
        {"a header that is no database", [&] { folder.write("data/Kestrow/kestrow.sqlite", std::string(8192, 'Z')); },
         DatabaseProblem::Kind::damaged, "kestrow.sqlite.damaged-"},
        {"a newer version's file",
         [&] {
             const KestrowDatabase database = KestrowDatabase::open(file);
             database.writer()->write([](DatabaseConnection& connection) {
                 connection.execute("INSERT INTO kestrow_migrations (identifier) VALUES ('v99.derived')");
                 connection.execute("ALTER TABLE sessions RENAME COLUMN id TO row_id");
             });
         },
         DatabaseProblem::Kind::newer, "kestrow.sqlite.newer-"},
    };
    ASSERT_EQ(file.parent_path().filename(), "Kestrow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caseSteps = std::make_shared<RecordingSteps>(folder);
        Bootstrap starting(caseSteps);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        c.write();
        const std::string before = fileText(file);

        starting.run();
        ASSERT_TRUE(QTest::qWaitFor([&] { return starting.damagedDatabase().has_value(); }, 20000));
        EXPECT_EQ(starting.damagedDatabase()->kind, c.kind);
        EXPECT_EQ(starting.damagedDatabase()->reason, DatabaseProblem::of(c.kind).reason);
        const fs::path aside = starting.damagedDatabase()->aside;
        EXPECT_TRUE(aside.filename().string().starts_with(c.aside)) << aside;
        starting.retryDatabase();
        EXPECT_TRUE(starting.damagedDatabase().has_value()) << "another try is no answer to this state";

        starting.startNewIndex();
        ASSERT_TRUE(QTest::qWaitFor([&] { return starting.services() != nullptr || starting.failure(); }, 20000));
        EXPECT_FALSE(starting.failure());
        EXPECT_EQ(fileText(aside), before);
        EXPECT_EQ(DamagedDatabase::check(file), std::nullopt);
        caseSteps->stopRunner(starting.runner());
    }
}

// Another program's write lock is told as such, and another try while it still holds the lock
// finds it again; once it lets go, the try goes on with the same file, nothing moved aside.
TEST_F(BootstrapDatabaseTests, ABusyFileIsTriedAgainOnThePersonsWord) {
    KestrowDatabase::open(file);
    DatabaseConnection holder(file.string(), DatabaseConnection::Role::writer, DatabaseConfiguration{});
    holder.execute("INSERT INTO kestrow_migrations (identifier) VALUES ('v1.durable') ON CONFLICT DO NOTHING");
    holder.beginTransaction(true);

    bootstrap.run();
    ASSERT_TRUE(waitForProblem());
    EXPECT_EQ(bootstrap.damagedDatabase()->kind, DatabaseProblem::Kind::busy);
    EXPECT_EQ(BootstrapView::damagedDetail(bootstrap.damagedDatabase()->aside, DatabaseProblem::Kind::busy),
              "Another program holds " + file.string() +
                  " open for writing. Close that program, then try again. Your sessions go on running in tmux meanwhile.");
    // No private tmux server runs, so the page speaks of no sessions going on there.
    EXPECT_FALSE(bootstrap.damagedDatabase()->sessionsRun);
    bootstrap.startNewIndex();
    EXPECT_TRUE(bootstrap.damagedDatabase().has_value()) << "a busy file is not moved aside";

    // The private server's socket answers now: sessions go on there meanwhile.
    const fs::path socket = CoreConfiguration::standard(folder / "data", std::nullopt).tmuxSocketURL();
    const UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.string().size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size());
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << socket;
    ASSERT_EQ(::listen(server.get(), 4), 0);
    bootstrap.retryDatabase();
    EXPECT_FALSE(bootstrap.damagedDatabase());
    ASSERT_TRUE(waitForProblem()) << "the lock is still held";
    EXPECT_TRUE(bootstrap.damagedDatabase()->sessionsRun);
    EXPECT_EQ(made(), 0);

    holder.rollback();
    bootstrap.retryDatabase();
    ASSERT_TRUE(waitForServices());
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_EQ(made(), 1);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("kestrow.sqlite.")) << entry.path();
    }
}

// A new home on a full disk cannot even make its database: the page names the file and tries
// again on the person's word, and once there is room the start goes on.
TEST_F(BootstrapDatabaseTests, AFullDiskIsToldWithItsFileAndTriedAgain) {
    int failures = 2;
    steps->servicesFail = [&failures] {
        if (failures-- > 0) throw KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::full).reason);
    };
    bootstrap.run();
    ASSERT_TRUE(waitForProblem());
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_EQ(bootstrap.damagedDatabase()->kind, DatabaseProblem::Kind::full);
    EXPECT_TRUE(BootstrapView::damagedDetail(bootstrap.damagedDatabase()->aside, DatabaseProblem::Kind::full)
                    .starts_with("There is no room left on the disk that holds " + file.string() + "."));
    // A new home's tmux holds no session: the page does not speak of any.
    EXPECT_FALSE(bootstrap.damagedDatabase()->sessionsRun);
    EXPECT_EQ(BootstrapView::damagedDetail(bootstrap.damagedDatabase()->aside, DatabaseProblem::Kind::full, false),
              "There is no room left on the disk that holds " + file.string() + ". Make room on it, then try again.");
    bootstrap.startNewIndex();
    EXPECT_TRUE(bootstrap.damagedDatabase().has_value()) << "nothing is moved aside for a full disk";

    bootstrap.retryDatabase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made() == 2 && bootstrap.damagedDatabase().has_value(); }, 20000))
        << "still full";
    bootstrap.retryDatabase();
    ASSERT_TRUE(waitForServices());
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_EQ(made(), 3);
}

// A full disk keeps the private tmux server from starting as well as the database: the try that
// failed chooses nothing, and the try after space was freed prepares tmux again, its answer being
// the one the sessions and the window go by.
TEST_F(BootstrapDatabaseTests, ATryAfterAFullDiskChoosesWhereSessionsRunAnew) {
    steps->tmux = TmuxServer::Availability::unavailable("Could not write the tmux configuration: No space left on device");
    int failures = 1;
    steps->servicesFail = [&] {
        if (failures-- <= 0) return;
        steps->tmux = TmuxServer::Availability::unavailable("tmux is not installed");
        throw KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::full).reason);
    };
    bootstrap.run();
    ASSERT_TRUE(waitForProblem());
    bootstrap.retryDatabase();
    ASSERT_TRUE(waitForServices());
    EXPECT_FALSE(bootstrap.failure());
    EXPECT_EQ(std::ranges::count(steps->calls, std::string("prepare tmux")), 2);
    EXPECT_EQ(bootstrap.hostingNotice(), "tmux is not installed") << "the runner is given the answer of the try that worked";
}

// Damage met after a sound start, by any read of the store, is told in the windows with its way
// forward, once, however many reads meet it.
TEST_F(BootstrapDatabaseTests, DamageFoundWhileRunningIsToldInTheWindows) {
    writeFilledDatabase(file);
    QCoro::waitFor(bootstrap.run());
    ASSERT_TRUE(bootstrap.windows());
    ASSERT_FALSE(bootstrap.failure());

    damageLastPages(file);
    const auto& store = bootstrap.services()->store();
    for (int row = 999; row > 900; --row) {
        try {
            store->uiState("filler." + std::to_string(row));
        } catch (const std::exception&) {
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootstrap.windows()->launchFailure().has_value(); }, 20000))
        << "no read met the damage, or the windows were not told";
    const KestrowError& told = *bootstrap.windows()->launchFailure();
    EXPECT_EQ(told.message(), "Moorwick couldn’t use its session database.");
    const std::string suggestion = told.recoverySuggestion().value_or("");
    EXPECT_TRUE(suggestion.starts_with("The database file is damaged.")) << suggestion;
    EXPECT_NE(suggestion.find("start a new index"), std::string::npos) << suggestion;
    EXPECT_EQ(suggestion.find("SQLite"), std::string::npos) << suggestion;
}

}  // namespace
}  // namespace kestrow::testing
