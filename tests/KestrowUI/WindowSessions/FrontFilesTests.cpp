#include "KestrowUI/WindowSessions/FrontFiles.h"

#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/support/SessionKeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrow::testing::frontfiles {
namespace {

// A window's files panel over scripted files of this computer and of the machine "box", and the
// window's sessions whose front it follows.
struct Front {
    WorkspaceFixture workspace;
    std::shared_ptr<WindowSessions> sessions =
        std::make_shared<WindowSessions>(WindowID::primary(), std::make_shared<OpenSessions>(), nullptr);
    std::shared_ptr<FrontFiles> files = std::make_shared<FrontFiles>(*workspace.files, workspace.services, sessions);

    WorkspaceFiles& panel() const { return *workspace.files; }
    void show(std::optional<SessionSummary> front) {
        sessions->setOpenSession(std::move(front));
        files->follow();
    }
};

SessionSummary placed(const std::string& raw, std::optional<std::string> project, bool missing,
                      std::optional<std::string> workingDirectory) {
    auto summary = summaryOf(raw);
    if (project) {
        ProjectRef ref;
        ref.path = *project;
        ref.machine = summary.machine();
        ref.isMissing = missing;
        summary.project = ref;
    }
    if (workingDirectory) summary.workingDirectory = *workingDirectory;
    return summary;
}

// The panel shows the front session's project folder, its working directory without a project
// (or with a moved one on a machine, where the folder is looked for there), and otherwise no
// root with the sentence why.
TEST(FrontFiles, ThePanelShowsTheFrontsFolderOrSaysWhyItCannot) {
    const MachineID box = WorkspaceFixture::box();
    struct Case {
        const char* name;
        std::optional<SessionSummary> front;
        std::optional<FileLocation> root;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"no front", std::nullopt, std::nullopt, std::nullopt},
        {"a project", placed("claude:a", "/src/app", false, "/src/app/sub"), FileLocation{std::nullopt, "/src/app"}, std::nullopt},
        {"a moved project", placed("claude:a", "/src/app", true, "/src/app/sub"), std::nullopt,
         "The project folder has moved."},
        {"no project, a working directory", placed("claude:a", std::nullopt, false, "/tmp/w"), FileLocation{std::nullopt, "/tmp/w"},
         std::nullopt},
        {"no folder at all", placed("claude:a", std::nullopt, false, std::nullopt), std::nullopt, "This session has no folder yet."},
        {"a machine's project", placed("claude:m@box", "/srv/app", false, "/srv/app/sub"), FileLocation{box, "/srv/app"},
         std::nullopt},
        {"a machine's moved project", placed("claude:m@box", "/srv/app", true, "/srv/w"), FileLocation{box, "/srv/w"}, std::nullopt},
        {"a machine's session without a folder", placed("claude:m@box", std::nullopt, false, std::nullopt), std::nullopt,
         "This session has no folder yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Front f;
        f.show(placed("claude:before", "/before", false, std::nullopt));  // each case replaces a shown root
        f.show(c.front);
        EXPECT_EQ(f.panel().rootLocation.get(), c.root);
        EXPECT_EQ(f.panel().rootProblem.get(), c.problem);
        if (c.root && c.root->machine) {
            // The machine's file system is fetched and handed to the panel.
            EXPECT_TRUE(turnUntil([&] { return f.panel().hasRootFileSystem.get(); }));
            EXPECT_EQ(f.panel().rootFileSystem(), f.workspace.remote);
        }
    }
}

// A machine's file system that arrives after the window let go of its front files (as it closes)
// is not handed to the panel.
TEST(FrontFiles, AMachinesFileSystemFetchedAfterTheFrontFilesWentIsDropped) {
    auto clock = std::make_shared<ManualAwaitableClock>();
    auto remote = std::make_shared<ScriptedProjectFileSystem>(WorkspaceFixture::box());
    FileSystems systems;
    systems.local = std::make_shared<ScriptedProjectFileSystem>();
    systems.remote = [clock, remote](MachineID) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
        co_await clock->sleep(std::chrono::seconds(1));
        co_return remote;
    };
    auto services = std::make_shared<FileServices>(systems, std::make_shared<InMemoryUserDefaults>(), clock);
    WorkspaceFiles panel(services);
    auto sessions = std::make_shared<WindowSessions>(WindowID::primary(), std::make_shared<OpenSessions>(), nullptr);
    auto files = std::make_shared<FrontFiles>(panel, services, sessions);
    sessions->setOpenSession(placed("claude:m@box", "/srv/app", false, std::nullopt));

    files->follow();
    ASSERT_TRUE(panel.isAskingForFileSystem.get());
    ASSERT_EQ(clock->sleepers(), 1u);
    files.reset();
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(turnUntil([&] { return clock->sleepers() == 0; }));
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_FALSE(panel.hasRootFileSystem.get());

    // Kept, the same fetch reaches the panel.
    files = std::make_shared<FrontFiles>(panel, services, sessions);
    sessions->setOpenSession(placed("claude:m@box", "/srv/other", false, std::nullopt));
    files->follow();
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(turnUntil([&] { return panel.hasRootFileSystem.get(); }));
}

TEST(FrontFiles, OpenFilePutsTheSwitcherAwayAndShowsTheFinder) {
    Front f;
    f.show(placed("claude:a", "/src/app", false, std::nullopt));
    int hidden = 0;
    f.files->window.hideSwitcher = [&] { ++hidden; };
    f.files->showOpenFile();
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(f.panel().isFinderVisible.get());
}

}  // namespace
}  // namespace kestrow::testing::frontfiles
