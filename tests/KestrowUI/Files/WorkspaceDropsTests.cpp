#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/support/MachineFileSystem.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <fstream>
#include <sstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Alert = WorkspaceFiles::Alert;
using Choice = WorkspaceFiles::DropChoice;
using Placed = std::vector<std::string>;

void writeDropped(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string reason(const WorkspaceFiles& files) {
    const auto& shown = files.alert.get();
    if (!shown || !shown->error) return "";
    return shown->error->underlying().value_or(shown->error->message());
}

Placed drop(WorkspaceFiles& files, std::vector<fs::path> urls, const FileLocation& folder, bool copying) {
    Placed placed;
    runToEnd([&]() -> QCoro::Task<> { placed = co_await files.dropFiles(urls, folder, copying); });
    return placed;
}

Placed answer(WorkspaceFiles& files, const WorkspaceFiles::DropClash& clash, Choice choice) {
    Placed placed;
    runToEnd([&]() -> QCoro::Task<> { placed = co_await files.answerDrop(clash, choice); });
    return placed;
}

// Files of this computer dropped on a folder of this computer: moved or copied in, the outermost
// items only; taken names are asked about once, and the answer keeps both or replaces (the old
// entry to the Trash, its tab closed); nothing lies where it already is twice.
TEST(WorkspaceDropsOnDisk, MovesAndCopiesInAndAsksOnceAboutTakenNames) {
    TempDir temp{"kestrow-drops"};
    SavedVariable data("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", temp.makeFolder("data").c_str(), 1);
    const fs::path outside = temp.makeFolder("outside");
    const fs::path root = temp.makeFolder("p");
    writeDropped(outside / "d/inner.txt", "inner");
    writeDropped(outside / "a.txt", "new a");
    writeDropped(outside / "b.txt", "new b");
    writeDropped(root / "a.txt", "old a");
    writeDropped(root / "notes.txt", "n");
    WorkspaceFixture f(true);
    WorkspaceFiles& files = *f.files;
    const std::string rootPath = root.string();
    files.follow(root, std::nullopt);
    const FileLocation here{std::nullopt, rootPath};

    // A folder with a file inside it: the folder alone moves.
    EXPECT_EQ(drop(files, {outside / "d", outside / "d/inner.txt"}, here, false), Placed{rootPath + "/d"}) << reason(files);
    EXPECT_EQ(testing::fileText(root / "d/inner.txt"), "inner");
    EXPECT_FALSE(fs::exists(outside / "d"));

    ASSERT_TRUE(f.openLoaded(rootPath + "/a.txt"));
    files.editor()->buffer()->edit(0, 0, QStringLiteral("unsaved "));
    EXPECT_TRUE(drop(files, {outside / "a.txt", outside / "b.txt"}, here, true).empty());
    ASSERT_TRUE(files.alert.get());
    ASSERT_EQ(files.alert.get()->kind, Alert::Kind::replaceOnDrop);
    const auto clash = *files.alert.get()->clash;
    EXPECT_EQ(clash.taken, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(clash.unsaved, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(clash.copying);
    EXPECT_FALSE(fs::exists(root / "b.txt")) << "nothing is dropped before the answer";
    files.alert.set(std::nullopt);

    EXPECT_EQ(answer(files, clash, Choice::keepBoth), (Placed{rootPath + "/a 2.txt", rootPath + "/b.txt"})) << reason(files);
    EXPECT_EQ(testing::fileText(root / "a 2.txt"), "new a");
    EXPECT_EQ(testing::fileText(root / "a.txt"), "old a");

    // Replacing: the old a.txt goes to the Trash and its tab (with the unsaved edit the question
    // named) closes; b.txt, copied just now, is replaced as well.
    EXPECT_EQ(answer(files, clash, Choice::replace), (Placed{rootPath + "/a.txt", rootPath + "/b.txt"})) << reason(files);
    EXPECT_EQ(testing::fileText(root / "a.txt"), "new a");
    EXPECT_EQ(testing::fileText(temp.path() / "data/Trash/files/a.txt"), "old a");
    EXPECT_TRUE(fs::exists(temp.path() / "data/Trash/info/a.txt.trashinfo"));
    EXPECT_TRUE(turnUntil([&] { return !WorkspaceFixture::tabOf(files, rootPath + "/a.txt"); }));
    EXPECT_TRUE(fs::exists(outside / "a.txt")) << "a copy leaves its source";

    // Where the item already lies: a copy takes a numbered name, a move does nothing at all.
    EXPECT_EQ(drop(files, {root / "notes.txt"}, here, true), Placed{rootPath + "/notes 2.txt"});
    EXPECT_TRUE(drop(files, {root / "notes.txt"}, here, false).empty());
    EXPECT_FALSE(files.alert.get());
    EXPECT_TRUE(fs::exists(root / "notes.txt"));

    // A folder moved with replace over the folder that holds it would remove itself first.
    writeDropped(root / "x/x/keep.txt", "k");
    Placed placed;
    const std::vector<fs::path> nested{root / "x/x"};
    const std::optional<Choice> replacing = Choice::replace;
    runToEnd([&]() -> QCoro::Task<> { placed = co_await files.performDrop(nested, here, false, replacing); });
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(reason(files), "it is inside the item it would replace");
    EXPECT_EQ(testing::fileText(root / "x/x/keep.txt"), "k");
}

// Keep Both gives up after the hundredth name, saying what was done before; a move or a copy that
// fails on the second item says the first was moved or copied and keeps it placed.
TEST(WorkspaceDropsOnDisk, AFailureEndsTheDropAndSaysWhatWasDoneBefore) {
    TempDir temp{"kestrow-drops"};
    const fs::path outside = temp.makeFolder("outside");
    const fs::path root = temp.makeFolder("p");
    writeDropped(outside / "a.txt", "a");
    writeDropped(outside / "r.txt", "r");
    writeDropped(root / "r.txt", "old");
    for (int number = 2; number <= 100; ++number) writeDropped(root / ("r " + std::to_string(number) + ".txt"), "");
    WorkspaceFixture f(true);
    WorkspaceFiles& files = *f.files;
    const std::string rootPath = root.string();
    files.follow(root, std::nullopt);
    const FileLocation here{std::nullopt, rootPath};

    Placed placed;
    const std::vector<fs::path> two{outside / "a.txt", outside / "r.txt"};
    const std::optional<Choice> keepingBoth = Choice::keepBoth;
    runToEnd([&]() -> QCoro::Task<> { placed = co_await files.performDrop(two, here, true, keepingBoth); });
    EXPECT_EQ(placed, Placed{rootPath + "/a.txt"});
    EXPECT_EQ(reason(files), "no free name like it was found there. \u201C" "a.txt\u201D was copied before it");

    files.alert.set(std::nullopt);
    writeDropped(outside / "c.txt", "c");
    const std::vector<fs::path> oneGone{outside / "c.txt", outside / "gone.txt"};
    const std::optional<Choice> noChoice;
    runToEnd([&]() -> QCoro::Task<> { placed = co_await files.performDrop(oneGone, here, false, noChoice); });
    EXPECT_EQ(placed, Placed{rootPath + "/c.txt"});
    EXPECT_NE(reason(files).find(". \u201C" "c.txt\u201D was moved before it"), std::string::npos) << reason(files);

    // A copy into free names stops at the item that fails, for its own reason; none after it goes.
    files.alert.set(std::nullopt);
    writeDropped(outside / "e.txt", "e");
    writeDropped(outside / "f.txt", "f");
    const std::vector<fs::path> goneBetween{outside / "e.txt", outside / "gone.txt", outside / "f.txt"};
    runToEnd([&]() -> QCoro::Task<> { placed = co_await files.performDrop(goneBetween, here, true, noChoice); });
    EXPECT_EQ(placed, Placed{rootPath + "/e.txt"});
    EXPECT_EQ(reason(files), "it is no longer there. \u201C" "e.txt\u201D was copied before it");
    EXPECT_FALSE(fs::exists(root / "f.txt"));
    EXPECT_TRUE(fs::exists(outside / "f.txt"));
}

// A drop onto a machine uploads with a row of progress whose whole never shrinks, can be stopped
// from the row (no alert), and a stopped copy that had already taken away the entry it replaced
// says so, as a failed one would.
TEST(WorkspaceDrops, UploadsShowProgressAndStopWhenAsked) {
    TempDir temp{"kestrow-drops"};
    writeDropped(temp.path() / "forty.txt", std::string(40, 'f'));
    writeDropped(temp.path() / "sixty.txt", std::string(60, 's'));
    WorkspaceFixture f;
    WorkspaceFiles& files = *f.files;
    const FileLocation there{WorkspaceFixture::box(), "/r"};
    const std::vector<fs::path> both{temp.path() / "forty.txt", temp.path() / "sixty.txt"};

    Placed placed{"unset"};
    UITask running = start([&]() -> QCoro::Task<> { placed = co_await files.dropFiles(both, there, false); });
    ASSERT_TRUE(turnUntil([&] { return placed != Placed{"unset"}; })) << reason(files);
    EXPECT_EQ(placed, (Placed{"/r/forty.txt", "/r/sixty.txt"}));
    EXPECT_EQ(f.remote->contents("/r/sixty.txt"), std::string(60, 's'));
    EXPECT_TRUE(files.copies.get().empty()) << "the row goes with its upload";

    // The row while the second copy waits: its reports raised the whole from the planned 100 to
    // 110, and its last report (60 of 60) does not bring it back down.
    f.remote->remove("/r/forty.txt");
    f.remote->remove("/r/sixty.txt");
    f.remote->scriptCopy({{40, 40}}, false);
    f.remote->scriptCopy({{10, 70}, {60, 60}}, true);
    f.remote->holdCopies(true);
    placed = {"unset"};
    running = start([&]() -> QCoro::Task<> { placed = co_await files.dropFiles(both, there, false); });
    ASSERT_TRUE(turnUntil([&] { return f.remote->waitingCopies() == 1 && !files.copies.get().empty(); }));
    EXPECT_EQ(files.copies.get().front().title, "Copying 2 items to its computer");
    ASSERT_TRUE(turnUntil([&] { return files.copies.get().front().done == 100; }));
    EXPECT_EQ(files.copies.get().front().total, 110);
    EXPECT_EQ(f.remote->contents("/r/forty.txt"), std::string(40, 'f'));

    // Stopped during the second copy: no alert, the first stays up and is in the result.
    files.stopCopying(files.copies.get().front().id);
    ASSERT_TRUE(turnUntil([&] { return placed != Placed{"unset"}; }));
    EXPECT_EQ(placed, Placed{"/r/forty.txt"});
    EXPECT_FALSE(files.alert.get());
    EXPECT_TRUE(files.copies.get().empty());
    files.stopCopying(Uuid::random());

    // Replacing: the copy takes the old entry away first; stopped after that, it says the old
    // one was deleted instead of passing in silence.
    f.remote->put("/r/forty.txt", "old");
    EXPECT_TRUE(drop(files, {temp.path() / "forty.txt"}, there, false).empty());
    ASSERT_TRUE(files.alert.get() && files.alert.get()->clash);
    const auto clash = *files.alert.get()->clash;
    EXPECT_EQ(clash.machineName, "its computer");
    files.alert.set(std::nullopt);
    placed = {"unset"};
    f.remote->scriptCopy({}, true);
    running = start([&]() -> QCoro::Task<> { placed = co_await files.answerDrop(clash, Choice::replace); });
    ASSERT_TRUE(turnUntil([&] { return f.remote->waitingCopies() == 1 && !files.copies.get().empty(); }));
    files.stopCopying(files.copies.get().front().id);
    ASSERT_TRUE(turnUntil([&] { return placed != Placed{"unset"}; }));
    EXPECT_TRUE(placed.empty());
    ASSERT_TRUE(files.alert.get());
    EXPECT_EQ(files.alert.get()->kind, Alert::Kind::failedOnMachine);
    EXPECT_NE(reason(files).find("that was there was deleted"), std::string::npos) << reason(files);
    f.remote->holdCopies(false);
}

// A machine that is not connected refuses the drop for its first item; nothing is planned.
TEST(WorkspaceDrops, AnUnreachableMachineRefusesTheDropAtOnce) {
    WorkspaceFixture f;
    f.remoteConnected = false;
    WorkspaceFiles& files = *f.files;
    EXPECT_TRUE(drop(files, {"/somewhere/a.txt"}, {WorkspaceFixture::box(), "/r"}, false).empty());
    ASSERT_TRUE(files.alert.get());
    EXPECT_EQ(files.alert.get()->kind, Alert::Kind::failedOnMachine);
    EXPECT_EQ(files.alert.get()->error->kind(), KestrowError::Kind::copyFailed);
    EXPECT_TRUE(files.copies.get().empty());
}

// Items dropped from this computer onto a machine's root over the test machine's sshd: copied in
// as its account, a taken name kept both under a numbered name or replaced there, the machine's
// old entry gone only once the new one stands in its place.
TEST(WorkspaceDropsOnAMachine, CopiesInAndKeepsBothOrReplacesThere) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    TempDir temp{"kestrow-drops"};
    const fs::path outside = temp.makeFolder("outside");
    const fs::path root = temp.makeFolder("root");
    writeDropped(outside / "d/inner.txt", "inner");
    writeDropped(outside / "a.txt", "new a");
    writeDropped(root / "a.txt", "old a");
    const passwd* user = ::getpwnam(TestMachine::user);
    ASSERT_TRUE(user);
    ASSERT_TRUE(giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));
    WorkspaceFixture f;
    f.machineFiles = connectedFileSystem(machine, WorkspaceFixture::box(), {},
                                         [] { return std::optional(MachineState::connected()); },
                                         MachineFiles{temp.path() / "support"}, {});
    WorkspaceFiles& files = *f.files;
    const std::string there = fs::canonical(root).string();
    const FileLocation folder{WorkspaceFixture::box(), there};

    EXPECT_EQ(drop(files, {outside / "d"}, folder, false), Placed{there + "/d"}) << reason(files);
    EXPECT_EQ(testing::fileText(root / "d/inner.txt"), "inner");
    EXPECT_TRUE(files.copies.get().empty());

    EXPECT_TRUE(drop(files, {outside / "a.txt"}, folder, false).empty());
    ASSERT_TRUE(files.alert.get() && files.alert.get()->clash) << reason(files);
    const auto clash = *files.alert.get()->clash;
    EXPECT_TRUE(clash.copying);
    files.alert.set(std::nullopt);
    EXPECT_EQ(answer(files, clash, Choice::keepBoth), Placed{there + "/a 2.txt"}) << reason(files);
    EXPECT_EQ(testing::fileText(root / "a 2.txt"), "new a");
    EXPECT_EQ(testing::fileText(root / "a.txt"), "old a");
    EXPECT_EQ(answer(files, clash, Choice::replace), Placed{there + "/a.txt"}) << reason(files);
    EXPECT_EQ(testing::fileText(root / "a.txt"), "new a");
    EXPECT_FALSE(files.alert.get()) << reason(files);
    for (const auto& entry : fs::directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kestrow-save-")) << entry.path();
    }
}

}  // namespace
}  // namespace kestrow::testing
