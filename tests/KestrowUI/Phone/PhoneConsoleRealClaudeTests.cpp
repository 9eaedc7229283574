#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Console/ConsoleLauncher.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"
#include "KestrowUI/Phone/LivePhoneConsoleProcess.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "tests/KestrowProviders/RealAgentWorld.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QCoreApplication>

#include <fstream>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* fakeKey = "sk-ant-fake-0000";

// Offline, Remote Control never comes up: the survey never sees a bridge.
class NoBridges final : public PhoneConsoleSessions {
public:
    std::optional<LiveState> consoleState(const ExecutionID&) const override { return std::nullopt; }
    std::optional<std::string> hostingNotice() const override { return std::nullopt; }
};

// The sessions the phone starts, launched by the real launcher into the private tmux server and
// seen through its survey, as the runner sees them: registered once its register entry is the
// execution's, doing what that entry states. Offline no bridge ever shows.
class LaunchedSessions final : public PhoneConsoleSessions {
public:
    LaunchedSessions(std::shared_ptr<SessionLauncher> launcher, std::shared_ptr<ProcessManager> processes)
        : launcher_(std::move(launcher)), processes_(std::move(processes)) {}

    std::optional<LiveState> consoleState(const ExecutionID&) const override { return std::nullopt; }
    std::optional<std::string> hostingNotice() const override { return std::nullopt; }
    QCoro::Task<Start> start(std::filesystem::path folder, std::optional<MachineID>, std::vector<UserProjectID>) override {
        const SessionLauncher::Launch launch = launcher_->startSession(folder, ProviderInstance{std::nullopt, ProviderID::claude});
        launched = launch;
        Start started{launch.session, std::nullopt};
        co_return started;
    }
    std::optional<ConsoleRunningSession> session(const SessionKey& key) const override {
        if (!launched || launched->session != key) return std::nullopt;
        const ExecutionID id = launched->execution.id;
        ConsoleRunningSession seen{key};
        const auto execution = processes_->execution(id);
        seen.isLive = execution && execution->isLive();
        const LiveSurvey survey = launcher_->survey();
        std::optional<ReportedActivity> reported;
        if (auto found = survey.activity.find(id); found != survey.activity.end()) reported = found->second;
        std::optional<LiveSessionRecord::Status> status;
        if (auto found = survey.statuses.find(id); found != survey.statuses.end()) status = found->second;
        seen.activity = ConsoleRunningSession::activityOf(reported, status);
        seen.isRegistered = survey.own.contains(id) || seen.activity.has_value();
        return seen;
    }
    QCoro::Task<std::optional<std::string>> screen(SessionKey) override { co_return processes_->screen(launched->execution.id); }
    std::optional<Pane> pane(const SessionKey&) const override {
        const ExecutionID id = launched->execution.id;
        return Pane{[processes = processes_, id] { return processes->screen(id); },
                    [processes = processes_, id](TerminalKey key) { return processes->press({key}, id); }};
    }
    // Pasted, and sent once the prompt box shows it, as the runner does after its pause.
    QCoro::Task<bool> submit(SessionKey, std::string text) override {
        const ExecutionID id = launched->execution.id;
        submitted.push_back(text);
        if (!processes_->paste(text, id)) co_return false;
        const bool shown = eventually([&] { return processes_->screen(id).value_or("").find(text) != std::string::npos; });
        co_return shown && processes_->press({TerminalKey::enter}, id);
    }

    std::optional<SessionLauncher::Launch> launched;
    std::vector<std::string> submitted;

private:
    std::shared_ptr<SessionLauncher> launcher_;
    std::shared_ptr<ProcessManager> processes_;
};

// The controller over the real console launcher, process manager and private tmux server, with
// the real Claude Code offline (a fake key, a new user's home) as its console.
class PhoneConsoleWithRealClaude : public RealAgentWorld {
protected:
    void SetUp() override {
        start(ProviderID::claude, {{"ANTHROPIC_API_KEY", fakeKey}});
        if (IsSkipped()) return;
        std::ofstream(home / ".claude.json") << json::compactText(Json{{"hasCompletedOnboarding", true}, {"theme", "dark"}});
        settings->setPhoneConsole(true);
    }
    void TearDown() override {
        // Its loops end on the clock's next turns, and the screen reads under way come back.
        phone.reset();
        EXPECT_TRUE(paced([&] { return clock->sleepers() == 0; }, 30s));
        RealAgentWorld::TearDown();
    }

    // Runs the console's clock at about twice the speed of real time until `done`.
    bool paced(const std::function<bool()>& done, std::chrono::milliseconds patience) {
        return eventually(
            [&] {
                QCoreApplication::processEvents();
                if (clock->sleepers() > 0) clock->advance(20ms);
                return done();
            },
            patience);
    }

    SystemProcessInspector inspector;
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<InMemoryUserDefaults> stored = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(stored, home.path());
    std::unique_ptr<PhoneConsole> phone;
};

// The watch presses the trust question of the console's own folder; the question of the custom
// key goes to the person, whose answer it presses; then, with no Remote Control a minute after
// the launch, the console is not up and its screen is shown.
TEST_F(PhoneConsoleWithRealClaude, OfflineItTrustsItsFolderAndIsNotUpAfterAMinute) {
    auto consoles = std::make_shared<ConsoleLauncher>(registry, processes, configuration);
    auto listener = std::make_shared<ConsoleListener>(
        ConsoleListener::Options{sockets / "console.sock", ConsoleEnvelope::appBudget, ConsoleEnvelope::helperWait},
        inspector);
    PhoneConsole::Ports ports;
    ports.process = std::make_shared<LivePhoneConsoleProcess>(consoles, processes, registry);
    ports.sessions = std::make_shared<NoBridges>();
    ports.listener = listener;
    ports.settings = AppSettings::forPhoneConsole(settings);
    ports.helper = std::filesystem::path(KESTROW_HOOK_PROGRAM);
    ports.socket = sockets / "console.sock";
    ports.folder = consoles->folder();
    ports.home = home.path().string();
    ports.name = "Moorwick · test";
    ports.clock = clock;
    ports.ticks = false;
    phone = std::make_unique<PhoneConsole>(std::move(ports));
    phone->start();
    ASSERT_TRUE(paced([&] { return phone->current().has_value(); }, 60s)) << "never launched";
    execution = phone->current()->execution;

    bool sawTrust = false;
    const bool asked = paced(
        [&] {
            sawTrust = sawTrust || screen().find("Trust this folder?") != std::string::npos;
            return phone->ownQuestion.get().has_value() || phone->status.get() == PhoneConsole::Status{PhoneConsole::NotUp{}};
        },
        150s);
    ASSERT_TRUE(asked) << screen();
    EXPECT_TRUE(sawTrust) << "the trust question showed and was pressed";
    if (const auto& question = phone->ownQuestion.get()) {
        EXPECT_TRUE(question->words.starts_with("Detected a custom API key")) << question->words;
        phone->answerOwnQuestion(PhoneConsole::Choose{"Yes"});
    }
    ASSERT_TRUE(paced([&] { return phone->status.get() == PhoneConsole::Status{PhoneConsole::NotUp{}}; }, 150s))
        << screen();
    ASSERT_TRUE(phone->startupScreen.get());
    EXPECT_EQ(phone->startupScreen.get()->find("Trust this folder?"), std::string::npos) << *phone->startupScreen.get();
    EXPECT_FALSE(hasEnded()) << "not up is no end: it is left running";
}

// "new folder" from the phone with a first prompt, the real Claude Code offline as the agent it
// starts: its trust and key questions are relayed and answered from the phone, and once it sits
// at its prompt box (its register entry reads "idle"; it reports no activity and, offline, never
// reaches the Code list) the prompt is typed in and lands in its transcript.
TEST_F(PhoneConsoleWithRealClaude, ANewSessionsFirstPromptGoesInOnceItSitsAtItsPrompt) {
    auto sessions = std::make_shared<LaunchedSessions>(launcher, processes);
    PhoneConsole::Ports ports;
    ports.sessions = sessions;
    ports.store = store;
    ports.settings = AppSettings::forPhoneConsole(settings);
    ports.settings.newFoldersParent = [this] { return home.path(); };
    ports.files = std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, nullptr,
                                                           std::vector<std::filesystem::path>{}, home.path());
    ports.home = home.path().string();
    ports.clock = clock;
    ports.ticks = false;
    phone = std::make_unique<PhoneConsole>(std::move(ports));
    const auto reply = [&](const std::string& message) {
        std::optional<std::string> answered;
        auto answering = [](PhoneConsole* console, std::string text, std::optional<std::string>* out) -> QCoro::Task<> {
            *out = co_await console->respond(std::move(text));
        };
        auto task = answering(phone.get(), message, &answered);
        EXPECT_TRUE(paced([&] { return answered.has_value(); }, 120s)) << "no reply to " << message;
        return answered.value_or("");
    };

    const std::string trust = reply("new folder demo: Say hello from the phone");
    ASSERT_TRUE(sessions->launched);
    execution = sessions->launched->execution.id;
    ASSERT_NE(trust.find("Trust this folder?"), std::string::npos) << trust;
    const std::string key = reply("2");
    ASSERT_NE(key.find("Detected a custom API key"), std::string::npos) << key << "\n" << screen();
    const std::string started = reply("1");
    EXPECT_NE(started.find("Starting in demo."), std::string::npos) << started;

    ASSERT_TRUE(paced([&] { return !sessions->submitted.empty(); }, 120s)) << screen();
    EXPECT_EQ(sessions->submitted, std::vector<std::string>{"Say hello from the phone"});
    const std::filesystem::path transcript = home / ".claude" / "projects" /
                                             ClaudeProjectFolder::name((home / "demo").string()) /
                                             (sessions->launched->session.identifier() + ".jsonl");
    EXPECT_TRUE(eventually([&] { return textOf(transcript).find("Say hello from the phone") != std::string::npos; }, 60s))
        << screen();
    EXPECT_EQ(phone->log.get().front().text, "Typed the first prompt into the session in demo");
}

}  // namespace
}  // namespace kestrow::testing
