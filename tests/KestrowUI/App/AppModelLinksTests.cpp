#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/AppModelWithLocalFiles.h"
#include "tests/support/TempDir.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowModel/UserDefaults.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace kestrow::testing::appmodel {
namespace {

namespace fs = std::filesystem;

// What the window's files workspace was asked to do, with the desktop's own effects recorded
// instead of carried out.
// The finder as the workspace drives it: what it was asked to search for.
struct RecordingFinder final : WorkspaceFiles::Finder {
    std::vector<std::string>* queries = nullptr;
    std::string current;
    void load(const Load&) override {}
    void stop() override {}
    std::string query() const override { return current; }
    void setQuery(const std::string& query) override {
        current = query;
        if (!query.empty()) queries->push_back(query);
    }
    std::optional<std::string> selectedPath() const override { return std::nullopt; }
    std::vector<std::string> listedPaths(const FileLocation&) const override { return {}; }
};

struct Effects {
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    std::vector<std::string> finder;
    int beeps = 0;
    AppModel* model = nullptr;

    void install(AppModel& installed) {
        model = &installed;
        model->files.desktop.openExternally = [this](const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); return true; };
        model->files.desktop.showInFileManager = [this](const QUrl& url) { revealed.push_back(url.toLocalFile().toStdString()); return true; };
        model->files.desktop.confirm = [](QUrl) -> QCoro::Task<bool> { co_return false; };
        model->files.beep = [this] { ++beeps; };
        auto recording = std::make_shared<RecordingFinder>();
        recording->queries = &finder;
        model->files.finder = recording;
    }
    // The files open in tabs, of every root, each with the place it was asked to show.
    std::vector<std::string> edited() const {
        std::vector<std::string> tabs;
        const auto& request = model->files.lineRequest.get();
        for (const auto& [root, list] : model->files.editors.get()) {
            for (const auto& tab : list.files) {
                std::string text = tab.url.string();
                if (request && request->editor == tab.id) {
                    text += ":" + std::to_string(request->location.line) + ":" + std::to_string(request->location.column.value_or(0));
                }
                tabs.push_back(std::move(text));
            }
        }
        return tabs;
    }
};

void write(const fs::path& file, const std::string& text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    if (executable) fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
}

struct LinkFixture : Fixture {
    TempDir work{"kestrow-links"};
    fs::path project = work.makeFolder("project");
    fs::path running = work.makeFolder("running");
    std::shared_ptr<AppModel> model = withFiles();
    Effects effects;
    SessionSummary live = summaryOf("claude:live");

    // A window whose files workspace opens this computer's files for real.
    std::shared_ptr<AppModel> withFiles() { return modelWithLocalFiles(*this, work.path()); }

    explicit LinkFixture(bool withFolder = true) {
        write(project / "README.md", "# readme\n");
        write(project / "src/app.py", "print(1)\n");
        write(project / "a/util.py", "\n");
        write(project / "b/util.py", "\n");
        write(running / "notes.txt", "one\ntwo\nthree\n");
        write(running / "build.sh", "#!/bin/sh\n", true);
        write(running / "tool.desktop", "[Desktop Entry]\nExec=sh -c 'echo hi'\n");
        write(project / "deploy.sh", "#!/bin/sh\n", true);
        if (withFolder) model->files.follow(project, std::nullopt);
        Execution execution = appmodel::execution(ExecutionHost::Tmux{"s", "p"});
        execution.workingDirectory = running;
        runner->record(SessionRunner::Running{live.key, execution});
        effects.install(*model);
    }
    bool click(const std::string& text) { return model->terminalLinks().linkOpener(live.key)(text); }
    // The current search has ended and so has any search it superseded, whose answer would
    // otherwise come at a later turn of the loop, after the test looked.
    bool searched() {
        const bool ended = QTest::qWaitFor(
            [&] { return model->files.projectLookup.isFinished() && background::pool().activeThreadCount() == 0; },
            10000);
        QCoreApplication::sendPostedEvents();
        return ended;
    }
};

// Where a click in a session's terminal leads: a relative name resolves against the running
// program's folder; a program, a launcher or a script printed by a program is shown in Files,
// never handed to the desktop to run. Where a link leads is read from the disk off the window's
// thread, so its effect comes after the click.
TEST(AppModelLinks, AClickedFileNameOpensInTheEditorOrIsShownButNeverRun) {
    LinkFixture f;
    EXPECT_TRUE(f.click("notes.txt:2:3"));
    EXPECT_TRUE(f.effects.edited().empty()) << "nothing is read on the window's thread";
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.edited(), std::vector<std::string>{(f.running / "notes.txt").string() + ":2:3"});
    EXPECT_TRUE(f.click("./build.sh"));
    ASSERT_TRUE(f.searched());
    EXPECT_TRUE(f.click("tool.desktop"));
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.revealed, (std::vector<std::string>{(f.running / "build.sh").string(), (f.running / "tool.desktop").string()}));
    EXPECT_TRUE(f.effects.opened.empty());
}

// A web address clicked in a session's terminal or in a shell beside it (a plain one or an OSC 8
// link, which the terminal hands on alike) opens as the preview's do: where no program takes it
// (this computer has no web browser) the window says so instead of nothing.
TEST(AppModelLinks, AWebAddressThatOpensNothingIsSaidInTheWindow) {
    LinkFixture f;
    EXPECT_TRUE(f.click("https://example.com/docs"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->notices().linkFailure.get().has_value(); }, 10000));
    EXPECT_EQ(f.model->notices().linkFailure.get()->rfind("Nothing opened https://example.com/docs: ", 0), 0u)
        << *f.model->notices().linkFailure.get();
    f.model->notices().linkFailure.set(std::nullopt);
    EXPECT_TRUE(f.model->terminalLinks().linkOpenerForShell(ExecutionID::random())("mailto:someone@example.com"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->notices().linkFailure.get().has_value(); }, 10000));
    EXPECT_TRUE(f.effects.opened.empty() && f.effects.revealed.empty());
}

// Without a folder to follow a file that would go to the editor goes to the desktop through the
// link opener, which still shows a script of the project in Files instead of running it.
TEST(AppModelLinks, WithoutAFolderAScriptOfTheProjectIsShownInFiles) {
    LinkFixture f(false);
    // The desktop's opener looks at a local file off the window's thread: its effect comes later.
    EXPECT_TRUE(f.click(f.project.string() + "/README.md"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.effects.opened.empty(); }, 10000));
    EXPECT_EQ(f.effects.opened, std::vector<std::string>{(f.project / "README.md").string()});
    EXPECT_TRUE(f.click(f.project.string() + "/deploy.sh"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.effects.revealed.empty(); }, 10000));
    EXPECT_EQ(f.effects.revealed, std::vector<std::string>{(f.project / "deploy.sh").string()});
    EXPECT_EQ(f.effects.opened.size(), 1u);
}

// A name that is not in the program's folder is looked for in the project: found once it opens
// at its line, found twice the finder opens on it (closing the switcher), found nowhere or with
// no relative name to look for the window beeps.
TEST(AppModelLinks, ANameNotInTheFolderIsSearchedForInTheProject) {
    LinkFixture f;
    EXPECT_TRUE(f.click("src/app.py:7"));
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.edited(), std::vector<std::string>{(f.project / "src/app.py").string() + ":7:0"});

    f.model->switcher().switcherVisible.set(true);
    EXPECT_TRUE(f.click("util.py"));
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.finder, std::vector<std::string>{"util.py"});
    EXPECT_FALSE(f.model->switcher().switcherVisible.get());

    EXPECT_TRUE(f.click("nowhere.py"));
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.beeps, 1);
    EXPECT_TRUE(f.click("/no/such/file.py"));
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.beeps, 2);
    EXPECT_EQ(f.effects.edited().size(), 1u);
}

// A second click supersedes the first one's search; a search whose answer comes after the panel
// moved to another folder does nothing.
TEST(AppModelLinks, ALaterClickOrAnotherRootEndsAnEarlierSearch) {
    LinkFixture f;
    std::atomic<bool> hold{true};
    std::atomic<int> listings{0};
    f.model->files.listProjectFiles = [&hold, &listings](const fs::path& root) {
        ++listings;
        while (hold) std::this_thread::yield();
        std::vector<std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) all.push_back(entry.path().lexically_relative(root).string());
        }
        return all;
    };
    EXPECT_TRUE(f.click("app.py"));
    // Under way, so only the search's own check can drop its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listings == 1; }, 10000));
    EXPECT_TRUE(f.click("README.md"));
    hold = false;
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.edited(), std::vector<std::string>{(f.project / "README.md").string()});

    hold = true;
    EXPECT_TRUE(f.click("app.py"));
    f.model->files.follow(f.running, std::nullopt);
    hold = false;
    ASSERT_TRUE(f.searched());
    EXPECT_EQ(f.effects.edited().size(), 1u);
}

TEST(AppModelLinks, OnlyALiveFrontSessionIsAMentionTarget) {
    LinkFixture f;
    EXPECT_FALSE(f.model->files.mentionTarget());
    f.model->windowSessions().open(f.live, false);
    auto target = f.model->files.mentionTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->workingDirectory, f.running);
    EXPECT_FALSE(target->machine);
    f.runner->recordEnd(f.live.key, ExitStatus::exited(0));
    EXPECT_FALSE(f.model->files.mentionTarget());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
