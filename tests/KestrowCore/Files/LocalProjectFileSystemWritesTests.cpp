/*
 * Checks the writing side of LocalProjectFileSystem on real folders: saves, new entries, moves,
 * removals to the trash and copies from outside the project. The fixture gives each test a home
 * with a protected .agent folder and a project, and points XDG_DATA_HOME into the temp folder so
 * that trashed items land where the tests can look at them. Refusals are caught with thrownError
 * and compared as values, often followed by a look at the disk to see that nothing was lost. Two
 * tests put their own function in place of the trash step, to act in the middle of a replacing
 * copy.
 */
#include "KestrowCore/Files/FreedesktopTrash.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemError.h"

#include "KestrowModel/FilePathText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

// Runs the call and returns the error of the asked type, or nothing when the call ends normally.
// An exception of an unrelated type is not caught here and fails the test, so a test that expects
// a FileCopyFailure has to name it.
template <class Error = ProjectFileError>
std::optional<Error> thrownError(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// A home folder with an agent's data folder in it, a project beside it, and a Trash of its own.
class LocalWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeFolder("home/.agent");
        dir.makeFolder("home/project");
        dir.makeFolder("data");
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            // Copied into a string, because the pointer from getenv may stop being valid once
            // setenv changes the variable.
            savedDataHome = previous;
        }
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before is removed again, since an empty value is not the
        // same as none.
        if (savedDataHome) {
            ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    // Builds a new file system on each call, so a test that rearranges the folders first gets one
    // made after the change. A test that needs to replace its trash function keeps one instance
    // instead.
    LocalProjectFileSystem files() const {
        return LocalProjectFileSystem({}, nullptr, {dir / "home/.agent"}, dir / "home", std::nullopt);
    }
    std::string at(const std::string& relative) const { return (dir / relative).string(); }

    testing::TempDir dir;
    std::optional<std::string> savedDataHome;
};

TEST_F(LocalWritesTest, SavesRefuseProtectedPathsAndTranslateFailures) {
    const fs::path file = dir.write("home/project/a.txt", "old");
    EXPECT_EQ(files().save(bytesOf("new"), file.string(), SaveExpectation::contents(bytesOf("old")), false, true),
              SaveOutcome::saved());
    EXPECT_EQ(fileText(file), "new");

    // Through a link into an agent's data.
    dir.write("home/.agent/settings.json", "{}");
    // The path being saved lies in the project and only the link's target lies in the agent's
    // folder, so the protection has to look at where the path really leads.
    fs::create_symlink(dir / "home/.agent/settings.json", dir / "home/project/settings.json");
    EXPECT_EQ(thrownError([&] {
                  files().save(bytesOf("x"), at("home/project/settings.json"), SaveExpectation::contents(bytesOf("{}")),
                               false, false);
              }),
              ProjectFileError::protectedData());
    EXPECT_EQ(fileText(dir / "home/.agent/settings.json"), "{}");

    // The target is a folder, so the save already fails while reading what is there. Only the
    // start of the message is compared, which leaves the reason after it open.
    const std::optional<ProjectFileError> folder = thrownError(
        [&] { files().save(bytesOf("x"), at("home/project"), SaveExpectation::contents({}), false, false); });
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind(), ProjectFileError::Kind::refused);
    EXPECT_TRUE(folder->text().starts_with("reading it before the save: ")) << folder->text();
}

TEST_F(LocalWritesTest, AProtectedRootReplacedByALinkIsStillProtected) {
    // The agent's folder moves away and a link to the new place takes its name.
    fs::rename(dir / "home/.agent", dir / "moved-agent");
    // The protected root is still configured as home/.agent, but its contents now live under
    // moved-agent.
    fs::create_directory_symlink(dir / "moved-agent", dir / "home/.agent");
    dir.write("moved-agent/state.json", "{}");
    // The asked path does not mention .agent at all, so it is refused only if the root's own link
    // is followed too.
    EXPECT_EQ(thrownError([&] {
                  files().save(bytesOf("x"), at("moved-agent/state.json"), SaveExpectation::contents(bytesOf("{}")),
                               false, false);
              }),
              ProjectFileError::protectedData());
    // The file does not exist yet, so here the folder it would go into decides. In the next check
    // the root's own name stays protected although it is now only a link.
    EXPECT_EQ(thrownError([&] { files().createEmpty(at("moved-agent/new.txt")); }), ProjectFileError::protectedData());
    EXPECT_EQ(thrownError([&] { files().removeEntry(at("home/.agent")); }), ProjectFileError::protectedData());
}

TEST_F(LocalWritesTest, CreatesEntriesNeverOverAnything) {
    // Neither x nor y exists yet: missing folders on the way are made along with the entry.
    const FileStat file = files().createEmpty(at("home/project/x/y/new.txt"));
    EXPECT_EQ(file.kind, FileStat::Kind::file);
    EXPECT_EQ(file.size, 0);
    const FileStat folder = files().createFolder(at("home/project/m/n/folder"));
    EXPECT_EQ(folder.kind, FileStat::Kind::folder);

    dir.write("home/project/kept.txt", "keep");
    // A check that follows links would find nothing at this name and take it for free, so the name
    // itself has to be looked at.
    fs::create_symlink("nowhere", dir / "home/project/broken");
    // A file, a broken link and a folder each block both kinds of new entry.
    for (const std::string& taken : {at("home/project/kept.txt"), at("home/project/broken"), at("home/project/m")}) {
        EXPECT_EQ(thrownError([&] { files().createEmpty(taken); }), ProjectFileError::exists()) << taken;
        EXPECT_EQ(thrownError([&] { files().createFolder(taken); }), ProjectFileError::exists()) << taken;
    }
    EXPECT_EQ(fileText(dir / "home/project/kept.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "home/project/broken"));

    fs::create_directory_symlink(dir / "home/.agent", dir / "home/project/agent-link");
    EXPECT_EQ(thrownError([&] { files().createFolder(at("home/project/agent-link/sub")); }),
              ProjectFileError::protectedData());
}

// A file where a folder on the way must be is named, and said to be a file, instead of the
// system's bare "Not a directory"; the file is left as it was.
TEST_F(LocalWritesTest, AFileOnTheWayOfANewEntryIsNamed) {
    dir.write("home/project/sub/x", "keep");
    struct Case {
        const char* made;
        bool folder;
        ProjectFileError expected;
    };
    const ProjectFileError named = ProjectFileError::failed("a file named \"x\" is already there");
    // The same message comes as a failure from createFolder and as a refusal from createEmpty. In
    // the last case the file is not on the way but at the asked name itself, so the answer is the
    // plain exists error.
    const Case cases[] = {
        {"home/project/sub/x/y", true, named},
        {"home/project/sub/x/y/z", true, named},
        {"home/project/sub/x/new.txt", false, ProjectFileError::refused("a file named \"x\" is already there")},
        {"home/project/sub/x", true, ProjectFileError::exists()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        const auto thrown = thrownError([&] {
            if (c.folder) {
                files().createFolder(at(c.made));
            } else {
                files().createEmpty(at(c.made));
            }
        });
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->kind(), c.expected.kind());
        EXPECT_EQ(thrown->text(), c.expected.text());
    }
    EXPECT_EQ(fileText(dir / "home/project/sub/x"), "keep");
}

TEST_F(LocalWritesTest, MovesRenameAndRefuseWhatWouldLoseOrNestSomething) {
    dir.write("home/project/Notes.md", "n");
    dir.write("home/project/other.md", "o");
    dir.write("home/project/tree/inner/f", "f");
    const LocalProjectFileSystem local = files();
    const std::string project = at("home/project");

    // A rename takes a bare name and keeps the folder. The answer gives both full paths.
    const FileMove renamed = local.renameEntry(project + "/Notes.md", "Renamed.md");
    EXPECT_EQ(renamed, (FileMove{project + "/Notes.md", project + "/Renamed.md"}));
    EXPECT_EQ(fileText(dir / "home/project/Renamed.md"), "n");

    EXPECT_EQ(thrownError([&] { local.moveEntry(project + "/Renamed.md", project + "/other.md"); }),
              ProjectFileError::exists());
    EXPECT_EQ(thrownError([&] { local.moveEntry(project + "/tree", project + "/tree/inner/tree"); }),
              ProjectFileError::refused("a folder can't be moved into itself"));
    // Moving an entry onto itself succeeds and changes nothing, so the rule against taken names
    // must not apply to it.
    EXPECT_EQ(local.moveEntry(project + "/tree", project + "/tree"), (FileMove{project + "/tree", project + "/tree"}));
    EXPECT_EQ(thrownError([&] { local.moveEntry(project + "/gone", project + "/x"); }),
              ProjectFileError::refused("it is no longer there"));
    // other.md is a file, so as a parent it counts as a folder that is not there.
    EXPECT_EQ(thrownError([&] { local.moveEntry(project + "/other.md", project + "/other.md/x"); }),
              ProjectFileError::refused("the folder it would go into is not there"));
    // The destination also lies inside the source, so this shows that the answer about protected
    // data comes before the one about moving a folder into itself.
    EXPECT_EQ(thrownError([&] { local.moveEntry(at("home"), project + "/home"); }), ProjectFileError::protectedData());
    EXPECT_EQ(thrownError([&] { local.moveEntry(at("home/.agent"), project + "/agent"); }), ProjectFileError::protectedData());
    EXPECT_EQ(thrownError([&] { local.moveEntry("/", project + "/root"); }),
              ProjectFileError::refused("\"/\" is not an entry of a folder"));

    // A link moves as a link; a source reached through a linked folder answers its real path.
    fs::create_symlink("other.md", dir / "home/project/alias");
    fs::create_directory_symlink(dir / "home/project", dir / "home/via");
    // The folder part of the source is resolved, from home/via to home/project, but the last name
    // is not. Following that as well would move other.md and leave the link behind.
    const FileMove linkMove = local.moveEntry(at("home/via/alias"), project + "/tree/alias");
    EXPECT_EQ(linkMove.source, project + "/alias");
    // From inside tree the relative target "other.md" leads nowhere, so the test looks at the link
    // itself and not at what it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "home/project/tree/alias"));
    EXPECT_TRUE(fs::exists(dir / "home/project/other.md"));

    // On this case-sensitive file system a name in other letter case is another file.
    const FileMove caseMove = local.moveEntry(project + "/other.md", project + "/Other.md");
    EXPECT_EQ(caseMove.destination, project + "/Other.md");
    EXPECT_TRUE(fs::exists(dir / "home/project/Other.md"));
}

TEST_F(LocalWritesTest, MovesToAnotherVolumeCopyAndRemove) {
    const fs::path shm = "/dev/shm";
    struct stat here {}, there {};
    // A plain rename works only within one file system. The two device numbers must differ, or the
    // move would never need the copy and removal tested here.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system to move to";
    }
    char pattern[] = "/dev/shm/kestrow-move-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why the pattern is a writable array.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path target(pattern);
    dir.write("home/project/tree/a.txt", "a");
    const FileMove moved = files().moveEntry(at("home/project/tree"), (target / "tree").string());
    EXPECT_EQ(moved.destination, (target / "tree").string());
    EXPECT_EQ(fileText(target / "tree/a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "home/project/tree"));
    // The target lies outside the fixture's temp folder, so the test has to remove it itself.
    fs::remove_all(target);
}

TEST_F(LocalWritesTest, RemovesToTheTrashWithARecordOfWhereItWas) {
    const fs::path file = dir.write("home/project/old notes.txt", "bye");
    fs::create_symlink("old notes.txt", dir / "home/project/alias");
    const LocalProjectFileSystem local = files();

    const FileRemoval removal = local.removeEntry(file.string());
    EXPECT_EQ(removal, (FileRemoval{FileRemoval::Way::trashed, file.string()}));
    EXPECT_FALSE(fs::exists(file));
    const fs::path trash = dir / "data/Trash";
    EXPECT_EQ(fileText(trash / "files/old notes.txt"), "bye");
    const std::string info = fileText(trash / "info/old notes.txt.trashinfo");
    // The space in the name is escaped as %20. The comparison stops before the date, which depends
    // on when the test runs.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + FilePathText::parent(file.string()) + "/old%20notes.txt\nDeletionDate="))
        << info;

    // The same name again gets a name of its own; a link goes as a link.
    dir.write("home/project/old notes.txt", "again");
    local.removeEntry(file.string());
    // The number goes before the extension, so the trashed file is still a .txt.
    EXPECT_EQ(fileText(trash / "files/old notes.2.txt"), "again");
    local.removeEntry(at("home/project/alias"));
    EXPECT_TRUE(fs::is_symlink(trash / "files/alias"));

    EXPECT_EQ(thrownError([&] { local.removeEntry(file.string()); }), ProjectFileError::refused("it is no longer there"));
    EXPECT_EQ(thrownError([&] { local.removeEntry(at("home")); }), ProjectFileError::protectedData());
    // There is no such file in the agent's folder, so protection is decided before the question
    // whether the entry exists.
    EXPECT_EQ(thrownError([&] { local.removeEntry(at("home/.agent/x")); }), ProjectFileError::protectedData());
}

TEST_F(LocalWritesTest, CopiesInThroughAHiddenStagingName) {
    dir.write("outside/file.txt", "copied");
    dir.write("outside/tree/sub/x", "x");
    // Mode 06755 is 0755 with both the set-user-ID and set-group-ID bits, so the check on the
    // copy's mode can show that these two are dropped.
    ASSERT_EQ(::chmod((dir / "outside/file.txt").c_str(), 06755), 0);
    fs::create_symlink("file.txt", dir / "outside/link");
    const std::string project = at("home/project");
    const LocalProjectFileSystem local = files();

    std::vector<FileCopyProgress> reports;
    const auto record = [&](const FileCopyProgress& progress) { reports.push_back(progress); };
    const FileCopy file = local.copyIn(dir / "outside/file.txt", project + "/file.txt", false, record);
    EXPECT_EQ(file, (FileCopy{project + "/file.txt", std::nullopt}));
    EXPECT_EQ(fileText(project + "/file.txt"), "copied");
    struct stat status {};
    ASSERT_EQ(::stat((project + "/file.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);  // set-id bits never arrive with a copy
    // One report, with both numbers at 6 for the six bytes of "copied".
    EXPECT_EQ(reports, (std::vector<FileCopyProgress>{{6, 6}}));

    local.copyIn(dir / "outside/tree", project + "/tree", false, record);
    EXPECT_EQ(fileText(project + "/tree/sub/x"), "x");
    // The last report for the folder is 0 and 0, although the file in it holds a byte.
    EXPECT_EQ(reports.back(), (FileCopyProgress{0, 0}));
    // The progress callback may be empty. The link is copied as a link and its target is not
    // brought along.
    local.copyIn(dir / "outside/link", project + "/link", false, {});
    EXPECT_TRUE(fs::is_symlink(project + "/link"));

    // A taken name is refused unless replacing, which puts the old entry in the Trash.
    dir.write("outside/file.txt", "newer");
    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/file.txt", project + "/file.txt", false, {}); }),
              ProjectFileError::exists());
    const FileCopy replaced = local.copyIn(dir / "outside/file.txt", project + "/file.txt", true, {});
    // The result of a replacing copy also says where the old entry went, which is empty for the
    // first copy above.
    EXPECT_EQ(replaced.replaced, (FileRemoval{FileRemoval::Way::trashed, project + "/file.txt"}));
    EXPECT_EQ(fileText(project + "/file.txt"), "newer");
    EXPECT_EQ(fileText(dir / "data/Trash/files/file.txt"), "copied");

    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/tree", at("outside/tree/sub/tree"), false, {}); }),
              ProjectFileError::refused("a folder can't be copied into itself"));
    // Replacing the tree would put the source itself into the trash, as it lies inside the entry
    // to be replaced.
    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/tree/sub/x", at("outside/tree"), true, {}); }),
              ProjectFileError::refused("it is inside the item it would replace"));
    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/file.txt", project + "/missing/f", false, {}); }),
              ProjectFileError::refused("the folder it would go into is not there"));
    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/none", project + "/none", false, {}); }),
              ProjectFileError::refused("it is no longer there"));
    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/file.txt", at("home/.agent/f"), false, {}); }),
              ProjectFileError::protectedData());
    EXPECT_EQ(thrownError([&] { local.copyIn(dir / "outside/file.txt", project + "/..", false, {}); }),
              ProjectFileError::refused("\"..\" can't be used as a name"));

    // By now copies have succeeded, replaced and been refused, and none of them may leave a
    // staging entry in the project.
    for (const auto& entry : fs::directory_iterator(project)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kestrow-save-")) << entry.path();
    }
}

// A caller cancelled in the middle of a replacing copy (once the old entry is in the Trash) still
// gets the new entry in its place; its later save and move happen whole too, its failures arrive
// as themselves, and it is still cancelled after each call.
TEST_F(LocalWritesTest, ACancelledCallerNeverCutsAWriteShort) {
    dir.write("outside/file.txt", "new");
    const std::string target = dir.write("home/project/file.txt", "old").string();
    LocalProjectFileSystem local = files();
    std::stop_source stop;
    // The stop is requested inside the trash step, when the old entry has left its name and the
    // new one is not there yet. Giving up at that moment would leave the target missing.
    local.trash = [&](const fs::path& path) {
        stop.request_stop();
        fs::rename(path, dir / "trashed.txt");
    };
    // Makes the token the current one for the calls inside, which is how Task::isCancelled comes
    // to report the stop.
    Task::runWithStopToken(stop.get_token(), [&] {
        const FileCopy copy = local.copyIn(dir / "outside/file.txt", target, true, {});
        EXPECT_EQ(copy.replaced, (FileRemoval{FileRemoval::Way::trashed, target}));
        EXPECT_TRUE(Task::isCancelled());
        // The save expects to find "new", so its success also shows that the copy arrived whole.
        EXPECT_EQ(local.save(bytesOf("saved"), target, SaveExpectation::contents(bytesOf("new")), false, false),
                  SaveOutcome::saved());
        local.moveEntry(target, at("home/project/moved.txt"));
        EXPECT_EQ(thrownError([&] { local.createEmpty(at("home/.agent/x")); }), ProjectFileError::protectedData());
        EXPECT_TRUE(Task::isCancelled());
    });
    EXPECT_EQ(fileText(dir / "trashed.txt"), "old");
    EXPECT_EQ(fileText(dir / "home/project/moved.txt"), "saved");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(LocalWritesTest, AFailedSwapAfterTheTrashTookTheOldEntryIsReportedWithIt) {
    dir.write("outside/file.txt", "new");
    const std::string target = at("home/project/file.txt");
    dir.write("home/project/file.txt", "old");
    LocalProjectFileSystem local = files();
    // The Trash takes the old entry, and something else lands at its name before the copy does.
    local.trash = [&](const fs::path& item) {
        FreedesktopTrash::moveToTrash(item);
        std::ofstream(item) << "intruder";
    };
    // The failure carries the removal along with the error, so the caller learns that the old
    // entry is now in the trash even though the copy did not take its place.
    const std::optional<FileCopyFailure> failure =
        thrownError<FileCopyFailure>([&] { local.copyIn(dir / "outside/file.txt", target, true, {}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->removal(), (FileRemoval{FileRemoval::Way::trashed, target}));
    EXPECT_EQ(failure->error(), ProjectFileError::exists());
    // Putting the copy in place must not overwrite, or the file that arrived in between would be
    // lost without a trace.
    EXPECT_EQ(fileText(target), "intruder");
    // The staged copy must be cleared away even when the last step fails.
    for (const auto& entry : fs::directory_iterator(dir / "home/project")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kestrow-save-")) << entry.path();
    }
}

// The files of a copied folder are copied side by side: each must still land at its own place
// with its own bytes, mode and time, whatever its size (none, a little, more than one buffer).
TEST_F(LocalWritesTest, EveryFileOfACopiedFolderArrivesWithItsBytesModeAndTime) {
    struct Source {
        std::string path;
        std::string bytes;
        unsigned mode;
    };
    std::vector<Source> sources;
    for (int index = 0; index < 40; ++index) {
        // The remainder by 3 picks the folder and, further down, the mode. File7 goes to a/ with
        // no bytes and mode 0600, file20 goes to a/b/ with 600,000 bytes and mode 0755, and file39
        // goes to the top with 997 * 39 = 38,883 bytes and mode 0644.
        const std::string folder = index % 3 == 0 ? "" : (index % 3 == 1 ? "a/" : "a/b/");
        const std::size_t size = index == 7 ? 0 : (index == 20 ? 600'000 : 997 * std::size_t(index));
        sources.push_back({folder + "file" + std::to_string(index), std::string(size, char('a' + index % 26)),
                           std::vector<unsigned>{0644, 0600, 0755}[index % 3]});
    }
    // Taken once, so that the times below differ by whole hours.
    const auto clock = fs::file_time_type::clock::now();
    for (std::size_t index = 0; index < sources.size(); ++index) {
        const fs::path file = dir.write("outside/many/" + sources[index].path, sources[index].bytes);
        ASSERT_EQ(::chmod(file.c_str(), sources[index].mode), 0);
        // Each file gets a time of its own, at least an hour in the past, so neither the time of
        // copying nor another file's time can pass for it.
        fs::last_write_time(file, clock - std::chrono::hours(index + 1));
    }
    // From inside a/ this leads to file0 at the top of the tree. The copy must keep the text as it
    // is, so that it leads to the copied file0.
    fs::create_symlink("../file0", dir / "outside/many/a/link");
    ASSERT_EQ(::chmod((dir / "outside/many/a/b").c_str(), 0750), 0);
    const std::string project = at("home/project");

    files().copyIn(dir / "outside/many", project + "/many", false, {});

    // The times are compared with the source files and not with the values set above, so rounding
    // by the file system does not matter.
    for (const Source& source : sources) {
        const fs::path copy = project + "/many/" + source.path;
        EXPECT_EQ(fileText(copy), source.bytes) << source.path;
        EXPECT_EQ(testing::modeOf(copy), source.mode) << source.path;
        EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(dir / "outside/many" / source.path)) << source.path;
    }
    EXPECT_EQ(fs::read_symlink(project + "/many/a/link"), "../file0");
    EXPECT_EQ(testing::modeOf(project + "/many/a/b"), 0750u);
}

// One file of a folder that can't be made (its path at the target is one byte too long, its
// source's is not) refuses the whole copy for that file's reason, however many of the others the
// other threads had copied: nothing of it is left in the target folder.
TEST_F(LocalWritesTest, AFileThatCantBeMadeRefusesTheWholeFolderAndLeavesNothing) {
    // A folder path of 3,900 bytes: the longest name a file in it may have is 194 bytes.
    fs::path inside = "s/tree";
    // Each round adds 201 bytes, a slash and 200 letters, and the loop ends with 56 to 256 bytes
    // to go. The last name takes all of these but one, kept for its slash, so it has at most 255
    // bytes, the longest a single name may be. With 300 bytes to go, one more round leaves 99 and
    // the last name gets 98.
    while (3900 - (dir / inside).string().size() > 256) {
        inside /= std::string(200, 'd');
    }
    inside /= std::string(3900 - (dir / inside).string().size() - 1, 'e');
    ASSERT_EQ((dir / inside).string().size(), 3900u);
    // Makes file10 to file39, whose paths stay under the limit in the target as well, so these can
    // be copied.
    for (int index = 0; index < 30; ++index) {
        dir.write(inside / ("file" + std::to_string(index + 10)), "bytes");
    }
    // The longest path the source may have; the target's is longer, as its folder's name is.
    dir.write(inside / ("file25" + std::string(PATH_MAX - 1 - 3900 - 1 - 6, 'x')), "bytes");
    const std::string project = at("home/project");

    // With PATH_MAX at 4096 the long source path has 4095 bytes, which just fits with its ending
    // zero. Under home/project/a-longer-name, 26 bytes where s/tree has 6, the same path is 20
    // bytes longer and is refused with ENAMETOOLONG.
    EXPECT_EQ(thrownError([&] { files().copyIn(dir / "s/tree", project + "/a-longer-name", false, {}); }),
              ProjectFileError::failed(errorText(ENAMETOOLONG)));
    // The check for an empty folder counts hidden entries too, so a staging folder left behind
    // would fail it.
    EXPECT_TRUE(fs::is_empty(project));
}

}  // namespace
}  // namespace kestrow
