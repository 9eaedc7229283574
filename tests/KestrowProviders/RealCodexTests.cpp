#include "tests/KestrowProviders/RealAgentWorld.h"

#include <sstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real Codex (0.177.3), offline with a fake key in a new user's home, launched as the
// application launches it: with its own hooks, so that it asks to review them.
class RealCodex : public RealAgentWorld {
protected:
    void SetUp() override {
        start(ProviderID::codex, {{"OPENAI_API_KEY", "sk-fake-0000"}});
        if (IsSkipped()) return;
        // Codex asks whether to trust a folder of a repository.
        Command init;
        init.executable = "/usr/bin/git";
        init.arguments = {"init", "-q", project.string()};
        init.timeout = 30s;
        init.inheritsEnvironment = true;
        ASSERT_EQ(SystemCommandRunner(10s).run(init).exitStatus, 0);
    }

    fs::path codexHome() const { return home / ".codex"; }

    bool readsAsMenu(const std::string& shown) const { return StartupQuestionScreen::read(shown).isMenu(); }

    // Types into the composer, and once it shows the text, sends it: keys that come in one burst
    // with the text are taken as part of a paste.
    void submit(const std::string& text) const {
        type(text, "");
        ASSERT_TRUE(waitForScreen("\u203A " + text));
        ASSERT_TRUE(pressUntil("Enter", [&](const std::string& s) { return s.find("\u203A " + text + "\n") == std::string::npos ||
                                                                         s.find("Ask Codex to do anything") != std::string::npos; }));
    }

    // The rollout Codex writes for the thread, once there is one.
    std::optional<fs::path> rollout() const {
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(codexHome() / "sessions", error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (entry->path().extension() == ".jsonl") return entry->path();
        }
        return std::nullopt;
    }

    static std::vector<std::int32_t> childrenOf(std::int32_t pid) {
        std::vector<std::int32_t> children;
        std::istringstream listed(textOf("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        for (std::int32_t child = 0; listed >> child;) children.push_back(child);
        return children;
    }
    static bool holdsOpen(std::int32_t pid, const fs::path& file) {
        std::error_code error;
        for (const auto& descriptor : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            if (fs::read_symlink(descriptor.path(), error) == file) return true;
        }
        return false;
    }
};

TEST_F(RealCodex, ItsOwnScreensGoToThePersonAndItsThreadIsIndexedWithItsName) {
    const auto launch = launcher->startSession(project, instance);
    execution = launch.execution.id;

    // Sign-in: Codex's own layout, no startup menu of the reader's; the person picks the key.
    const auto signIn = waitForScreen("Choose how you want to use Codex");
    ASSERT_TRUE(signIn);
    EXPECT_FALSE(readsAsMenu(*signIn));
    ASSERT_TRUE(pressUntil("Down", [](const std::string& s) { return s.find("> 2. Sign in with Device Code") != std::string::npos; }));
    ASSERT_TRUE(pressUntil("Down", [](const std::string& s) { return s.find("> 3. Sign in another way") != std::string::npos; }));
    ASSERT_TRUE(pressUntil("Enter", [](const std::string& s) { return s.find("> 1. Use an OpenAI API key") != std::string::npos; }));
    ASSERT_TRUE(pressUntil("Enter", [](const std::string& s) { return s.find("Press enter to save") != std::string::npos; }));
    ASSERT_TRUE(pressUntil("Enter", [](const std::string& s) { return s.find("Press enter to save") == std::string::npos; }));

    // Trust and the review of the launch's own hooks (whose order varies with the version):
    // neither reads as a startup menu, and while they wait the agent holds no thread lock, so
    // nothing counts it as past its start.
    bool trusted = false;
    bool reviewed = false;
    while (!trusted || !reviewed) {
        std::string shown;
        ASSERT_TRUE(eventually([&] {
            shown = screen();
            return (!trusted && shown.find("Trust this folder?") != std::string::npos) ||
                   (!reviewed && shown.find("Hooks need review") != std::string::npos);
        }, 120s)) << "trust and hooks questions expected; the screen:\n" << shown;
        EXPECT_FALSE(readsAsMenu(shown)) << shown;
        EXPECT_FALSE(surveyCountsExecution());
        if (shown.find("Hooks need review") != std::string::npos) {
            EXPECT_NE(shown.find("\u203A 1. Review hooks"), std::string::npos) << "reviewing is the default";
            ASSERT_TRUE(pressUntil("Down", [](const std::string& s) { return s.find("\u203A 2. Trust all and continue") != std::string::npos; }));
            ASSERT_TRUE(pressUntil("Enter", [](const std::string& s) { return s.find("Hooks need review") == std::string::npos; }));
            reviewed = true;
        } else {
            EXPECT_NE(shown.find("\u203A 1. Trust and continue"), std::string::npos);
            ASSERT_TRUE(pressUntil("Enter", [](const std::string& s) { return s.find("Trust this folder?") == std::string::npos; }));
            trusted = true;
        }
    }
    ASSERT_TRUE(waitForScreen("Ask Codex to do anything"));

    // The pane runs the npm package's script under node, which starts the native program.
    const auto pane = processes->execution(*execution)->process;
    ASSERT_TRUE(pane);
    const std::string runner = text::trimmed(textOf("/proc/" + std::to_string(pane->pid()) + "/comm"));
    EXPECT_TRUE(runner == "node" || runner == "nodejs") << runner;
    std::optional<std::int32_t> native;
    ASSERT_TRUE(eventually([&] {
        for (const auto child : childrenOf(pane->pid())) {
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == "codex") native = child;
        }
        return native.has_value();
    })) << "node's child is the native codex";

    submit("Fix the login bug");
    std::optional<fs::path> written;
    ASSERT_TRUE(eventually([&] {
        written = rollout();
        return written && textOf(*written).find("Fix the login bug") != std::string::npos;
    }, 60s)) << screen();
    type("", "Escape");
    const std::string thread = written->stem().string().substr(written->stem().string().size() - 36);

    // The native writer holds the thread's lock; the survey ties it to the execution through node.
    const fs::path lock = codexHome() / "thread-writer-locks" / (thread + ".lock");
    EXPECT_TRUE(eventually([&] { return holdsOpen(*native, lock); })) << "the native program holds " << lock;
    EXPECT_TRUE(eventually([&] {
        const auto live = launcher->survey();
        const auto own = live.own.find(*execution);
        if (own == live.own.end()) return false;
        for (const auto& conversation : own->second) {
            if (conversation.sessionID == thread) return true;
        }
        return false;
    })) << "the survey finds the thread the execution writes";

    ASSERT_TRUE(waitForScreen("Ask Codex to do anything"));
    submit("/rename Login fix");
    ASSERT_TRUE(eventually([&] { return textOf(codexHome() / "session_index.jsonl").find("Login fix") != std::string::npos; }, 30s))
        << screen();

    refreshIndex();
    const SessionKey key = SessionKey::session(ProviderID::codex, thread);
    EXPECT_TRUE(eventually([&] {
        const auto summary = store->session(key);
        return summary && summary->displayName == "Login fix";
    })) << "the rollout is listed under the name from the session index";
    EXPECT_EQ(promptsOf(key), (std::vector<std::string>{"Fix the login bug"}));
    expectNoMarkup(storedTexts());
}

}  // namespace
}  // namespace kestrow::testing
