#include "tests/KestrowUI/Editor/EditorTesting.h"

#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/FileTree/FileTreeWording.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/MachineFileSystem.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <pwd.h>

#include <fstream>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::TestMachine;
namespace fs = std::filesystem;

// The test machine's sshd over a real master: the machine's file system with its mirror's
// watch channel, as the machine service connects them, over a tree its account owns. The
// buffers' and the tree's own waits run on the manual clock; the channel ticks on the machine.
struct MachineFilesOverSSH : ::testing::Test {
    void SetUp() override {
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
        machine.emplace();
        tree = temp.makeFolder("tree");
        runtime = temp.makeFolder("runtime");
        temp.makeFolder("tree/.claude/projects");
        temp.write("tree/clean.txt", "one\n");
        temp.write("tree/edited.txt", "one\n");
        const passwd* user = ::getpwnam(TestMachine::user);
        ASSERT_TRUE(user);
        ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));

        testing::TestMachineLink link = testing::connectedLink(*machine);
        runner = link.runner;
        const RemoteConnectReport report = link.report;

        mirror = Mirror::make(box, temp.path() / "machines/box", Mirror::Tuning::standard());
        files = std::make_shared<RemoteProjectFileSystem>(
            box, mirror, RemoteProjectFileSystem::Tuning::standard(),
            [] { return std::optional<MachineState>(MachineState::connected()); }, std::make_shared<SystemContinuousClock>());
        files->connected(runner, report, {});
        MirrorSession session;
        session.remote = runner;
        session.report = report;
        session.report.runtimeFolder = runtime.string();
        session.roots = {{ProviderID::claude, (tree / ".claude").string(),
                          {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}}}};
        mirror->connected(session);

        FileSystems systems;
        systems.local = std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, nullptr,
                                                                 std::vector<fs::path>{}, "/nonexistent-home");
        systems.localWatches = false;
        systems.remote = [files = files](MachineID) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
            co_return files;
        };
        store = std::make_shared<BufferStore>(systems, clock, 12);
    }
    void TearDown() override {
        if (store) {
            testing::turnUntil([&] {
                const auto& open = store->buffers.get();
                return std::none_of(open.begin(), open.end(), [](const auto& entry) { return entry.second->isChecking(); });
            });
            store.reset();
            testing::turnUntil([&] { return clock->sleepers() == 0; });
        }
        if (mirror) mirror->disconnected();
        mirror.reset();
        files.reset();
        if (machine) {
            Command exit;
            exit.executable = machine->transport().executable;
            exit.arguments = machine->transport().exitArguments();
            exit.environment = machine->transport().environment;
            exit.inheritsEnvironment = true;
            exit.timeout = 30s;
            SystemCommandRunner(500ms).run(exit);
        }
    }

    std::shared_ptr<EditorBuffer> open(const fs::path& file) {
        BufferStore::OpenedFile opened;
        auto store = this->store;
        const FileLocation location{box, file.string()};
        testing::runToEnd([store, location, &opened]() -> QCoro::Task<> {
            opened = co_await store->open(location, Uuid::random(), std::nullopt);
        });
        EXPECT_EQ(opened.kind, BufferStore::OpenedFile::Kind::text);
        return opened.buffer;
    }
    // Writes as the machine's account would: a new file renamed over the old one.
    void writeThere(const fs::path& file, const std::string& text) {
        const fs::path staged = file.string() + ".new";
        std::ofstream(staged, std::ios::trunc) << text;
        const passwd* user = ::getpwnam(TestMachine::user);
        ASSERT_EQ(::chown(staged.c_str(), user->pw_uid, user->pw_gid), 0);
        fs::rename(staged, file);
    }
    // The channel ticks in real time on the machine: its answers are waited for longer.
    static bool turnFor(const std::function<bool()>& done, Duration patience = 90s) {
        return testing::eventually(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(patience));
    }
    // Waits for the condition, letting the store's and the tree's waits run out as they begin.
    bool turnWhileAdvancing(const std::function<bool()>& done) {
        return turnFor([&] {
            if (clock->sleepers() > 0) clock->advance(150ms);
            return done();
        });
    }
    // The watch channel reads the lists holding the folder.
    bool channelFollows(const std::string& folder) {
        return turnFor([&] {
            const auto status = mirror->fileWatcher()->status(folder);
            return status && status->isListed;
        });
    }

    const MachineID box = *MachineID::fromRawValue("box");
    std::optional<TestMachine> machine;
    testing::TempDir temp{"machine-files"};
    fs::path tree;
    fs::path runtime;
    std::shared_ptr<SSHCommandRunner> runner;
    std::shared_ptr<Mirror> mirror;
    std::shared_ptr<RemoteProjectFileSystem> files;
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<BufferStore> store;
};

// A file of the machine changed there: a clean buffer takes the new text, an edited one keeps the
// user's and records the change, both seen through the machine's watch channel.
TEST_F(MachineFilesOverSSH, AChangeThereReloadsACleanBufferAndConflictsAnEditedOne) {
    auto clean = open(tree / "clean.txt");
    auto edited = open(tree / "edited.txt");
    ASSERT_TRUE(clean && edited);
    edited->edit(0, 0, QStringLiteral("mine "));
    ASSERT_TRUE(testing::turnUntil([&] { return mirror->watchLists()->files().size() == 2; }));
    // The channel has read the files list holding both.
    ASSERT_TRUE(turnFor([&] {
        const auto files = mirror->watchLists()->generations(RemoteWatchLists::List::files);
        return files.written && files.echoed && *files.echoed >= *files.written;
    }));

    // The change comes as the channel's hint, not by a check the store makes by itself.
    const auto hints = store->hintsReceived();
    writeThere(tree / "clean.txt", "two\n");
    ASSERT_TRUE(turnFor([&] { return store->hintsReceived() > hints; }));
    EXPECT_TRUE(turnWhileAdvancing([&] { return clean->text() == QStringLiteral("two\n"); })) << clean->text().toStdString();
    EXPECT_FALSE(clean->isDirty.get());

    writeThere(tree / "edited.txt", "theirs\n");
    ASSERT_TRUE(turnWhileAdvancing([&] { return edited->conflict.get().has_value(); }));
    EXPECT_EQ(edited->conflict.get(), EditorBuffer::Conflict::changed(testing::bytesOf("theirs\n")));
    EXPECT_EQ(edited->text(), QStringLiteral("mine one\n"));
}

// A followed folder of the machine gains an entry there: the tree reads it again and shows it.
TEST_F(MachineFilesOverSSH, AnEntryMadeThereAppearsInTheTree) {
    auto model = std::make_shared<FileTreeModel>(FileLocation{box, tree.string()}, false, files, clock);
    model->children(model->rootNode());
    ASSERT_TRUE(turnFor([&] { return model->rootNode()->children.has_value(); }));
    model->startWatching();
    ASSERT_TRUE(channelFollows(tree.string()));

    temp.write("tree/new.txt", "");
    const passwd* user = ::getpwnam(TestMachine::user);
    ASSERT_EQ(::chown((tree / "new.txt").c_str(), user->pw_uid, user->pw_gid), 0);
    const auto shows = [&] {
        const auto& children = model->rootNode()->children;
        if (!children) return false;
        return std::any_of(children->begin(), children->end(), [](const auto& node) { return node->name() == "new.txt"; });
    };
    EXPECT_TRUE(turnWhileAdvancing(shows));
    model->stopWatching();
    model.reset();
    testing::turnUntil([&] { return clock->sleepers() == 0; });
}

// A folder there that its account may not read: the tree says so in a sentence of its own, the
// machine's words made to fit in it.
TEST_F(MachineFilesOverSSH, AFolderThereThatCannotBeReadIsSaidInASentence) {
    temp.makeFolder("tree/locked");
    const passwd* user = ::getpwnam(TestMachine::user);
    ASSERT_EQ(::chown((tree / "locked").c_str(), user->pw_uid, user->pw_gid), 0);
    fs::permissions(tree / "locked", fs::perms::none);
    auto model = std::make_shared<FileTreeModel>(FileLocation{box, tree.string()}, false, files, clock);
    model->children(model->rootNode());
    ASSERT_TRUE(turnFor([&] { return model->folder("locked") != nullptr; }));
    const auto locked = model->folder("locked");
    model->children(locked);
    ASSERT_TRUE(turnWhileAdvancing([&] { return model->notices(*locked).size() == 1; }));
    MachineBadge badge{box, "build box", "desktopcomputer", MachineBadge::Look::plain, "", std::nullopt};
    EXPECT_EQ(FileTreeWording::noticeText(model->notices(*locked).front()->kind, badge),
              "Can't be read: permission denied on build box.");
    model.reset();
    testing::turnUntil([&] { return clock->sleepers() == 0; });
}

// Quitting with an edited file there once the machine is out of reach: the question names the
// file and says it can't be saved, and why.
TEST_F(MachineFilesOverSSH, TheQuitQuestionSaysAFileThereCannotBeSavedWhileItsMachineIsAway) {
    auto machines = std::make_shared<MachinesModel>();
    const auto status = [](MachineState state) {
        MachineStatus made{Machine{*MachineID::fromRawValue("box"), "linux:box", "mini", "machine", "macmini"}, std::move(state)};
        made.hasIndexSettled = true;
        return made;
    };
    machines->apply({status(MachineState::connected())}, true);
    store->follow(machines);
    auto edited = open(tree / "edited.txt");
    ASSERT_TRUE(edited);
    edited->edit(0, 0, QStringLiteral("mine "));
    const auto connected = store->quitPrompt();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->title, "Save the changes to \u201Cedited.txt\u201D on mini before quitting?");

    machines->apply({status(MachineState::off())}, true);
    const auto away = store->quitPrompt();
    ASSERT_TRUE(away);
    EXPECT_EQ(away->title, "\u201Cedited.txt\u201D on mini has unsaved changes.");
    EXPECT_EQ(away->body, "mini is not connected, so it can't be saved. Your changes will be lost if you quit.");

    // Beside a file of this computer the line of the one there says it can't be saved.
    temp.write("here.txt", "here\n");
    BufferStore::OpenedFile here;
    auto store = this->store;
    testing::runToEnd([store, path = temp.path() / "here.txt", &here]() -> QCoro::Task<> {
        here = co_await store->open(path, Uuid::random(), std::nullopt);
    });
    ASSERT_EQ(here.kind, BufferStore::OpenedFile::Kind::text);
    here.buffer->edit(0, 0, QStringLiteral("x"));
    const auto both = store->quitPrompt();
    ASSERT_TRUE(both);
    EXPECT_NE(both->body.find("\u2022 edited.txt (mini is not connected, so it can't be saved)"), std::string::npos) << both->body;
}

}  // namespace
}  // namespace kestrow
