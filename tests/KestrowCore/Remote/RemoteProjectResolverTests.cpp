/*
 * Exercises remote project resolution against real git repositories made in temporary folders,
 * first through local shells, then over ssh. Some tests call the building blocks directly:
 * script() composes the shell text, ask() runs it for a batch, and answers() parses what came
 * back, keyed by each folder's position in the sorted batch. Others drive a resolver from make(),
 * where projects() returns what is known at once and later answers reach the callback after
 * connected() has supplied a runner and a git path. Those answers arrive asynchronously, so the
 * tests poll with eventually() and guard what the callbacks write.
 */
#include "KestrowCore/Remote/RemoteProjectResolver.h"

#include "KestrowBase/Locked.h"
#include "KestrowModel/PathKey.h"

#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MachineFileSystem.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using ResolverAnswer = RemoteProjectResolver::Answer;

// Adds the trailing slash that resolved folders are expected to carry. fs::path compares element
// by element, so "/r" and "/r/" are unequal and an expectation without the slash would fail.
fs::path folderPath(const fs::path& folder) { return fs::path(folder.string() + "/"); }

// Builds the expected result of one git question. Errors default to empty because the records
// carry an error section only after a nonzero status; a question that succeeded compares equal
// only with no error output.
CommandResult printed(std::int32_t status, const std::string& output, const std::string& errors = "") {
    CommandResult result;
    result.exitStatus = status;
    result.output = bytesOf(output);
    result.errorOutput = bytesOf(errors);
    return result;
}

// git's three answers for a main worktree at `root`.
ResolverAnswer repositoryAnswer(const fs::path& root) {
    // In a main worktree the second and third answers are the same directory, hence one string
    // used twice. The line feed belongs to git's output and stays in the expected bytes.
    const std::string gitDirectory = (root / ".git").string() + "\n";
    return ResolverAnswer::git({printed(0, root.string() + "\n"), printed(0, gitDirectory), printed(0, gitDirectory)});
}

using testing::box;

// Runs git with the user's and the system's configuration switched off, so local settings cannot
// change the results. The folder is put in single quotes and must not contain one itself; the
// arguments are split by the shell. A failing ASSERT returns from this helper only, so the caller
// still runs on.
void gitWithIdentity(const fs::path& folder, const std::string& arguments) {
    const std::string line = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + folder.string() +
                             "' -c user.name=t -c user.email=t@t " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Repositories and folders on "the machine" (here: this computer, run through a local shell).
struct ResolverFixture : ::testing::Test {
    testing::TempDir temp{"krp"};
    // One folder for each situation: a main worktree, a folder inside it, a linked worktree, a
    // folder outside any repository created here, a path that is not created, and a repository
    // meant to belong to another user.
    fs::path repo, sub, worktree, plain, gone, foreign;
    std::shared_ptr<testing::LocalShellRunner> shell = std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});

    ResolverFixture() {
        repo = temp.makeFolder("repo");
        gitWithIdentity(repo, "init -q");
        // The linked worktree added below needs a commit to check out, so the repository cannot
        // stay empty.
        gitWithIdentity(repo, "commit -q --allow-empty -m first");
        sub = temp.makeFolder("repo/sub");
        worktree = temp / "wt";
        gitWithIdentity(repo, "worktree add -q " + worktree.string());
        plain = temp.makeFolder("plain");
        gone = temp / "gone";
        foreign = temp.makeFolder("foreign");
        gitWithIdentity(foreign, "init -q");
        // Only root may give files away. For other users the repository keeps its owner, which is
        // why the ownership check in the batch test also depends on the user id.
        if (const passwd* nobody = ::getpwnam("nobody"); nobody && ::getuid() == 0) {
            std::system(("chown -R nobody '" + foreign.string() + "'").c_str());
        }
    }

    std::string gitPath() const { return testing::programPath("git").string(); }
};

TEST_F(ResolverFixture, OneScriptAnswersEveryFolderOfTheBatch) {
    std::vector<std::string> keys{repo.string(), sub.string(), worktree.string(), plain.string(), gone.string(), foreign.string()};
    // Answers are numbered by the map's key order, so the list must be sorted the same way. Here
    // that gives foreign 0, gone 1, plain 2, repo 3, repo/sub 4 and wt 5.
    std::sort(keys.begin(), keys.end());
    const std::map<std::string, fs::path> batch = [&] {
        std::map<std::string, fs::path> folders;
        for (const auto& key : keys) folders[key] = key;
        return folders;
    }();
    const auto answers = RemoteProjectResolver::ask(batch, *shell, gitPath());
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), keys.size());
    EXPECT_EQ(shell->runs, 1);
    // Turns a folder into its number in the batch. A folder that was not in it would give 6, one
    // past the last, and at() would throw.
    auto answerOf = [&](const fs::path& folder) {
        return answers->at(static_cast<std::size_t>(std::find(keys.begin(), keys.end(), folder.string()) - keys.begin()));
    };
    EXPECT_EQ(answerOf(gone), ResolverAnswer::missing());
    EXPECT_EQ(answerOf(sub), repositoryAnswer(repo));
    const ResolverAnswer inWorktree = answerOf(worktree);
    ASSERT_EQ(inWorktree.printed.size(), 3u);
    EXPECT_EQ(inWorktree.printed.back().exitStatus, 0);
    // A linked worktree has its own git directory below the main repository's .git/worktrees,
    // unlike the main worktree, whose git directory is .git itself.
    EXPECT_NE(stringOf(inWorktree.printed[1].output).find((repo / ".git/worktrees").string()), std::string::npos);
    ASSERT_EQ(answerOf(plain).printed.size(), 1u) << "no question after the first that failed";
    EXPECT_NE(answerOf(plain).printed.back().exitStatus, 0);
    // Matching git's English wording works because the script sets LC_ALL to C for git, whatever
    // locale the shell was given.
    EXPECT_NE(stringOf(answerOf(plain).printed.back().errorOutput).find("not a git repository"), std::string::npos);
    if (::getuid() == 0) {
        EXPECT_NE(stringOf(answerOf(foreign).printed.back().errorOutput).find("dubious ownership"), std::string::npos);
    }

    const auto noGit = RemoteProjectResolver::ask({{plain.string(), plain}}, *shell, std::nullopt);
    EXPECT_EQ(noGit, (RemoteProjectResolver::Answers{{0, ResolverAnswer::noGit()}}));
}

// git's output arrives byte for byte under each shell a machine may have, in a UTF-8 locale, for
// a repository whose path is neither ASCII nor free of TABs.
TEST_F(ResolverFixture, OutputsArriveWholeUnderEveryShell) {
    // The TAB matters because it also separates the fields of an answer record. Both hex escapes
    // end where they should, since 'p' is not a hex digit.
    const fs::path odd = temp.makeFolder("r\xc3\xa9po\tx");
    gitWithIdentity(odd, "init -q");
    const Command::Environment utf8{{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    const std::vector<std::vector<std::string>> shells{{"dash"}, {"bash", "--posix"}, {"busybox", "sh"}};
    for (const auto& program : shells) {
        SCOPED_TRACE(program.front());
        testing::LocalShellRunner runner(program, utf8);
        const auto answers = RemoteProjectResolver::ask({{odd.string(), odd}, {repo.string(), repo}}, runner, gitPath());
        ASSERT_TRUE(answers);
        // std::string compares bytes as unsigned, so 0xc3 sorts after the 'e' of "repo" and the
        // odd folder gets index 1. Computing the index keeps the test independent of that detail.
        const std::size_t oddIndex = odd.string() < repo.string() ? 0 : 1;
        EXPECT_EQ(answers->at(oddIndex), repositoryAnswer(odd));
        EXPECT_EQ(answers->at(1 - oddIndex), repositoryAnswer(repo));
    }
}

// What git says on its error stream stays apart from its answer, under every shell: a warning
// after the path it printed is no part of the path, and a question that failed keeps its errors.
TEST_F(ResolverFixture, WhatGitWarnsIsKeptApartFromItsAnswer) {
    const fs::path warning = temp / "warning-git";
    {
        // The enclosing block closes the stream before the file is run. Otherwise its text could
        // still be buffered, and the system may refuse to execute a file that is open for writing.
        std::ofstream out(warning);
        // The wrapper saves git's status before it prints the warning and exits with it. Without
        // that, the status of printf would replace it and the failure in the plain folder would
        // look like a success.
        out << "#!/bin/sh\n'" << gitPath() << "' \"$@\"\nstatus=$?\n"
            << "printf 'warning: this git warns after its answer\\n' >&2\nexit $status\n";
    }
    fs::permissions(warning, fs::perms(0755));
    // The script sends git's errors to a temporary file. Giving it an empty folder of its own as
    // TMPDIR lets the last check see whether any shell's run left something there.
    const fs::path own = temp.makeFolder("tmp");
    const std::vector<std::vector<std::string>> shells{{"dash"}, {"bash", "--posix"}, {"busybox", "sh"}};
    for (const auto& program : shells) {
        SCOPED_TRACE(program.front());
        testing::LocalShellRunner runner(program, {{"TMPDIR", own.string()}});
        const auto answers = RemoteProjectResolver::ask({{plain.string(), plain}, {repo.string(), repo}}, runner, warning.string());
        ASSERT_TRUE(answers);
        const std::size_t repoIndex = repo.string() < plain.string() ? 0 : 1;
        // The wrapper warned here too, yet the expected answer has no errors: what a successful
        // question wrote to its error stream is dropped.
        EXPECT_EQ(answers->at(repoIndex), repositoryAnswer(repo));
        const auto& failed = answers->at(1 - repoIndex).printed;
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(stringOf(failed[0].output), "");
        const std::string errors = stringOf(failed[0].errorOutput);
        EXPECT_NE(errors.find("not a git repository"), std::string::npos) << errors;
        // A failed question keeps both texts in the order they were written, git's own message
        // first, with the final line feed intact.
        EXPECT_TRUE(errors.ends_with("\nwarning: this git warns after its answer\n")) << errors;
    }
    EXPECT_TRUE(fs::is_empty(own)) << "the script left its file behind";
}

TEST_F(ResolverFixture, FoldersStandForThemselvesUntilTheMachineAnswers) {
    auto resolver = RemoteProjectResolver::make(box);
    // Shared with the callback, which the resolver's last answer may still call after the test's
    // own end: its task outlives this scope.
    struct Told {
        std::mutex mutex;
        std::vector<ResolvedProjects> changes;
    };
    const auto shared = std::make_shared<Told>();
    std::mutex& mutex = shared->mutex;
    std::vector<ResolvedProjects>& told = shared->changes;
    // Captures the shared pointer by value, so every copy of the callback keeps the record and its
    // mutex alive.
    auto answered = [shared](const ResolvedProjects& changes) {
        std::lock_guard lock(shared->mutex);
        shared->changes.push_back(changes);
    };
    auto toldCount = [&] {
        std::lock_guard lock(mutex);
        return told.size();
    };
    const std::string odd = (temp / "it's\nodd").string();
    // Six folders make five keys, since sub is given twice. The relative path gets an entry as
    // well, although it cannot be asked about.
    const auto first = resolver->projects({sub, fs::path(sub.string() + "/"), plain, gone, odd, "relative"}, answered);
    EXPECT_EQ(first.size(), 5u) << "a folder with and without its trailing / is one key";
    EXPECT_EQ(first.at(sub.string()).path, fs::path(sub.string() + "/")) << "the later spelling of a key stands";
    EXPECT_EQ(first.at(sub.string()).machine, box);
    EXPECT_EQ(shell->runs, 0) << "nothing runs before the machine is connected";

    resolver->connected(shell, gitPath());
    ASSERT_TRUE(testing::eventually([&] { return toldCount() == 1; }));
    {
        std::lock_guard lock(mutex);
        // The lock is held for as long as this reference is used, because another push_back could
        // move the vector's elements.
        const ResolvedProjects& changes = told.front();
        EXPECT_EQ(changes.size(), 3u) << "the plain folder stays what it was; the relative one is never sent";
        EXPECT_TRUE(changes.at(odd).isMissing);
        EXPECT_EQ(changes.at(sub.string()).repositoryRoot, folderPath(repo));
        EXPECT_EQ(changes.at(sub.string()).machine, box);
        EXPECT_TRUE(changes.at(gone.string()).isMissing);
    }
    EXPECT_EQ(shell->runs, 1);

    // Final answers are kept; the missing folder is asked again and, once it exists in the
    // repository's worktree, changes.
    fs::create_directories(gone);
    gitWithIdentity(gone, "init -q");
    // The call returns what is known at that moment: sub already has its repository, while gone
    // still counts as missing although it now exists. The new state comes through the callback.
    const auto second = resolver->projects({sub, gone, odd}, answered);
    EXPECT_EQ(second.at(sub.string()).repositoryRoot, folderPath(repo));
    EXPECT_TRUE(second.at(gone.string()).isMissing);
    EXPECT_EQ(second.at(odd).path, odd);
    ASSERT_TRUE(testing::eventually([&] { return toldCount() == 2; }));
    {
        std::lock_guard lock(mutex);
        // Callbacks report changes, not every answer: both missing folders were asked again, but
        // only one has a different result.
        EXPECT_EQ(told.back().size(), 1u) << "the odd folder is still missing";
        EXPECT_EQ(told.back().at(gone.string()).repositoryRoot, folderPath(gone));
    }
    EXPECT_EQ(shell->runs, 2) << "only the folder that was not final went";
    resolver->projects({sub}, answered);
    EXPECT_EQ(shell->runs, 2);

    // Another git forgets what was known.
    resolver->connected(shell, "/usr/bin/../bin/git");
    resolver->projects({sub}, answered);
    ASSERT_TRUE(testing::eventually([&] { return shell->runs == 3; }));
}

TEST_F(ResolverFixture, AFailedRequestWaitsForTheNextCallOrConnection) {
    auto resolver = RemoteProjectResolver::make(box);
    // Runs are numbered from 0, so the first one fails and later ones go through.
    shell->fails = [](int run) { return run == 0; };
    testing::LogCapture log;
    std::atomic<int> calls{0};
    resolver->projects({sub}, [&](const ResolvedProjects&) { ++calls; });
    resolver->connected(shell, gitPath());
    // A failed request does not call the callback, so the log message is the sign that it has
    // ended. Checking the call count before that would prove nothing.
    ASSERT_TRUE(testing::eventually([&] { return !log.messages().empty(); }));
    EXPECT_EQ(log.messages().front(), "box's folders could not be resolved now; they stand for themselves");
    EXPECT_EQ(calls, 0);
    // The same runner and git path are passed again. That is enough to send the waiting folder,
    // without another call to projects().
    resolver->connected(shell, gitPath());
    ASSERT_TRUE(testing::eventually([&] { return calls == 1; })) << "a new connection sends what waits";

    // A request that ends after its resolver went does nothing.
    shell->fails = {};
    resolver->projects({plain}, [&](const ResolvedProjects&) { ++calls; });
    resolver.reset();
}

TEST(RemoteProjectResolverTests, AnswerRecords) {
    struct Case {
        const char* name;
        std::string output;
        // No value means the output as a whole is refused, for example because it was cut short.
        // An empty map means the output was complete but held no usable record.
        std::optional<RemoteProjectResolver::Answers> answers;
    };
    using Answers = RemoteProjectResolver::Answers;
    // T: the end token the answer opens with.
    const std::string T = "KESTROW_END_0";
    // The errors of a question that failed, after its status.
    const auto errors = [&](const std::string& text) { return text + "\n" + T + "\t\n"; };
    // After the token line, each record is an index, a TAB and a kind. A git record continues with
    // each question's raw output, a line feed, the token, a TAB and the status; a nonzero status
    // is followed by the errors, closed by the token with an empty field. The line feed before the
    // token is a separator, so "out\n\n" and the token yield "out\n". A git record ends after its
    // first failure or its third success, and "end" with its line feed must close the whole.
    const Case cases[] = {
        {"only end", T + "\nend\n", Answers{}},
        {"no end", T + "\n0\tmissing\n", std::nullopt},
        {"end without its line feed", T + "\n0\tmissing\nend", std::nullopt},
        {"end not last", T + "\nend\n0\tmissing\n", std::nullopt},
        {"no token first", "0\tmissing\nend\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"each kind", T + "\n0\tmissing\n1\tunknown\n2\tno-git\n3\tgit\nout\n\n" + T + "\t128\n" + errors("fatal\n") + "end\n",
         Answers{{0, ResolverAnswer::missing()}, {1, ResolverAnswer::unknown()}, {2, ResolverAnswer::noGit()},
                 {3, ResolverAnswer::git({printed(128, "out\n", "fatal\n")})}}},
        {"git with empty output", T + "\n0\tgit\n\n" + T + "\t1\n" + errors("") + "end\n",
         Answers{{0, ResolverAnswer::git({printed(1, "")})}}},
        {"errors without a line feed", T + "\n0\tgit\n\n" + T + "\t1\n" + errors("a\nb") + "end\n",
         Answers{{0, ResolverAnswer::git({printed(1, "", "a\nb")})}}},
        {"errors never ended", T + "\n0\tgit\n\n" + T + "\t1\nfatal\nend\n", std::nullopt},
        {"errors ended with a field", T + "\n0\tgit\n\n" + T + "\t1\nfatal\n\n" + T + "\tx\nend\n", Answers{}},
        {"every question up to the first failure",
         T + "\n0\tgit\n/r\n\n" + T + "\t0\n/r/.git\n\n" + T + "\t0\n/r/.git\n\n" + T + "\t0\n1\tgit\n/s\n\n" + T +
             "\t0\n\n" + T + "\t128\n" + errors("no\n") + "end\n",
         Answers{{0, ResolverAnswer::git({printed(0, "/r\n"), printed(0, "/r/.git\n"), printed(0, "/r/.git\n")})},
                 {1, ResolverAnswer::git({printed(0, "/s\n"), printed(128, "", "no\n")})}}},
        {"git output is raw, lines, records, end and line feeds in it included",
         T + "\n0\tgit\n/r\n1\tmissing\nend\n\n\n\n" + T + "\t1\n" + errors("") + "1\tno-git\nend\n",
         Answers{{0, ResolverAnswer::git({printed(1, "/r\n1\tmissing\nend\n\n\n")})}, {1, ResolverAnswer::noGit()}}},
        {"only this run's token ends an output", T + "\n0\tgit\nKESTROW_END_1\t0\n" + T + "\t1\n" + errors("") + "end\n",
         Answers{{0, ResolverAnswer::git({printed(1, "KESTROW_END_1\t0")})}}},
        {"a question's answer missing", T + "\n0\tgit\n/r\n\n" + T + "\t0\nend\n", std::nullopt},
        {"an output never ended", T + "\n0\tgit\nabc\nend\n", std::nullopt},
        {"bad git records are passed over",
         T + "\n0\tgit\nx\n" + T + "\t\n1\tgit\ny\n" + T + "\t99999999999\n2\tgit\textra\nend\n", Answers{}},
        {"a bad status among good ones", T + "\n0\tgit\n/r\n\n" + T + "\t0\n/r\n\n" + T + "\tx\nend\n", Answers{}},
        {"bad indexes", T + "\nx\tmissing\n-1\tmissing\n\tmissing\n7\nend\n", Answers{}},
        {"a later line wins", T + "\n0\tmissing\n0\tno-git\n1\tsparkles\nend\n", Answers{{0, ResolverAnswer::noGit()}}},
        {"empty lines are skipped", T + "\n\n0\tmissing\n\nend\n", Answers{{0, ResolverAnswer::missing()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage inside one record costs that record alone: the status 99999999999 does not fit 32
        // bits, so its folder gets no answer and parsing goes on with the next line. A missing
        // token leaves no place to resume, so everything is refused.
        EXPECT_EQ(RemoteProjectResolver::answers(bytesOf(c.output)), c.answers);
    }
}

TEST(RemoteProjectResolverTests, OnlyAbsolutePathsAreAsked) {
    for (const std::string& key : {std::string("/"), std::string("/a b/it's"), std::string("/a\nb"), std::string("/a\rb\xff")}) {
        EXPECT_TRUE(RemoteProjectResolver::canBeAsked(key)) << key;
    }
    // The length 4 is needed to keep the NUL and the 'b' after it; a plain literal would end at
    // "/a". A NUL cannot be part of a path or of a shell argument.
    for (const std::string& key : {std::string("a/b"), std::string(""), std::string("/a\0b", 4)}) {
        EXPECT_FALSE(RemoteProjectResolver::canBeAsked(key)) << key;
    }
    const RemoteScript script = RemoteProjectResolver::script({"/a", "/b'c\nd"}, "/opt/it's/git");
    // A single quote inside a quoted word becomes '\'' : close, escaped quote, reopen. Searching
    // with rfind from position 0 checks that the script begins with this text, and the rest of the
    // token is left open.
    EXPECT_EQ(script.body.rfind("KS_GIT='/opt/it'\\''s/git'\nKS_END=KESTROW_END_", 0), 0u);
    // Git must not wait for input, so prompts are off and its input is /dev/null. Its errors go to
    // a separate file, which keeps them out of the output that is parsed.
    EXPECT_NE(script.body.find("GIT_NO_LAZY_FETCH='1' GIT_OPTIONAL_LOCKS='0' GIT_TERMINAL_PROMPT='0' LC_ALL='C' \"$KS_GIT\" -C \"$ks_d\" "
                               "'rev-parse' '--path-format=absolute' '--git-common-dir' 2>\"$ks_e\" </dev/null\n"),
              std::string::npos);
    // A line feed needs no escape within single quotes and stays as it is. The order of this list
    // is the order the answers are numbered in.
    EXPECT_NE(script.body.find("for ks_d in '/a' '/b'\\''c\nd'; do"), std::string::npos);
}

// The machine's git over the test machine's sshd: repositories whose folders hold bytes that are
// not UTF-8 or a line feed are their folders' projects, byte for byte.
TEST(RemoteProjectResolverOverSsh, RepositoryFoldersNamedWithAnyBytesAreTheirProjects) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    testing::TestMachine machine;
    testing::TempDir temp{"krps"};
    std::vector<fs::path> folders;
    // The name ending in a line feed is the hardest: git prints that line feed and then its own,
    // and only the last one may be removed. Shell command substitution would strip both.
    for (const std::string name : {"r\xffp", "r\np", "r\n"}) {
        const fs::path root = temp.makeFolder(name);
        gitWithIdentity(root, "init -q");
        folders.push_back(temp.makeFolder(name + "/sub"));
    }
    const passwd* account = ::getpwnam(testing::TestMachine::user);
    ASSERT_TRUE(account);
    // Git refuses repositories owned by someone else, so the tree must belong to the account that
    // logs in. This comes after all folders are made, so that none is left with the old owner.
    ASSERT_TRUE(testing::giveTreeTo(temp.path(), account->pw_uid, account->pw_gid));
    const testing::TestMachineLink link = testing::connectedLink(machine);

    auto resolver = RemoteProjectResolver::make(box);
    const auto told = std::make_shared<Locked<ResolvedProjects>>();
    resolver->projects(folders, [told](const ResolvedProjects& changes) {
        // Merges instead of replacing, so the wait below also works if the answers come in several
        // calls.
        told->withLock([&](ResolvedProjects& all) { all.insert(changes.begin(), changes.end()); });
    });
    resolver->connected(link.runner, "git");
    ASSERT_TRUE(testing::eventually([&] { return told->withLock([](const ResolvedProjects& all) { return all.size(); }) == folders.size(); }));
    const ResolvedProjects answered = told->withLock([](const ResolvedProjects& all) { return all; });
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        const fs::path root = folder.parent_path();
        const ProjectRef& project = answered.at(pathKey(folder));
        // The folder asked about was the sub folder, but its project is the repository around it,
        // so the path is the root.
        EXPECT_EQ(project.path, folderPath(root));
        EXPECT_EQ(project.repositoryRoot, folderPath(root));
        EXPECT_EQ(project.gitDirectory, folderPath(root / ".git"));
        EXPECT_EQ(project.machine, box);
    }
}

}  // namespace
}  // namespace kestrow
