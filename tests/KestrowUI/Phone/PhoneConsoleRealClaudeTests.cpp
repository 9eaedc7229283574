#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Console/ConsoleLauncher.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Phone/LivePhoneConsoleProcess.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "tests/KestrowProviders/RealAgentWorld.h"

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

}  // namespace
}  // namespace kestrow::testing
