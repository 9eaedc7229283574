/*
 * Drives the session launcher with real processes: a fake agent script runs in the panes of a
 * private tmux server, and the tests compare what the launcher returns with what tmux, the agent's
 * files and the store show. Set-up wires the provider, process manager, indexer and launcher over
 * temp folders. Tests then start or resume a session, or put register entries of outside processes
 * next to it. The agent works on its own time, so its files, register entry and screen are polled
 * for.
 */
#include "KestrowBase/Json.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Launching/StartupQuestionPresser.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"
#include "tests/KestrowProviders/EndToEndSupport.h"
#include "tests/support/LocalProviders.h"
#include "tests/support/TmuxHarness.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program; it hands the test's own environment to the spawned
// process.
extern char** environ;

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::localClaude;

// A process that is no execution of the application, as an agent started in another terminal is.
class OutsideProcess {
public:
    OutsideProcess() {
        // posix_spawn takes pointers to non-const characters, so the arguments are writable arrays
        // instead of literals.
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        // The result is an error number, zero on success. After a throw here the destructor does
        // not run, and there is no child to end.
        if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("no spawn");
    }
    ~OutsideProcess() { end(); }
    // Kills the child and then waits for it. Without the wait it would remain as a zombie whose
    // pid still exists, and a test that expects the process to be gone could still find it.
    void end() {
        // Makes a second call harmless, as when the destructor follows a call from a test. A kill
        // with pid 0 would signal the test's whole process group.
        if (pid_ == 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    std::int32_t pid() const { return pid_; }

private:
    // Zero stands for no process: not spawned yet, or already ended and waited for.
    pid_t pid_ = 0;
};

// The launcher as the application wires it: the real Claude Code provider (its program replaced
// by a fake agent script), the process manager over a private tmux server, the session store on
// disk and the indexer.
class LaunchingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project);
        fs::create_directories(claudeRoot);
        fs::create_directories(configuration.supportDirectory());

        // tmux reads its configuration when the server starts, so the file has to be there before
        // the first launch.
        tmux.writeConfiguration();
        // A std::string must not be built from a null pointer, hence the fallback when PATH is
        // unset.
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        // HOME is the same temp folder here as in the provider context below, so the launched
        // agent and the provider agree on it.
        auto captured = std::make_shared<ShellEnvironment>(
            std::make_shared<CapturedEnvironment>(Command::Environment{
                {"PATH", path},
                {"HOME", home.path().string()},
                {"FAKE_AGENT_MENU", (fixturesDirectory() / "launching" / "menu-agent.sh").string()}}),
            "/bin/sh");
        // Given the same tmux description that the helpers below use, so that they ask the server
        // in which the sessions were started.
        processes = std::make_shared<ProcessManager>(std::make_shared<SystemWallClock>(), captured, configuration, tmux);

        auto files = std::make_shared<SystemFileSystem>();
        auto runner = std::make_shared<SystemCommandRunner>(500ms);
        auto inspector = std::make_shared<SystemProcessInspector>();
        auto watcher = std::make_shared<SystemFileWatcher>(50ms);
        ProviderContext context({{"HOME", home.path().string()}, {"CLAUDE_CONFIG_DIR", claudeRoot.string()}, {"PATH", path}},
                                asFolderPath(home.path()), fixturesDirectory() / "launching" / "fake-claude.sh", files,
                                watcher, runner, inspector, std::make_shared<SystemWallClock>(), ProcessDomain::thisComputer());
        registry = std::make_shared<ProviderRegistry>(
            std::vector<std::shared_ptr<const SessionProvider>>{std::make_shared<ClaudeCodeProvider>(context)},
            ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
        auto resolver = std::make_shared<ProjectResolver>(runner, files, GitCommands(std::nullopt, {}, {}));
        // Set-up does not start the indexer. storedSession asks for a pass itself, and the first
        // test relies on the launch to bring one about.
        indexer = Indexer::make(store, registry, resolver, nullptr, std::make_shared<SystemContinuousClock>());
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), indexer, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector, runner, files);
    }

    void TearDown() override {
        // The launcher goes first because it was given the indexer and could still ask it for
        // work. The server is killed last, which ends the agents left in its panes.
        launcher.reset();
        indexer->stopAndSettle();
        // The test about an outside agent launches nothing, so there may be no server to kill; an
        // exception from the command must not fail a test that has passed.
        try {
            SystemCommandRunner(100ms).run(tmux.command({"kill-server"}));
        } catch (const std::exception&) {
        }
    }

    // A transcript with one prompt, as Claude Code writes it for a session in the folder.
    void writeTranscript(const std::string& session, const fs::path& folder) const {
        // The folder name comes from the provider's own rule, so the transcript lies where the
        // provider looks for that project. Another call for the same session adds a second prompt
        // to the same file.
        const fs::path projects = claudeRoot / "projects" / ClaudeProjectFolder::name(folder.string());
        fs::create_directories(projects);
        std::ofstream(projects / (session + ".jsonl"), std::ios::app)
            << json::compactText(Json{{"type", "user"},
                                      {"cwd", folder.string()},
                                      {"sessionId", session},
                                      {"message", {{"role", "user"}, {"content", "Fix the login bug"}}},
                                      {"timestamp", "2025-03-01T10:00:00Z"}})
            << "\n";
    }
    // A conversation the index already knows.
    SessionSummary storedSession(const std::string& session) {
        // The store is read straight after the refresh, without polling, so this relies on the
        // refresh having done its pass when it returns. A missing session throws because the
        // ASSERT macros work only in functions that return void.
        writeTranscript(session, project);
        indexer->refresh(Indexer::RefreshReason::userRequested());
        auto summary = store->session(SessionKey::session(ProviderID::claude, session));
        if (!summary) throw std::runtime_error("the index did not take the session in");
        return *summary;
    }
    // A register entry such as a running Claude Code writes, proved by the process's start ticks.
    void registerOutside(const OutsideProcess& process, const std::string& session, std::uint64_t ticksOffset = 0) const {
        // An offset of 0 writes the true start ticks. With 1, a process started at tick 5000 is
        // registered with "5001": the pid is alive, but the entry does not prove that it is the
        // process meant, as after a pid has been reused.
        fs::create_directories(claudeRoot / "sessions");
        // The process must still be running, since its ticks are read from the system here.
        const auto ticks = SystemProcessInspector().startTicks(process.pid()).value() + ticksOffset;
        // The file is named by the pid, so two processes can register the same session side by
        // side, while a second call for one process replaces its entry.
        std::ofstream(claudeRoot / "sessions" / (std::to_string(process.pid()) + ".json"))
            << json::compactText(Json{{"pid", process.pid()},
                                      {"sessionId", session},
                                      {"cwd", project.string()},
                                      {"procStart", std::to_string(ticks)},
                                      {"status", "busy"}});
    }
    // Callers pass a session name with a leading "=", which has tmux match it exactly and not by
    // prefix. The colon added here marks it as a session, whose current window and pane then
    // answer. Trimming removes the line feed that ends the output.
    std::string tmuxFormat(const std::string& target, const std::string& format) const {
        return text::trimmed(SystemCommandRunner(100ms).run(tmux.command({"display-message", "-p", "-t", target + ":", format})).outputText());
    }
    bool hasTmuxSession(const ExecutionID& execution) const {
        // tmux answers through the exit status, 0 if the session exists. Without the "=" a longer
        // name with the same beginning would also match.
        return SystemCommandRunner(100ms).run(tmux.command({"has-session", "-t", "=" + TmuxServer::sessionName(execution)}))
                   .exitStatus == 0;
    }
    // The fake agent leaves its arguments here, one to a line, so the file also shows that it has
    // started.
    fs::path startedArguments(const std::string& session) const { return claudeRoot / "launched" / (session + ".args"); }

    TempDir home{"launch-e2e"};
    // The socket has a folder of its own with a short prefix: the path of a Unix socket is limited
    // to about a hundred bytes.
    TempDir sockets{"kl"};
    fs::path project = home / "project";
    fs::path claudeRoot = home / "claude";
    // The path given here is the hook helper, which the first test looks for in the settings file.
    CoreConfiguration configuration = CoreConfiguration::standard(home / "data", fs::path("/bin/true"));
    TmuxServer tmux{tmuxOnPath(), sockets / "tmux.sock", sockets / "tmux.conf", std::make_shared<SystemCommandRunner>(100ms)};
    std::shared_ptr<SQLiteSessionStore> store = std::make_shared<SQLiteSessionStore>(
        KestrowDatabase::open(home / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
    std::shared_ptr<ProcessManager> processes;
    std::shared_ptr<ProviderRegistry> registry;
    std::shared_ptr<Indexer> indexer;
    std::shared_ptr<SessionLauncher> launcher;
};

TEST_F(LaunchingEndToEnd, StartsANewSessionInThePrivateServerWithItsLaunchFolder) {
    // Written without a refresh, so the store can learn of it only through a pass that comes after
    // this point.
    writeTranscript("earlier", project);
    const auto launch = launcher->startSession(project, localClaude);
    ASSERT_TRUE(launch.isIdentified());
    const std::string session = launch.session.identifier();
    EXPECT_EQ(session, text::caseFolded(session)) << "a lower-case UUID";

    EXPECT_TRUE(hasTmuxSession(launch.execution.id));
    const std::string target = "=" + TmuxServer::sessionName(launch.execution.id);
    EXPECT_EQ(fs::path(tmuxFormat(target, "#{pane_current_path}")), project);

    ASSERT_TRUE(eventually([&] { return fs::exists(startedArguments(session)); }));
    const auto arguments = linesOf(startedArguments(session));
    // Stops the test before the reads below, up to index 3, could run past the end.
    ASSERT_GE(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], "--session-id");
    EXPECT_EQ(arguments[1], session);
    EXPECT_EQ(arguments[2], "--settings");
    const fs::path settings = arguments[3];
    EXPECT_EQ(settings, configuration.launchSupportDirectory() / launch.execution.id.text() / "settings.json");
    ASSERT_TRUE(fs::exists(settings)) << "the support file was written into the launch folder";
    EXPECT_NE(textOf(settings).find("/bin/true"), std::string::npos) << "the hooks run the hook helper";

    EXPECT_TRUE(eventually([&] { return store->session(SessionKey::session(ProviderID::claude, "earlier")).has_value(); }))
        << "the launch asked the indexer to read the transcripts again";

    // The agent registered itself; as the application's own process it is nobody else's.
    SessionSummary launched{launch.session};
    launched.provider = ProviderID::claude;
    ASSERT_TRUE(eventually([&] {
        const auto live = launcher->survey();
        for (const auto& [execution, conversations] : live.own) {
            if (execution == launch.execution.id) return true;
        }
        return false;
    })) << "the survey ties the agent's register entry to its execution";
    // Comes after the survey has found the agent's entry; before that, an empty result would only
    // show that nothing had registered yet.
    EXPECT_TRUE(launcher->externalSessions(launched).sessions.empty());
}

TEST_F(LaunchingEndToEnd, ResumesAStoredConversationInItsFolder) {
    const auto summary = storedSession("0b7c2c1e-4f1a-4c38-9d57-2a1e5b3c4d5e");
    const auto launch = launcher->resume(summary, std::nullopt, SessionLauncher::RemoteControlPolicy::claim);
    // A resume keeps the stored key, where a new session gets a fresh identifier.
    EXPECT_EQ(launch.session, summary.key);
    EXPECT_TRUE(hasTmuxSession(launch.execution.id));
    EXPECT_EQ(fs::path(tmuxFormat("=" + TmuxServer::sessionName(launch.execution.id), "#{pane_current_path}")), project);
    ASSERT_TRUE(eventually([&] { return fs::exists(startedArguments(summary.key.identifier())); }));
    const auto arguments = linesOf(startedArguments(summary.key.identifier()));
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "--resume");
    EXPECT_EQ(arguments[1], summary.key.identifier());
}

TEST_F(LaunchingEndToEnd, AConversationThatAnOutsideAgentHoldsIsReportedBeforeAResume) {
    const auto summary = storedSession("5f2e9a10-1111-4222-8333-944455556666");
    OutsideProcess holder;
    OutsideProcess impostor;
    registerOutside(holder, summary.key.identifier());
    // Both processes are alive and name the same session; the start ticks alone tell them apart.
    registerOutside(impostor, summary.key.identifier(), 1);

    const auto found = launcher->externalSessions(summary);
    ASSERT_EQ(found.sessions.size(), 1u) << "only the entry whose start ticks prove its process";
    EXPECT_EQ(found.sessions[0].record.pid, holder.pid());
    EXPECT_EQ(found.sessions[0].match, ExternalSession::Match::sessionID);
    EXPECT_FALSE(found.sessions[0].isCodexService);
    // Judged at the moment of the check itself, so time spent since then cannot change the result.
    // The busy urgency follows from the status in the register entry.
    const auto principal = found.principal(found.checkedAt);
    ASSERT_TRUE(principal.has_value());
    EXPECT_EQ(principal->urgency(found.checkedAt), ExternalSession::Urgency::busy);
    EXPECT_TRUE(launcher->survey().elsewhere.contains(summary));
    EXPECT_FALSE(launcher->stopExternal(ProcessRef::local(holder.pid()), Date{}, std::nullopt))
        << "a process of this computer is never stopped by the guard";

    // The register file stays where it is, so the session disappears from the result because its
    // process is gone. The impostor still runs and still does not count.
    holder.end();
    EXPECT_TRUE(launcher->externalSessions(summary).sessions.empty());
}

TEST_F(LaunchingEndToEnd, ThePresserAnswersTheAgentsFirstRunMenusThroughItsPane) {
    // Put in place before the launch, because the agent may look for it as soon as it runs.
    std::ofstream(project / ".ask-first") << "";
    const auto launch = launcher->startSession(project, localClaude);
    const ExecutionID execution = launch.execution.id;
    // The presser reaches the pane through these two functions alone: one reads the screen, the
    // other sends a key.
    StartupQuestionPresser presser{[&] { return processes->screen(execution); },
                                   [&](TerminalKey key) { return processes->press({key}, execution); },
                                   // A loaded test machine can take seconds to redraw the pane; the
                                   // deadline here only bounds the test.
                                   30s, 120ms,
                                   StartupQuestionPresser::defaultKeyBound};
    // Waits for a menu of the given kind, because after an answer the pane can go on showing the
    // previous menu for a while. The menu is read anew at each poll, so the one returned comes
    // from the screen that matched.
    auto menuOnScreen = [&](StartupMenu::Kind kind) {
        std::optional<StartupMenu> menu;
        const bool shown = eventually([&] {
            const auto screen = processes->screen(execution);
            menu = screen ? StartupQuestionScreen::read(*screen).menu : std::nullopt;
            return menu && menu->kind == kind;
        });
        if (!shown) throw std::runtime_error("the agent drew no menu");
        return *menu;
    };
    // The argument is worked out before the call, so the presser begins with a menu that is
    // already drawn.
    EXPECT_EQ(presser.choose("1. Yes, I trust this folder", menuOnScreen(StartupMenu::Kind::singleChoice)),
              StartupQuestionPresser::Outcome::pressed());
    EXPECT_EQ(presser.tick({"redis"}, menuOnScreen(StartupMenu::Kind::checkboxes)),
              StartupQuestionPresser::Outcome::pressed());
    // The outcome above speaks for the presser; this line on the agent's screen shows that the
    // choice arrived.
    EXPECT_TRUE(eventually([&] {
        const auto screen = processes->screen(execution);
        return screen && screen->find("enabled: redis") != std::string::npos;
    }));
}

}  // namespace
}  // namespace kestrow::testing
