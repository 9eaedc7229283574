/*
 * Runs the shell scripts built by RemoteFileScripts against real temporary folders and checks both
 * the decoded answer and what is left on disk. The fixture makes a tree full of awkward entries, a
 * dialect that describes the tools at hand, and a local shell; its run method sends a request's
 * script through that shell and gives the output back to the request to decode. Started as root,
 * the tests hand the tree to a plain account and run the shell as that account, and several checks
 * of refusals happen only then. The last tests build their own folder and shell, for a very large
 * folder or for tools replaced by shims.
 */
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/RemoteScript.h"

#include "KestrowModel/ProjectFileError.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/ProjectFileErrors.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = FileStat::Kind;

// Used only when the tests start as root; otherwise the scripts run as whoever started them.
constexpr const char* account = "kestrow-test";

// Which file tools the machine has: GNU ones (a cp that copies attributes among them), or a PATH
// of shims whose realpath lacks -m (so links are resolved by the script itself and head cannot
// count NUL records), or none at all.
enum class Tools { gnu, realpathWithoutMissing, noRealpath };

// These words become part of the test names, where GoogleTest accepts letters, digits and
// underscores, so they hold no dashes or spaces. The last return is reached only by a value
// outside the enum.
std::string toolsName(Tools tools) {
    switch (tools) {
    case Tools::gnu: return "gnu";
    case Tools::realpathWithoutMissing: return "oldRealpath";
    case Tools::noRealpath: return "noRealpath";
    }
    return "";
}

// A small tree on "the machine" (this computer, run through a local shell as the test account,
// not root, so that refusals show), and the scripts run under each shell a machine may have.
struct ScriptsOnShells : ::testing::TestWithParam<std::tuple<std::vector<std::string>, Tools>> {
    // Declared before the tree path, which is built from it: members are initialised in the order
    // they are declared.
    testing::TempDir temp{"krfs"};
    fs::path tree = temp / "t";
    RemoteFileDialect dialect;
    std::unique_ptr<testing::LocalShellRunner> shell;

    void SetUp() override {
        const passwd* user = ::getpwnam(account);
        // A fatal failure here makes GoogleTest skip the test body, so the pointer is not null
        // where root uses it further down.
        if (::getuid() == 0 && !user) GTEST_FAIL() << "no account " << account << " (scripts/setup makes it)";
        const auto& [argv, tools] = GetParam();
        temp.write("t/plain.txt", "hello");
        // Tabs, newlines, carriage returns and quotes are the characters that would break an
        // answer split into lines and fields, or a path pasted into a script.
        temp.write("t/tab\tname", "");
        temp.write("t/line\nfeed", "x");
        temp.write("t/cr\rname", "");
        temp.write("t/it's", "");
        // The byte 0xff cannot occur in UTF-8, which makes this the one name the listings count as
        // not showable.
        temp.write("t/bad\xff", "");
        temp.write("t/.hidden", "");
        temp.write("t/read-only", "");
        temp.write("t/sub/inner", "");
        temp.write("t/.git/HEAD", "");
        // This name has 32 hex digits and is taken for a staging file, so listings hide it. The
        // next has 31 and must be listed like an ordinary file.
        temp.write("t/.kestrow-save-0123456789abcdef0123456789abcdef.part", "");
        temp.write("t/.kestrow-save-0123456789abcdef0123456789abcde.part", "");
        temp.write("t/denied/secret", "");
        // One file exactly at the limit of 8001 bytes that the read and save tests pass, and one a
        // single byte past it.
        temp.write("t/limit", std::string(8001, 'a'));
        temp.write("t/past", std::string(8002, 'b'));
        temp.write("t/empty", "");
        temp.write("t/unreadable", "x");
        fs::permissions(tree / "unreadable", fs::perms::none);
        dialect.runtimeFolder = temp.makeFolder("runtime").string();
        // The index still holds a file since removed and one since renamed to a.txt.
        temp.write("repo/gone.txt", "");
        temp.write("repo/old.txt", "");
        temp.write("repo/.gitignore", "*.log\n");
        // Matches the *.log pattern above, so a listing made through git must leave it out.
        temp.write("repo/ignored.log", "");
        temp.write("repo/.github/w.yml", "");
        // A monitor hook the repository names: Open File's git must never start it.
        fs::permissions(temp.write("hook", "#!/bin/sh\ntouch \"$(dirname \"$0\")/hook-ran\"\n"), fs::perms::all);
        // Keeps the machine's own git settings out of the repository's setup. The path stands in
        // single quotes, so the temporary folder's path must not contain one.
        const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + (temp / "repo").string() + "' ";
        ASSERT_EQ(std::system((git + "init -q && " + git + "add gone.txt old.txt && " + git + "config core.fsmonitor '" +
                               (temp / "hook").string() + "'").c_str()),
                  0);
        // Has to come after git add, or the index would not hold the two names that are no longer
        // on disk.
        fs::remove(temp / "repo/gone.txt");
        fs::rename(temp / "repo/old.txt", temp / "repo/a.txt");
        // Link targets are relative to the folder that holds the link. The one called loop points
        // at itself, so following it never arrives anywhere.
        fs::create_symlink("sub", tree / "to-sub");
        fs::create_symlink("nowhere", tree / "dangling");
        fs::create_symlink("loop", tree / "loop");
        fs::create_hard_link(tree / "plain.txt", tree / "hard");
        fs::permissions(tree / "read-only", fs::perms::owner_read);
        // Comes after the file inside was written, because without these permissions an ordinary
        // account could no longer create it.
        fs::permissions(tree / "denied", fs::perms::none);
        std::vector<std::string> command = argv;
        if (::getuid() == 0) {
            // What root has created so far belongs to root, so the whole temporary folder changes
            // hands once the tree is complete. The runtime folder is part of it, which lets the
            // scripts write there.
            ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));
            // Puts the account change in front of the shell: {"dash"} becomes setpriv with its
            // three options, followed by dash.
            command.insert(command.begin(), {"setpriv", std::string("--reuid=") + account,
                                             std::string("--regid=") + account, "--init-groups"});
        }
        Command::Environment environment{{"HOME", tree.string()}};
        // The dialect is filled in by hand to match the tools, since nothing here asks the shell
        // what it has. A flag that promised more than the tools can do would make the scripts fail
        // for that reason.
        if (tools == Tools::gnu) {
            dialect.resolvesMissing = true;
            dialect.headTakesNUL = true;
            dialect.copiesAttributes = true;
        } else {
            environment["PATH"] = shims(tools).string();
            if (tools == Tools::noRealpath) dialect.resolver = RemoteFileTools::Resolver::readlink;
        }
        shell = std::make_unique<testing::LocalShellRunner>(command, environment);
    }

    // Makes a folder that serves as the whole PATH, so a tool not listed here cannot be found by
    // name. A script that starts to use another tool needs it added to this list. Leaving realpath
    // out is what makes the noRealpath case.
    fs::path shims(Tools tools) {
        const fs::path folder = temp.makeFolder("shims");
        for (const char* tool : {"find", "head", "tr", "base64", "readlink", "xargs", "sh", "stat", "id", "cat", "dash",
                                 "bash", "busybox", "setpriv", "mkdir", "mv", "rm", "gzip", "sha256sum", "ls", "chmod", "chgrp", "ln"}) {
            fs::create_symlink(testing::programPath(tool), folder / tool);
        }
        if (tools == Tools::realpathWithoutMissing) {
            // Refuses -m and -z the way a realpath without them would, and hands other calls to
            // the real one. The shims are made after the tree changed hands, so under root they
            // stay root's, and the account needs the read and execute bits for others.
            fs::permissions(temp.write("shims/realpath",
                                       "#!/bin/sh\nfor a; do case $a in -m|-z) echo \"realpath: invalid option $a\" >&2; "
                                       "exit 1 ;; esac; done\nexec /usr/bin/realpath \"$@\"\n"),
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        }
        return folder;
    }

    // A request carries its script, its limits and the decoder for its output. The decoder either
    // returns the typed answer or throws the error that the script reported, so tests can check
    // both through this one call.
    template <class T>
    T run(const RemoteFileRequest<T>& request) {
        return request.answer(shell->run(request.script, request.timeout, request.outputLimit));
    }

    // Joins without resolving anything, so it also serves for links and for names that do not
    // exist.
    std::string path(const std::string& name) const { return (tree / name).string(); }
};

using testing::errorTextOf;

TEST_P(ScriptsOnShells, AStatSeesWhatTheAccountSees) {
    const auto plain = run(RemoteFileScripts::stat(path("plain.txt"), dialect));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, Kind::file);
    EXPECT_EQ(plain->size, 5);
    EXPECT_EQ(plain->linkCount, 2);
    EXPECT_EQ(plain->inode, fs::hard_link_count(tree / "hard") == 2 ? plain->inode : 0u);
    EXPECT_TRUE(plain->isWritable);
    EXPECT_EQ(plain->linkTarget, std::nullopt);
    EXPECT_FALSE(run(RemoteFileScripts::stat(path("read-only"), dialect))->isWritable);

    // The kind describes what the link leads to, while the target is the link's own text,
    // unresolved.
    const auto link = run(RemoteFileScripts::stat(path("to-sub"), dialect));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, Kind::folder);
    EXPECT_EQ(link->linkTarget, "sub");
    // A link to nothing and a link to itself both count as broken. They still get an answer with
    // their target, unlike a path where there is no entry at all.
    for (const char* broken : {"dangling", "loop"}) {
        const auto stat = run(RemoteFileScripts::stat(path(broken), dialect));
        ASSERT_TRUE(stat) << broken;
        EXPECT_EQ(stat->kind, Kind::brokenLink) << broken;
        EXPECT_EQ(stat->linkTarget, broken == std::string("loop") ? "loop" : "nowhere");
        EXPECT_FALSE(stat->isWritable);
    }
    // A path with a byte that is not UTF-8 can be asked about directly, although a listing does
    // not show it.
    for (const char* name : {"tab\tname", "line\nfeed", "cr\rname", "it's", "bad\xff"}) {
        EXPECT_TRUE(run(RemoteFileScripts::stat(path(name), dialect))) << name;
    }
    // Nothing there and a parent that is a plain file both give an empty answer, not an error.
    EXPECT_FALSE(run(RemoteFileScripts::stat(path("missing"), dialect)));
    EXPECT_FALSE(run(RemoteFileScripts::stat(path("plain.txt/under"), dialect)));
    // Root passes by permission bits, so this refusal is checked when the shell has been moved to
    // the test account.
    if (::getuid() == 0) {
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::stat(path("denied/secret"), dialect)); }), "Permission denied");
    }
}

TEST_P(ScriptsOnShells, AListingCarriesEveryNameWholeAndLeavesOutWhatIsNeverShown) {
    // The trailing slash is deliberate: the entry paths compared below must not end up with a
    // double slash.
    const FolderListing all = run(RemoteFileScripts::list(tree.string() + "/", true, dialect));
    std::vector<std::string> names;
    for (const auto& entry : all.entries) names.push_back(entry.name);
    // Against the tree made in SetUp, this lacks .git, the staging name with 32 digits and the
    // name that is not UTF-8.
    const std::vector<std::string> expected{
        "denied", "sub", "to-sub", ".hidden", ".kestrow-save-0123456789abcdef0123456789abcde.part", "cr\rname",
        "dangling", "empty", "hard", "it's", "limit", "line\nfeed", "loop", "past", "plain.txt", "read-only", "tab\tname", "unreadable"};
    // The sets show that the right names are there and the size check rules out duplicates. Order
    // is checked for the first three alone: folders lead, and a link to a folder counts as one.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(expected.begin(), expected.end()));
    ASSERT_EQ(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"denied", "sub", "to-sub"}));
    // Counts the name that is not UTF-8. The .git folder and the staging file are left out without
    // being counted, so the notice speaks of one name, and that one is enough to make the listing
    // incomplete.
    EXPECT_EQ(all.unshownCount, 1u);
    EXPECT_EQ(all.notice, "1 name can't be shown");
    EXPECT_FALSE(all.isComplete);
    EXPECT_TRUE(all.isWritable);
    for (const auto& entry : all.entries) {
        EXPECT_EQ(entry.path, path(entry.name));
        if (entry.name == "to-sub") {
            EXPECT_EQ(entry.stat.kind, Kind::folder);
            EXPECT_EQ(entry.stat.linkTarget, "sub");
            // For a link the resolved path is where it leads, here the real sub folder; a broken
            // link has none, and other entries resolve to themselves.
            EXPECT_EQ(entry.resolvedPath, fs::canonical(tree / "sub").string());
        } else if (entry.name == "dangling" || entry.name == "loop") {
            EXPECT_EQ(entry.stat.kind, Kind::brokenLink);
            EXPECT_EQ(entry.resolvedPath, std::nullopt);
        } else {
            EXPECT_EQ(entry.resolvedPath, entry.path);
        }
        if (entry.name == "plain.txt") {
            // A listing and a single stat must agree in full, so a field added to one script has
            // to be added to the other.
            EXPECT_EQ(entry.stat, *run(RemoteFileScripts::stat(entry.path, dialect)));
        }
        EXPECT_EQ(entry.isHidden, entry.name.starts_with('.'));
    }

    const FolderListing shown = run(RemoteFileScripts::list(tree.string(), false, dialect));
    for (const auto& entry : shown.entries) EXPECT_FALSE(entry.name.starts_with('.')) << entry.name;
    // Two of the expected names start with a dot, .hidden and the 31-digit one, which leaves 16 of
    // 18.
    EXPECT_EQ(shown.entries.size(), expected.size() - 2);

    const FolderListing empty = run(RemoteFileScripts::list(path("sub/"), false, dialect));
    EXPECT_TRUE(empty.isComplete);
    EXPECT_EQ(empty.entries.size(), 1u);
    EXPECT_EQ(empty.notice, std::nullopt);

    // Listing a path that is not there is an error, whereas a stat of it gives an empty answer.
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::list(path("missing"), false, dialect)); }), "No such file or directory");
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::list(path("plain.txt"), false, dialect)); }), "Not a directory");
    if (::getuid() == 0) {
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::list(path("denied"), false, dialect)); }), "Permission denied");
    }
}

TEST_P(ScriptsOnShells, EntryChecksResolveTheFolderAndRefuseWhatIsHeld) {
    // Puts together a script from the building blocks that other requests share and reads its raw
    // output. The final printf shows the path the checks settled on; output of just "protected"
    // also proves that the checks ended the script before that line.
    const auto check = [&](const std::string& entry, const std::vector<std::string>& roots, RemoteFileDialect d) {
        RemoteScript script = RemoteScript::make(RemoteFileScripts::prelude() + RemoteFileScripts::resolveFunction(d) +
                                                     RemoteFileScripts::entryChecks(entry, roots, d) +
                                                     "printf 'ok\\t%s\\n' \"$ks_f\"\n",
                                                 RemoteFileScripts::startMark());
        return stringOf(shell->run(script, 10s, 65536).output);
    };
    const std::string sub = fs::canonical(tree / "sub").string();
    EXPECT_EQ(check(path("new"), {}, dialect), "ok\t" + fs::canonical(tree).string() + "/new\n");
    EXPECT_EQ(check(path("to-sub/x"), {}, dialect), "ok\t" + sub + "/x\n");
    // Folders that do not exist yet are kept as written behind the part that does exist, so the
    // checks can run before anything is created.
    EXPECT_EQ(check(path("gone/deeper/x"), {}, dialect), "ok\t" + fs::canonical(tree).string() + "/gone/deeper/x\n");
    // A protected root written with a trailing slash must still match the folder and what lies in
    // it.
    EXPECT_EQ(check(path("to-sub/x"), {sub + "/"}, dialect), "protected\n");
    // The last part of the path is not followed: an operation on the link touches the link and not
    // the protected folder behind it.
    EXPECT_EQ(check(path("to-sub"), {sub}, dialect), "ok\t" + fs::canonical(tree).string() + "/to-sub\n");
    RemoteFileDialect held = dialect;
    // This home lies inside sub, so sub is refused although it is not the home itself: moving or
    // deleting it would take the home along. The home does not exist on disk, so the comparison
    // works on paths.
    held.home = sub + "/home";
    EXPECT_EQ(check(path("sub"), {}, held), "protected\n");
    EXPECT_EQ(check(path("to-sub"), {}, held), "ok\t" + fs::canonical(tree).string() + "/to-sub\n");
    RemoteFileDialect folding = dialect;
    folding.isCaseSensitive = false;
    // An upper-case spelling of the root protects the folder only when the dialect says that case
    // does not matter.
    std::string shouting = sub;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 give where char is signed.
    for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(check(path("sub/x"), {shouting}, folding), "protected\n");
    EXPECT_EQ(check(path("sub/x"), {shouting}, dialect), "ok\t" + sub + "/x\n");
}

TEST_P(ScriptsOnShells, CreatesMovesAndRemovesWithoutEverReplacingAnything) {
    const std::string real = fs::canonical(tree).string();
    const std::vector<std::string> none;
    const auto stat = run(RemoteFileScripts::createEmpty(path("new it's"), none, dialect));
    EXPECT_EQ(stat.kind, Kind::file);
    EXPECT_EQ(stat.size, 0);
    EXPECT_TRUE(fs::exists(tree / "new it's"));
    // Neither p nor p/q exists yet, so parents are created along the way; creating an empty file
    // further down does the same for its folders.
    EXPECT_EQ(run(RemoteFileScripts::createFolder(path("p/q/r"), none, dialect)).kind, Kind::folder);
    EXPECT_TRUE(fs::is_directory(tree / "p/q/r"));
    EXPECT_EQ(run(RemoteFileScripts::createEmpty(path("p/q/r/s/new.txt"), none, dialect)).kind, Kind::file);
    // The dangling link counts as taken although following it finds nothing. A check that follows
    // links would call the name free.
    for (const char* taken : {"plain.txt", "sub", "dangling"}) {
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::createEmpty(path(taken), none, dialect)); }),
                  ProjectFileError::exists().what()) << taken;
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::createFolder(path(taken), none, dialect)); }),
                  ProjectFileError::exists().what()) << taken;
    }
    EXPECT_EQ(fs::file_size(tree / "plain.txt"), 5u);
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::createEmpty(path("sub/x"), {path("sub")}, dialect)); }),
              ProjectFileError::protectedData().what());

    // The answer holds resolved paths: the destination goes through the link and is reported
    // inside the real sub folder.
    const auto moved = run(RemoteFileScripts::move(path("new it's"), path("to-sub/moved"), none, dialect));
    EXPECT_EQ(moved, (FileMove{real + "/new it's", real + "/sub/moved"}));
    EXPECT_TRUE(fs::exists(tree / "sub/moved"));
    // Asked after the move, this finds the source gone and the destination present, and gives the
    // same answer the move gave. With plain.txt the source is still in place, so it does not count
    // as moved even though the destination exists.
    EXPECT_EQ(run(RemoteFileScripts::moveLanded(path("new it's"), path("sub/moved"), dialect)), moved);
    EXPECT_EQ(run(RemoteFileScripts::moveLanded(path("plain.txt"), path("sub/moved"), dialect)), std::nullopt);
    // Moving an entry onto its own path succeeds and is not refused as a name already taken.
    EXPECT_EQ(run(RemoteFileScripts::move(path("plain.txt"), path("plain.txt"), none, dialect)).destination,
              real + "/plain.txt");
    // In the first pair the destination is an existing folder, which a plain mv would take as a
    // place to move into. In the fourth the parent is a file, which gets the same words as a
    // parent that is not there.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refusals{
        {{"plain.txt", "p"}, ProjectFileError::exists().what()},
        {{"plain.txt", "dangling"}, ProjectFileError::exists().what()},
        {{"p", "p/inner"}, "a folder can't be moved into itself"},
        {{"plain.txt", "read-only/b"}, "the folder it would go into is not there"},
        {{"gone", "elsewhere"}, "it is no longer there"},
    };
    for (const auto& [paths, words] : refusals) {
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::move(path(paths.first), path(paths.second), none, dialect)); }),
                  words) << paths.first;
    }
    // The name pq starts with p but does not lie inside it. A check for moving a folder into
    // itself that compared prefixes without the slash would refuse this.
    EXPECT_EQ(run(RemoteFileScripts::move(path("p"), path("pq"), none, dialect)).destination, real + "/pq");
    RemoteFileDialect held = dialect;
    held.home = path("sub/home");
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::move(path("sub"), path("elsewhere"), none, held)); }),
              ProjectFileError::protectedData().what());
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::remove(path("to-sub"), none, held)); }),
              "(nothing thrown)") << "a link to a held folder is the link, not the folder";

    // Removes the link itself and reports its path, not the path it points to.
    EXPECT_EQ(run(RemoteFileScripts::remove(path("dangling"), none, dialect)),
              (FileRemoval{FileRemoval::Way::deleted, real + "/dangling"}));
    // Like the check after a move: an entry that is gone counts as removed, and one still in place
    // gives an empty answer.
    EXPECT_EQ(run(RemoteFileScripts::removeLanded(path("dangling"), dialect))->path, real + "/dangling");
    EXPECT_EQ(run(RemoteFileScripts::removeLanded(path("plain.txt"), dialect)), std::nullopt);
    // This folder still holds the nested folders and the file made above, so the removal has to
    // work on a full tree.
    run(RemoteFileScripts::remove(path("pq"), none, dialect));
    EXPECT_FALSE(fs::exists(tree / "pq"));
    // The link to sub was removed earlier, and the folder behind it must have kept its content.
    EXPECT_TRUE(fs::exists(tree / "sub/inner"));
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::remove(path("pq"), none, dialect)); }), "it is no longer there");
    if (::getuid() == 0) {
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::createEmpty(path("denied/x"), none, dialect)); }),
                  "Permission denied");
        // What a folder the account cannot search holds is, to the account, not there.
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::remove(path("denied/secret"), none, dialect)); }),
                  "it is no longer there");
        // The test process is still root and can look inside, which proves the file was left alone
        // and just hidden from the account.
        EXPECT_TRUE(fs::exists(tree / "denied/secret"));
    }
}

TEST_P(ScriptsOnShells, AReadSendsTheWholeFileOrItsFirstBytesAndLeavesNothingBehind) {
    const auto small = run(RemoteFileScripts::read(path("plain.txt"), 100, dialect));
    ASSERT_TRUE(small);
    EXPECT_EQ(stringOf(small->data), "hello");
    EXPECT_TRUE(small->isComplete);
    EXPECT_EQ(small->stat, *run(RemoteFileScripts::stat(path("plain.txt"), dialect)));
    // A file of exactly the limit is complete.
    const auto exact = run(RemoteFileScripts::read(path("limit"), 8001, dialect));
    EXPECT_TRUE(exact->isComplete);
    EXPECT_EQ(exact->data, Bytes(8001, 'a'));
    // With one byte more than the limit, 8002 against 8001, the answer holds the first 8000 bytes,
    // while the stat still gives the real size.
    const auto past = run(RemoteFileScripts::read(path("past"), 8001, dialect));
    EXPECT_FALSE(past->isComplete);
    EXPECT_EQ(past->data, Bytes(8000, 'b'));
    EXPECT_EQ(past->stat.size, 8002);
    const auto empty = run(RemoteFileScripts::read(path("empty"), 8000, dialect));
    EXPECT_TRUE(empty->isComplete);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(run(RemoteFileScripts::read(path("tab\tname"), 8000, dialect))->data, Bytes{});
    // No file gives an empty answer, but a folder is an error, so a caller can tell the two apart.
    EXPECT_FALSE(run(RemoteFileScripts::read(path("missing"), 8000, dialect)));
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::read(path("sub"), 8000, dialect)); }),
              ProjectFileError::notRegularFile().what());
    if (::getuid() == 0) {
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::read(path("unreadable"), 8000, dialect)); }), "Permission denied");
        // Reading names the refusal here, while removing the same path says it is no longer there.
        EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::read(path("denied/secret"), 8000, dialect)); }),
                  "Permission denied");
    }
    // Scripts may use the runtime folder for temporary files, so it must be empty again after
    // successes and refusals alike.
    EXPECT_TRUE(fs::is_empty(*dialect.runtimeFolder));
}

TEST_P(ScriptsOnShells, ASaveReplacesTheFileOnlyWhenItIsStillTheOneExpected) {
    // Saving compares the file by its digest and decodes base64, so the dialect has to name the
    // tools for both.
    dialect.digest = RemoteFileTools::Digest::sha256sum;
    dialect.base64Decode = "-d";
    const passwd* user = ::getpwnam(account);
    // A file written by the test belongs to root when the test runs as root, so it is handed to
    // the account that the save runs as. The assertion leaves only this lambda, not the test.
    const auto own = [&](const std::string& name, const std::string& content) {
        temp.write("t/" + name, content);
        if (::getuid() == 0) {
            ASSERT_EQ(::lchown(path(name).c_str(), user->pw_uid, user->pw_gid), 0);
        }
    };
    // The arguments left out of most calls are the permission to split a hard link and the
    // protected roots. The number near the end is the largest file that can still be compared.
    const auto saving = [&](const std::string& bytes, const std::string& name, const SaveExpectation& expectation,
                            bool splitting = false, std::vector<std::string> roots = {}) {
        return run(RemoteFileScripts::save(bytesOf(bytes), path(name), expectation, splitting, false, roots, 8001, dialect));
    };
    const auto expecting = [](const std::string& bytes) { return SaveExpectation::contents(bytesOf(bytes)); };
    own("doc.txt", "draft");
    fs::permissions(tree / "doc.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto landed = saving("final\nwith it's\n", "doc.txt", expecting("draft"));
    EXPECT_EQ(landed.outcome, SaveOutcome::saved());
    ASSERT_TRUE(landed.stat);
    // The text is 6 bytes up to the first newline and 10 after it. The mode below is the 0640 of
    // the old file, not the default for new ones.
    EXPECT_EQ(landed.stat->size, 16);
    EXPECT_EQ(landed.stat->permissions, 0640);
    EXPECT_EQ(landed.stat, run(RemoteFileScripts::stat(path("doc.txt"), dialect))) << "the stat is the target's after the move";
    EXPECT_EQ(temp.read("t/doc.txt"), "final\nwith it's\n");

    // A write clears set-id bits, so the attributes copied while the bytes arrive are copied
    // again when they did not come out whole; a file the account may run is copied after the
    // write. Either way the file keeps its mode.
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::set_uid,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::set_gid}) {
        own("held", "old");
        fs::permissions(tree / "held", mode);
        // One MiB is far more than a Linux pipe holds by default, so the content arrives over many
        // reads and not in one go.
        const std::string big(1 << 20, 'n');
        const auto kept = saving(big, "held", expecting("old"));
        EXPECT_EQ(kept.outcome, SaveOutcome::saved()) << static_cast<int>(mode);
        EXPECT_EQ(fs::status(tree / "held").permissions(), mode) << static_cast<int>(mode);
        EXPECT_EQ(temp.read("t/held"), big);
    }

    // A new file takes the account's default mode; zero bytes are a file too.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // None of these bytes is valid text, so they show that content passes through the shell
    // unchanged. The expectation says that no file may be there yet.
    const auto created = saving(std::string(100'000, '\xff'), "new.bin", SaveExpectation::noFile());
    EXPECT_EQ(created.outcome, SaveOutcome::saved());
    // The shell inherits this process's mask; with 022, for instance, a new file gets 0644.
    EXPECT_EQ(created.stat->permissions, 0666 & ~mask);
    EXPECT_EQ(temp.read("t/new.bin"), std::string(100'000, '\xff'));
    // Expecting empty contents is not the same as expecting no file: here the file must exist and
    // have no bytes.
    EXPECT_EQ(saving("", "empty", expecting("")).outcome, SaveOutcome::saved());

    // What is on disk is not what was expected: nothing is written and the file's bytes come back.
    EXPECT_EQ(saving("mine", "doc.txt", expecting("draft")).outcome, SaveOutcome::changed(bytesOf("final\nwith it's\n")));
    // A file that exists where none was expected counts as changed, and its bytes come back so
    // they can be compared.
    EXPECT_EQ(saving("mine", "doc.txt", SaveExpectation::noFile()).outcome,
              SaveOutcome::changed(bytesOf("final\nwith it's\n")));
    // The opposite case: the expected file is gone, so the answer is changed with no bytes to
    // show.
    EXPECT_EQ(saving("mine", "missing", expecting("x")).outcome, SaveOutcome::changed(std::nullopt));
    // At 8002 bytes this file is past the comparison limit, so its content cannot be sent back and
    // the save fails with words of its own.
    EXPECT_EQ(errorTextOf([&] { saving("mine", "past", expecting("x")); }), "changed there, and is now too large to compare");
    EXPECT_EQ(temp.read("t/doc.txt"), "final\nwith it's\n");
    EXPECT_FALSE(fs::exists(tree / "missing"));

    // Bytes that follow a script which ended before reading them are never run as commands, and
    // bytes that did not all arrive never replace the file.
    const std::string commands = "touch '" + path("ran") + "'\n";
    // The content is itself a shell command. If the shell went on reading its input after the
    // script stopped, it would run the touch and leave a file behind.
    EXPECT_EQ(errorTextOf([&] { saving(commands, "no/such/new.txt", SaveExpectation::noFile()); }),
              "the folder it would be saved in is not there");
    EXPECT_EQ(errorTextOf([&] { saving(commands, "to-sub/inner", expecting(""), false, {path("sub")}); }),
              ProjectFileError::protectedData().what());
    EXPECT_FALSE(fs::exists(tree / "ran"));
    auto cut = RemoteFileScripts::save(bytesOf("final two"), path("doc.txt"), expecting("final\nwith it's\n"), false, false,
                                       {}, 8001, dialect);
    // The request is complete before its input loses a byte, so the script still expects the full
    // content and must notice that it came up short.
    cut.script.input->pop_back();
    EXPECT_EQ(errorTextOf([&] { run(cut); }), ProjectFileError::corrupt().what());
    EXPECT_EQ(temp.read("t/doc.txt"), "final\nwith it's\n");

    // A new file in a folder that is not there is told apart from one that may not be written.
    EXPECT_EQ(errorTextOf([&] { saving("mine", "no/such/new.txt", SaveExpectation::noFile()); }),
              "the folder it would be saved in is not there");
    // The same folder with an expected content means that the file has gone, which is a change and
    // not an error. A save also creates no parent folders, unlike creating an empty file.
    EXPECT_EQ(saving("mine", "no/such/old.txt", expecting("x")).outcome, SaveOutcome::changed(std::nullopt));
    EXPECT_FALSE(fs::exists(tree / "no"));

    // Hard links are split only when allowed; the other name keeps the old bytes.
    EXPECT_EQ(saving("split", "hard", expecting("hello")).outcome, SaveOutcome::hardLinked(2));
    // The save puts a new file under this name, so the other name keeps the old one with its five
    // bytes.
    EXPECT_EQ(saving("split", "hard", expecting("hello"), true).outcome, SaveOutcome::saved());
    EXPECT_EQ(temp.read("t/hard"), "split");
    EXPECT_EQ(temp.read("t/plain.txt"), "hello");

    // Through a link the resolved file is replaced and the link stays a link.
    EXPECT_EQ(saving("inside", "to-sub/inner", expecting("")).outcome, SaveOutcome::saved());
    EXPECT_EQ(temp.read("t/sub/inner"), "inside");
    EXPECT_TRUE(fs::is_symlink(tree / "to-sub"));

    // A folder and a link to a folder are both refused before any comparison with the expected
    // content.
    for (const char* folder : {"sub", "to-sub"}) {
        EXPECT_EQ(errorTextOf([&] { saving("x", folder, expecting("")); }), ProjectFileError::notRegularFile().what())
            << folder;
    }
    // The path goes through the link, but the root is matched against the resolved file, so
    // protection cannot be passed by way of a link.
    EXPECT_EQ(errorTextOf([&] { saving("x", "to-sub/inner", expecting("inside"), false, {path("sub")}); }),
              ProjectFileError::protectedData().what());
    if (::getuid() == 0) {
        // A target the account cannot read (another account's, in the account's folder) is
        // refused, never reported as changed.
        temp.write("t/others", "theirs");
        // Written without the own helper, so it stays root's, and mode 0600 shuts the account out.
        fs::permissions(tree / "others", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(errorTextOf([&] { saving("x", "others", expecting("theirs")); }), "Permission denied");
        EXPECT_EQ(temp.read("t/others"), "theirs");
        EXPECT_EQ(errorTextOf([&] { saving("x", "denied/new", SaveExpectation::noFile()); }), "Permission denied");
    }
    EXPECT_EQ(temp.read("t/sub/inner"), "inside");
    // Collects the staging names left in the tree. After this many saves and refusals, just the
    // two planted by SetUp may remain; the denied folder is skipped where the test itself may not
    // open it.
    std::set<std::string> staged;
    for (const auto& entry : fs::recursive_directory_iterator(tree, fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".kestrow-save-")) staged.insert(name);
    }
    EXPECT_EQ(staged, (std::set<std::string>{".kestrow-save-0123456789abcdef0123456789abcdef.part",
                                             ".kestrow-save-0123456789abcdef0123456789abcde.part"}));
    EXPECT_TRUE(fs::is_empty(*dialect.runtimeFolder));
}

TEST_P(ScriptsOnShells, OpenFileListsAProjectThroughGitOrByAWalk) {
    const auto paths = [](const ProjectFileListing& listing) {
        return std::set<std::string>(listing.paths.begin(), listing.paths.end());
    };
    // No git is named in this dialect, so the folder is walked.
    const ProjectFileListing walked = run(RemoteFileScripts::listProject(tree.string(), false, dialect));
    const std::set<std::string> found = paths(walked);
    for (const char* expected : {"plain.txt", "sub/inner", "it's", "line\nfeed", "tab\tname", "empty"}) {
        EXPECT_TRUE(found.contains(expected)) << expected;
    }
    // The walk skips broken links and does not enter linked folders, so inner is found under sub
    // and not a second time under to-sub.
    for (const char* never : {".hidden", ".git/HEAD", "bad\xff", "dangling", "to-sub/inner"}) {
        EXPECT_FALSE(found.contains(never)) << never;
    }
    EXPECT_EQ(walked.notice, "1 name can't be shown");
    EXPECT_TRUE(paths(run(RemoteFileScripts::listProject(tree.string(), true, dialect))).contains(".hidden"));

    RemoteFileDialect withGit = dialect;
    // Given as a full path, because the shim folders hold no git.
    withGit.git = testing::programPath("git").string();
    const std::string repo = (temp / "repo").string();
    const ProjectFileListing tracked = run(RemoteFileScripts::listProject(repo, false, withGit));
    // The listing reflects the disk and not just the index: a.txt was never added but is listed,
    // while gone.txt and old.txt are in the index and are not.
    EXPECT_EQ(tracked.paths, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(tracked.isComplete);
    EXPECT_EQ(tracked.notice, std::nullopt);
    // With hidden names shown, the dot files appear, but neither the ignored log nor the content
    // of .git does.
    EXPECT_EQ(paths(run(RemoteFileScripts::listProject(repo, true, withGit))),
              (std::set<std::string>{".github/w.yml", ".gitignore", "a.txt"}));
    EXPECT_FALSE(fs::exists(temp / "hook-ran")) << "git ran the repository's monitor";
    // Outside a work tree git fails and the folder is walked.
    EXPECT_TRUE(paths(run(RemoteFileScripts::listProject(path("sub"), false, withGit))).contains("inner"));

    // With the home at sub, its parent, the root folder and the home itself are refused. The
    // answer is an empty listing with a notice, not an error.
    RemoteFileDialect home = dialect;
    home.home = path("sub");
    for (const std::string& above : {tree.string(), std::string("/"), path("sub/")}) {
        const ProjectFileListing refused = run(RemoteFileScripts::listProject(above, false, home));
        EXPECT_TRUE(refused.paths.empty()) << above;
        EXPECT_EQ(refused.notice, "Open File doesn\u2019t list the home folder. Use the file panel to find files here.");
    }
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::listProject(path("missing"), false, dialect)); }),
              "The project's folder is not there.");
}

// A file and a folder copied in steps land whole, under names a shell could misread, through a
// staging folder nothing else sees; a seal that does not match stops its chunk; a replaced entry
// goes only once the copy stands in its place.
TEST_P(ScriptsOnShells, AnUploadLandsWholeThroughItsStagingFolder) {
    RemoteFileDialect tools = dialect;
    tools.digest = RemoteFileTools::Digest::sha256sum;
    tools.base64Decode = "-d";
    // Set for the GNU tools only, so the test covers both values of the flag.
    tools.moveRefusesFolders = std::get<1>(GetParam()) == Tools::gnu;
    using Step = RemoteCopyStep;
    // Opens a copy and returns the path of its staging folder, which the later steps need. The
    // name is built from a fresh token in the form that listings hide.
    const auto begin = [&](const std::string& name, bool replacing) {
        return run(RemoteFileScripts::copyBegin(path(name), ".kestrow-save-" + RemoteToken::make("") + ".part", replacing,
                                                {}, tools));
    };
    const auto chunk = [&](const std::string& staging, std::vector<RemoteCopyStep> steps) {
        run(RemoteFileScripts::copyChunk(steps, staging, tools));
    };
    // Moves the copy into place and ends the staging. Folder modes are handed over here and not
    // with the chunks, because a read-only folder could not be filled.
    const auto finish = [&](const std::string& staging, const std::string& name, bool replacing,
                            std::vector<std::pair<std::string, std::uint16_t>> modes = {}) {
        return run(RemoteFileScripts::copyFinish(staging, path(name), replacing, modes, {}, tools));
    };
    const std::string real = fs::canonical(tree).string();
    const auto stagingLeft = [&] {
        for (const auto& entry : fs::directory_iterator(tree)) {
            const std::string name = entry.path().filename().string();
            // The prefix has 14 characters, the token 32 and the suffix 5, which makes 51. The
            // planted name with 31 digits has 50 and falls out by its length; the other is
            // excluded by name.
            if (name.starts_with(".kestrow-save-") && name.size() == 51 && name != ".kestrow-save-0123456789abcdef0123456789abcdef.part") {
                return true;
            }
        }
        return false;
    };

    // A file named like an option, in two pieces and its seal, over two chunks.
    Bytes head = bytesOf(std::string(70'000, 'x'));
    // The literal has seven characters, so a length of 8 takes in its closing zero byte. The piece
    // thus holds a newline, a control byte, a byte that is not UTF-8 and a NUL.
    const Bytes tail = bytesOf(std::string("\n\x01\xff end", 8));
    Bytes whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    const std::string staging = begin("-rf", false);
    // The staging folder lies in the target's own parent folder, so the final move need not cross
    // to another file system.
    EXPECT_TRUE(staging.starts_with(real + "/.kestrow-save-")) << staging;
    EXPECT_TRUE(fs::is_directory(staging));
    // The flag marks the first piece of a file; the second piece is added to it.
    chunk(staging, {{Step::Piece{"-rf", head, true}}, {Step::Piece{"-rf", tail, false}}});
    // The seal comes in a chunk of its own, so the two runs share nothing but the files in the
    // staging folder. It carries the digest, the mode and the size of both pieces together, 70,008
    // bytes.
    chunk(staging, {{Step::Seal{"-rf", RemoteFileScripts::sha256(whole), 0640, static_cast<std::int64_t>(whole.size())}}});
    EXPECT_EQ(finish(staging, "-rf", false), (RemoteCopyLanding{real + "/-rf", false}));
    EXPECT_EQ(temp.read("t/-rf"), stringOf(whole));
    EXPECT_EQ(fs::status(tree / "-rf").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_FALSE(fs::exists(staging));
    // Without permission to replace, a taken name is refused at the start, before any content is
    // sent.
    EXPECT_EQ(errorTextOf([&] { begin("-rf", false); }), ProjectFileError::exists().what());

    // A folder whose own mode keeps its account from writing it still moves into place.
    const std::string tree2 = begin("it's dir", false);
    // Parents come before what they hold. The empty file still needs a piece, one without bytes,
    // and the link keeps its target text even though nothing is there.
    chunk(tree2, {{Step::Folder{"it's dir"}},
                  {Step::Folder{"it's dir/sub"}},
                  {Step::Piece{"it's dir/sub/a.txt", bytesOf("inner"), true}},
                  {Step::Seal{"it's dir/sub/a.txt", RemoteFileScripts::sha256(bytesOf("inner")), 0644, 5}},
                  {Step::Piece{"it's dir/empty", {}, true}},
                  {Step::Seal{"it's dir/empty", RemoteFileScripts::sha256({}), 0600, 0}},
                  {Step::Link{"it's dir/up", "../../x"}}});
    // Moving a folder to another parent changes its own entry for that parent, for which an
    // ordinary account needs write permission on the folder. Mode 0555 would block that, so it has
    // to take effect after the move.
    EXPECT_EQ(finish(tree2, "it's dir", false, {{"it's dir/sub", 0555}, {"it's dir", 0555}}).path, real + "/it's dir");
    EXPECT_EQ(temp.read("t/it's dir/sub/a.txt"), "inner");
    EXPECT_EQ(fs::file_size(tree / "it's dir/empty"), 0u);
    EXPECT_EQ(fs::read_symlink(tree / "it's dir/up"), "../../x");
    EXPECT_EQ(fs::status(tree / "it's dir").permissions() & fs::perms::all, fs::perms(0555));
    EXPECT_EQ(fs::status(tree / "it's dir/sub").permissions() & fs::perms::all, fs::perms(0555));
    EXPECT_FALSE(fs::exists(tree2));

    // A seal that does not match the bytes stops the chunk; the abandoned folder goes.
    const std::string bad = begin("sealed", false);
    // Both texts are three bytes long, so the size agrees and just the digest can tell them apart.
    EXPECT_EQ(errorTextOf([&] {
                  chunk(bad, {{Step::Piece{"sealed", bytesOf("abc"), true}},
                              {Step::Seal{"sealed", RemoteFileScripts::sha256(bytesOf("abd")), 0644, 3}}});
              }),
              ProjectFileError::corrupt().what());
    // A failed chunk leaves the staging folder in place; giving up the copy is a separate step
    // that removes it.
    EXPECT_TRUE(run(RemoteFileScripts::copyAbandon(bad)));
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_FALSE(fs::exists(tree / "sealed"));

    // Replacing a folder by a file, read-only folders inside it and all; the landed check after it
    // finds the landing.
    fs::permissions(tree / "it's dir", fs::perms(0755));
    // Only the outer folder was made writable again. Its sub folder still has mode 0555, so the
    // file in it cannot be deleted until the script gives itself write permission there.
    const std::string over = begin("it's dir", true);
    chunk(over, {{Step::Piece{"it's dir", bytesOf("now a file"), true}},
                 {Step::Seal{"it's dir", RemoteFileScripts::sha256(bytesOf("now a file")), 0644, 10}}});
    // The copy is sealed but still in staging, so it does not count as landed.
    EXPECT_EQ(run(RemoteFileScripts::copyLanded(over, path("it's dir"), tools)), std::nullopt);
    EXPECT_TRUE(fs::is_directory(tree / "it's dir")) << "a landed check of a copy that did not move touches nothing";
    EXPECT_EQ(finish(over, "it's dir", true), (RemoteCopyLanding{real + "/it's dir", true}));
    EXPECT_EQ(temp.read("t/it's dir"), "now a file");
    // The answer after the fact has the same path, but its flag is false even though something was
    // replaced: that is known only from the finish itself.
    EXPECT_EQ(run(RemoteFileScripts::copyLanded(over, path("it's dir"), tools)), (RemoteCopyLanding{real + "/it's dir", false}));
    EXPECT_FALSE(stagingLeft());
    EXPECT_EQ(errorTextOf([&] { run(RemoteFileScripts::copyBegin(path("denied/x"), ".kestrow-save-" + RemoteToken::make("") + ".part",
                                                                false, {}, tools)); }),
              "Permission denied");
}

// Three shells times three tool sets give nine runs of each test in the suite. Names look like
// bash_gnu and use just the first word of the command, so two commands that start with the same
// word would clash.
INSTANTIATE_TEST_SUITE_P(
    Machines, ScriptsOnShells,
    ::testing::Combine(::testing::Values(std::vector<std::string>{"dash"}, std::vector<std::string>{"bash", "--posix"},
                                         std::vector<std::string>{"busybox", "sh"}),
                       ::testing::Values(Tools::gnu, Tools::realpathWithoutMissing, Tools::noRealpath)),
    [](const auto& info) { return std::get<0>(info.param).front() + "_" + toolsName(std::get<1>(info.param)); });

// The listing stops at its limit, and says so, only past it.
TEST(ScriptsOnAShell, AFolderPastTheLimitIsListedInPartWithItsNotice) {
    testing::TempDir temp{"krfl"};
    const fs::path folder = temp.makeFolder("big");
    for (std::size_t index = 0; index < FolderListing::limit; ++index) {
        // The stream is a temporary: it creates an empty file and closes it in the same statement,
        // so the loop holds one file open at a time.
        std::ofstream(folder / ("f" + std::to_string(index)));
    }
    testing::LocalShellRunner shell({"dash"});
    // Runs the listing with both settings of the flag, since a folder exactly at the limit must
    // come out complete either way.
    for (const bool headTakesNUL : {true, false}) {
        RemoteFileDialect dialect;
        dialect.headTakesNUL = headTakesNUL;
        const auto request = RemoteFileScripts::list(folder.string(), false, dialect);
        const FolderListing whole = request.answer(shell.run(request.script, request.timeout, request.outputLimit));
        EXPECT_TRUE(whole.isComplete);
        EXPECT_EQ(whole.entries.size(), FolderListing::limit);
        EXPECT_EQ(whole.notice, std::nullopt);
    }
    std::ofstream(folder / "one-more");
    const auto request = RemoteFileScripts::list(folder.string(), false, RemoteFileDialect{});
    const FolderListing cut = request.answer(shell.run(request.script, request.timeout, request.outputLimit));
    EXPECT_FALSE(cut.isComplete);
    EXPECT_EQ(cut.entries.size(), FolderListing::limit);
    EXPECT_EQ(cut.notice, "Only the first 20,000 entries of this folder are listed.");
    // Which entry the cut leaves out is the directory's order; those kept stand in name order,
    // numbers by their value.
    std::vector<std::size_t> numbers;
    // Any one entry may be the one left out, so the expected order is worked out from the numbers
    // that are there. If f1 were left out, the list would have to start with f0, f2, f3; in plain
    // text order f10 would come before f2.
    for (const auto& entry : cut.entries) {
        if (entry.name.starts_with("f")) numbers.push_back(std::stoul(entry.name.substr(1)));
    }
    std::sort(numbers.begin(), numbers.end());
    // Guards the indexing below, which needs three numbers.
    ASSERT_GE(numbers.size(), 3u);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(cut.entries[index].name, "f" + std::to_string(numbers[index]));
    }
}

// A digest tool that cannot read the target (here one that digests only staging files) refuses
// the save; it never passes for a file that changed.
TEST(ScriptsOnAShell, ATargetTheDigestCannotReadIsRefusedNotReportedChanged) {
    testing::TempDir temp{"krfd"};
    const fs::path shims = temp.makeFolder("shims");
    // Looks up which file its standard input is. For a staging file it runs the real tool; for
    // another file it exits with 1 and prints nothing.
    fs::permissions(temp.write("shims/sha256sum", "#!/bin/sh\ncase $(readlink /proc/self/fd/0) in *.kestrow-save-*) exec "
                                                  "/usr/bin/sha256sum ;; esac\nexit 1\n"),
                    fs::perms::owner_all);
    temp.write("doc.txt", "draft");
    RemoteFileDialect dialect;
    dialect.digest = RemoteFileTools::Digest::sha256sum;
    dialect.base64Decode = "-d";
    dialect.runtimeFolder = temp.makeFolder("runtime").string();
    dialect.resolvesMissing = true;
    const char* path = std::getenv("PATH");
    // The shim folder goes in front, so its sha256sum is found first and the other tools still
    // come from the usual places.
    testing::LocalShellRunner shell({"dash"}, {{"PATH", shims.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    // The expected content is what is really on disk, so an answer of changed would be wrong here.
    const auto request = RemoteFileScripts::save(bytesOf("final"), (temp / "doc.txt").string(),
                                                 SaveExpectation::contents(bytesOf("draft")), false, false, {}, 8001, dialect);
    // The shim gave no reason of its own, so these words come from the save's handling of a digest
    // that failed.
    EXPECT_EQ(errorTextOf([&] { request.answer(shell.run(request.script, request.timeout, request.outputLimit)); }),
              "Permission denied");
    EXPECT_EQ(temp.read("doc.txt"), "draft");
}

// A replace whose move into place fails puts back the entry it had set aside; when something
// else took that place meanwhile, the entry stays in the staging folder and the answer says so.
TEST(ScriptsOnAShell, AReplaceThatCannotMoveTheCopyInPutsBackWhatItSetAside) {
    testing::TempDir temp{"krfu"};
    temp.makeFolder("shims");
    const fs::path racing = temp / "racing";
    // The loop leaves the last two arguments as source and destination. A move out of the staging
    // folder is refused, except for the entry set aside, so setting aside and putting back still
    // work. While the file called racing exists, the shim first creates an empty file at the
    // destination, as another writer would.
    fs::permissions(temp.write("shims/mv", "#!/bin/sh\nfor a; do ks_from=$ks_to; ks_to=$a; done\n"
                                           "case $ks_from in */.kestrow-save-*/.kestrow-replaced) ;; */.kestrow-save-*/*)\n"
                                           "  [ -e '" + racing.string() + "' ] && : > \"$ks_to\"\n"
                                           "  echo 'mv: cannot move: refused' >&2; exit 1 ;;\nesac\nexec /bin/mv \"$@\"\n"),
                    fs::perms::owner_all);
    temp.write("p/doc.txt", "old");
    RemoteFileDialect dialect;
    dialect.digest = RemoteFileTools::Digest::sha256sum;
    dialect.base64Decode = "-d";
    dialect.resolvesMissing = true;
    dialect.moveRefusesFolders = true;
    const char* path = std::getenv("PATH");
    testing::LocalShellRunner shell({"dash"}, {{"PATH", (temp / "shims").string() + ":" + (path ? path : "/usr/bin:/bin")}});
    const auto run = [&](const auto& request) { return request.answer(shell.run(request.script, request.timeout, request.outputLimit)); };
    const std::string target = (temp / "p/doc.txt").string();
    // Runs a whole replace and returns the staging path with a text for how it ended. The question
    // about an entry kept beside the target comes first, so that case is told apart from one kept
    // in staging.
    const auto replace = [&] {
        const std::string staging = run(RemoteFileScripts::copyBegin(target, ".kestrow-save-" + RemoteToken::make("") + ".part",
                                                                     true, {}, dialect));
        const std::vector<RemoteCopyStep> steps{{RemoteCopyStep::Piece{"doc.txt", bytesOf("new"), true}},
                                                {RemoteCopyStep::Seal{"doc.txt", RemoteFileScripts::sha256(bytesOf("new")), 0644, 3}}};
        run(RemoteFileScripts::copyChunk(steps, staging, dialect));
        std::string error = "(nothing thrown)";
        try {
            run(RemoteFileScripts::copyFinish(staging, target, true, {}, {}, dialect));
        } catch (const ProjectFileError& failure) {
            error = RemoteFileScripts::keepsReplacedEntryBeside(failure) ? "kept beside: " + failure.text()
                    : RemoteFileScripts::keepsReplacedEntry(failure)     ? "kept"
                                                                         : failure.what();
        }
        return std::pair(staging, error);
    };

    const auto [staging, refused] = replace();
    // Of the message the shim prints, just the part after the last colon reaches the caller.
    EXPECT_EQ(refused, "refused");
    EXPECT_EQ(temp.read("p/doc.txt"), "old");
    // The old file has been moved back out of staging; the copy that did not land stays there
    // until it is abandoned.
    EXPECT_FALSE(fs::exists(fs::path(staging) / ".kestrow-replaced"));
    EXPECT_TRUE(run(RemoteFileScripts::copyAbandon(staging)));
    EXPECT_FALSE(fs::exists(staging));

    // The entry it set aside goes beside the target, under a name the folder's listing shows; a
    // name already taken is passed over; the staging folder goes.
    temp.write("racing", "");
    // Takes the first name the script would choose, so the old file has to go to "doc (replaced
    // 2).txt". The addition stands before the extension, which keeps the file's type.
    temp.write("p/doc (replaced).txt", "earlier");
    const auto [held, kept] = replace();
    EXPECT_EQ(kept, "kept beside: something else was put there meanwhile; the item it replaced is kept beside it, as "
                    "\"doc (replaced 2).txt\"");
    // The empty content is what the shim wrote when it played the other writer.
    EXPECT_EQ(temp.read("p/doc.txt"), "") << "what the other writer put there stays";
    EXPECT_EQ(temp.read("p/doc (replaced 2).txt"), "old");
    EXPECT_EQ(temp.read("p/doc (replaced).txt"), "earlier");
    // Here the staging folder is gone without a call to abandon it, unlike after the first
    // failure.
    EXPECT_FALSE(fs::exists(held));
}

}  // namespace
}  // namespace kestrow
