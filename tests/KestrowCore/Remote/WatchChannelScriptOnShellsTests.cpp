#include "KestrowCore/Remote/WatchChannelScript.h"

#include "KestrowCore/Remote/RemoteWatchRecordParser.h"
#include "KestrowCore/Remote/WatchChannelScriptText.h"
#include "KestrowCore/System/ChildSpawn.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/PrivateTmuxServer.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Section = RemoteWatchSection;
using PatternKind = RemoteWatchPattern::Kind;

constexpr const char* testAccount = "kestrow-test";

// The script as a machine runs it: the whole enveloped text on a shell's standard input, its
// output read as it comes and cut into ticks, the shell's process group ended with the value.
class RunningScript {
public:
    RunningScript(const WatchChannelScript& script, const std::vector<std::string>& shell,
                  const std::map<std::string, std::string>& environment, const fs::path& folder)
        : parser_(script.script.startMark) {
        const fs::path text = folder / "script.sh";
        std::ofstream(text, std::ios::binary) << script.script.text();
        const int input = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
        int output[2];
        if (input < 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        const int errors = ::open((folder / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ChildSpawn spawn;
        spawn.executable = testing::programPath(shell.front());
        spawn.arguments.assign(shell.begin() + 1, shell.end());
        spawn.arguments.push_back("-s");
        spawn.environment = environment;
        spawn.standardInput = input;
        spawn.standardOutput = output[1];
        spawn.standardError = errors;
        const int started = spawn.start(pid_);
        ::close(input);
        ::close(output[1]);
        ::close(errors);
        if (started != 0) throw std::runtime_error("the shell did not start");
        output_ = output[0];
    }
    ~RunningScript() {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(output_);
    }
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;

    // The next tick, or none when the output ended or nothing came in time.
    std::optional<RemoteWatchTick> next(std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buffer[65536];
            const ssize_t read = ::read(output_, buffer, sizeof buffer);
            if (read <= 0) return std::nullopt;
            printed_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(read));
            for (auto& tick : parser_.feed(Bytes(buffer, buffer + read))) pending_.push_back(std::move(tick));
        }
        RemoteWatchTick tick = std::move(pending_.front());
        pending_.pop_front();
        return tick;
    }
    // Ticks until one meets the condition; every tick read is also checked by `each`.
    std::optional<RemoteWatchTick> until(const std::function<bool(const RemoteWatchTick&)>& condition) {
        for (int i = 0; i < 200; ++i) {
            auto tick = next();
            if (!tick) return std::nullopt;
            if (condition(*tick)) return tick;
        }
        return std::nullopt;
    }
    const std::string& printed() const { return printed_; }
    std::int64_t malformed() const { return parser_.malformedLines(); }

private:
    RemoteWatchRecordParser parser_;
    pid_t pid_ = 0;
    int output_ = -1;
    std::deque<RemoteWatchTick> pending_;
    std::string printed_;
};

bool has(const RemoteWatchTick& tick, const RemoteWatchChange& change) {
    return std::find(tick.changes.begin(), tick.changes.end(), change) != tick.changes.end();
}
bool hasKey(const RemoteWatchTick& tick, Section section, const std::string& key, bool removed = false) {
    return std::any_of(tick.changes.begin(), tick.changes.end(), [&](const RemoteWatchChange& change) {
        return change.section == section && change.key == key && change.value.has_value() != removed;
    });
}
// Other tests may run agents as the test account at the same time.
bool isProcess(Section section) { return section == Section::agent || section == Section::fd; }
std::string failedOf(const RemoteWatchTick& tick) {
    std::string names;
    for (const Section section : tick.failed) names += std::string(RemoteWatchSections::rawValue(section)) + " ";
    return "failed: " + names;
}
bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string lookOf(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec);
}

// A machine's home laid out as the agents store their files, a runtime folder with launches,
// and the script run on it as the test account (not root, so that refusals show) under the shell
// and with the awk of the parameter.
struct ShellAndAwk {
    std::vector<std::string> shell;
    std::string awk;
    friend void PrintTo(const ShellAndAwk& value, std::ostream* out) { *out << value.shell.front() << " with " << value.awk; }
};

struct WatchOnShells : ::testing::TestWithParam<ShellAndAwk> {
    testing::TempDir temp{"kwatch"};
    fs::path home = temp / "home";
    fs::path claude = home / ".claude";
    fs::path codex = home / ".codex";
    fs::path runtime = temp / "runtime";
    const passwd* user = ::getpwnam(testAccount);

    void SetUp() override {
        if (::getuid() == 0 && !user) GTEST_FAIL() << "no account " << testAccount << " (scripts/setup makes it)";
        temp.write("home/.claude/projects/-p1/s1.jsonl", "{}\n");
        temp.write("home/.claude/projects/-p2/s2.jsonl", "{}\n");
        temp.write("home/.claude/projects/-secret/s3.jsonl", "{}\n");
        temp.write("home/.claude/sessions/4242.json", "{\"pid\":4242,\"sessionId\":\"s1\"}");
        temp.write("home/.codex/sessions/2026/01/02/rollout-a.jsonl", "{}\n");
        temp.write("runtime/launches/L1/pid", "777\n");
        temp.makeFolder("home/.codex/thread-writer-locks");
        temp.makeFolder("watched/big");
        temp.write("watched/plain/a", "");
        temp.write("watched/plain/b", "");
        temp.write("watched/file.txt", "one");
        if (::getuid() == 0) {
            ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));
        }
    }

    fs::path awk() const {
        if (GetParam().awk != "busybox") return testing::programPath(GetParam().awk);
        const fs::path link = temp / "busybox-awk" / "awk";
        if (!fs::exists(link)) {
            fs::create_directories(link.parent_path());
            fs::create_symlink(testing::programPath("busybox"), link);
        }
        return link;
    }

    WatchChannelScript::Parameters parameters() const {
        WatchChannelScript::Parameters p;
        p.awk = awk().string();
        p.prefersMawk = false;
        p.runtimeFolder = runtime.string();
        p.patterns = {{claude.string(), "projects", 2, "*.jsonl", PatternKind::appendOnly},
                      {claude.string(), "sessions", 1, "*.json", PatternKind::small},
                      {codex.string(), "sessions", 4, "rollout-*.jsonl", PatternKind::appendOnly}};
        p.transcripts = (claude / "projects").string();
        p.codexSessions = (codex / "sessions").string();
        p.codexLocks = (codex / "thread-writer-locks").string();
        p.interval = 0.2;
        p.fullListingEvery = 3;
        return p;
    }

    std::vector<std::string> shell(bool asAccount = true) const {
        std::vector<std::string> command = GetParam().shell;
        if (::getuid() != 0 || !asAccount) return command;
        command.insert(command.begin(), {"setpriv", std::string("--reuid=") + testAccount, std::string("--regid=") + testAccount,
                                         "--init-groups"});
        return command;
    }

    std::unique_ptr<RunningScript> run(const WatchChannelScript::Parameters& p, bool asAccount = true) const {
        const auto script = WatchChannelScript::make(p, false, RemoteToken::make("KESTROW_WATCH_"));
        return std::make_unique<RunningScript>(script, shell(asAccount),
                                               std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}},
                                               temp.path());
    }

    RemoteWatchTick once(const WatchChannelScript::Parameters& p) const {
        const auto script = WatchChannelScript::make(p, true, RemoteToken::make("KESTROW_WATCH_"));
        testing::LocalShellRunner runner(shell());
        const RemoteRunResult result = runner.run(script.script, 60s, 1 << 20);
        RemoteWatchRecordParser parser(script.script.startMark);
        parser.feed(bytesOf(script.script.startMark + "\n"));
        auto ticks = parser.feed(result.output);
        EXPECT_EQ(ticks.size(), 1u) << stringOf(result.output) << result.errorText;
        EXPECT_EQ(parser.malformedLines(), 0);
        return ticks.empty() ? RemoteWatchTick{} : ticks.front();
    }

    // A watch list replaced whole, as the Mac writes it.
    void writeList(const std::string& name, const std::string& text) const {
        temp.write("runtime/." + name + ".part", text);
        fs::rename(runtime / ("." + name + ".part"), runtime / name);
    }

    // Runs a command as the test account (the files it makes are the account's).
    void asAccount(const std::string& command) const {
        const std::string line = ::getuid() == 0 ? "setpriv --reuid=" + std::string(testAccount) + " --regid=" + testAccount +
                                                       " --init-groups sh -c '" + command + "'"
                                                 : "sh -c '" + command + "'";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
};

TEST_P(WatchOnShells, TranscriptsRegistersAndLaunchesComeOnceAndThenAsChanges) {
    auto script = run(parameters());
    auto first = script->next();
    ASSERT_TRUE(first) << script->printed();
    EXPECT_EQ(first->number, 1);
    EXPECT_TRUE(first->isFull);
    EXPECT_TRUE(first->isComplete) << script->printed();
    EXPECT_EQ(first->dropped, 0);
    const std::string s1 = (claude / "projects/-p1/s1.jsonl").string();
    const std::string s2 = (claude / "projects/-p2/s2.jsonl").string();
    const std::string rollout = (codex / "sessions/2026/01/02/rollout-a.jsonl").string();
    const std::string registerFile = (claude / "sessions/4242.json").string();
    EXPECT_TRUE(has(*first, RemoteWatchChange::set(Section::file, s1, lookOf(s1))));
    EXPECT_TRUE(has(*first, RemoteWatchChange::set(Section::file, rollout, lookOf(rollout))));
    EXPECT_TRUE(has(*first, RemoteWatchChange::set(Section::small, registerFile, "{\"pid\":4242,\"sessionId\":\"s1\"}")));
    EXPECT_TRUE(has(*first, RemoteWatchChange::set(Section::pid, "L1", "777")));
    EXPECT_TRUE(contains(first->folders, (claude / "projects").string()));
    EXPECT_TRUE(contains(first->folders, (claude / "sessions").string()));
    EXPECT_TRUE(first->watched.has_value());

    // Nothing changed: a light tick says nothing at all.
    auto quiet = script->next();
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet->isFull);
    for (const auto& change : quiet->changes) {
        EXPECT_TRUE(isProcess(change.section)) << change.key << "\n" << script->printed();
    }

    // The registered session's transcript is looked at on every tick, not only on full ones.
    asAccount("echo more >> " + s1);
    temp.write("runtime/launches/L1/pid", "778\n");
    auto grown = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::file, s1); });
    ASSERT_TRUE(grown) << script->printed();
    EXPECT_TRUE(has(*grown, RemoteWatchChange::set(Section::file, s1, lookOf(s1))));
    EXPECT_TRUE(has(*grown, RemoteWatchChange::set(Section::pid, "L1", "778")));

    // A transcript that vanished goes on the next full tick; a launch folder at once.
    fs::remove(s2);
    fs::remove_all(runtime / "launches/L1");
    auto removed = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::file, s2, true); });
    ASSERT_TRUE(removed) << script->printed();
    EXPECT_TRUE(removed->isFull);

    // A register of two lines cannot be carried: it is counted and, the section being whole, removed.
    temp.write("home/.claude/sessions/4242.json", "{\"pid\":4242,\n\"sessionId\":\"s1\"}\n");
    auto dropped = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::small, registerFile, true); });
    ASSERT_TRUE(dropped) << script->printed();
    EXPECT_EQ(dropped->dropped, 1);
    EXPECT_EQ(script->malformed(), 0);
}

// A transcript written beside its place and moved into it keeps the time it was written at, and
// no agent of it runs: it is seen on the next light tick all the same, by the time of the folder
// it lands in, as is one moved into a new project folder. Only the first tick lists in full.
TEST_P(WatchOnShells, ATranscriptMovedIntoPlaceIsSeenOnTheNextLightTick) {
    WatchChannelScript::Parameters p = parameters();
    p.fullListingEvery = 100000;
    auto script = run(p);
    auto first = script->next();
    ASSERT_TRUE(first && first->isFull) << script->printed();
    for (const std::string folder : {"-p2", "-p9"}) {
        const std::string moved = (claude / "projects" / folder / "s9.jsonl").string();
        const std::string written = (claude / "projects" / ".s9.jsonl.part").string();
        asAccount("mkdir -p " + (claude / "projects" / folder).string() + " && printf \"{}\\n\" > " + written +
                  " && touch -d \"-10 minutes\" " + written + " && mv " + written + " " + moved);
        std::int64_t light = 0;
        auto seen = script->until([&](const RemoteWatchTick& t) {
            ++light;
            return hasKey(t, Section::file, moved) || light > 25;
        });
        ASSERT_TRUE(seen && hasKey(*seen, Section::file, moved)) << folder << "\n" << script->printed();
        EXPECT_FALSE(seen->isFull);
        EXPECT_TRUE(has(*seen, RemoteWatchChange::set(Section::file, moved, lookOf(moved))));
        EXPECT_EQ(seen->dropped, 0);
    }
    EXPECT_EQ(script->malformed(), 0);
}

// The full listing's find keeps each file to the patterns of its own folder: a root read one
// level deep with folders nested below it (one find for all), and a root read two levels deep
// over a folder within that depth (a find per folder).
TEST_P(WatchOnShells, AFullListingTakesEachFileByThePatternsOfItsOwnFolder) {
    for (const char* name : {"settings.json", "projects/x.json", "projects/top.jsonl", "projects/a.meta", "projects/-p1/b.meta",
                             "projects/-p1/deep/z.jsonl", "projects/-p1/deep/y.json", "todos/t.json", "todos/t/u.json"}) {
        temp.write("home/.claude/" + std::string(name), "{}\n");
    }
    if (::getuid() == 0) {
        ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));
    }
    struct Case {
        std::vector<RemoteWatchPattern> patterns;
        std::set<std::string> listed;
    };
    const std::string root = claude.string();
    const Case cases[] = {
        {{{root, ".", 1, "*.json", PatternKind::whole}, {root, "projects", 2, "*.jsonl", PatternKind::appendOnly},
          {root, "projects", 1, "*.meta", PatternKind::whole}},
         {"settings.json", "projects/-p1/s1.jsonl", "projects/-p2/s2.jsonl", "projects/-secret/s3.jsonl", "projects/a.meta"}},
        {{{root, "", 2, "*.json", PatternKind::whole}, {root, "sessions", 1, "*.json", PatternKind::small}},
         {"projects/x.json", "todos/t.json", "sessions/4242.json"}},
    };
    for (const Case& c : cases) {
        auto p = parameters();
        p.patterns = c.patterns;
        auto script = run(p);
        auto first = script->next();
        ASSERT_TRUE(first && first->isFull && first->isComplete) << script->printed();
        std::set<std::string> listed;
        for (const auto& change : first->changes) {
            if (change.section == Section::file && change.value) listed.insert(fs::path(change.key).lexically_relative(claude).string());
        }
        EXPECT_EQ(listed, c.listed) << script->printed();
        EXPECT_EQ(first->dropped, 0);
    }
}

TEST_P(WatchOnShells, ADeniedFolderNeverRemovesWhatItHid) {
    temp.write("watched/closed/inside", "");
    temp.write("watched/list", "");
    if (::getuid() == 0) {
        ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));
    }
    const fs::path closed = temp / "watched/closed";
    writeList("dirs", "1\n1 " + closed.string() + "\n");
    auto p = parameters();
    p.listsSince = 1;
    auto script = run(p);
    const std::string s3 = (claude / "projects/-secret/s3.jsonl").string();
    const std::string registerFile = (claude / "sessions/4242.json").string();
    auto first = script->next();
    ASSERT_TRUE(first && hasKey(*first, Section::file, s3)) << script->printed();
    ASSERT_TRUE(first->watched && first->watched->baselines.count(closed.string()));

    // Closed folders: their files are removed meanwhile, yet nothing under them is said gone.
    fs::remove(claude / "projects/-secret/s3.jsonl");
    fs::remove(closed / "inside");
    fs::permissions(claude / "projects/-secret", fs::perms::none);
    fs::permissions(claude / "sessions", fs::perms::none);
    fs::permissions(closed, fs::perms::none);
    writeList("dirs", "2\n1 " + closed.string() + "\n");
    int full = 0;
    auto denied = script->until([&](const RemoteWatchTick& t) {
        for (const auto& change : t.changes) {
            if (!change.value && !isProcess(change.section)) ADD_FAILURE() << "removed " << change.key << "\n" << script->printed();
        }
        return t.isFull && ++full == 2;
    });
    ASSERT_TRUE(denied) << script->printed();
    EXPECT_TRUE(denied->isComplete) << failedOf(*denied);
    EXPECT_TRUE(contains(denied->denied, (claude / "projects/-secret").string())) << script->printed();
    EXPECT_TRUE(contains(denied->denied, (claude / "sessions").string()));

    // Open again: now they are gone.
    fs::permissions(claude / "projects/-secret", fs::perms::owner_all);
    fs::permissions(claude / "sessions", fs::perms::owner_all);
    fs::permissions(closed, fs::perms::owner_all);
    bool fileGone = false, entryGone = false;
    auto gone = script->until([&](const RemoteWatchTick& t) {
        EXPECT_FALSE(hasKey(t, Section::small, registerFile, true));
        fileGone = fileGone || hasKey(t, Section::file, s3, true);
        entryGone = entryGone || hasKey(t, Section::dir, (closed / "inside").string(), true);
        return fileGone && entryGone;
    });
    EXPECT_TRUE(gone) << script->printed();
}

TEST_P(WatchOnShells, WatchedFoldersAreListedWhenTheyChangeAndBigOnesOnlyInTheirTurn) {
    const fs::path plain = temp / "watched/plain";
    const fs::path big = temp / "watched/big";
    const fs::path file = temp / "watched/file.txt";
    const fs::path missing = temp / "watched/missing";
    // An old run's list watches nothing but still echoes its generation.
    writeList("dirs", "4\n1 " + plain.string() + "\n");
    writeList("files", "4\n" + file.string() + "\n");
    auto p = parameters();
    p.listsSince = 5;
    auto script = run(p);
    auto old = script->next();
    ASSERT_TRUE(old && old->watched) << script->printed();
    EXPECT_EQ(old->watched->dirsGeneration, 4u);
    EXPECT_TRUE(old->watched->baselines.empty());
    EXPECT_FALSE(hasKey(*old, Section::files, file.string()));

    writeList("dirs", "5\n1 " + plain.string() + "\n5 " + big.string() + "\n1 " + missing.string() +
                                   "\n0 /ignored\n1 relative\n");
    writeList("files", "5\n" + file.string() + "\nrelative\n");
    auto based = script->until([](const RemoteWatchTick& t) { return t.watched && t.watched->dirsGeneration == 5; });
    ASSERT_TRUE(based) << script->printed();
    EXPECT_EQ(based->watched->filesGeneration, 5u);
    EXPECT_EQ(based->watched->baselines, (std::map<std::string, std::int64_t>{{plain.string(), 2}}));
    EXPECT_EQ(based->watched->missing, std::vector<std::string>{missing.string()});
    EXPECT_FALSE(hasKey(*based, Section::dir, (plain / "a").string())) << "a baseline sends no entries";
    EXPECT_TRUE(hasKey(*based, Section::files, file.string()));
    const std::int64_t bigBaseAt = [&] {
        for (auto t = std::optional(*based); t; t = script->next()) {
            if (t->watched && t->watched->baselines.count(big.string())) return t->number;
        }
        return std::int64_t{-1};
    }();
    EXPECT_EQ((bigBaseAt - 1) % 5, 0) << "a big folder is listed on every fifth tick";

    temp.write("watched/plain/c", "");
    temp.write("watched/big/new", "");
    auto added = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::dir, (plain / "c").string()); });
    ASSERT_TRUE(added) << script->printed();
    EXPECT_EQ(added->watched->counts.at(plain.string()), 3);
    auto bigAdded = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::dir, (big / "new").string()); });
    ASSERT_TRUE(bigAdded) << script->printed();
    EXPECT_EQ((bigAdded->number - 1) % 5, 0);

    fs::remove(plain / "a");
    std::ofstream(file, std::ios::app) << "two";
    bool fileChanged = false;
    auto removed = script->until([&](const RemoteWatchTick& t) {
        fileChanged = fileChanged || hasKey(t, Section::files, file.string());
        return hasKey(t, Section::dir, (plain / "a").string(), true) && fileChanged;
    });
    ASSERT_TRUE(removed) << script->printed();
    EXPECT_EQ(removed->watched->counts.at(plain.string()), 2);

    fs::remove(file);
    writeList("dirs", "6\n1 " + big.string() + "\n");
    bool fileGone = false;
    std::vector<std::string> unwatched;
    auto last = script->until([&](const RemoteWatchTick& t) {
        fileGone = fileGone || hasKey(t, Section::files, file.string(), true);
        if (t.watched) unwatched.insert(unwatched.end(), t.watched->unwatchedFolders.begin(), t.watched->unwatchedFolders.end());
        return fileGone && !unwatched.empty();
    });
    ASSERT_TRUE(last) << script->printed();
    std::sort(unwatched.begin(), unwatched.end());
    EXPECT_EQ(unwatched, (std::vector<std::string>{missing.string(), plain.string()}));
    EXPECT_EQ(script->malformed(), 0);
}

// Agents are the system's sleep under a "claude" and a "codex" folder, the Codex one holding its
// rollout and a thread lock open, run as the test account; and, when the tests run as root, a
// Claude Code of another account, whose command line may carry its tokens.
struct FakeAgents {
    std::string claudeProgram, codexProgram, rollout, lock;
    std::string claude, codex, other;

    explicit FakeAgents(const WatchOnShells& test) {
        const auto& temp = test.temp;
        fs::create_directories(temp / "bin/claude");
        fs::create_directories(temp / "bin/codex");
        fs::copy_file(testing::programPath("sleep"), temp / "bin/claude/claude");
        fs::copy_file(testing::programPath("sleep"), temp / "bin/codex/codex");
        rollout = (test.codex / "sessions/2026/01/02/rollout-a.jsonl").string();
        lock = (test.codex / "thread-writer-locks/t1.lock").string();
        temp.write("home/.codex/thread-writer-locks/t1.lock", "");
        if (::getuid() == 0) {
            EXPECT_TRUE(testing::giveTreeTo(temp.path(), test.user->pw_uid, test.user->pw_gid));
        }
        fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        claudeProgram = (temp / "bin/claude/claude").string();
        codexProgram = (temp / "bin/codex/codex").string();
        test.asAccount(claudeProgram + " 600 & echo $! > " + (temp / "claude.pid").string());
        test.asAccount("exec 3<" + rollout + " 4<" + lock + "; exec " + codexProgram + " 601 & echo $! > " +
                       (temp / "codex.pid").string());
        if (::getuid() == 0) {
            EXPECT_EQ(std::system(("sh -c '" + claudeProgram + " 602 & echo $! > " + (temp / "other.pid").string() + "'").c_str()), 0);
        }
        const auto pidIn = [&](const char* name) {
            const std::string text = testing::fileText(temp / name);
            return text.substr(0, text.find('\n'));
        };
        claude = pidIn("claude.pid");
        codex = pidIn("codex.pid");
        other = pidIn("other.pid");
    }
    ~FakeAgents() {
        for (const std::string* pid : {&claude, &codex, &other}) stop(*pid);
    }
    static void stop(const std::string& pid) {
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
    // The tick says the Claude Code and the Codex files, and nothing of the other account's agent.
    void expectSaidIn(const RemoteWatchTick& tick) const {
        EXPECT_TRUE(has(tick, RemoteWatchChange::set(Section::agent, claude + " exe", claudeProgram)));
        EXPECT_TRUE(has(tick, RemoteWatchChange::set(Section::agent, claude + " args", claudeProgram + " 600")));
        EXPECT_TRUE(hasKey(tick, Section::agent, claude + " cwd"));
        EXPECT_TRUE(hasKey(tick, Section::agent, claude + " proc"));
        EXPECT_TRUE(hasKey(tick, Section::agent, claude + " chain"));
        EXPECT_TRUE(has(tick, RemoteWatchChange::set(Section::fd, codex + " " + rollout, "")));
        EXPECT_TRUE(has(tick, RemoteWatchChange::set(Section::fd, codex + " " + lock, "")));
        for (const auto& change : tick.changes) {
            EXPECT_FALSE(!other.empty() && change.key.starts_with(other + " ")) << change.key;
        }
    }
};

TEST_P(WatchOnShells, AgentsAreTheAccountsOwnWithTheFilesCodexHoldsOpen) {
    const FakeAgents agents(*this);
    auto script = run(parameters());
    auto first = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::fd, agents.codex + " " + agents.lock); });
    ASSERT_TRUE(first) << script->printed();
    EXPECT_TRUE(first->isComplete) << script->printed();
    agents.expectSaidIn(*first);

    // An agent that ends is removed with every record it had.
    FakeAgents::stop(agents.claude);
    auto ended = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::agent, agents.claude + " exe", true); });
    ASSERT_TRUE(ended) << script->printed();
    EXPECT_TRUE(hasKey(*ended, Section::agent, agents.claude + " args", true));
    EXPECT_FALSE(hasKey(*ended, Section::fd, agents.codex + " " + agents.lock, true));
}

// The account's processes come and go while the script reads them: agents that live a tenth
// of a second or less and a Codex that opens and closes its files all the time. One that
// ended, or a descriptor closed, during a read is left out as if read a moment later: every
// tick stays complete.
TEST_P(WatchOnShells, ProcessesEndingDuringATickLeaveItComplete) {
    fs::create_directories(temp / "bin/claude");
    fs::create_directories(temp / "bin/codex");
    fs::copy_file(testing::programPath("sleep"), temp / "bin/claude/claude");
    fs::copy_file(testing::programPath("dash"), temp / "bin/codex/codex");
    if (::getuid() == 0) {
        ASSERT_TRUE(testing::giveTreeTo(temp.path(), user->pw_uid, user->pw_gid));
    }
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string claudeProgram = (temp / "bin/claude/claude").string();
    const std::string codexProgram = (temp / "bin/codex/codex").string();
    const std::string rollout = (codex / "sessions/2026/01/02/rollout-a.jsonl").string();
    const std::string pids = (temp / "churn.pids").string();
    asAccount(codexProgram + " -c \"while :; do exec 5<" + rollout + "; exec 5<&-; done\" >/dev/null 2>&1 & echo $! >> " + pids);
    asAccount("while :; do " + claudeProgram + " 0.05 & " + codexProgram + " -c \"exec 6<" + rollout +
              "; exec " + claudeProgram + " 0.1\" & wait; done >/dev/null 2>&1 & echo $! >> " + pids);
    // Codex processes that end soon after they are listed, with a rollout open.
    asAccount("while :; do " + codexProgram + " -c \"exec 7<" + rollout + "; " + claudeProgram +
              " 0.02\"; done >/dev/null 2>&1 & echo $! >> " + pids);
    struct Churn {
        std::string pids;
        ~Churn() {
            std::ifstream file(pids);
            for (std::string pid; std::getline(file, pid);) {
                if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
            }
        }
    } churn{pids};

    // Both readers: /proc's, and the macOS one's ps and lsof (lsof fails for a process that has gone).
    for (const auto dialect : {WatchChannelScript::ProcessDialect::linux, WatchChannelScript::ProcessDialect::darwin}) {
        SCOPED_TRACE(dialect == WatchChannelScript::ProcessDialect::linux ? "the /proc reader" : "the ps and lsof reader");
        auto p = parameters();
        p.interval = 0.05;
        p.processes = dialect;
        auto script = run(p);
        std::set<std::string> seen;
        int ticks = 0;
        auto enough = script->until([&](const RemoteWatchTick& t) {
            EXPECT_TRUE(t.isComplete) << "tick " << t.number << " " << failedOf(t);
            for (const auto& change : t.changes) {
                // Listed, not necessarily read to the end: under load most of these short lives are
                // over before the macOS reader's lsof reaches them, which is the case this is about.
                if (change.section == Section::agent && change.value && change.key.ends_with(" proc")) seen.insert(change.key);
            }
            // A few short lives listed show that the churn reached the reader; on a full machine
            // the macOS reader's second ps misses most of them (9 in 200 ticks seen at load 50).
            return ++ticks >= 40 && seen.size() >= 5;
        });
        ASSERT_TRUE(enough) << seen.size() << " agents seen in " << ticks << " ticks";
    }
}

// The macOS reader (ps and lsof) runs here too, where procps and lsof answer as they do there.
TEST_P(WatchOnShells, TheMacReaderFindsTheSameAgentsThroughPsAndLsof) {
    const FakeAgents agents(*this);
    auto p = parameters();
    p.processes = WatchChannelScript::ProcessDialect::darwin;
    const RemoteWatchTick tick = once(p);
    EXPECT_TRUE(tick.isComplete) << failedOf(tick);
    agents.expectSaidIn(tick);
    for (const auto& change : tick.changes) {
        // The start as ps prints it in UTC: "EEE MMM d HH:mm:ss yyyy" after the parent.
        if (change.key == agents.claude + " proc") {
            EXPECT_EQ(std::count(change.value->begin(), change.value->end(), ' '), 5) << *change.value;
        }
    }
}

// The panes of the application's tmux server, as root (the server's owner): a live pane and one
// kept after its program exited with a status.
TEST_P(WatchOnShells, PanesOfTheApplicationsTmuxServerWithTheirEnds) {
    testing::PrivateTmuxServer tmux;
    tmux.tmux({"new-session", "-d", "-s", "live one", "sleep 600"});
    tmux.tmux({"set-option", "-g", "remain-on-exit", "on"});
    // The pane's program ends only once tmux runs it: one that ends at once may be marked dead before its status is read.
    const fs::path go = temp / "go";
    tmux.tmux({"new-session", "-d", "-s", "ended", "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; exit 3"});
    ASSERT_TRUE(testing::eventually([&] { return !tmux.format("ended", "#{pane_pid}").empty(); }));
    std::ofstream(go).put('\n');
    // tmux may mark a pane dead before it has its status (and then never show one): the value says what tmux says.
    ASSERT_TRUE(testing::eventually([&] { return tmux.format("ended", "#{pane_dead}") == "1"; }));
    const std::string endedValue = tmux.format("ended", "#{pane_pid} 1 #{pane_dead_status} #{pane_dead_signal} ended");
    const std::string livePid = tmux.format("live one", "#{pane_pid}");
    const std::string liveId = tmux.format("live one", "#{pane_id}");
    const std::string endedId = tmux.format("ended", "#{pane_id}");
    auto p = parameters();
    p.runtimeFolder = tmux.folder().path().string();
    p.tmux = testing::programPath("tmux").string();
    auto script = run(p, false);
    auto first = script->next();
    ASSERT_TRUE(first) << script->printed();
    EXPECT_TRUE(first->isComplete) << script->printed();
    EXPECT_TRUE(has(*first, RemoteWatchChange::set(Section::pane, liveId, livePid + " 0   live one"))) << script->printed();
    EXPECT_TRUE(has(*first, RemoteWatchChange::set(Section::pane, endedId, endedValue))) << endedValue << "\n" << script->printed();
    tmux.tmux({"kill-server"});
    auto gone = script->until([&](const RemoteWatchTick& t) { return hasKey(t, Section::pane, liveId, true); });
    ASSERT_TRUE(gone) << script->printed();
    EXPECT_TRUE(gone->isComplete) << "no server is an empty answer";
}

TEST_P(WatchOnShells, AOnceScriptLooksOnceWithoutListingInFullOrReadingTheWatchLists) {
    writeList("dirs", "9\n1 " + (temp / "watched/plain").string() + "\n");
    fs::create_symlink(claude, temp / "claude-link");
    auto p = parameters();
    p.patterns.push_back({(temp / "claude-link").string(), "todos", 1, "*.json", PatternKind::whole});
    const RemoteWatchTick tick = once(p);
    // A root the kernel names otherwise is said with its physical form on every tick.
    EXPECT_EQ(tick.resolved, (std::map<std::string, std::string>{{(temp / "claude-link").string(), claude.string()}}));
    EXPECT_EQ(tick.number, 1);
    EXPECT_FALSE(tick.isFull);
    EXPECT_FALSE(tick.watched.has_value());
    const std::string s1 = (claude / "projects/-p1/s1.jsonl").string();
    // Only the registered session's transcript, found through its register.
    EXPECT_TRUE(hasKey(tick, Section::file, s1));
    EXPECT_FALSE(hasKey(tick, Section::file, (claude / "projects/-p2/s2.jsonl").string()));
    EXPECT_TRUE(has(tick, RemoteWatchChange::set(Section::pid, "L1", "777")));
}

// The diff program alone, fed snapshots: most full listings repeat the last one line for line,
// and such a listing is taken whole; what did change since must still be said. Each case is a run
// of ticks and the file records each tick says ("+path look" or "-path").
TEST_P(WatchOnShells, AFullListingThatRepeatsTheLastStillSaysWhatChanged) {
    struct Tick {
        bool full;
        std::vector<std::string> lines;
        std::string denied{};
        bool listed = true;
    };
    const std::string a1 = "7 10 100.25 /h/a/A.jsonl", a2 = "7 12 101.5 /h/a/A.jsonl", b1 = "8 3 90.5 /h/b/B.jsonl";
    const struct {
        const char* name;
        std::vector<Tick> ticks;
        std::vector<std::set<std::string>> said;
    } cases[] = {
        {"the same listing, then one ending short",
         {{true, {a1, b1}}, {true, {a1, b1}}, {true, {a1}}},
         {{"+/h/a/A.jsonl 7 10 100", "+/h/b/B.jsonl 8 3 90"}, {}, {"-/h/b/B.jsonl"}}},
        {"the same files in another order, then one gone",
         {{true, {a1, b1}}, {true, {b1, a1}}, {true, {b1}}},
         {{"+/h/a/A.jsonl 7 10 100", "+/h/b/B.jsonl 8 3 90"}, {}, {"-/h/a/A.jsonl"}}},
        // A look taken between full listings that comes back to the listed one is a change.
        {"a look that came back",
         {{true, {a1, b1}}, {false, {a2}}, {true, {a1, b1}}},
         {{"+/h/a/A.jsonl 7 10 100", "+/h/b/B.jsonl 8 3 90"}, {"+/h/a/A.jsonl 7 12 101"}, {"+/h/a/A.jsonl 7 10 100"}}},
        // The same lines once the folder opens again: what it hid is gone now.
        {"a folder denied, then open and empty",
         {{true, {a1, b1}}, {true, {a1}, "/h/b"}, {true, {a1}}},
         {{"+/h/a/A.jsonl 7 10 100", "+/h/b/B.jsonl 8 3 90"}, {}, {"-/h/b/B.jsonl"}}},
        // A file listed twice fills the place of one kept under a denied folder.
        {"a folder denied beside a file listed twice, then open and empty",
         {{true, {a1, b1}}, {true, {a1, a1}, "/h/b"}, {true, {a1, a1}}},
         {{"+/h/a/A.jsonl 7 10 100", "+/h/b/B.jsonl 8 3 90"}, {}, {"-/h/b/B.jsonl"}}},
        {"a failed listing, then the same lines listed whole",
         {{true, {a1, b1}}, {true, {a1}, "", false}, {true, {a1}}},
         {{"+/h/a/A.jsonl 7 10 100", "+/h/b/B.jsonl 8 3 90"}, {}, {"-/h/b/B.jsonl"}}},
    };
    const std::string mark = RemoteToken::make("KESTROW_WATCH_");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input;
        for (const Tick& tick : c.ticks) {
            input += mark + " begin " + (tick.full ? "1" : "0") + "\n";
            for (const char* section : {"small", "pid", "pane", "agent", "fd"}) {
                input += mark + " section " + section + "\n" + mark + " done " + section + " ok\n";
            }
            input += mark + " section file\n" + mark + " folder /h\n";
            if (!tick.denied.empty()) input += mark + " denied " + tick.denied + "\n";
            for (const auto& line : tick.lines) input += line + "\n";
            input += mark + " done file " + (tick.listed ? "ok" : "failed") + "\n" + mark + " tick\n";
        }
        const std::string body = "KS_MARK=" + mark + " " + WatchChannelScriptText::quoted(awk().string()) + " " +
                                 WatchChannelScriptText::quoted(WatchChannelScriptText::diffProgram()) +
                                 " <<'KS_INPUT'\n" + input + "KS_INPUT\n";
        const auto script = RemoteScript::make(body, mark);
        testing::LocalShellRunner runner(GetParam().shell);
        const RemoteRunResult result = runner.run(script, 60s, 1 << 20);
        RemoteWatchRecordParser parser(mark);
        parser.feed(bytesOf(mark + "\n"));
        const auto ticks = parser.feed(result.output);
        ASSERT_EQ(ticks.size(), c.said.size()) << stringOf(result.output) << result.errorText;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            std::set<std::string> said;
            for (const auto& change : ticks[i].changes) {
                if (change.section == Section::file) said.insert((change.value ? "+" : "-") + change.key + (change.value ? " " + *change.value : ""));
            }
            EXPECT_EQ(said, c.said[i]) << "tick " << i + 1 << "\n" << stringOf(result.output);
        }
    }
}

// Every awk under dash; the other shells a machine's /bin/sh may be, each with one awk.
INSTANTIATE_TEST_SUITE_P(Shells, WatchOnShells,
                         ::testing::Values(ShellAndAwk{{"dash"}, "mawk"}, ShellAndAwk{{"dash"}, "gawk"},
                                           ShellAndAwk{{"dash"}, "busybox"}, ShellAndAwk{{"bash", "--posix"}, "mawk"},
                                           ShellAndAwk{{"busybox", "sh"}, "busybox"}),
                         [](const auto& info) { return info.param.shell.front() + "_" + info.param.awk; });

}  // namespace
}  // namespace kestrow
