#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"
#include "tests/KestrowCore/Store/StoreWorld.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <QUndoStack>

namespace kestrow::testing {
namespace {

// The window's project changes against the real store: what each writes, and what Undo brings
// back. Sessions live in /work/<id>; members read "+" by hand, "-" kept out, "*" by a folder rule.
class AppModelProjectChanges : public StoreWorld {
protected:
    void TearDown() override {
        model.reset();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::processEvents();
    }
    std::vector<std::string> members(const std::string& project) {
        std::vector<std::string> result;
        if (const auto snapshot = store.snapshot(UserProjectID{project})) {
            for (const auto& member : snapshot->members) {
                result.push_back(member.key.identifier() + (member.ruleIncludedAt ? '*' : member.isMember ? '+' : '-'));
            }
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    bool archived(const std::string& project) {
        const auto found = store.snapshot(UserProjectID{project});
        return found && found->project.isArchived();
    }
    // The window acts only on the projects it has read.
    void readProjects() {
        bool read = false;
        detachUITask(UITask([&, projects = model->userProjects](std::stop_token) -> QCoro::Task<> {
            co_await projects->reload();
            read = true;
        }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    }
    DiscoveredSession in(const std::string& id, const std::string& folder, double activity) {
        auto session = discovered(id, activity);
        session.workingDirectory = std::filesystem::path(folder);
        return session;
    }

    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<AppModel> model = AppModel::make(AppModel::Services{
        std::shared_ptr<SessionStore>(std::shared_ptr<void>(), &store), nullptr, clock, timers, WindowID::primary(),
        std::make_shared<OpenSessions>(), nullptr, nullptr});
    QUndoStack undo;
};

TEST_F(AppModelProjectChanges, DontAddKeepsOutWhatWasStartedMeanwhileAndUndoArchivesAgain) {
    add(in("before", "/work/before", 10), {"hi"});
    UserProject project{UserProjectID{"p"}, "Parser", at(0)};
    project.folders = {ProjectFolderRule{*ProjectKey::fromRawValue("/work"), std::nullopt, ProjectFolderRule::includesExisting}};
    store.saveUserProject(project);
    ASSERT_TRUE(store.updateUserProject(project.id, [](UserProject& changed) { changed.archivedAt = at(20); }));
    add(in("meanwhile", "/work/meanwhile", 30), {"hi"});
    ASSERT_EQ(members("p"), std::vector<std::string>{"before*"});
    readProjects();

    model->unarchiveProject(project.id, false, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    EXPECT_FALSE(archived("p"));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile-"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->userProjects->all().size() == 1 && !model->userProjects->all()[0].isArchived(); }, 10000))
        << "the window reads its projects again";

    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return archived("p"); }, 10000));
    undo.redo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !archived("p"); }, 10000));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile-"}));
}

TEST_F(AppModelProjectChanges, AddThemTakesTheMeanwhileSessionsAndADeletionComesBackWithUndo) {
    add(in("before", "/work/before", 10), {"hi"});
    UserProject project{UserProjectID{"p"}, "Parser", at(0)};
    project.folders = {ProjectFolderRule{*ProjectKey::fromRawValue("/work"), std::nullopt, ProjectFolderRule::includesExisting}};
    store.saveUserProject(project);
    ASSERT_TRUE(store.updateUserProject(project.id, [](UserProject& changed) { changed.archivedAt = at(20); }));
    add(in("meanwhile", "/work/meanwhile", 30), {"hi"});
    readProjects();

    model->unarchiveProject(project.id, true, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 1; }, 10000));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile*"}));

    model->deleteProject(project.id, &undo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo.count() == 2; }, 10000));
    EXPECT_FALSE(store.snapshot(project.id));
    EXPECT_EQ(undo.undoText(), "Delete Project");
    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.snapshot(project.id).has_value(); }, 10000));
    EXPECT_EQ(members("p"), (std::vector<std::string>{"before*", "meanwhile*"}));
    EXPECT_EQ(store.snapshot(project.id)->project.name, "Parser");

    // Without an undo stack the change is still made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->userProjects->all().size() == 1; }, 10000));
    model->deleteProject(project.id, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.snapshot(project.id).has_value(); }, 10000));
}

}  // namespace
}  // namespace kestrow::testing
