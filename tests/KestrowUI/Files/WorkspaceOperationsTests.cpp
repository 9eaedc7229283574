#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowUI/Editor/FolderNotMade.h"
#include "KestrowUI/Files/FileAlerts.h"
#include "KestrowUI/Files/FileMention.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Alert = WorkspaceFiles::Alert;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

template <class Body>
void run(Body body) {
    runToEnd(std::move(body));
}

std::string alertReason(const WorkspaceFiles& files) {
    const auto& shown = files.alert.get();
    if (!shown || !shown->error) return "";
    return shown->error->underlying().value_or(shown->error->message());
}

// Real files of this computer: new files and folders, renames and moves that tabs follow, and
// the refusals that keep what is open or typed wrong from doing harm.
TEST(WorkspaceOperationsOnDisk, NewEntriesRenamesAndMovesAndWhatTheyRefuse) {
    TempDir temp{"kestrow-workspace"};
    const fs::path root = temp.makeFolder("p");
    WorkspaceFixture f(true);
    WorkspaceFiles& files = *f.files;
    const std::string rootPath = root.string();
    files.follow(root, std::nullopt);
    const FileLocation here{std::nullopt, rootPath};

    run([&]() -> QCoro::Task<> { co_await files.createFile("  src/new/file.txt \n", here); });
    EXPECT_TRUE(fs::is_regular_file(root / "src/new/file.txt"));
    ASSERT_TRUE(WorkspaceFixture::loaded(files));
    EXPECT_EQ(WorkspaceFixture::strip(files), std::vector<std::string>{rootPath + "/src/new/file.txt*"});
    EXPECT_EQ(files.revealRequest.get(), 1);

    struct Refused {
        const char* name;
        bool folder;
    };
    const Refused refused[] = {{"   ", false}, {"a/../b", false}, {"/abs", false}, {"x/./y", true}, {"./b", true}};
    for (const Refused& c : refused) {
        files.alert.set(std::nullopt);
        run([&]() -> QCoro::Task<> {
            if (c.folder) {
                co_await files.createFolder(c.name, here);
            } else {
                co_await files.createFile(c.name, here);
            }
        });
        EXPECT_EQ(alertReason(files), "that name cannot be used") << c.name;
    }
    // A NUL in a typed name would end the name early where the system reads it.
    files.alert.set(std::nullopt);
    run([&]() -> QCoro::Task<> { co_await files.createFile(std::string("x\0y", 3), here); });
    EXPECT_EQ(alertReason(files), "that name cannot be used");
    EXPECT_FALSE(fs::exists(root / "x"));
    files.alert.set(std::nullopt);
    run([&]() -> QCoro::Task<> { co_await files.createFile("./b", here); });
    EXPECT_TRUE(fs::exists(root / "b")) << "a dot component is fine in a file's name";
    run([&]() -> QCoro::Task<> { co_await files.createFolder("x/y", here); });
    EXPECT_TRUE(fs::is_directory(root / "x/y"));
    EXPECT_TRUE(files.isPanelVisible.get());

    // Renaming the folder moves its open file's tab, which keeps its buffer.
    ASSERT_TRUE(WorkspaceFixture::loaded(files));
    const auto before = WorkspaceFixture::tabOf(files, rootPath + "/src/new/file.txt");
    ASSERT_TRUE(before && before->buffer());
    before->buffer()->edit(0, 0, QStringLiteral("kept "));
    bool renamed = false;
    const FileLocation src{std::nullopt, rootPath + "/src"};
    run([&]() -> QCoro::Task<> { renamed = co_await files.rename(src, "lib"); });
    EXPECT_TRUE(renamed) << alertReason(files);
    const auto after = WorkspaceFixture::tabOf(files, rootPath + "/lib/new/file.txt");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, before->id);
    EXPECT_EQ(after->buffer(), before->buffer());
    EXPECT_TRUE(after->buffer()->isDirty.get());

    // A rename onto a file open in a tab is refused, naming it; nothing moves.
    writeFile(root / "open.txt", "o");
    ASSERT_TRUE(f.openLoaded(rootPath + "/open.txt"));
    ASSERT_TRUE(fs::remove(root / "open.txt"));
    const FileLocation b{std::nullopt, rootPath + "/b"};
    run([&]() -> QCoro::Task<> { renamed = co_await files.rename(b, "open.txt"); });
    EXPECT_FALSE(renamed);
    EXPECT_EQ(alertReason(files), "\u201Copen.txt\u201D is still open in the editor there; close it first");
    EXPECT_TRUE(fs::exists(root / "b"));
    const std::vector<std::string> badNames{"", ".", "..", "a/b"};
    for (const std::string& bad : badNames) {
        run([&]() -> QCoro::Task<> { renamed = co_await files.rename(b, bad); });
        EXPECT_FALSE(renamed) << bad;
    }

    // Moving a folder with a file inside it moves the folder alone.
    const std::vector<FileLocation> moving{{std::nullopt, rootPath + "/lib"}, {std::nullopt, rootPath + "/lib/new/file.txt"}};
    const FileLocation into{std::nullopt, rootPath + "/x"};
    run([&]() -> QCoro::Task<> { co_await files.move(moving, into); });
    EXPECT_TRUE(fs::is_regular_file(root / "x/lib/new/file.txt"));
    EXPECT_TRUE(WorkspaceFixture::tabOf(files, rootPath + "/x/lib/new/file.txt"));
}

// A new folder this computer refuses is said as the switcher says it, the folder named, the
// system's words inside the sentence, and where it was to be made under it; one another
// computer refuses is said in that computer's words, naming it.
TEST(WorkspaceOperationsOnDisk, ANewFolderThatCannotBeMadeSaysWhyAndWhere) {
    TempDir temp{"kestrow-workspace"};
    const fs::path root = temp.makeFolder("p");
    writeFile(root / "docs/notes.txt", "n");
    WorkspaceFixture f(true);
    WorkspaceFiles& files = *f.files;
    files.follow(root, std::nullopt);
    const auto said = [&] {
        const auto& shown = files.alert.get();
        if (!shown) return std::string("no alert");
        return FileAlerts::title(shown, {}) + " | " + FileAlerts::message(*shown, root, files.rootLocation.get(), {});
    };
    const struct {
        const char* name;
        std::string folder;
        std::string said;
    } cases[] = {
        // The file on the way is named as a file, and the place is the folder chosen, never it.
        {"notes.txt/sub", root.string() + "/docs", "“sub” could not be made: a file named “notes.txt” is already there. | In docs."},
        {"notes.txt/a/b", root.string() + "/docs", "“b” could not be made: a file named “notes.txt” is already there. | In docs."},
        {"notes.txt", root.string() + "/docs", "“notes.txt” could not be made: something is already there with that name. | In docs."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.alert.set(std::nullopt);
        const FileLocation in{std::nullopt, c.folder};
        run([&]() -> QCoro::Task<> { co_await files.createFolder(c.name, in); });
        EXPECT_EQ(said(), c.said);
    }
    EXPECT_TRUE(fs::is_regular_file(root / "docs/notes.txt"));

    // A folder the person may not write in: the system's refusal reads inside the sentence.
    const fs::path locked = temp.makeFolder("p/locked");
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const int refused = runAsNobody([&] {
        const LocalProjectFileSystem disk(LocalProjectFileSystem::Lister{}, nullptr, {}, "/nonexistent-home");
        try {
            disk.createFolder((locked / "sub").string());
        } catch (const std::exception& error) {
            return FolderNotMade::sentence("sub", FolderNotMade::reason(error)) == "“sub” could not be made: permission denied." ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(refused, 0) << "1: worded otherwise, 2: made";
}

// On this computer a removal goes to the Trash at once when nothing unsaved is in it; with
// unsaved edits it asks first, and a press after the entry was replaced asks again.
TEST(WorkspaceOperationsOnDisk, RemovalsGoToTheTrashOrAskAndAskAgainAfterAChange) {
    TempDir temp{"kestrow-workspace"};
    SavedVariable data("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", temp.makeFolder("data").c_str(), 1);
    const fs::path root = temp.makeFolder("p");
    writeFile(root / "a.txt", "a");
    writeFile(root / "d/b.txt", "b");
    WorkspaceFixture f(true);
    WorkspaceFiles& files = *f.files;
    const std::string rootPath = root.string();
    files.follow(root, std::nullopt);
    ASSERT_TRUE(f.openLoaded(rootPath + "/a.txt"));

    files.askToRemove({{std::nullopt, rootPath + "/a.txt"}});
    ASSERT_TRUE(turnUntil([&] { return !fs::exists(root / "a.txt"); })) << alertReason(files);
    EXPECT_TRUE(fs::exists(temp.path() / "data/Trash/files/a.txt"));
    EXPECT_TRUE(fs::exists(temp.path() / "data/Trash/info/a.txt.trashinfo"));
    EXPECT_TRUE(turnUntil([&] { return files.tabs().empty(); })) << "its tab closes";

    ASSERT_TRUE(f.openLoaded(rootPath + "/d/b.txt"));
    files.editor()->buffer()->edit(0, 0, QStringLiteral("unsaved "));
    files.askToRemove({{std::nullopt, rootPath + "/d"}, {std::nullopt, rootPath + "/d/b.txt"}});
    ASSERT_TRUE(turnUntil([&] { return files.alert.get().has_value(); }));
    const Alert asked = *files.alert.get();
    ASSERT_EQ(asked.kind, Alert::Kind::remove);
    EXPECT_EQ(asked.removal->entries.size(), 1u) << "the folder alone";
    EXPECT_EQ(asked.removal->unsaved, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(asked.removal->subject(), "\u201C" "d\u201D");

    // Replaced since the question: the press asks again instead of removing something else.
    fs::remove_all(root / "d");
    writeFile(root / "d/other.txt", "o");
    files.alert.set(std::nullopt);
    run([&]() -> QCoro::Task<> { co_await files.remove(*asked.removal); });
    EXPECT_TRUE(fs::exists(root / "d/other.txt"));
    ASSERT_TRUE(files.alert.get());
    EXPECT_EQ(files.alert.get()->kind, Alert::Kind::remove);
    run([&]() -> QCoro::Task<> { co_await files.remove(*files.alert.get()->removal); });
    EXPECT_FALSE(fs::exists(root / "d"));
    EXPECT_TRUE(files.tabs().empty()) << "the tab of the unsaved file closes without keeping its edits";
}

TEST(WorkspaceOperations, NamesClausesAndOutermostEntries) {
    const std::tuple<const char*, int, bool, const char*> numbered[] = {
        {"report.txt", 2, false, "report 2.txt"}, {"a.tar.gz", 2, false, "a.tar 2.gz"}, {".env.local", 2, false, ".env 2.local"},
        {"Docs", 2, true, "Docs 2"},             {".env", 2, false, ".env 2"},         {"Backup.old", 2, true, "Backup.old 2"},
        {"notes.txt", 3, true, "notes.txt 3"},
    };
    for (const auto& [name, number, folder, expected] : numbered) {
        EXPECT_EQ(WorkspaceFiles::numberedName(name, number, folder), expected);
    }
    EXPECT_EQ(WorkspaceFiles::before({}, "moved"), "");
    EXPECT_EQ(WorkspaceFiles::before({"a"}, "moved"), ". \u201C" "a\u201D was moved before it");
    EXPECT_EQ(WorkspaceFiles::before({"a", "b"}, "deleted"), ". 2 items were deleted before it");
    EXPECT_EQ(WorkspaceFiles::wentToTrash("a", FileRemoval{FileRemoval::Way::deleted, "/p/a"}),
              "; the \u201C" "a\u201D that was there was deleted");
    const MachineID box = WorkspaceFixture::box();
    const std::vector<FileLocation> entries{{std::nullopt, "/p/d"}, {std::nullopt, "/p/d/x"}, {box, "/p/d/x"},
                                            {std::nullopt, "/p/dx"}, {std::nullopt, "/p/d"}};
    EXPECT_EQ(WorkspaceFiles::outermost(entries),
              (std::vector<FileLocation>{{std::nullopt, "/p/d"}, {box, "/p/d/x"}, {std::nullopt, "/p/dx"}, {std::nullopt, "/p/d"}}));
}

TEST(FileMention, WritesPathsForEachAgentAndRefusesControlCharacters) {
    const std::tuple<std::vector<std::string>, ProviderID, const char*, std::optional<std::string>> cases[] = {
        {{"/w/docs/plan.md"}, ProviderID::claude, "/w", "@docs/plan.md "},
        {{"/w/docs/plan.md"}, ProviderID::codex, "/w/", "docs/plan.md "},
        {{"/w/my notes.md", "/elsewhere/x"}, ProviderID::claude, "/w", "@\"my notes.md\" @/elsewhere/x "},
        {{"/w/a\u00A0b"}, ProviderID::codex, "/w", "\"a\u00A0b\" "},
        {{"/w/a\nb"}, ProviderID::claude, "/w", std::nullopt},
        {{"/w/a\x1b[0m"}, ProviderID::claude, "/w", std::nullopt},
        {{"/w/a\x7f"}, ProviderID::codex, "/w", std::nullopt},
        {{}, ProviderID::claude, "/w", ""},
    };
    for (const auto& [paths, provider, folder, expected] : cases) EXPECT_EQ(FileMention::text(paths, provider, folder), expected);
    EXPECT_EQ(FileMention::text({FileMention::MachineFile{"/r/link", "/w/real"}}, ProviderID::codex, "/w"), "real ");
    EXPECT_EQ(FileMention::text({FileMention::MachineFile{"/r/x/", std::nullopt}}, ProviderID::codex, "/w"), "/r/x ");
}

// A mention is pasted only into the session of the root's computer, then the keyboard goes to
// the terminal; a name holding a control character is refused with a beep.
TEST(WorkspaceOperations, MentionsGoToTheFrontSession) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    std::vector<std::string> typed;
    std::optional<MachineID> sessionMachine;
    files.mentionTarget = [&]() -> std::optional<WorkspaceFiles::MentionTarget> {
        return WorkspaceFiles::MentionTarget{ProviderID::claude, "/p", sessionMachine, [&](const std::string& text) {
                                                 typed.push_back(text);
                                                 return true;
                                             }};
    };
    files.follow(std::filesystem::path("/p"), std::nullopt);
    EXPECT_TRUE(files.mention({"/p/a.txt", "/q/b c"}));
    EXPECT_EQ(typed, std::vector<std::string>{"@a.txt @\"/q/b c\" "});
    EXPECT_EQ(f.terminalFocus, 1);
    EXPECT_FALSE(files.mention({"/p/a\rb"}));
    EXPECT_EQ(f.beeps, 1);
    sessionMachine = WorkspaceFixture::box();
    EXPECT_FALSE(files.mention({"/p/a.txt"})) << "a session on a machine takes no mention of this computer's files";
    EXPECT_EQ(typed.size(), 1u);
    EXPECT_FALSE(files.mention({}));
}

// Machines: a root fetch answered for "/p/" counts for "/p"; a machine connecting again reads
// its failed tabs again in fresh tabs; a removed machine takes its tabs and staged roots away.
TEST(WorkspaceMachines, RootsFollowAnswersConnectionsAndRemovals) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    const MachineID box = WorkspaceFixture::box();
    auto machines = std::make_shared<MachinesModel>();
    machines->connected.set({box});
    files.followMachines(machines);
    files.followMachines(machines);
    EXPECT_EQ(machines->removalHandlers.size(), 1u);

    EXPECT_TRUE(files.followMachineRoot({box, "/p"}));
    EXPECT_TRUE(files.isAskingForFileSystem.get());
    EXPECT_TRUE(files.followMachineRoot({box, "/p/"})) << "the same root, still without its file system";
    files.found(f.remote, {box, "/p/"});
    EXPECT_FALSE(files.isAskingForFileSystem.get());
    EXPECT_TRUE(files.hasRootFileSystem.get());
    EXPECT_EQ(files.machinesConnected({box}), std::set<MachineID>{box});
    EXPECT_TRUE(files.machinesConnected({box}).empty());

    f.remote->put("/p/ok.txt", "ok");
    files.open(FileLocation{box, "/p/ok.txt"}, std::nullopt, false);
    files.open(FileLocation{box, "/p/gone.txt"}, TextLocation::make(2), false);
    ASSERT_TRUE(WorkspaceFixture::loaded(files));
    const auto failed = *WorkspaceFixture::tabOf(files, "/p/gone.txt");
    ASSERT_TRUE(failed.hasFailed());
    const auto ok = *WorkspaceFixture::tabOf(files, "/p/ok.txt");
    f.remote->put("/p/gone.txt", "back");
    machines->connectedAt.set({{box, Date{} + std::chrono::hours(1)}});
    ASSERT_TRUE(turnUntil([&] {
        auto now = WorkspaceFixture::tabOf(files, "/p/gone.txt");
        return now && now->content.isText();
    }));
    EXPECT_NE(WorkspaceFixture::tabOf(files, "/p/gone.txt")->id, failed.id);
    EXPECT_EQ(WorkspaceFixture::tabOf(files, "/p/ok.txt")->id, ok.id);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/p/ok.txt", "/p/gone.txt*"}));

    // Tabs of the machine in a root of this computer, and its staged roots, go with it.
    files.restore(*WorkspaceFiles::SavedState::fromJson(nlohmann::json::parse(
                      R"({"remoteRoots": [{"machine": "box", "root": "/other", "openTabs": ["/other/1"]}]})")),
                  [](const MachineID&) { return true; });
    files.follow(std::filesystem::path("/home/user"), std::nullopt);
    files.open(FileLocation{box, "/p/ok.txt"}, std::nullopt, false);
    f.local->put("/home/user/mine.txt", "m");
    files.open(std::filesystem::path("/home/user/mine.txt"), std::nullopt, false);
    ASSERT_TRUE(WorkspaceFixture::loaded(files));
    for (const auto& [key, handler] : machines->removalHandlers) handler(box);
    EXPECT_EQ(WorkspaceFixture::strip(files), std::vector<std::string>{"/home/user/mine.txt*"});
    const auto saved = files.savedState().toJson();
    EXPECT_FALSE(saved.contains("remoteRoots"));
    EXPECT_FALSE(saved["openTabs"].contains("/p"));
    files.stop();
    EXPECT_TRUE(machines->removalHandlers.empty());
}

// A machine's root shown while the machine was still connecting (as after a restart with its
// session in front) gets the machine's files once the machine is connected, without the person
// switching away and back.
TEST(WorkspaceMachines, ARootShownBeforeItsMachineConnectedIsReadOnceItConnects) {
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    const MachineID box = WorkspaceFixture::box();
    auto machines = std::make_shared<MachinesModel>();
    files.followMachines(machines);
    f.remoteConnected = false;
    f.remote->put("/p/ok.txt", "ok");

    ASSERT_TRUE(files.followMachineRoot({box, "/p"}));
    // As the front session's fetch answers while the machine is away.
    std::shared_ptr<const ProjectFileSystem> answered;
    run([&]() -> QCoro::Task<> { answered = co_await f.services->fileSystem(box); });
    files.found(answered, {box, "/p"});
    EXPECT_FALSE(files.hasRootFileSystem.get());
    EXPECT_FALSE(files.isAskingForFileSystem.get());

    f.remoteConnected = true;
    machines->connected.set({box});
    machines->connectedAt.set({{box, Date{} + std::chrono::hours(1)}});
    EXPECT_TRUE(turnUntil([&] { return files.hasRootFileSystem.get(); })) << "the panel never followed the connection";
    EXPECT_FALSE(files.isAskingForFileSystem.get());
}

}  // namespace
}  // namespace kestrow::testing
