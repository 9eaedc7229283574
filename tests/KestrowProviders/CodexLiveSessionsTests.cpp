/*
 * Checks how live Codex threads are found from the files that processes hold open. A survey lists
 * the codex processes, looks at their open files and those of their descendants, takes each lock
 * file named after a thread as a live thread, and reads its activity from a rollout held open
 * beside it. The first tests run copies of bash as real processes and poll until their files are
 * open. The later ones answer from a table instead, so failures and chains of ancestors can be set
 * exactly.
 */
#include "KestrowProviders/Codex/CodexThreadLocks.h"
#include "tests/KestrowProviders/CodexTestSupport.h"
#include "tests/support/TableInspector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Handed to posix_spawn, so that the children get the test's own environment.
extern char** environ;

namespace kestrow {
namespace {

using namespace testing::codex;

// A real process that runs until it is dropped: a copy of bash under a name of our choosing,
// reading its standard input from a pipe this side holds. Closing the pipe ends it and every
// process it started.
class Child {
public:
    Child(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
        int ends[2];
        // Close-on-exec keeps both ends out of every child. If a later Child inherited this write
        // end, closing it here would not end the input of the first. The copy made by dup2 below
        // loses the flag, so the child still has its standard input.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        // Changes the folder in the child alone; the test's own folder stays. The survey is
        // expected to report it as the workingDirectory.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group with the child's own pid as its number. kill(-pid) then
        // reaches the child and its helpers but not the test.
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // Points into the strings of words, which must not grow or change from here until the
        // spawn.
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno. It is kept until the two
        // objects are destroyed, and the throw comes after that.
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[0]);
        input_ = ends[1];
        if (failed != 0) throw std::runtime_error("posix_spawn failed for " + program.string());
    }
    // The end of input lets the final read return, and the process has 200 waits of 10 ms, about
    // two seconds, to leave by itself. Either way the group is killed as well, in case a helper is
    // still running.
    ~Child() {
        ::close(input_);
        for (int attempt = 0; attempt < 200; ++attempt) {
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has been
            // reaped.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                ::kill(-pid, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // A copy would close the same descriptor and wait for the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid = 0;

private:
    // The write end of the pipe, open as long as the process should run.
    int input_ = -1;
};

// Holds the files named by its arguments open until its input ends.
constexpr const char* holdFiles = R"(for f in "$@"; do exec {fd}<"$f"; done; read -r _)";

class CodexLiveSessionsTests : public ::testing::Test {
protected:
    CodexHome home;
    fs::path locks = home.temp.makeFolder("codex/thread-writer-locks");
    // Needs home.temp, so home has to be declared before it.
    fs::path codex = copyOfBash("bin/codex");

    // Makes a copy, not a link: Linux reports the resolved file as a process's executable, so a
    // link would show up as bash.
    fs::path copyOfBash(const std::string& relative) {
        const fs::path target = home.temp / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file("/bin/bash", target);
        fs::permissions(target, fs::perms::owner_all);
        return target;
    }
    // The file is empty. What counts is its name, its folder and who holds it open.
    fs::path lock(const std::string& name) { return home.temp.write("codex/thread-writer-locks/" + name, ""); }

    // Surveys until every pid has as many records as expected (processes take a moment to open
    // their files); the records of other processes on this computer are left out.
    std::map<pid_t, std::vector<LiveSessionRecord>> survey(const CodexProvider& provider, const std::map<pid_t, std::size_t>& expected) {
        std::map<pid_t, std::vector<LiveSessionRecord>> found;
        // Gives up after 500 rounds, about five seconds of waiting. The last records are returned
        // even then, so it is the caller's own checks that fail.
        for (int attempt = 0; attempt < 500; ++attempt) {
            found.clear();
            for (const auto& record : provider.liveSessions().records) {
                if (expected.contains(record.pid)) found[record.pid].push_back(record);
            }
            bool complete = true;
            // The count must match exactly, so a surplus record also keeps the survey going.
            // found[pid] adds an empty list for a pid without records.
            for (const auto& [pid, count] : expected) complete = complete && found[pid].size() == count;
            if (complete) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }
};

TEST_F(CodexLiveSessionsTests, EachThreadIsReportedUnderTheCodexProcessThatWritesIt) {
    const std::string finished = threadID(1);
    const std::string quiet = threadID(2);
    const fs::path finishedRollout =
        home.rollout(finished, sessionMeta(finished) + event("task_started", "2025-01-15T10:00:10Z") +
                                   event("task_complete", "2025-01-15T10:00:20Z"),
                     at(1'736'935'200));
    // Of the five lock files the first process holds, two count. The others fail on a name that is
    // no thread ID, a suffix in capitals, and a place one folder too deep.
    home.temp.makeFolder("codex/thread-writer-locks/inner");
    const fs::path work = home.temp.makeFolder("work");

    // One process, two threads, and lock files that are not a thread's.
    Child two(codex, {"-c", holdFiles, "codex", lock(quiet + ".lock").string(), lock(finished + ".lock").string(),
                      finishedRollout.string(), lock("not-a-thread.lock").string(), lock(threadID(3) + ".LOCK").string(),
                      lock("inner/" + threadID(4) + ".lock").string()},
              work);
    // Another process holding one of the same locks.
    Child same(codex, {"-c", holdFiles, "codex", (locks / (quiet + ".lock")).string()}, work);
    // A codex process whose helper (no codex itself) holds the files.
    const std::string helped = threadID(5);
    // The turn is dated far ahead so that it is later than the process, whose start comes from the
    // real clock. A turn begun before the process would be no sign that this process is at work on
    // it.
    const fs::path helpedRollout = home.rollout(helped, sessionMeta(helped) + event("task_started", "2099-01-01T00:00:00Z"),
                                                at(1'736'935'200));
    // The codex copy passes lock and rollout to sh, which sees them as $0 and $1 and opens them
    // itself. The final ":" keeps bash from replacing itself with sh, its last command otherwise,
    // so the helper stays a separate child.
    Child parent(codex, {"-c", std::string("/bin/sh -c '") + R"(exec 3<"$0" 4<"$1"; read -r _' "$1" "$2"; :)", "codex",
                         lock(helped + ".lock").string(), helpedRollout.string()},
                 work);
    // A codex process whose child is a codex process too: the child's files are its own.
    const std::string nested = threadID(6);
    // $0 is the path of the codex copy, so the child runs the same program. holdFiles holds no
    // single quote and can therefore stand between single quotes here.
    Child outer(codex, {"-c", std::string("\"$0\" -c '") + holdFiles + "' codex \"$1\"; :", codex.string(),
                        lock(nested + ".lock").string()},
                work);

    // One provider serves all the surveys, since its turn cache is examined at the end.
    const auto provider = home.provider();
    // The outer process is left out: no record is expected for it, and the pid of its child is not
    // known yet.
    auto records = survey(provider, {{two.pid, 2}, {same.pid, 1}, {parent.pid, 1}});
    ASSERT_EQ(records[two.pid].size(), 2u);
    // This is not the order of opening: the lock of the quiet thread comes first on the command
    // line.
    EXPECT_EQ(records[two.pid][0].sessionID, finished);
    EXPECT_EQ(records[two.pid][0].reportedActivity,
              (ReportedActivity{SessionState::waitingForInput, std::nullopt, CodexDates::date("2025-01-15T10:00:20Z")}));
    EXPECT_EQ(records[two.pid][1].sessionID, quiet);
    // No rollout is open for this thread, so it is reported as live with its activity unknown.
    EXPECT_EQ(records[two.pid][1].reportedActivity, std::nullopt);
    EXPECT_EQ(records[two.pid][0].workingDirectory, asFolderPath(work));
    EXPECT_TRUE(records[two.pid][0].processStartedAt);
    // The system may give a pid to a new process later; together with the start ticks it still
    // identifies this one.
    EXPECT_EQ(records[two.pid][0].processStartTicks, SystemProcessInspector().startTicks(two.pid));
    // Two processes holding one lock each get a record for that thread.
    EXPECT_EQ(records[same.pid][0].sessionID, quiet);
    ASSERT_EQ(records[parent.pid].size(), 1u);
    EXPECT_EQ(records[parent.pid][0].sessionID, helped);
    EXPECT_EQ(records[parent.pid][0].reportedActivity, ReportedActivity{SessionState::working});

    // The nested codex child reports its own thread; its parent reports none.
    std::optional<pid_t> nestedPid;
    // Found by thread, because the test did not start this process itself and has to learn its
    // pid.
    for (int attempt = 0; attempt < 500 && !nestedPid; ++attempt) {
        for (const auto& record : provider.liveSessions().records) {
            if (record.sessionID == nested) nestedPid = record.pid;
        }
        if (!nestedPid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(nestedPid);
    EXPECT_NE(*nestedPid, outer.pid);
    EXPECT_EQ(SystemProcessInspector().parent(*nestedPid), outer.pid);

    // The turn cache keeps exactly the rollouts that codex processes hold open.
    EXPECT_EQ(provider.turnCache()->followed(), (std::set<fs::path>{finishedRollout, helpedRollout}));
}

TEST_F(CodexLiveSessionsTests, CodexRunByTheJavaScriptRuntimeIsACodexProcess) {
    // npm installs Codex as a script that node runs; the native program it starts may carry
    // another name.
    const fs::path node = copyOfBash("runtime/node");
    const fs::path native = copyOfBash("vendor/native/bin/native-agent");
    // The runtime opens the first lock as descriptor 5, and the native program opens the second.
    // The native program inherits descriptor 5 too, yet that thread must be reported once.
    const fs::path script = home.temp.write("lib/node_modules/@openai/agent/bin/codex.js",
                                            std::string("exec 5<\"$1\"; \"") + native.string() + "\" -c '" + holdFiles +
                                                "' agent \"$2\"\n:\n");
    const std::string id = threadID(7);
    Child runtime(node, {script.string(), lock(id + ".lock").string(), lock(threadID(8) + ".lock").string()},
                  home.temp.path());
    // Both threads belong to the runtime, because the native program's name does not mark it as a
    // codex process.
    auto records = survey(home.provider(), {{runtime.pid, 2}});
    ASSERT_EQ(records[runtime.pid].size(), 2u);
    EXPECT_EQ(records[runtime.pid][0].sessionID, id);
    EXPECT_EQ(records[runtime.pid][1].sessionID, threadID(8));

    // Options after the runtime are skipped and the first other word is the script, whose name may
    // end in ".js". Later words do not count, so server.js with an argument "codex" is no match,
    // and neither is a runtime without a script.
    EXPECT_TRUE(CodexThreadLocks::runsScript({"node", "--no-warnings", "/usr/bin/codex", "resume"}, {"codex"}));
    EXPECT_TRUE(CodexThreadLocks::runsScript({"node", "/x/codex.js"}, {"codex"}));
    EXPECT_FALSE(CodexThreadLocks::runsScript({"node", "/x/server.js", "codex"}, {"codex"}));
    EXPECT_FALSE(CodexThreadLocks::runsScript({"node"}, {"codex"}));
}

class CodexThreadLocksTests : public ::testing::Test {
protected:
    CodexHome home;
    fs::path locks = home.temp.makeFolder("codex/thread-writer-locks");
    std::shared_ptr<testing::TableInspector> inspector = std::make_shared<testing::TableInspector>();

    CodexThreadLocksTests() {
        // A pid missing from the table of files is a failed look, not a process without files.
        // Tests that mean the latter must enter an empty list.
        inspector->unlistedFilesFail = true;
        home.inspector = inspector;
    }

    // Also enters start ticks of ten times the pid, so process 100 is expected to report 1000.
    RunningProcess process(std::int32_t pid, std::optional<Date> startedAt = std::nullopt) {
        inspector->ticks[pid] = static_cast<std::uint64_t>(pid) * 10;
        return RunningProcess{.pid = pid, .parent = 1, .executable = "/usr/bin/codex", .workingDirectory = "/w/", .startedAt = startedAt};
    }
    LiveSessionSurvey survey(ProcessDomain domain = ProcessDomain::thisComputer()) {
        // A new provider each time, so no cached turn carries over from one survey to the next.
        return CodexProvider(home.context(std::move(domain))).liveSessions();
    }
};

TEST_F(CodexThreadLocksTests, WhatCannotBeSeenIsSaid) {
    // No codex process at all is a complete answer, unlike the unavailable ones below.
    EXPECT_EQ(survey(), (LiveSessionSurvey{{}, LiveSessionSurvey::Coverage::complete()}));

    inspector->named = {process(100), process(200)};
    inspector->files = {{100, {locks / (threadID(1) + ".lock")}}};
    auto partial = survey();
    // Process 200 has no entry in the table: one of two could not be seen. The thread of process
    // 100 is reported all the same.
    EXPECT_EQ(partial.coverage, LiveSessionSurvey::Coverage::partial(1, 2));
    ASSERT_EQ(partial.records.size(), 1u);
    EXPECT_EQ(partial.records[0].pid, 100);
    EXPECT_EQ(partial.records[0].processStartTicks, 1000u);

    // Without the descendants, neither process counts as seen, and even the lock that process 100
    // holds itself gives no record.
    inspector->descendantsFail = true;
    EXPECT_EQ(survey(), (LiveSessionSurvey{{}, LiveSessionSurvey::Coverage::partial(2, 2)}));
    inspector->descendantsFail = false;

    // Each failure is switched off again before the next, so that every reason is met alone.
    inspector->answering = false;
    EXPECT_EQ(survey(), LiveSessionSurvey::unavailable("The computer has not answered recently, so what runs there is not known"));
    inspector->answering = true;

    inspector->listingFails = true;
    EXPECT_EQ(survey(), LiveSessionSurvey::unavailable("Running Codex processes could not be listed"));
    inspector->listingFails = false;

    // Comes last because it cannot be undone by a flag. A missing lock folder means not knowing,
    // not that nothing runs.
    fs::remove_all(locks);
    EXPECT_EQ(survey(), LiveSessionSurvey::unavailable("Codex keeps no register of which threads are being written"));
}

TEST_F(CodexThreadLocksTests, MachinesAreJudgedByTextAndASecondOfDoubt) {
    const std::string id = threadID(1);
    const fs::path rollout = home.rollout(id, sessionMeta(id) + event("task_started", "2025-01-15T10:00:00.500Z"), at(1'736'935'300));
    inspector->named = {process(100, CodexDates::date("2025-01-15T10:00:00Z"))};
    // A path as a machine may report it: not resolved, with "." and ".." pieces.
    const std::string lockFolder = home.root.string() + "/./sessions/../thread-writer-locks";
    // The lock path has to be tidied as text before it is compared:
    // "/./sessions/../thread-writer-locks" comes down to "/thread-writer-locks".
    inspector->files = {{100, {lockFolder + "/" + id + ".lock", rollout}}};

    const auto here = survey();
    ASSERT_EQ(here.records.size(), 1u);
    EXPECT_EQ(here.records[0].reportedActivity, ReportedActivity{SessionState::working});

    // The turn began 0.5 s after the process. That is enough on this computer, but within the
    // second of doubt allowed for a machine, so the thread is reported without an activity.
    const auto there = survey(ProcessDomain::machine("linux:abc"));
    ASSERT_EQ(there.records.size(), 1u);
    EXPECT_EQ(there.records[0].reportedActivity, std::nullopt);
}

TEST_F(CodexThreadLocksTests, DescendantsCountForTheirNearestCodexAncestor) {
    const std::string id = threadID(1);
    inspector->named = {process(100), process(300)};
    inspector->files = {{100, {}}, {300, {}}, {101, {locks / (id + ".lock")}}, {301, {}}};
    inspector->children = {101, 301};
    // The lock of 101 goes up through 150, which is no codex process, to 100. Process 300 has a
    // descendant as well, but no lock is held there and it gets no record.
    inspector->parents = {{101, 150}, {150, 100}, {301, 300}};
    auto records = survey().records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, 100);

    // More than 64 ancestors away is too far.
    inspector->parents.clear();
    // The chain runs 101, 102 and so on up to 165, which is 64 steps. Process 100 would be the
    // 65th ancestor, one too many.
    for (std::int32_t pid = 101; pid < 101 + 64; ++pid) inspector->parents[pid] = pid + 1;
    inspector->parents[101 + 64] = 100;
    EXPECT_TRUE(survey().records.empty());
}

TEST(CodexThreadLockNamesTests, PathsThreadIDsAndRollouts) {
    // Empty and "." pieces go, ".." takes "c" with it, and the result starts at the root even for
    // a relative path.
    EXPECT_EQ(CodexThreadLocks::textualPath("a//b/./c/../d"), "/a/b/d");
    // ".." at the root stays there.
    EXPECT_EQ(CodexThreadLocks::textualPath("/../x/"), "/x");
    EXPECT_EQ(CodexThreadLocks::textualPath(""), "/");
    // Capitals are accepted in the ID and kept as written, but not in the suffix.
    EXPECT_EQ(CodexThreadLocks::threadID("/l/0194A1B2-c3d4-7e5f-8a9b-000000000001.lock"), "0194A1B2-c3d4-7e5f-8a9b-000000000001");
    EXPECT_EQ(CodexThreadLocks::threadID("/l/0194a1b2-c3d4-7e5f-8a9b-000000000001.LOCK"), std::nullopt);
    EXPECT_EQ(CodexThreadLocks::threadID("/l/thread.lock"), std::nullopt);
    const std::string id = "0194a1b2-c3d4-7e5f-8a9b-000000000001";
    // The first candidate fails on its ending and the second on its beginning; a rollout needs
    // both "rollout-" in front and the ID right before ".jsonl".
    EXPECT_EQ(CodexThreadLocks::rollout(id, {"/s/rollout-x-" + id + ".jsonl.bak", "/s/other-" + id + ".jsonl",
                                             "/s/rollout-2025-" + id + ".jsonl"}),
              fs::path("/s/rollout-2025-" + id + ".jsonl"));
    // The extra 0 after the ID makes this the name of something else.
    EXPECT_EQ(CodexThreadLocks::rollout(id, {"/s/rollout-" + id + "0.jsonl"}), std::nullopt);
}

}  // namespace
}  // namespace kestrow
