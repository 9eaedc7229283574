#pragma once

#include "KestrowBase/Text.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Launching/StartupQuestionPresser.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "tests/KestrowProviders/EndToEndSupport.h"
#include "tests/support/RealAgents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>

namespace kestrow {

inline void PrintTo(const StartupQuestionPresser::Outcome& outcome, std::ostream* out) {
    using Kind = StartupQuestionPresser::Outcome::Kind;
    switch (outcome.kind) {
        case Kind::pressed: *out << "pressed"; break;
        case Kind::gaveUp: *out << "gave up: " << outcome.reason; break;
        case Kind::changed: *out << "changed to:\n" << outcome.screen; break;
    }
}

}  // namespace kestrow

namespace kestrow::testing {

// Short enough that Claude Code records the whole key when it is accepted.
inline constexpr const char* fakeKey = "sk-ant-fake-0000";

// The application's launching, hosting and indexing, wired as the application wires them, around
// the real program of one agent: run offline in a private tmux server with a temporary home and a
// fake key, as a new user would meet it. Tests derive from it and call `start` in SetUp, which
// skips the test, saying why, when the program is not installed.
class RealAgentWorld : public ::testing::Test {
protected:
    // What the person sees of the agent's pane.
    std::string screen() const {
        return execution ? processes->screen(*execution).value_or(std::string()) : std::string();
    }

    // The screen once it shows the text; fails the test (and answers none) after the time-out.
    // Real agents may wait many seconds on the network they cannot reach.
    std::optional<std::string> waitForScreen(const std::string& text,
                                             std::chrono::milliseconds patience = std::chrono::seconds(120)) const {
        std::string shown;
        if (eventually([&] { return (shown = screen()).find(text) != std::string::npos; }, patience)) return shown;
        ADD_FAILURE() << "the agent never showed \"" << text << "\"; its screen:\n" << shown;
        return std::nullopt;
    }

    // The startup menu on screen whose words begin so.
    std::optional<StartupMenu> waitForMenu(const std::string& wordsBeginning) const {
        std::optional<StartupMenu> menu;
        std::string shown;
        const bool asked = eventually(
            [&] {
                shown = screen();
                menu = StartupQuestionScreen::read(shown).menu;
                return menu && menu->words.starts_with(wordsBeginning);
            },
            std::chrono::seconds(120));
        if (asked) return menu;
        ADD_FAILURE() << "the agent never asked \"" << wordsBeginning << "\"; its screen:\n" << shown;
        return std::nullopt;
    }

    // With the settle and key bound the phone console answers startup questions with; the
    // deadline only bounds the test on a loaded machine.
    StartupQuestionPresser presser() const {
        const ExecutionID id = *execution;
        auto manager = processes;
        return StartupQuestionPresser{[manager, id] { return manager->screen(id); },
                                      [manager, id](TerminalKey key) { return manager->press({key}, id); },
                                      std::chrono::seconds(30), std::chrono::milliseconds(120),
                                      StartupQuestionPresser::defaultKeyBound};
    }

    // Types as the person does: the text, then (when given) a key of tmux's names such as
    // "Enter", "Escape" or "C-u".
    void type(const std::string& text, const std::string& key = "Enter") const {
        if (!text.empty()) {
            ASSERT_TRUE(processes->typeLiterally(text, *execution));
        }
        if (!key.empty()) {
            ASSERT_EQ(tmux(std::vector<std::string>{"send-keys", "-t", paneTarget(), key}).exitStatus, 0);
        }
    }

    // A key pressed until the screen shows its effect: a key that arrives before the program
    // reads its terminal is lost, as it would be for a person typing that fast.
    bool pressUntil(const std::string& key, const std::function<bool(const std::string&)>& shows) const {
        for (int attempt = 0; attempt < 10; ++attempt) {
            type("", key);
            if (eventually([&] { return shows(screen()); }, std::chrono::seconds(3))) return true;
        }
        return false;
    }

    // Whether the survey counts the execution as past its startup screens: writing a
    // conversation or reporting an activity. While it asks a question it must not, so that a
    // launch nobody watches has its screen read and relayed rather than taken as started.
    bool surveyCountsExecution() const {
        const auto live = launcher->survey();
        return live.own.contains(*execution) || live.activity.contains(*execution);
    }

    bool hasEnded() const {
        const auto found = processes->execution(*execution);
        return !found || !found->isLive();
    }

    CommandResult tmux(const std::vector<std::string>& arguments) const {
        return SystemCommandRunner(std::chrono::seconds(5)).run(tmuxServer.command(arguments));
    }

    std::string paneTarget() const { return "=" + TmuxServer::sessionName(*execution) + ":"; }

    // Every prompt and name the store holds, for the check that none carries transcript markup.
    std::vector<std::string> storedTexts() const {
        std::vector<std::string> texts;
        SessionFilter everything;
        everything.includeUnlisted = true;
        everything.showArchived = true;
        for (const auto& summary : store->sessions(everything)) {
            texts.push_back(summary.displayName);
            if (summary.firstQuery) texts.push_back(summary.firstQuery->str());
            if (summary.lastQuery) texts.push_back(summary.lastQuery->str());
            for (const auto& query : store->queries(summary.key, 1000)) texts.push_back(query.text);
        }
        return texts;
    }

    static void expectNoMarkup(const std::vector<std::string>& texts) {
        EXPECT_FALSE(texts.empty());
        for (const auto& text : texts) {
            for (const char* markup : {"<command-", "<local-command", "<system-reminder"}) {
                EXPECT_EQ(text.find(markup), std::string::npos) << "a stored text carries " << markup << ": " << text;
            }
        }
    }

    std::vector<std::string> promptsOf(const SessionKey& key) const {
        std::vector<std::string> texts;
        for (const auto& query : store->queries(key, 1000)) texts.push_back(query.text);
        return texts;
    }

    // Sets the world up around the real program; skips the test without it.
    void start(ProviderID provider, Command::Environment keys) {
        const std::string name = provider == ProviderID::claude ? "claude" : "codex";
        program = RealAgents::program(name);
        if (!program) GTEST_SKIP() << RealAgents::missingReason(name);

        std::filesystem::create_directories(project);
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(configuration.supportDirectory());
        tmuxServer.writeConfiguration();

        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        // The agents never update themselves here: a pinned version must stay the one tested, and
        // an update would write outside the test's folders (Claude Code once installed a newer
        // copy over the machine's own while a test ran).
        Command::Environment login{{"PATH", path}, {"HOME", home.path().string()}, {"LANG", "C.UTF-8"},
                                   {"DISABLE_AUTOUPDATER", "1"}};
        login.insert(keys.begin(), keys.end());
        if (provider == ProviderID::codex) {
            std::filesystem::create_directories(home / ".codex");
            std::ofstream(home / ".codex" / "config.toml", std::ios::app) << "check_for_update_on_startup = false\n";
        }
        auto captured = std::make_shared<ShellEnvironment>(std::make_shared<CapturedEnvironment>(login), "/bin/sh");
        processes = std::make_shared<ProcessManager>(std::make_shared<SystemWallClock>(), captured, configuration, tmuxServer);

        auto files = std::make_shared<SystemFileSystem>();
        auto runner = std::make_shared<SystemCommandRunner>(std::chrono::seconds(10));
        auto inspector = std::make_shared<SystemProcessInspector>();
        auto watcher = std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50));
        ProviderContext context({{"HOME", home.path().string()}, {"PATH", path}}, asFolderPath(home.path()), *program, files,
                                watcher, runner, inspector, std::make_shared<SystemWallClock>(), ProcessDomain::thisComputer());
        std::shared_ptr<const SessionProvider> agent;
        if (provider == ProviderID::claude) {
            agent = std::make_shared<ClaudeCodeProvider>(context);
        } else {
            agent = std::make_shared<CodexProvider>(context);
        }
        instance = ProviderInstance{std::nullopt, provider};
        registry = std::make_shared<ProviderRegistry>(std::vector<std::shared_ptr<const SessionProvider>>{agent},
                                                      ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
        auto resolver = std::make_shared<ProjectResolver>(runner, files, GitCommands(std::nullopt, {}, {}));
        indexer = Indexer::make(store, registry, resolver, nullptr, std::make_shared<SystemContinuousClock>());
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), indexer, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector, runner, files);
    }

    void TearDown() override {
        launcher.reset();
        if (indexer) indexer->stopAndSettle();
        try {
            SystemCommandRunner(std::chrono::milliseconds(500)).run(tmuxServer.command({"kill-server"}));
        } catch (const std::exception&) {
        }
    }

    void refreshIndex() const { indexer->refresh(Indexer::RefreshReason::userRequested()); }

    TempDir home{"real-agent"};
    TempDir sockets{"kr"};
    std::filesystem::path project = home / "project";
    std::filesystem::path elsewhere = home / "elsewhere";
    std::optional<std::filesystem::path> program;
    ProviderInstance instance;
    CoreConfiguration configuration = CoreConfiguration::standard(home / "data", std::filesystem::path("/bin/true"));
    TmuxServer tmuxServer{tmuxProgram(), sockets / "tmux.sock", sockets / "tmux.conf",
                          std::make_shared<SystemCommandRunner>(std::chrono::seconds(5))};
    std::shared_ptr<SQLiteSessionStore> store = std::make_shared<SQLiteSessionStore>(
        KestrowDatabase::open(home / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
    std::shared_ptr<ProcessManager> processes;
    std::shared_ptr<ProviderRegistry> registry;
    std::shared_ptr<Indexer> indexer;
    std::shared_ptr<SessionLauncher> launcher;
    // The agent's execution once a test launched it.
    std::optional<ExecutionID> execution;
};

}  // namespace kestrow::testing
